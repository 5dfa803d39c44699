#include "platform/sim/SimFaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/sim/SimPaths.h"
#include "platform/sim/SimProcess.h"

namespace plat {
namespace {

// The rules file opened and locked for the life of the object.
class LockedFile {
public:
    LockedFile(const std::string& path, bool write) {
        fd_ = ::open(path.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
        if (fd_ >= 0 && ::flock(fd_, write ? LOCK_EX : LOCK_SH) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool ok() const { return fd_ >= 0; }

    std::string ReadAll() const {
        std::string text;
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    bool Replace(const std::string& text) {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

// The lines of a rules, journal or trace file, each split at its tabs.
std::vector<std::vector<std::string>> TabbedLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        std::size_t f = pos;
        while (f <= end) {
            std::size_t tab = text.find('\t', f);
            if (tab == std::string::npos || tab > end) tab = end;
            fields.push_back(text.substr(f, tab - f));
            f = tab + 1;
        }
        lines.push_back(std::move(fields));
        pos = end + 1;
    }
    return lines;
}

// One rule a line: operation TAB pattern TAB code TAB times, then TAB skip
// when the rule skips calls.
std::vector<SimFaultRule> ParseRules(const std::string& text) {
    std::vector<SimFaultRule> rules;
    for (const std::vector<std::string>& fields : TabbedLines(text)) {
        if (fields.size() != 4 && fields.size() != 5) continue;
        SimFaultRule rule;
        rule.operation = fields[0];
        rule.pattern = fields[1];
        rule.code = static_cast<std::uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
        rule.times = std::atoi(fields[3].c_str());
        if (fields.size() == 5) rule.skip = std::atoi(fields[4].c_str());
        rules.push_back(rule);
    }
    return rules;
}

std::string FormatRules(const std::vector<SimFaultRule>& rules) {
    std::string text;
    for (const auto& r : rules) {
        text += r.operation + "\t" + r.pattern + "\t" + std::to_string(r.code) + "\t" +
                std::to_string(r.times) + (r.skip > 0 ? "\t" + std::to_string(r.skip) : std::string()) + "\n";
    }
    return text;
}

// The operations of the platform interface a rule can name.
const char* const kOperations[] = {
    "CopyFileA",
    "DeleteFileA",
    "MoveFileExA",
    "RemoveDirectoryA",
    "CreateDirectoryA",
    "SHCreateDirectoryExA",
    "GetFileAttributesA",
    "SetFileAttributesA",
    "FindFirstFileA",
    "FindNextFileA",
    "FindClose",
    "GetFinalPathNameA",
    "OpenTextFile",
    "WriteTextFile",
    "SeekTextFileToEnd",
    "ReadTextLine",
    "CloseTextFile",
    "GetEnvironmentVariableA",
    "CreateProcessA",
    "WaitForSingleObject",
    "GetExitCodeProcess",
    "CloseHandle",
    "GetModuleFileNameA",
    "OpenProcessToken",
    "LookupPrivilegeValueA",
    "AdjustTokenPrivileges",
    "ExitWindowsEx",
    "FormatMessageA",
    "MessageBoxA",
    "RegOpenKeyExA",
    "RegCreateKeyExA",
    "RegQueryValueExA",
    "RegSetValueExA",
    "RegQueryInfoKeyA",
    "RegEnumValueA",
    "RegEnumKeyExA",
    "RegDeleteValueA",
    "RegDeleteKeyA",
    "RegCloseKey",
    "MsiEnumProductsA",
    "MsiGetProductInfoA",
    "MsiSetInternalUI",
    "MsiOpenProductA",
    "MsiGetPropertyA",
    "MsiOpenPackageA",
    "MsiDoActionA",
    "MsiGetTargetPathA",
    "MsiOpenDatabaseA",
    "MsiDatabaseOpenViewA",
    "MsiViewExecute",
    "MsiViewFetch",
    "MsiViewClose",
    "MsiCreateRecord",
    "MsiRecordSetStringA",
    "MsiRecordGetStringA",
    "MsiRecordGetInteger",
    "MsiCloseHandle",
    "MsiEnableLogA",
    "MsiInstallProductA",
    "MsiQueryProductStateA",
};

bool Printable(const std::string& text) {
    for (char c : text)
        if (c == '\t' || c == '\n') return false;
    return true;
}

// A field of a journal or trace line: tabs and line breaks become blanks.
std::string Field(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// sequence TAB pid TAB program TAB operation TAB argument TAB code
std::string RecordLine(long sequence, const std::string& operation, const std::string& argument,
                       std::uint32_t code) {
    static const std::string program = Field(ProgramName());
    return std::to_string(sequence) + "\t" + std::to_string(static_cast<long>(::getpid())) + "\t" + program +
           "\t" + Field(operation) + "\t" + Field(argument) + "\t" + std::to_string(code) + "\n";
}

std::vector<SimFaultRecord> ParseRecords(const std::string& text) {
    std::vector<SimFaultRecord> records;
    for (const std::vector<std::string>& fields : TabbedLines(text)) {
        if (fields.size() != 6) continue;
        SimFaultRecord record;
        record.sequence = std::atol(fields[0].c_str());
        record.process = std::atol(fields[1].c_str());
        record.program = fields[2];
        record.operation = fields[3];
        record.argument = fields[4];
        record.code = static_cast<std::uint32_t>(std::strtoul(fields[5].c_str(), nullptr, 10));
        records.push_back(record);
    }
    return records;
}

// Appends a line to a file that exists already (the trace is written only
// while its file is there); false when it does not.
bool AppendIfPresent(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == line.size();
}

bool Append(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return AppendIfPresent(path, line);
}

std::string ReadWhole(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

const std::vector<std::string>& SimFaults::Operations() {
    static const std::vector<std::string> operations(std::begin(kOperations), std::end(kOperations));
    return operations;
}

bool SimFaults::KnownOperation(const std::string& operation) {
    for (const char* known : kOperations)
        if (EqualsNoCase(known, operation)) return true;
    return false;
}

SimFaults::SimFaults(const std::string& prefixHostPath)
    : file_(prefixHostPath + "/winsim.faults"),
      generationFile_(prefixHostPath + "/winsim.faults.generation") {
    MapGeneration();
}

SimFaults::~SimFaults() {
    if (generation_ != nullptr) ::munmap(generation_, sizeof *generation_);
}

bool SimFaults::MapGeneration() const {
    if (generation_ != nullptr) return true;
    const int fd = ::open(generationFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof *generation_) ||
                                  ::ftruncate(fd, sizeof *generation_) == 0)) {
        map = ::mmap(nullptr, sizeof *generation_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (map == MAP_FAILED) return false;
    generation_ = static_cast<std::uint64_t*>(map);
    return true;
}

void SimFaults::CountChange() {
    // Called with the rules file locked, after it was written.
    if (MapGeneration()) __atomic_add_fetch(generation_, 1, __ATOMIC_RELEASE);
}

namespace {
std::string JournalPath(const std::string& rules) {
    return rules + ".journal";
}
// The trace is written while its file is there; a stopped trace is kept
// under another name.
std::string TracePath(const std::string& rules) {
    return rules + ".trace";
}
std::string StoppedTracePath(const std::string& rules) {
    return rules + ".trace.stopped";
}
}  // namespace

std::vector<SimFaultRecord> SimFaults::Journal() const {
    LockedFile file(file_, false);
    if (!file.ok()) return {};
    return ParseRecords(ReadWhole(JournalPath(file_)));
}

bool SimFaults::ClearJournal() {
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    return ::unlink(JournalPath(file_).c_str()) == 0 || errno == ENOENT;
}

bool SimFaults::StartTrace() {
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    if (::unlink(StoppedTracePath(file_).c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(TracePath(file_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool SimFaults::StopTrace() {
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    return ::rename(TracePath(file_).c_str(), StoppedTracePath(file_).c_str()) == 0 || errno == ENOENT;
}

std::vector<SimFaultRecord> SimFaults::Trace() const {
    LockedFile file(file_, false);
    if (!file.ok()) return {};
    struct stat st;
    const bool running = ::stat(TracePath(file_).c_str(), &st) == 0;
    return ParseRecords(ReadWhole(running ? TracePath(file_) : StoppedTracePath(file_)));
}

bool SimFaults::Add(const SimFaultRule& rule) {
    if (!KnownOperation(rule.operation) || !Printable(rule.pattern) || rule.times == 0 || rule.times < -1 ||
        rule.skip < 0) {
        return false;
    }
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    std::vector<SimFaultRule> rules = ParseRules(file.ReadAll());
    rules.push_back(rule);
    const bool written = file.Replace(FormatRules(rules));
    CountChange();
    return written;
}

std::vector<SimFaultRule> SimFaults::List() const {
    LockedFile file(file_, false);
    if (!file.ok()) return {};
    return ParseRules(file.ReadAll());
}

bool SimFaults::Clear() {
    struct stat st;
    if (::stat(file_.c_str(), &st) != 0) return errno == ENOENT;
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    const bool written = file.Replace("");
    CountChange();
    return written;
}

bool SimFaults::Armed() const {
    std::uint64_t generation = 0;
    if (generation_ != nullptr) {
        generation = __atomic_load_n(generation_, __ATOMIC_ACQUIRE);
        if (seen_ && generation == seenGeneration_) return seenArmed_;
    }
    struct stat st;
    const bool armed = ::stat(file_.c_str(), &st) == 0 && st.st_size > 0;
    if (generation_ != nullptr) {
        seen_ = true;
        seenGeneration_ = generation;
        seenArmed_ = armed;
    }
    return armed;
}

bool SimFaults::Take(const std::string& operation, const std::string& mainArg, std::uint32_t& code) {
    // Most calls meet no rules at all: one stat tells.
    if (!Armed()) return false;
    LockedFile file(file_, true);
    if (!file.ok()) return false;
    std::vector<SimFaultRule> rules = ParseRules(file.ReadAll());
    const long sequence = ++calls_;
    bool skipped = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SimFaultRule& r = rules[i];
        if (!EqualsNoCase(r.operation, operation) || !WildcardMatch(r.pattern, mainArg)) continue;
        if (r.skip > 0) {
            --r.skip;
            skipped = true;
            continue;
        }
        code = r.code;
        bool changed = skipped;
        if (r.times > 0) {
            changed = true;
            if (--r.times == 0) rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (changed) {
            file.Replace(FormatRules(rules));
            CountChange();
        }
        const std::string line = RecordLine(sequence, operation, mainArg, code);
        Append(JournalPath(file_), line);
        AppendIfPresent(TracePath(file_), line);
        return true;
    }
    if (skipped) {
        file.Replace(FormatRules(rules));
        CountChange();
    }
    AppendIfPresent(TracePath(file_), RecordLine(sequence, operation, mainArg, 0));
    return false;
}

}  // namespace plat
