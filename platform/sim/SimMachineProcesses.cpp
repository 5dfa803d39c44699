#include "platform/sim/SimMachineProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plat {
namespace {

// A process of the table: its id and when it started (clock ticks after the
// host's boot, field 22 of /proc/<pid>/stat).
struct Entry {
    pid_t pid = 0;
    unsigned long long started = 0;
};

// The start time of a running process; false when there is none by this id
// or it has ended (a zombie waits only for its parent to collect it).
bool StartTime(pid_t pid, unsigned long long& started) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The program name in parentheses may hold blanks and parentheses itself.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 3 && (field == "Z" || field == "X" || field == "x")) return false;
        if (number == 22) {
            started = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

bool IsRunning(const Entry& entry) {
    unsigned long long started = 0;
    return StartTime(entry.pid, started) && started == entry.started;
}

std::vector<Entry> ReadTable(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream in(path);
    Entry entry;
    while (in >> entry.pid >> entry.started) entries.push_back(entry);
    return entries;
}

// The table is replaced whole through a new file, so that a process killed
// while writing it leaves the old table, never half of one.
bool WriteTable(const std::string& path, const std::vector<Entry>& entries) {
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const Entry& e : entries) out << e.pid << ' ' << e.started << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// The table's lock, held while it lives.
class TableLock {
public:
    TableLock(const std::string& path, bool exclusive) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TableLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

SimMachineProcesses::SimMachineProcesses(const std::string& prefixHostPath)
    : table_(prefixHostPath + "/winsim.processes"), lock_(prefixHostPath + "/winsim.processes.lock") {}

bool SimMachineProcesses::Join() {
    return Enter(::getpid());
}

bool SimMachineProcesses::Enter(pid_t pid) {
    Entry added;
    added.pid = pid;
    if (!StartTime(pid, added.started)) return false;
    TableLock lock(lock_, true);
    if (!lock.ok()) return false;
    std::vector<Entry> kept;
    for (const Entry& entry : ReadTable(table_)) {
        if (entry.pid != pid && IsRunning(entry)) kept.push_back(entry);
    }
    kept.push_back(added);
    return WriteTable(table_, kept);
}

std::vector<pid_t> SimMachineProcesses::Running() const {
    TableLock lock(lock_, false);
    std::vector<pid_t> running;
    for (const Entry& entry : ReadTable(table_)) {
        if (IsRunning(entry)) running.push_back(entry.pid);
    }
    return running;
}

int SimMachineProcesses::EndOthers() const {
    std::vector<pid_t> others;
    for (pid_t pid : Running()) {
        if (pid != ::getpid()) others.push_back(pid);
    }
    // Ignoring errors on purpose: a process that ended meanwhile is ended.
    for (pid_t pid : others) ::kill(pid, SIGSTOP);
    for (pid_t pid : others) ::kill(pid, SIGKILL);
    return static_cast<int>(others.size());
}

bool SimMachineProcesses::Clear() {
    TableLock lock(lock_, true);
    if (!lock.ok()) return false;
    return WriteTable(table_, {});
}

}  // namespace plat
