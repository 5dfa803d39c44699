// The fault sweep: every scenario of the scenario tests (the catalogue of
// tests/support/ScenarioSetup.h: the machine, the first run, the restart and
// the continuation run when the scenario has one) is run once without faults
// and then again with one platform operation failing, always or only at its
// n-th call, with the Windows codes that operation is likely to return.
// Every faulted run must end normally with exit code 0 within its time
// limit, print no sanitizer report, keep every file and registry value that
// the fault-free run keeps, and report each fault the machine injected the
// way the tool's design says (ReportExpectations.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimFaults.h"
#include "tests/support/ScenarioSetup.h"
#include "tests/support/ToolRun.h"

namespace faultsweep {

// What a machine holds: files and folders below C: ("dir/" for a folder) and
// registry values ("key\\name"); with their data when asked for.
struct Snapshot {
    std::set<std::string> files;
    std::set<std::string> values;
    // A digest of the bytes of each file outside the Windows folder.
    std::map<std::string, std::size_t> digests;
    std::map<std::string, std::string> data;  // with the values' data: value -> its type and bytes
};

// One program of the tool started in a run: the first run or the
// continuation run after the restart.
struct ToolRun {
    std::vector<std::string> args;
    std::string out;  // standard output: the console
    std::string err;  // standard error: where the machine shows its message boxes
    // The faults injected and the calls traced while it ran (its own and
    // those of the programs it started).
    std::vector<plat::SimFaultRecord> journal;
    std::vector<plat::SimFaultRecord> trace;
};

// The end of one run of a scenario.
struct RunResult {
    bool ok = false;      // every program ended with exit code 0, in time, no sanitizer report
    std::string problem;  // what went wrong otherwise, with the programs' output
    Snapshot after;
    std::vector<ToolRun> runs;  // the first run, then the continuation run if one ran
    std::string log;            // the log file's bytes after the last run ("" when there is none)
};

// One operation the fault-free run calls, with its number of calls and the
// arguments it is called with (each once, in the order first met).
struct OperationUse {
    std::string operation;
    int calls = 0;
    std::vector<std::string> arguments;
};

class ScenarioRunner {
public:
    // Builds the scenario's machine once (in a temporary folder removed on
    // destruction).
    explicit ScenarioRunner(const scenarios::Setup& setup);
    ~ScenarioRunner();
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    const Snapshot& Initial() const { return initial_; }
    const scenarios::Setup& Setup() const { return setup_; }
    // The installed products' names by their cached package (lower case).
    const std::map<std::string, std::string>& ProductNames() const { return productNames_; }
    // The cached packages (lower case) of the installed products that have
    // no File table.
    const std::set<std::string>& PackagesWithoutFileTable() const { return withoutFileTable_; }

    // Runs the scenario on a copy of the machine with these fault rules
    // besides those of the setup's first run. With trace, every call is
    // traced until the end.
    RunResult Run(const std::vector<plat::SimFaultRule>& rules, bool trace = false);
    // The operations the fault-free run calls and how often; false when the
    // counting run itself failed.
    bool CountOperations(std::vector<OperationUse>& uses, std::string& problem);

    // What uninstalling these products (codes) from the scenario's machine
    // removes, besides the products themselves: their files, folders and
    // registry values.
    const std::set<std::string>& RemovedByUninstalling(const std::set<std::string>& products);

    // Number of runs made so far.
    int Runs() const { return runs_; }
    // A fresh copy of the scenario's machine, as it is before the first run,
    // in the runner's folder under this name; "" with the reason in problem.
    std::string FreshMachine(const std::string& name, std::string& problem);
    // Counts a run made on such a copy.
    void CountRun() { ++runs_; }

private:
    scenarios::Setup setup_;
    std::string root_;      // temporary folder of this runner
    std::string template_;  // the prepared machine, copied for every run
    Snapshot initial_;
    std::map<std::string, std::string> productNames_;
    std::set<std::string> withoutFileTable_;
    std::map<std::set<std::string>, std::set<std::string>> uninstalled_;
    bool ready_ = false;
    std::string error_;
    int runs_ = 0;
};

// What the fault-free run kept that the faulted run lost: entries of the
// initial machine present after the baseline and missing after the fault,
// less those in allowed.
std::vector<std::string> Lost(const Snapshot& initial, const Snapshot& baseline, const Snapshot& faulted,
                              const std::set<std::string>& allowed = {});

// The user data a run preserved: the files it left below a preserve folder
// ("Corvanta.Preserve") and the registry exports it wrote, that were not
// on the machine before.
std::vector<std::string> PreservedFiles(const Snapshot& initial, const Snapshot& after);

// What the fault-free run preserved that the faulted run lost: a preserved
// file that is neither preserved with the same bytes nor anywhere else on
// the machine with them (still at its source); an export neither written
// with the same bytes nor with its key's values still in the registry.
std::vector<std::string> PreservedDataLost(const Snapshot& initial, const Snapshot& baseline,
                                           const Snapshot& faulted);

// The products (codes, upper case) a snapshot shows installed.
std::set<std::string> InstalledProducts(const Snapshot& snapshot);

// The restart's logon for the tool: takes the tool's RunOnce value and gives
// the continuation run's arguments; false when none is registered or the
// value does not name the tool.
bool TakeContinuation(const std::string& prefix, std::vector<std::string>& args);

// Takes a snapshot of the machine in this prefix (withData: the values' data too).
Snapshot TakeSnapshot(const std::string& prefix, bool withData = false);

// Runs a host program on the machine in prefix, killed when it takes longer
// than a program of a run may.
toolrun::ProcessResult RunLimited(const std::string& prefix, const std::string& program,
                                  const std::vector<std::string>& args);
// Waits until no program of the machine in prefix runs any more: one the
// tool did not wait for (its wait failed) may still be at work when the tool
// has ended. false when one still runs after the time limit.
bool AwaitMachinePrograms(const std::string& prefix);
// Whether the time limit ended the program.
bool OverTimeLimit(const toolrun::ProcessResult& run);
// A sanitizer's report in a program's error output.
bool SanitizerReport(const std::string& err);
// "<what> ended with exit code N", with the end of its error output.
std::string Describe(const char* what, const toolrun::ProcessResult& run);
// The log path of a command line, as the tool takes it: the first argument
// that is no option and no option's value.
std::string LogPathOf(const std::vector<std::string>& args);
// Whether a scenario is among those a variable names (a comma separated
// list of names or name prefixes; every scenario when it is unset).
bool Chosen(const std::string& name, const char* variable);

// The Windows codes an operation is likely to fail with, the likeliest first.
std::vector<std::uint32_t> LikelyCodes(const std::string& operation);

// How much of the sweep a scenario gets: the codes tried at every call, and
// those tried at the n-th calls alone (the first few, one in the middle and
// the last).
struct Depth {
    std::size_t everyCallCodes = 1;  // the likeliest codes of each operation
    std::size_t nthCallCodes = 0;
    int firstCalls = 0;
    bool middleAndLast = false;
    // Besides: every call with one argument failing (the likeliest code),
    // for up to this many of the operation's arguments, spread over them.
    std::size_t arguments = 0;
};
// The whole sweep: every likely code at every call; the two likeliest at
// each of the first eight calls alone, one in the middle and the last; and
// every call on one argument, for up to 25 arguments of each operation.
Depth WholeDepth();
// The subset the test suite runs: every operation failing at every call
// with its likeliest code; in one scenario of every eight (which ones turns
// with the day, or FAULTSWEEP_ROTATION) also the first three calls alone,
// one in the middle and the last, and every call on one argument for four
// arguments of each operation.
Depth SubsetDepth(std::size_t scenarioIndex, int rotation);
// The day's rotation (FAULTSWEEP_ROTATION when set).
int Rotation();

// The arguments to fail every call on: up to `count` of them, spread over
// the list from its first to its last (none when there is only one: that is
// every call).
std::vector<std::string> ArgumentsToFail(const std::vector<std::string>& arguments, std::size_t count);

// The calls to fail for an operation called `calls` times with one of the
// likely codes (the first of them has index codeIndex): 0 stands for
// "every call"; n > 0 for "only the n-th".
std::vector<int> CallsToFail(int calls, const Depth& depth, std::size_t codeIndex);

// Whether a code of an operation is an answer rather than a failure: a
// product property query that says the product has no such property (1608),
// is gone (1605) or has a longer value than the buffer (234, a publisher
// name that cannot be the suite's), a key or value that is not there (2), a
// listing that finds nothing (2), a variable that is not set (203) tell what
// the machine holds, and what the tool then removes follows from that
// answer; runs with such a code must still end normally and report as
// expected, but may remove more than the fault-free run.
bool IsAnswer(const std::string& operation, std::uint32_t code);

// The indices of the catalogue's scenarios, and a scenario's name as a test
// name (every character but letters and digits made "_"): the sweeps are
// test suites with one test per scenario.
std::vector<std::size_t> CatalogueIndices();
std::string ScenarioTestName(std::size_t index);

// The whole sweep when FAULTSWEEP_FULL is set to something other than 0;
// otherwise the representative subset.
bool FullSweep();

}  // namespace faultsweep
