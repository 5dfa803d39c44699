// The power cut of the simulated machine. A rule kept in the prefix says when
// the power goes: at the n-th call counted from the moment the rule was set,
// or at the first call of an operation whose argument matches a pattern.
//
// What counts: every call of the platform interface a program of the machine
// makes (SimMachineProcesses.h) that gets past its argument checks, where the
// fault rules are asked too; the argument is the one the fault rules match
// (CopyFileA matches by either path). The built-in programs count their work
// as a call each: "regedit" per export or import (the file's Windows path),
// "regsvr32" per module. The count is one for the whole machine, shared by
// every program, so that "call k" of a run takes in the calls of the programs
// the tool starts. It is the same from run to run: a program started through
// CreateProcessA begins only once its starter has made its next call (the
// wait for it) or ended, so its calls always come after that one.
//
// The cut ends every program of the machine at once, as a power loss would:
// the call that meets it does nothing (a copy leaves its target with only the
// first half of its bytes, an export its file likewise); what the calls before
// it wrote stays (as if Windows had flushed its cache just before: see
// tests/wine/WINE_DIFFERENCES.md); nothing more is written by any program; a
// registry transaction under way is lost (the store's own recovery drops it
// when the store is next opened). The rule is used up, and a record of the cut
// stays in the prefix: the power is off until the machine restarts
// (SimMachine::Reboot, `winsim reboot`), and a program of the machine that
// starts or makes a call meanwhile ends at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct SimPowerRule {
    enum class Kind {
        kNone,    // no rule: calls are not counted
        kCount,   // count the calls and list them, never cut
        kAtCall,  // cut at call number `call`
        kOnCall,  // cut at the first call of `operation` matching `pattern`
    };
    Kind kind = Kind::kNone;
    long call = 0;
    std::string operation;
    std::string pattern;  // '*' and '?' wildcards, compared case-insensitively
};

// A call the count listed.
struct SimPowerCall {
    long call = 0;
    std::string operation;
    std::string argument;  // a copy's is "source -> target"
};

// Where the power went.
struct SimPowerCutRecord {
    long call = 0;  // its number in the count
    long process = 0;
    std::string program;
    std::string operation;
    std::string argument;
};

class SimPowerCut {
public:
    explicit SimPowerCut(const std::string& prefixHostPath);
    ~SimPowerCut();
    SimPowerCut(const SimPowerCut&) = delete;
    SimPowerCut& operator=(const SimPowerCut&) = delete;

    // Sets the rule and starts the count again at 0. false for a call number
    // below 1, an operation the count does not know, or a tab or line break
    // in the pattern.
    bool Set(const SimPowerRule& rule);
    SimPowerRule Rule() const;
    // No rule: the count stops and keeps its number.
    bool Clear();
    // The calls counted since the rule was set.
    long Calls() const;
    // Those counted under a kCount rule, in their order.
    std::vector<SimPowerCall> CallList() const;
    // Whether the power was cut and has not come back; record gets where.
    bool WasCut(SimPowerCutRecord* record = nullptr) const;
    // The power back: the record is cleared and programs may run again.
    bool Restore();

    // ---- For a program of the machine ----
    // This process is a program of the machine: from now on its calls count.
    // A program started through CreateProcessA waits here for its start (see
    // above). false when the power is off: the process must end.
    bool Join();
    bool Joined() const { return joined_; }
    // Whether this process's calls count now (it joined and a rule is set):
    // one look at a number shared by every process.
    bool Armed();
    // Counts one call; true when the power goes at it (then Cut must
    // follow). A call made while the power is off ends this process.
    bool Due(const std::string& operation, const std::string& argument, const std::string* other = nullptr);
    // Records the cut, ends every other program of the machine, then this
    // process.
    [[noreturn]] void Cut(const std::string& operation, const std::string& argument);

    // Whether a rule can name the operation: a call of the platform interface
    // or a built-in program's step (any case).
    static bool KnownOperation(const std::string& operation);

private:
    struct Shared;  // the mapped numbers (SimPowerCut.cpp)
    bool Map() const;
    void Refresh();
    void ListCall(const std::string& operation, const std::string& argument);

    std::string prefix_;
    std::string ruleFile_;
    std::string recordFile_;
    std::string callsFile_;
    std::string lockFile_;
    std::string sharedFile_;
    mutable Shared* shared_ = nullptr;
    bool joined_ = false;
    std::uint64_t seenGeneration_ = 0;
    bool seen_ = false;
    SimPowerRule rule_;  // as last read
    long call_ = 0;      // the number of this process's last counted call
};

// Leaves the first half of a host file's bytes: what a write cut short leaves.
bool CutShort(const std::string& hostPath);

}  // namespace plat
