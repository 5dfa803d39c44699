/*
 * Finds and starts the programs of the machine. FindProgram cuts the program off a command line
 * the way CreateProcess does, and ResolveToken searches the folders for it, sending a built-in
 * tool's name in the system folders to the launcher. The quoting helpers split and rebuild
 * argument strings with the same backslash rules. SimChild::Start vforks and execs a host file,
 * passing in its environment the prefix, the serialized Windows environment, an exit-code pipe, a
 * start gate and the child's own pid. Reap, Wait and ExitCode collect the host status, and use the
 * full 32-bit code the child sends through ReportExitCodeToParent when its low byte agrees.
 */
#include "platform/sim/SimProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Platform.h"
#include "platform/sim/SimEnvironment.h"
#include "platform/sim/SimPaths.h"
#include "platform/sim/SimSystem.h"

// The process environment, copied entry by entry into each child's environment in Start.
extern char** environ;

namespace plat {
namespace {

// Lower-case names without ".exe", the form BuiltinName compares against.
const char* const kBuiltins[] = {"reg", "regedit", "regsvr32", "msiexec"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsRegularFile(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any of the three execute bits is enough.
bool IsExecutableFile(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string HostDirName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name part of a Windows path.
std::string BaseName(const std::string& windowsPath) {
    const std::size_t cut = windowsPath.find_last_of("\\/:");
    return cut == std::string::npos ? windowsPath : windowsPath.substr(cut + 1);
}

// Case is ignored and one ".exe" is dropped, so "RegEdit.EXE" gives "regedit". A bare ".exe" keeps
// its four characters and matches nothing.
std::string BuiltinName(const std::string& fileName) {
    std::string name = ToLowerAscii(fileName);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    for (const char* b : kBuiltins)
        if (name == b) return b;
    return "";
}

// The full folder must match one of the two exactly, ignoring case; a trailing backslash makes it
// fail.
bool IsSystemFolder(const std::string& full) {
    return EqualsNoCase(full, "C:\\windows") || EqualsNoCase(full, "C:\\windows\\system32");
}

// The file names tried for one token: ".exe" added when the name has no
// extension, then the name as written (host programs often have none).
std::vector<std::string> NamesToTry(const std::string& token) {
    const std::string base = BaseName(token);
    if (base.find('.') != std::string::npos) return {token};
    return {token + ".exe", token};
}

// Looks for the program file full (a normal Windows path).
bool ProbeFile(const SimPaths& paths, const std::string& full, SimProgram& program) {
    std::string parent, name;
    SplitWindowsPath(full, parent, name);
    const std::string builtin = BuiltinName(name);
    if (!builtin.empty() && IsSystemFolder(parent)) {
        program.builtin = builtin;
        program.windowsPath = parent + "\\" + builtin + ".exe";
        program.hostPath = LauncherPath();
        return !program.hostPath.empty();
    }
    std::string host;
    std::uint32_t error = 0;
    if (!paths.ToHost(full, host, error) || !IsRegularFile(host)) return false;
    program.builtin.clear();
    program.windowsPath = full;
    program.hostPath = host;
    return true;
}

// Resolves one program token; error says why it was not found.
bool ResolveToken(const SimPaths& paths, const SimEnvironment& environment, const std::string& token,
                  SimProgram& program, std::uint32_t& error) {
    error = kErrorFileNotFound;
    if (token.empty()) return false;
    const bool hasFolder = token.find_first_of("\\/:") != std::string::npos;
    std::vector<std::string> folders;
    if (hasFolder) {
        folders.push_back("");
    } else {
        folders.push_back(paths.ToWindows(HostDirName(SelfExecutable())));
        folders.push_back(paths.CurrentDirectory());
        folders.push_back("C:\\windows\\system32");
        folders.push_back("C:\\windows");
        std::string path;
        if (environment.Get("PATH", path)) {
            std::size_t start = 0;
            // Using <= lets the text after the last ';' be read; empty entries, as in "a;;b" or
            // after a trailing ';', are dropped.
            while (start <= path.size()) {
                std::size_t end = path.find(';', start);
                if (end == std::string::npos) end = path.size();
                std::string entry = path.substr(start, end - start);
                start = end + 1;
                while (!entry.empty() && IsBlank(entry.back())) entry.pop_back();
                while (!entry.empty() && IsBlank(entry.front())) entry.erase(0, 1);
                // PATH entries may be quoted ("C:\Program Files\x";...).
                if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
                    entry = entry.substr(1, entry.size() - 2);
                }
                if (!entry.empty()) folders.push_back(entry);
            }
        }
    }
    for (const auto& folder : folders) {
        for (const auto& name : NamesToTry(token)) {
            // An empty folder stands for a token that already names its folder.
            std::string candidate = folder.empty() ? name : folder;
            if (!folder.empty()) {
                if (candidate.back() != '\\') candidate += '\\';
                candidate += name;
            }
            std::string full;
            std::uint32_t normalError = 0;
            if (!paths.Normalize(candidate, full, normalError)) {
                // A bare name that does not normalize in one folder is just skipped, so the search
                // keeps going.
                if (hasFolder) error = normalError;
                continue;
            }
            if (ProbeFile(paths, full, program)) return true;
            if (hasFolder) {
                std::string parent, base, parentHost;
                SplitWindowsPath(full, parent, base);
                struct stat st;
                // Reports kErrorPathNotFound only when the parent folder maps to a host path that
                // is not a directory; if the mapping fails, the earlier error stays.
                if (paths.ToHost(parent, parentHost, normalError) &&
                    !(::stat(parentHost.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                    error = kErrorPathNotFound;
                }
            }
        }
    }
    return false;
}

// The errno of a failed exec as a Win32 code.
std::uint32_t ExecError(int e) {
    switch (e) {
        case ENOENT:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOEXEC:
            return kErrorBadExeFormat;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        default:
            return kErrorBadExeFormat;
    }
}

// A Windows-like exit code for a host child killed by a signal.
std::uint32_t SignalExitCode(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
            return 0xC0000005u;  // access violation
        case SIGFPE:
            return 0xC0000094u;  // integer divide by zero
        case SIGABRT:
            return 3;  // what abort() leaves on Windows
        default:
            return 0xC000013Au;  // ended by Ctrl+C / killed
    }
}

// The '=' must follow the name at once, so "WINSIM_PREFIXES=x" does not match "WINSIM_PREFIX".
bool StartsWithVariable(const char* entry, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

}  // namespace

// A quoted program ends at the next quote, with no escapes, and an unclosed quote takes the rest
// of the line. rest keeps its leading blanks: ` "a b" c` gives program "a b" and rest " c".
void SplitProgramToken(const std::string& commandLine, std::string& program, std::string& rest) {
    std::size_t i = 0;
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i < commandLine.size() && commandLine[i] == '"') {
        const std::size_t close = commandLine.find('"', i + 1);
        if (close == std::string::npos) {
            program = commandLine.substr(i + 1);
            rest.clear();
        } else {
            program = commandLine.substr(i + 1, close - i - 1);
            rest = commandLine.substr(close + 1);
        }
        return;
    }
    std::size_t end = i;
    while (end < commandLine.size() && !IsBlank(commandLine[end])) ++end;
    program = commandLine.substr(i, end - i);
    rest = commandLine.substr(end);
}

// Before a quote, 2n backslashes give n backslashes and the quote opens or closes quoting; 2n+1
// give n backslashes and a literal quote. So a\\\"b gives a\"b. A doubled quote inside quotes
// gives one quote, so "x""y" gives x"y. A bare "" gives an empty argument, and backslashes not
// before a quote stay as they are.
std::vector<std::string> SplitArguments(const std::string& s) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = s.size();
    for (;;) {
        while (i < n && IsBlank(s[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = s[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i + count < n && s[i + count] == '\\') ++count;
                if (i + count < n && s[i + count] == '"') {
                    arg.append(count / 2, '\\');
                    i += count;
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                    i += count;
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (IsBlank(c) && !quoted) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += argument[i];
    }
    return out + "\"";
}

// An empty word still adds "" after QuoteArgument, so the word count survives a later split.
std::string JoinCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += QuoteArgument(w);
    }
    return line;
}

// A quoted program is resolved once. An unquoted line tries each token that ends at the end of a
// word, shortest first, so the first one that resolves wins. The arguments keep their leading
// blank.
std::uint32_t FindProgram(const SimPaths& paths, const SimEnvironment& environment,
                          const std::string& commandLine, SimProgram& program) {
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
    const std::string line = commandLine.substr(start);
    std::uint32_t error = kErrorFileNotFound;
    if (line.empty()) return error;
    if (line[0] == '"') {
        std::string token, rest;
        SplitProgramToken(line, token, rest);
        if (!ResolveToken(paths, environment, token, program, error)) return error;
        program.arguments = rest;
        return kErrorSuccess;
    }
    // Unquoted: "C:\Program Files\x.exe a" is tried as "C:\Program" first.
    std::uint32_t firstError = 0;
    // end stops only at a blank or at the line's end, and only when the character before it is not
    // a blank. A run of blanks therefore yields one try, and "a  b" tries "a" and "a  b".
    for (std::size_t end = 0; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) continue;
        if (end > 0 && IsBlank(line[end - 1])) continue;
        const std::string token = line.substr(0, end);
        if (ResolveToken(paths, environment, token, program, error)) {
            program.arguments = line.substr(end);
            return kErrorSuccess;
        }
        if (firstError == 0) firstError = error;
    }
    // The error reported is the one from the shortest token tried.
    return firstError != 0 ? firstError : error;
}

// readlink adds no terminator, so the length it returns builds the string; any failure gives "".
std::string SelfExecutable() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Returns the kernel's short name of this process without its trailing line break, or "" when it
// cannot be read.
std::string ProgramName() {
    char name[256] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The variable wins when it names an executable file. Otherwise "winsim" is looked for in this
// executable's folder, its parent and the parent's parent; a folder of "/" avoids building
// "//winsim".
std::string LauncherPath() {
    const char* given = std::getenv(kLauncherVariable);
    if (given != nullptr && IsExecutableFile(given)) return given;
    const std::string self = SelfExecutable();
    if (self.empty()) return "";
    const std::string here = HostDirName(self);
    for (const std::string& folder : {here, HostDirName(here), HostDirName(HostDirName(here))}) {
        const std::string candidate = (folder == "/" ? "" : folder) + "/winsim";
        if (IsExecutableFile(candidate)) return candidate;
    }
    return "";
}

// Releasing the gate lets a child waiting in Join go on. A child still running is only checked
// without blocking, so it is not waited for, and the exit pipe is closed either way.
SimChild::~SimChild() {
    Release();
    if (!ended_ && pid_ > 0) Reap(false);
    if (exitPipe_ >= 0) ::close(exitPipe_);
}

// Closing the gate's write end makes the child's one-byte read in Join return 0. Calling it again
// does nothing.
void SimChild::Release() {
    if (gate_ >= 0) ::close(gate_);
    gate_ = -1;
}

// argv[0] must be the host path of an executable regular file. All three pipes are close-on-exec.
// The child clears that flag only on the exit pipe's write end and the gate's read end, so the
// error pipe's write end closes at a successful exec.
std::uint32_t SimChild::Start(const std::vector<std::string>& argv, const std::string& prefix,
                              const SimEnvironment& environment, const std::string& launcher) {
    if (argv.empty()) return kErrorInvalidParameter;
    if (!IsRegularFile(argv[0])) return kErrorFileNotFound;
    if (!IsExecutableFile(argv[0])) return kErrorBadExeFormat;

    int exitPipe[2];
    int errorPipe[2];
    int gate[2];
    if (::pipe2(exitPipe, O_CLOEXEC) != 0) return kErrorNotEnoughMemory;
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        ::close(exitPipe[0]);
        ::close(exitPipe[1]);
        return kErrorNotEnoughMemory;
    }
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        for (int fd : {exitPipe[0], exitPipe[1], errorPipe[0], errorPipe[1]}) ::close(fd);
        return kErrorNotEnoughMemory;
    }

    // Everything the child needs is prepared before the fork.
    std::string absolutePrefix = prefix;
    // A relative prefix is joined to this process's working directory, so the child gets an
    // absolute path; if getcwd fails, it passes as given.
    if (absolutePrefix.empty() || absolutePrefix[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) absolutePrefix = std::string(cwd) + "/" + prefix;
    }
    std::vector<std::string> added = {
        std::string("WINSIM_PREFIX=") + absolutePrefix,
        std::string(kEnvironmentVariable) + "=" + environment.Serialize(),
        std::string(kExitFdVariable) + "=" + std::to_string(exitPipe[1]),
        std::string(kStartGateVariable) + "=" + std::to_string(gate[0]),
    };
    if (!launcher.empty()) added.push_back(std::string(kLauncherVariable) + "=" + launcher);
    // The entry is padded with 20 zero bytes. The vforked child writes its own pid digits at pidAt
    // into this very buffer, which envp points to, and the zero after the digits ends the value.
    std::string pidEntry = std::string(kExitPidVariable) + "=" + std::string(20, '\0');
    const std::size_t pidAt = std::strlen(kExitPidVariable) + 1;

    std::vector<char*> envp;
    // Inherited values of the variables set here are dropped, so each appears once, with this
    // process's values.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (StartsWithVariable(*e, "WINSIM_PREFIX") || StartsWithVariable(*e, kEnvironmentVariable) ||
            StartsWithVariable(*e, kExitFdVariable) || StartsWithVariable(*e, kExitPidVariable) ||
            StartsWithVariable(*e, kLauncherVariable) || StartsWithVariable(*e, kStartGateVariable)) {
            continue;
        }
        envp.push_back(*e);
    }
    for (auto& a : added) envp.push_back(&a[0]);
    envp.push_back(&pidEntry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    // args is a copy, so argp can hold the non-const pointers execve takes.
    for (auto& a : args) argp.push_back(&a[0]);
    argp.push_back(nullptr);

    // vfork: the child shares this process's memory until its exec, so a
    // large program starts one without copying its page tables.
    const pid_t pid = ::vfork();
    if (pid < 0) {
        for (int fd : {exitPipe[0], exitPipe[1], errorPipe[0], errorPipe[1], gate[0], gate[1]}) ::close(fd);
        return kErrorNotEnoughMemory;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec, and nothing
        // written to memory but the process id into its own entry.
        char digits[20];
        int count = 0;
        // Digits come out lowest first and are written back in reverse, at most 20 of them.
        for (pid_t self = ::getpid(); self > 0 && count < 20; self /= 10)
            digits[count++] = char('0' + self % 10);
        for (int k = 0; k < count; ++k) pidEntry[pidAt + static_cast<std::size_t>(k)] = digits[count - 1 - k];
        ::fcntl(exitPipe[1], F_SETFD, 0);
        ::fcntl(gate[0], F_SETFD, 0);
        ::execve(argp[0], argp.data(), envp.data());
        const int e = errno;
        ssize_t ignored = ::write(errorPipe[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(exitPipe[1]);
    ::close(errorPipe[1]);
    ::close(gate[0]);
    // The write end stays open until Release, so a child under a power-cut rule waits in Join
    // until then.
    gate_ = gate[1];
    int childErrno = 0;
    ssize_t n;
    // Returns 0 bytes once exec succeeds and closes the child's write end, or the errno the child
    // sent when exec failed.
    do {
        n = ::read(errorPipe[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    pid_ = pid;
    exitPipe_ = exitPipe[0];
    // A failed exec leaves a child that has exited with 127; it is reaped, and pid_ is set to -1
    // so Wait reports a failure.
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        Release();
        Reap(true);
        pid_ = -1;
        return ExecError(childErrno);
    }
    return kErrorSuccess;
}

// A failed waitpid still marks the child ended, with the killed code. A child that exits normally
// first takes its 8-bit host status.
bool SimChild::Reap(bool block) {
    if (ended_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    ended_ = true;
    if (r < 0) {
        exitCode_ = 0xC000013Au;
    } else if (WIFEXITED(status)) {
        exitCode_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else {
        exitCode_ = SignalExitCode(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (exitPipe_ >= 0) {
        ::fcntl(exitPipe_, F_SETFL, O_NONBLOCK);
        unsigned char bytes[4];
        if (::read(exitPipe_, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
            // The bytes are little-endian, as ReportExitCodeToParent writes them. For example, a
            // child that sends 258 (0x102) exits with host status 2; the low byte 2 agrees, so 258
            // is kept.
            const std::uint32_t full =
                bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
            // Trust the reported code only when it agrees with what the host kept.
            if (r > 0 && WIFEXITED(status) && (full & 0xFFu) == exitCode_) exitCode_ = full;
        }
        ::close(exitPipe_);
        exitPipe_ = -1;
    }
    return true;
}

// The gate is released first, so a child still waiting for its start can run. With a finite time,
// Reap is polled at most every 5 ms until the deadline; 0 ms makes one check, then times out.
std::uint32_t SimChild::Wait(std::uint32_t milliseconds) {
    Release();
    if (pid_ <= 0) return kWaitFailed;
    if (ended_) return kWaitObject0;
    if (milliseconds == kInfinite) return Reap(true) ? kWaitObject0 : kWaitFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (Reap(false)) return kWaitObject0;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return kWaitTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
}

// Reports kStillActive until a non-blocking Reap finds the child ended.
std::uint32_t SimChild::ExitCode() {
    Release();
    if (!ended_ && !Reap(false)) return kStillActive;
    return exitCode_;
}

bool StartedByTheMachine() {
    // The parent's entry names this very process; a process further down
    // inherits it unchanged and so is not taken for one.
    const char* pidText = std::getenv(kExitPidVariable);
    // Both variables must be set; a mismatched pid means the entry was inherited from a parent
    // further up.
    return std::getenv(kExitFdVariable) != nullptr && pidText != nullptr &&
           std::strtol(pidText, nullptr, 10) == static_cast<long>(::getpid());
}

// Does nothing unless this process was started by the machine. It sends the four code bytes low
// first, as Reap decodes them, then closes the pipe.
void ReportExitCodeToParent(std::uint32_t code) {
    if (!StartedByTheMachine()) return;
    const char* fdText = std::getenv(kExitFdVariable);
    const int fd = static_cast<int>(std::strtol(fdText, nullptr, 10));
    if (fd < 0) return;
    const unsigned char bytes[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 24)};
    ssize_t ignored = ::write(fd, bytes, sizeof bytes);
    (void)ignored;
    ::close(fd);
}

}  // namespace plat
