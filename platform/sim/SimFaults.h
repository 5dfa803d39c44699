// Fault rules of the simulated machine: "this operation fails with this code
// when its main argument matches this pattern", for a number of calls or
// always. They are kept in a file of the prefix, under a flock lock, so that
// every process of the machine sees them and a count is used up across
// processes. Every fault a rule injects is written to the machine's fault
// journal, under the same lock; while a trace is started, every call the
// rules are asked about is written to the trace as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct SimFaultRule {
    std::string operation;  // the interface method name, e.g. "CopyFileA"
    std::string pattern;    // '*' and '?' wildcards, compared case-insensitively
    std::uint32_t code = 0;
    int times = -1;  // calls left; -1 = always
    int skip = 0;    // matching calls let through before the rule applies (only the n-th: skip n-1, times 1)
};

// One entry of the journal or of the trace.
struct SimFaultRecord {
    long sequence = 0;       // the call's number among the calls its process asked the rules about
    long process = 0;        // the process id
    std::string program;     // the process's program name
    std::string operation;   // the interface method name
    std::string argument;    // the argument the rules were matched against
    std::uint32_t code = 0;  // the error injected; 0 for a call let through (trace only)
};

class SimFaults {
public:
    explicit SimFaults(const std::string& prefixHostPath);
    ~SimFaults();
    SimFaults(const SimFaults&) = delete;
    SimFaults& operator=(const SimFaults&) = delete;

    // false for an operation the platform interface does not have, a count
    // below 1 (other than -1), a negative skip, or a tab or line break in the
    // pattern.
    bool Add(const SimFaultRule& rule);
    std::vector<SimFaultRule> List() const;
    bool Clear();
    // Whether any rule is set: false lets a call skip Take and the making of
    // its argument.
    bool Armed() const;
    // True when a rule for operation matches mainArg; code is then its error.
    // A counted rule is used up by this call (and removed at zero). A rule
    // still skipping lets this call through and counts it down instead.
    bool Take(const std::string& operation, const std::string& mainArg, std::uint32_t& code);

    const std::string& FilePath() const { return file_; }

    // The journal: every fault injected so far, in order, by any process of
    // the machine.
    std::vector<SimFaultRecord> Journal() const;
    bool ClearJournal();
    // The trace: from StartTrace until StopTrace, every call a rule is asked
    // about (while any rule is set), injected or let through, in order.
    bool StartTrace();
    bool StopTrace();
    std::vector<SimFaultRecord> Trace() const;

    // Whether operation names a call of the platform interface (any case).
    static bool KnownOperation(const std::string& operation);
    // Every operation of the platform interface a rule can name.
    static const std::vector<std::string>& Operations();

private:
    // Every change of the rules counts up a number in a small shared file
    // that each process maps: while the number stands still, Armed() gives
    // its last answer without looking at the rules file.
    bool MapGeneration() const;
    void CountChange();

    std::string file_;
    std::string generationFile_;
    mutable std::uint64_t* generation_ = nullptr;  // mapped, shared by every process
    mutable std::uint64_t seenGeneration_ = 0;
    mutable bool seenArmed_ = false;
    mutable bool seen_ = false;
    long calls_ = 0;  // calls of this process the rules were asked about
};

}  // namespace plat
