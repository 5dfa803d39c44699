/*
 * Builds a fresh Wine prefix for each test by copying one shared template prefix, and runs
 * programs in it. TemplatePrefix boots the template once with wineboot while holding an exclusive
 * file lock, then writes a ready marker so that later processes skip the boot. The WineMachine
 * constructor copies the template into a mkdtemp folder and sets ready_ only when every step
 * succeeds; otherwise problem_ holds the reason. Wine and WineUntil start wine from inside
 * drive_c, and the destructor stops the prefix's wineserver before removing the folder.
 */
#include "tests/support/WineMachine.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/Paths.h"

namespace fs = std::filesystem;

namespace winetest {

namespace {

// The environment of every Wine program: a 32-bit prefix, no debug channel
// output, and no offer to download the .NET and HTML engines.
std::vector<std::string> WineEnvironment(const std::string& prefix) {
    return {"WINEPREFIX=" + prefix, "WINEARCH=win32", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// Holds an exclusive lock on a file while it lives (other test processes
// making the template wait for it).
class FileLock {
public:
    // O_CREAT lets the first process create the lock file. If open fails, fd_ is -1, no lock is
    // taken, and callers go on without waiting for each other.
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_CREAT | O_RDWR, 0644)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// The initialised template prefix; made on first use. "" and a problem
// text when it cannot be made.
std::string TemplatePrefix(std::string& problem) {
    const std::string root = testing_paths::BuildDir() + "/wine";
    std::error_code ec;
    fs::create_directories(root, ec);
    const std::string prefix = root + "/template";
    const std::string ready = root + "/template.ready";
    // The lock lives until the function returns, so the ready check, the boot and the marker write
    // happen as one step across processes. The marker is written last, so a failed or interrupted
    // boot leaves no marker and the next caller wipes the partial prefix before booting again.
    FileLock lock(root + "/template.lock");
    if (fs::exists(ready, ec)) return prefix;
    fs::remove_all(prefix, ec);
    const std::vector<std::string> env = WineEnvironment(prefix);
    toolrun::ProcessResult boot = toolrun::RunProcess(FindProgram("wineboot"), {"-i"}, env);
    // wineserver -w waits for the server to exit. Only then is the prefix's registry written out,
    // so system.reg can be checked and the template copied.
    toolrun::RunProcess(FindProgram("wineserver"), {"-w"}, env);
    if (boot.exitCode != 0 || !fs::exists(prefix + "/system.reg", ec)) {
        problem = "wineboot -i failed: " + boot.err;
        return std::string();
    }
    std::ofstream(ready) << "ok\n";
    return prefix;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= keeps the final entry after a trailing colon. The end > start test then skips empty
    // entries, so "/a::/b" tries "/a" and "/b" only.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

bool WineAvailable() {
    return !FindProgram("wine").empty() && !FindProgram("wineserver").empty();
}

std::string Win32BuildDir() {
    const char* dir = std::getenv("CORVANTA_WIN32_BUILD_DIR");
    // A set but empty variable counts as unset and falls back to the source-tree default.
    if (dir && *dir) return dir;
    return testing_paths::SourceDir() + "/build-win32";
}

std::string ToolExePath() {
    return Win32BuildDir() + "/CorvantaUninstallTool.exe";
}
std::string SelfTestExePath() {
    return Win32BuildDir() + "/win32_selftest.exe";
}

WineMachine::WineMachine() {
    const std::string tpl = TemplatePrefix(problem_);
    if (tpl.empty()) return;
    // mkdtemp rewrites the XXXXXX in this writable array, which then names the created folder.
    char name[] = "/tmp/wine-scenario-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        problem_ = "mkdtemp failed";
        return;
    }
    prefix_ = name;
    // cp -a keeps the prefix's symbolic links (dosdevices) as they are.
    toolrun::ProcessResult copy = toolrun::RunProcess("/bin/cp", {"-a", tpl + "/.", prefix_});
    if (copy.exitCode != 0) {
        problem_ = "copying the template prefix failed: " + copy.err;
        return;
    }
    ready_ = true;
}

WineMachine::~WineMachine() {
    if (prefix_.empty()) return;
    // The server is killed and then waited for, so no Wine process is still writing in the prefix
    // while remove_all deletes it. WINE_KEEP skips only the deletion.
    toolrun::RunProcess(FindProgram("wineserver"), {"-k"}, WineEnvironment(prefix_));
    toolrun::RunProcess(FindProgram("wineserver"), {"-w"}, WineEnvironment(prefix_));
    if (std::getenv("WINE_KEEP") != nullptr) return;
    std::error_code ec;
    fs::remove_all(prefix_, ec);
}

toolrun::ProcessResult WineMachine::Wine(const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment) const {
    std::vector<std::string> env = WineEnvironment(prefix_);
    env.insert(env.end(), environment.begin(), environment.end());
    // Wine takes the current directory from the host's: started inside
    // drive_c a program's current directory is C:\, as a program started from
    // the desktop has; elsewhere it would be a folder of Z:, the host itself.
    std::vector<std::string> shellArgs = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                          prefix_ + "/drive_c", FindProgram("wine")};
    // "sh" becomes $0 and the drive_c path becomes $1. After the shift, exec "$@" runs wine
    // followed by these args.
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return toolrun::RunProcess("/bin/sh", shellArgs, env);
}

toolrun::ProcessResult WineMachine::WineUntil(const std::vector<std::string>& args,
                                              const std::function<bool()>& stop, bool& killed) const {
    // As Wine(), the shell replaced by wine itself: the process killed is the program's.
    std::vector<std::string> shellArgs = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                          prefix_ + "/drive_c", FindProgram("wine")};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return toolrun::RunProcessUntil("/bin/sh", shellArgs, WineEnvironment(prefix_), stop, killed);
}

int WineMachine::KillPrograms(const std::string& name) const {
    int killed = 0;
    const std::string mark = "WINEPREFIX=" + prefix_;
    std::error_code ec;
    // Only numeric /proc entries are processes. A process whose files cannot be read yields empty
    // streams and is skipped.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(cmdline)),
                                  std::istreambuf_iterator<char>());
        // The match is a plain substring search over the NUL-separated argument bytes, so the name
        // can hit any argument.
        if (command.find(name) == std::string::npos) continue;
        std::ifstream environ(it->path() / "environ", std::ios::binary);
        std::string variable;
        bool ours = false;
        while (std::getline(environ, variable, '\0')) ours = ours || variable == mark;
        // Only a process whose environment has exactly this WINEPREFIX entry is killed, so
        // programs of other test prefixes are left alone. The count covers successful kills only.
        if (ours && kill(std::stoi(pid), SIGKILL) == 0) ++killed;
    }
    return killed;
}

void WineMachine::WaitIdle() const {
    toolrun::RunProcess(FindProgram("wineserver"), {"-w"}, WineEnvironment(prefix_));
}

std::string WineMachine::HostPath(const std::string& windowsPath) const {
    // Anything without a drive letter and colon, such as a relative path, maps to "".
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::string();
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    // Z: maps to the host root; every other letter maps to drive_<letter> in the prefix. So
    // "C:\program files\X" becomes <prefix>/drive_c/Program Files/X when a "Program Files" entry
    // exists.
    fs::path host = drive == 'z' ? fs::path("/") : fs::path(prefix_) / (std::string("drive_") + drive);
    const std::string rest = windowsPath.substr(2);
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        // Empty parts from doubled or trailing separators are dropped. A part with no matching
        // entry is appended as written, and the parts after it are appended as written too, since
        // their folder cannot be listed.
        if (!part.empty()) {
            std::string match = part;
            std::error_code ec;
            for (fs::directory_iterator it(host, ec), last; !ec && it != last; it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                if (strcasecmp(entry.c_str(), part.c_str()) == 0) {
                    match = entry;
                    break;
                }
            }
            host /= match;
        }
        start = end + 1;
    }
    return host.string();
}

}  // namespace winetest
