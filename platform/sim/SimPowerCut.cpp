/*
 * Keeps one power-cut rule per machine prefix. The rule lives in a file, and the numbers every
 * program needs live in a small file that each process maps shared. Set, Clear, Restore and Cut
 * change the rule or the power under an exclusive flock on the lock file, then raise the shared
 * generation. Each program's Refresh rereads the rule file only when that generation has moved.
 * Join admits a program, Due counts each of its calls with one atomic add on the shared count and
 * says whether the power goes, and Cut must then follow.
 */
#include "platform/sim/SimPowerCut.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sim/SimFaults.h"
#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimPaths.h"
#include "platform/sim/SimProcess.h"

namespace plat {

// The numbers every process of the machine maps: the rule's generation
// (counted up by every change of the rule or the power), the count, and
// whether the power is off.
struct SimPowerCut::Shared {
    // Only ever raised, never reset; Refresh compares it with seenGeneration_ to know when the
    // rule file must be read again.
    std::uint64_t generation;
    // Reset to 0 by Set and raised by 1 in Due, so each counted call across all processes gets its
    // own number.
    std::int64_t calls;
    // Set to 1 by Cut and back to 0 by Restore; Join, Armed and Due read it.
    std::uint32_t off;
    // Fills the struct out to three 8-byte words (24 bytes).
    std::uint32_t unused;
};

namespace {

// The built-in programs' steps that count as calls.
const char* const kProgramSteps[] = {"regedit", "regsvr32"};

// A lock file held while it lives.
class Lock {
public:
    // Blocks until the exclusive flock is granted, retrying when a signal interrupts the wait. Any
    // failure leaves fd_ at -1, so ok() is false and callers give up.
    explicit Lock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closing the descriptor also drops the flock.
    ~Lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable, so the descriptor is closed, and the lock dropped, exactly once.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A file replaced whole through a new file: a process killed while writing
// it leaves the old one.
bool Replace(const std::string& path, const std::string& text) {
    // The text goes to path + ".new" first; rename then swaps it in whole, so a reader sees either
    // the old file or the new one. Restore removes a ".new" left by a writer that was killed.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed write returns false and leaves the ".new" file behind, while the old file stays
        // as it was.
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// A file that is missing or unreadable gives an empty string, which ParseRule reads as no rule and
// WasCut as no cut.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file already gone counts as removed, so clearing twice still succeeds.
bool Removed(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A field of the record: tabs and line breaks become blanks.
std::string Field(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// Splits on every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and text with no tab,
// including "", gives one field.
std::vector<std::string> Tabbed(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// count | at TAB n | on TAB operation TAB pattern
std::string FormatRule(const SimPowerRule& rule) {
    // For example, a rule cutting at call 7 is written as "at\t7\n". kNone gives empty text, but
    // Set never writes that kind.
    switch (rule.kind) {
        case SimPowerRule::Kind::kCount:
            return "count\n";
        case SimPowerRule::Kind::kAtCall:
            return "at\t" + std::to_string(rule.call) + "\n";
        case SimPowerRule::Kind::kOnCall:
            return "on\t" + rule.operation + "\t" + rule.pattern + "\n";
        case SimPowerRule::Kind::kNone:
            break;
    }
    return "";
}

// Only the first line is read. A wrong field count, an unknown word, or an "at" whose number is
// below 1 (such as "at\t0" or non-digits) leaves kind at kNone.
SimPowerRule ParseRule(const std::string& text) {
    SimPowerRule rule;
    std::string line = text.substr(0, text.find('\n'));
    const std::vector<std::string> fields = Tabbed(line);
    if (fields.size() == 1 && fields[0] == "count") {
        rule.kind = SimPowerRule::Kind::kCount;
    } else if (fields.size() == 2 && fields[0] == "at") {
        rule.call = std::atol(fields[1].c_str());
        if (rule.call > 0) rule.kind = SimPowerRule::Kind::kAtCall;
    } else if (fields.size() == 3 && fields[0] == "on") {
        rule.kind = SimPowerRule::Kind::kOnCall;
        rule.operation = fields[1];
        rule.pattern = fields[2];
    }
    return rule;
}

}  // namespace

// Checks the built-in steps case-insensitively first, then defers to the operations the fault
// rules know.
bool SimPowerCut::KnownOperation(const std::string& operation) {
    for (const char* step : kProgramSteps)
        if (EqualsNoCase(step, operation)) return true;
    return SimFaults::KnownOperation(operation);
}

// Only derives the file names; nothing is opened until Map or a method that reads a file.
SimPowerCut::SimPowerCut(const std::string& prefixHostPath)
    : prefix_(prefixHostPath),
      ruleFile_(prefixHostPath + "/winsim.powercut"),
      recordFile_(prefixHostPath + "/winsim.powercut.record"),
      callsFile_(prefixHostPath + "/winsim.powercut.calls"),
      lockFile_(prefixHostPath + "/winsim.powercut.lock"),
      sharedFile_(prefixHostPath + "/winsim.powercut.shared") {}

// Only unmaps; the files and the shared numbers stay for the other processes.
SimPowerCut::~SimPowerCut() {
    if (shared_ != nullptr) ::munmap(shared_, sizeof *shared_);
}

// Maps at most once per object. A new or short file is first extended to sizeof(Shared), and the
// added bytes read as zero, so a fresh prefix starts at generation 0, count 0, power on. Closing
// the descriptor after mmap leaves the mapping usable.
bool SimPowerCut::Map() const {
    if (shared_ != nullptr) return true;
    const int fd = ::open(sharedFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(Shared)) || ::ftruncate(fd, sizeof(Shared)) == 0)) {
        map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (map == MAP_FAILED) return false;
    shared_ = static_cast<Shared*>(map);
    return true;
}

// Checks the rule before taking the lock. The old call list and the rule file are replaced before
// the count is zeroed and the generation raised, so a process that sees the new generation also
// reads the new rule.
bool SimPowerCut::Set(const SimPowerRule& rule) {
    if (rule.kind == SimPowerRule::Kind::kNone) return Clear();
    if (rule.kind == SimPowerRule::Kind::kAtCall && rule.call < 1) return false;
    if (rule.kind == SimPowerRule::Kind::kOnCall &&
        (!KnownOperation(rule.operation) || rule.pattern.find_first_of("\t\n") != std::string::npos)) {
        return false;
    }
    Lock lock(lockFile_);
    // If any of these steps fails, false is returned without touching the count, though the call
    // list may already be gone.
    if (!lock.ok() || !Map() || !Removed(callsFile_) || !Replace(ruleFile_, FormatRule(rule))) return false;
    __atomic_store_n(&shared_->calls, 0, __ATOMIC_RELEASE);
    __atomic_add_fetch(&shared_->generation, 1, __ATOMIC_RELEASE);
    return true;
}

// Reads the file each time; it does not use the rule cached by Refresh.
SimPowerRule SimPowerCut::Rule() const {
    return ParseRule(ReadWhole(ruleFile_));
}

// Leaves the count alone, so Calls still reports it. Raising the generation makes each program
// drop the rule at its next Refresh.
bool SimPowerCut::Clear() {
    Lock lock(lockFile_);
    if (!lock.ok() || !Map() || !Removed(ruleFile_)) return false;
    __atomic_add_fetch(&shared_->generation, 1, __ATOMIC_RELEASE);
    return true;
}

// Reads 0 when the shared file cannot be mapped.
long SimPowerCut::Calls() const {
    if (!Map()) return 0;
    return static_cast<long>(__atomic_load_n(&shared_->calls, __ATOMIC_ACQUIRE));
}

// Lines that do not have exactly three fields are skipped; the number is parsed with atol.
std::vector<SimPowerCall> SimPowerCut::CallList() const {
    std::vector<SimPowerCall> calls;
    std::istringstream lines(ReadWhole(callsFile_));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = Tabbed(line);
        if (fields.size() != 3) continue;
        SimPowerCall call;
        call.call = std::atol(fields[0].c_str());
        call.operation = fields[1];
        call.argument = fields[2];
        calls.push_back(call);
    }
    return calls;
}

// A cut counts as recorded when the record's first line has exactly five fields; record may be
// null when only the answer is wanted.
bool SimPowerCut::WasCut(SimPowerCutRecord* record) const {
    const std::string text = ReadWhole(recordFile_);
    const std::vector<std::string> fields = Tabbed(text.substr(0, text.find('\n')));
    if (fields.size() != 5) return false;
    if (record != nullptr) {
        record->call = std::atol(fields[0].c_str());
        record->process = std::atol(fields[1].c_str());
        record->program = fields[2];
        record->operation = fields[3];
        record->argument = fields[4];
    }
    return true;
}

// The power is turned back on, and the generation raised, even when one of the removals failed;
// that failure is only reported through the return value.
bool SimPowerCut::Restore() {
    Lock lock(lockFile_);
    if (!lock.ok() || !Map()) return false;
    // What a writer killed while replacing a file of the power cut left.
    const bool cleared = Removed(recordFile_) && Removed(recordFile_ + ".new") && Removed(ruleFile_ + ".new");
    __atomic_store_n(&shared_->off, 0, __ATOMIC_RELEASE);
    __atomic_add_fetch(&shared_->generation, 1, __ATOMIC_RELEASE);
    return cleared;
}

// The first call always reads the rule, because seen_ is still false. Later calls read it only
// when another process has changed the rule or the power: for example, when Set raises the
// generation from 4 to 5, this process rereads once and then skips again while it stays 5.
void SimPowerCut::Refresh() {
    if (!Map()) return;
    const std::uint64_t generation = __atomic_load_n(&shared_->generation, __ATOMIC_ACQUIRE);
    if (seen_ && generation == seenGeneration_) return;
    rule_ = Rule();
    seen_ = true;
    seenGeneration_ = generation;
}

// joined_ is set first, so Armed and Due count from here on. The gate descriptor number comes from
// the environment and is then unset, so nothing started later sees it. fd > 2 rejects the standard
// streams and the 0 that atoi gives for non-digits. Close-on-exec keeps the descriptor from
// passing to programs this one starts.
bool SimPowerCut::Join() {
    joined_ = true;
    Refresh();
    // The start gate: this process's starter closes its end once it made its
    // next call, or ends. Only a counted run needs the order.
    const char* gate = std::getenv(kStartGateVariable);
    if (gate != nullptr) {
        const int fd = std::atoi(gate);
        ::unsetenv(kStartGateVariable);
        if (fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
            if (rule_.kind != SimPowerRule::Kind::kNone) {
                char byte;
                // This read returns only when the starter closes its write end (SimChild::Release)
                // or ends; no byte is ever sent.
                while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
                }
            }
            ::close(fd);
        }
    }
    // Also true when the shared file could not be mapped.
    return shared_ == nullptr || __atomic_load_n(&shared_->off, __ATOMIC_ACQUIRE) == 0;
}

// True while a rule is set, and also while the power is off, so a process still routes its calls
// through Due, which then ends it.
bool SimPowerCut::Armed() {
    if (!joined_) return false;
    Refresh();
    return rule_.kind != SimPowerRule::Kind::kNone ||
           (shared_ != nullptr && __atomic_load_n(&shared_->off, __ATOMIC_ACQUIRE) != 0);
}

// Every kind but kNone raises the shared count, and call_ keeps this process's number for ListCall
// and the record. Because the add is atomic, exactly one call on the whole machine gets number N,
// so kAtCall cuts once. kOnCall matches the pattern against either argument, such as a copy's
// source or target.
bool SimPowerCut::Due(const std::string& operation, const std::string& argument, const std::string* other) {
    if (!joined_ || !Map()) return false;
    if (__atomic_load_n(&shared_->off, __ATOMIC_ACQUIRE) != 0) {
        // A program that was not yet in the table when the power went.
        ::kill(::getpid(), SIGKILL);
    }
    Refresh();
    if (rule_.kind == SimPowerRule::Kind::kNone) return false;
    call_ = static_cast<long>(__atomic_add_fetch(&shared_->calls, 1, __ATOMIC_ACQ_REL));
    switch (rule_.kind) {
        case SimPowerRule::Kind::kCount:
            ListCall(operation, other != nullptr ? argument + " -> " + *other : argument);
            return false;
        case SimPowerRule::Kind::kAtCall:
            return call_ == rule_.call;
        case SimPowerRule::Kind::kOnCall:
            return EqualsNoCase(rule_.operation, operation) &&
                   (WildcardMatch(rule_.pattern, argument) ||
                    (other != nullptr && WildcardMatch(rule_.pattern, *other)));
        default:
            return false;
    }
}

// O_APPEND puts each write at the current end of the file, so lines from concurrent programs
// follow one another.
void SimPowerCut::ListCall(const std::string& operation, const std::string& argument) {
    // One write of a whole line: the calls of the machine's programs come
    // one after another, and a line never mixes with another.
    const std::string line = std::to_string(call_) + "\t" + Field(operation) + "\t" + Field(argument) + "\n";
    const int fd = ::open(callsFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // Ignoring errors on purpose: the list only tells what was counted.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

// Inside the lock, the power is marked off before the record is written and the rule file is
// removed, so the rule is used up. The lock is released before the other programs are ended.
void SimPowerCut::Cut(const std::string& operation, const std::string& argument) {
    {
        Lock lock(lockFile_);
        if (Map()) {
            __atomic_store_n(&shared_->off, 1, __ATOMIC_RELEASE);
            __atomic_add_fetch(&shared_->generation, 1, __ATOMIC_RELEASE);
        }
        // Ignoring errors on purpose: nothing stops the power going.
        Removed(ruleFile_);
        Replace(recordFile_, std::to_string(call_) + "\t" + std::to_string(static_cast<long>(::getpid())) +
                                 "\t" + Field(ProgramName()) + "\t" + Field(operation) + "\t" +
                                 Field(argument) + "\n");
    }
    // After its record is written, this process kills itself with SIGKILL, which cannot be caught.
    // The loop and pause keep it from ever returning, as [[noreturn]] requires.
    SimMachineProcesses(prefix_).EndOthers();
    for (;;) {
        ::kill(::getpid(), SIGKILL);
        ::pause();
    }
}

// Integer halving: an 11-byte file is cut to 5 bytes, and a 1-byte file to 0 bytes.
bool CutShort(const std::string& hostPath) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return false;
    return ::truncate(hostPath.c_str(), st.st_size / 2) == 0;
}

}  // namespace plat
