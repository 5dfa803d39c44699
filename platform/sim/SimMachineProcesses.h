// The running programs of the simulated machine. Every program of the machine
// (the tool, the launcher, the built-in programs it runs) enters itself in a
// table in the prefix when it starts, so that a power cut can end them all at
// once and a restart can end whatever still runs. An entry is the process id
// with the time the process started: an id the host has given to another
// process since is never taken for the program.
//
// Processes that only look at the machine (the tests, the launcher's own
// administration commands) do not enter the table.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plat {

class SimMachineProcesses {
public:
    explicit SimMachineProcesses(const std::string& prefixHostPath);

    // Enters this process, or a process this one started (any program, a
    // script too); the entries of processes that ended are dropped on the
    // way. false when the table cannot be written.
    bool Join();
    bool Enter(pid_t pid);
    // The processes of the table still running, in the order they joined.
    std::vector<pid_t> Running() const;
    // Ends every running process of the table but this one, at once: all of
    // them are stopped before the first is killed, so that none of them sees
    // another one end and goes on. Returns how many were ended.
    int EndOthers() const;
    // Empties the table (a restart: every program of the machine is gone).
    bool Clear();

private:
    std::string table_;
    std::string lock_;
};

}  // namespace plat
