// The power-cut sweep: every scenario of the catalogue (the machines of the
// fault sweep, ScenarioRunner) runs once without a cut, counting the calls of
// its runs, and then once per cut point with the power cut at that call.
//
// A scenario's runs: the first run with the setup's faults; then the
// machine's restart (with what the setup changes before it when the scenario
// restarts), whose logon runs the continuation the tool registered. Every
// scenario ends with that restart, so that a continuation the tool left for
// the next restart has run: after a power cut the machine restarts too.
//
// After a cut the power comes back (`winsim reboot`: the logon runs the
// RunOnce values), the administrator runs the tool again with the first
// run's command line (the setup's faults in place again: the machine is the
// same), and the machine restarts once more. The end state must then be the
// uninterrupted runs' end state: the same products installed, the same files
// and registry values (with their data) left, the preserved data complete
// with the same bytes, so no package copy, DataFile or RunOnce value the
// uninterrupted runs do not leave; every program ends with exit code 0, in
// time, without a sanitizer report.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimFaults.h"
#include "platform/sim/SimPowerCut.h"
#include "tests/faultsweep/Sweep.h"

namespace faultsweep {

// What the sweep compares of a machine after the runs.
struct EndState {
    Snapshot snapshot;  // with the registry values' data
    std::set<std::string> products;
    // The preserved data (files below a Corvanta.Preserve folder and the
    // registry exports the uninterrupted runs made) by path below C:, with
    // their bytes; a file that is missing has no entry.
    std::map<std::string, std::string> preserved;
};

// One difference of an end state, by kind ("product still installed",
// "package copy left", ...) and what it is about.
struct Difference {
    std::string kind;
    std::string what;
};

// The differences of got from expected: products, files and registry values
// both ways, the registry values' data, and the preserved files' bytes.
std::vector<Difference> Compare(const EndState& expected, const EndState& got);

// The outcome of one cut.
struct CutOutcome {
    long call = 0;
    bool cut = false;                  // the power went at that call
    plat::SimPowerCutRecord record;    // where
    std::string phase;                 // "first run" or "continuation" (at the restart's logon)
    std::vector<Difference> problems;  // empty when the cut ended as the uninterrupted runs
};

class PowerCutRunner {
public:
    explicit PowerCutRunner(ScenarioRunner& scenario) : scenario_(scenario) {}

    // The uninterrupted runs, counting their calls; false with the reason.
    bool Baseline(std::string& problem);
    long FirstRunCalls() const { return firstRunCalls_; }
    long Calls() const { return calls_; }
    const std::vector<plat::SimPowerCall>& CallList() const { return callList_; }
    const EndState& Expected() const { return expected_; }

    // The runs with the power cut at this call, the recovery, and the end
    // state compared.
    CutOutcome Cut(long call);

private:
    // Runs the tool's first command line with the setup's faults in place;
    // "" when it ended normally, otherwise what went wrong.
    std::string FirstRun(const std::string& prefix, const char* what);
    // What the setup changes before the restart (the leftovers an uninstall
    // leaves, ...), once: as soon as the products the uninterrupted runs
    // remove are gone, or at the latest (last) before the final restart.
    std::string BeforeRestart(const std::string& prefix, bool& done, bool last);
    // `winsim reboot`; "" when it and the continuation it ran ended normally.
    std::string Restart(const std::string& prefix, const char* what);
    EndState TakeEndState(const std::string& prefix) const;

    ScenarioRunner& scenario_;
    // The setup's faults of the first run, resolved on the fresh machine.
    std::vector<plat::SimFaultRule> faults_;
    std::set<std::string> removed_;  // the products the uninterrupted runs remove
    long firstRunCalls_ = 0;
    long calls_ = 0;
    std::vector<plat::SimPowerCall> callList_;
    EndState expected_;
    std::set<std::string> preservedFiles_;  // the preserved data's files
};

// The calls to cut at, of those the uninterrupted runs made (listed in
// their order, the first `firstRun` of them in the first run): every call
// for the whole sweep. Otherwise, for the first run and for the
// continuation each, its first call, its last, one in the middle and one
// more (turning with the rotation); besides, every uninstall (its call, and
// the next one: the product gone, the tool not told yet), the first copy
// into the preserved data and the first registry export.
std::vector<long> CutPoints(const std::vector<plat::SimPowerCall>& calls, long firstRun, bool whole,
                            int rotation);

// The whole sweep when POWERCUT_FULL is set to something other than 0.
bool WholePowerCutSweep();

}  // namespace faultsweep
