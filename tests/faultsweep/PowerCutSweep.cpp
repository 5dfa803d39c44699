/*
 * Drives the power-cut sweep for one scenario. Baseline runs the first run and the restart once
 * with call counting on. From that it records the call list, the first-run share of the calls, the
 * products the runs remove, the preserved files and the expected end state. Cut replays the same
 * runs on a fresh machine with the power set to go at one call, then recovers with a reboot, a
 * second tool run and a final reboot, and hands both end states to Compare. CutPoints picks the
 * calls to try from Baseline's call list. Baseline must succeed before Cut, because Cut reads the
 * faults, removed products, call count and expected state that Baseline fills.
 */
#include "tests/faultsweep/PowerCutSweep.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sim/SimPaths.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimRegistry.h"
#include "tests/support/Paths.h"
#include "tests/support/SetupMachine.h"

namespace faultsweep {

namespace {

// Name of the RunOnce value the continuation runs under. It is used both to spot the
// continuation's lines in the simulator's stderr and to build the RunOnce path that Compare
// reports as left.
const char kContinuationValue[] = "CorvantaUninstallTool";

// An empty end always matches. A text shorter than end never does, and the size test comes first
// so the subtraction cannot wrap.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file below C: (its path in a snapshot, lower case) that is preserved data.
bool IsPreservedData(const std::string& lower) {
    // Folder entries end in '/' and never count. A file counts when it lies in a preserve folder
    // at the root (prefix match) or deeper (infix match), or when it is any .reg file. The caller
    // must lower-case first, as the literals are lower case.
    return !EndsWith(lower, "/") &&
           (lower.rfind("corvanta.preserve/", 0) == 0 ||
            lower.find("/corvanta.preserve/") != std::string::npos || EndsWith(lower, ".reg"));
}

// Same root-or-nested match as IsPreservedData, for the package temp folder; expects lower case.
bool InPackageFolder(const std::string& lower) {
    return lower.rfind("corvantasdlc_temp/", 0) == 0 ||
           lower.find("/corvantasdlc_temp/") != std::string::npos;
}

// A file that cannot be opened yields an empty string with found false. Callers must test found,
// not the result, to tell a missing file from an empty one.
std::string ReadHostFile(const std::string& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    std::ostringstream bytes;
    if (found) bytes << in.rdbuf();
    return bytes.str();
}

// The exit codes the logon reports for the tool's continuation.
std::string ContinuationProblem(const std::string& err) {
    // Returns the first continuation problem in stderr: a 'cannot run' line, or a 'ran' line not
    // ending in exactly '(exit code 0)'. Lines about other programs are skipped. An empty result
    // also covers a continuation that never ran.
    std::istringstream lines(err);
    std::string line;
    const std::string ran = std::string("winsim: ran ") + kContinuationValue + ": ";
    const std::string cannot = std::string("winsim: cannot run ") + kContinuationValue + ": ";
    while (std::getline(lines, line)) {
        if (line.rfind(cannot, 0) == 0) return "the logon could not start the continuation: " + line;
        if (line.rfind(ran, 0) != 0) continue;
        // rfind takes the last '(exit code ', so earlier text cannot hide the code. Comparing to
        // the end of the line makes any text after '(exit code 0)' a problem too.
        const std::size_t at = line.rfind("(exit code ");
        if (at == std::string::npos || line.compare(at, std::string::npos, "(exit code 0)") != 0) {
            return "the continuation " + line.substr(ran.size());
        }
    }
    return "";
}

}  // namespace

// Any non-empty value other than exactly "0" selects the whole sweep, so "00" or "false" select it
// as well.
bool WholePowerCutSweep() {
    const char* full = std::getenv("POWERCUT_FULL");
    return full != nullptr && std::string(full) != "" && std::string(full) != "0";
}

std::vector<long> CutPoints(const std::vector<plat::SimPowerCall>& calls, long firstRun, bool whole,
                            int rotation) {
    const long count = static_cast<long>(calls.size());
    std::vector<long> points;
    // The whole sweep cuts at every call from 1 to count and skips every pick below.
    if (whole) {
        for (long call = 1; call <= count; ++call) points.push_back(call);
        return points;
    }
    // Brings any rotation into 0..7, negatives included: -1 gives 7. The extra point thus moves
    // through eight positions from one rotation to the next.
    const long turn = ((rotation % 8) + 8) % 8;
    // Adds the span's ends, its middle, and a point (2*turn+1)/16 of the way along. For 1..100,
    // turn 0 gives 1+99/16 = 7 and turn 7 gives 1+99*15/16 = 93. A span with first > last adds
    // nothing.
    const auto run = [&points, turn](long first, long last) {
        if (first > last) return;
        points.insert(points.end(),
                      {first, (first + last) / 2, last, first + (last - first) * (2 * turn + 1) / 16});
    };
    // Clamps firstRun into 0..count, so the first run's calls are 1..split and the continuation's
    // are split+1..count. With 100 calls and firstRun 40, the second span gives 41, 70, 100 and
    // 41+59/16 = 44.
    const long split = std::min(std::max(firstRun, 0L), count);
    run(1, split);
    run(split + 1, count);
    bool preserved = false;
    bool exported = false;
    // The list is in call order, so "first" below means the earliest matching call.
    for (const plat::SimPowerCall& call : calls) {
        if (call.operation == "MsiInstallProductA") {
            // Each uninstall adds its own call and the next one, unless it is the last call. For
            // example, an uninstall at 30 adds 30 and 31.
            points.push_back(call.call);
            if (call.call < count) points.push_back(call.call + 1);
        } else if (!preserved && call.operation == "CopyFileA" &&
                   plat::ToLowerAscii(call.argument).find("\\corvanta.preserve\\") != std::string::npos) {
            // Only the earliest copy whose lower-cased argument names a preserve folder counts. A
            // later copy into it, like call 21 in the harness test, adds nothing.
            preserved = true;
            points.push_back(call.call);
        } else if (!exported && call.operation == "regedit") {
            // Likewise, only the earliest registry export is picked.
            exported = true;
            points.push_back(call.call);
        }
    }
    // Picks overlap, for instance a middle that is also an uninstall, so sort and unique leave
    // each call once. An empty call list gives no points.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Each loop covers one direction or one property. The result follows loop order, not path order.
std::vector<Difference> Compare(const EndState& expected, const EndState& got) {
    std::vector<Difference> found;
    for (const std::string& product : expected.products) {
        if (got.products.count(product) == 0)
            found.push_back({"product removed that the uninterrupted runs keep", product});
    }
    for (const std::string& product : got.products) {
        if (expected.products.count(product) == 0) found.push_back({"product still installed", product});
    }
    // A file the baseline has but got lacks is named by whether the baseline also held its bytes
    // as preserved data.
    for (const std::string& file : expected.snapshot.files) {
        if (got.snapshot.files.count(file) != 0) continue;
        found.push_back(
            {expected.preserved.count(file) != 0 ? "preserved file missing" : "file missing", file});
    }
    // Files only got has are classed in order: an .msi in the package folder, then the tool's data
    // file, then folders (trailing '/') and other files.
    for (const std::string& file : got.snapshot.files) {
        if (expected.snapshot.files.count(file) != 0) continue;
        const std::string lower = plat::ToLowerAscii(file);
        if (InPackageFolder(lower) && EndsWith(lower, ".msi")) {
            found.push_back({"package copy left", file});
        } else if (EndsWith(lower, "/corvantauninstalltool.txt")) {
            found.push_back({"DataFile left", file});
        } else {
            found.push_back({EndsWith(file, "/") ? "folder left" : "file left", file});
        }
    }
    // Bytes are compared only for preserved files present in both states; one absent from got was
    // already reported by the file loop. Both sizes are printed, and they can be equal when only
    // the content differs.
    for (const auto& entry : expected.preserved) {
        const auto there = got.preserved.find(entry.first);
        if (there == got.preserved.end() || there->second == entry.second) continue;
        found.push_back({"preserved file differs", entry.first + " (" + std::to_string(there->second.size()) +
                                                       " bytes, the uninterrupted runs' " +
                                                       std::to_string(entry.second.size()) + ")"});
    }
    // Lower-cased full path of the continuation's RunOnce value, so the match below ignores case.
    const std::string runOnce =
        plat::ToLowerAscii(std::string(plat::kRunOnceKey) + "\\" + kContinuationValue);
    // A trailing backslash marks a key rather than a value.
    for (const std::string& value : expected.snapshot.values) {
        if (got.snapshot.values.count(value) == 0) {
            found.push_back(
                {EndsWith(value, "\\") ? "registry key missing" : "registry value missing", value});
        }
    }
    for (const std::string& value : got.snapshot.values) {
        // Data is compared only when both snapshots hold data for the value. A key, or a value
        // without recorded data, never counts as changed.
        if (expected.snapshot.values.count(value) != 0) {
            const auto before = expected.snapshot.data.find(value);
            const auto after = got.snapshot.data.find(value);
            if (before != expected.snapshot.data.end() && after != got.snapshot.data.end() &&
                before->second != after->second) {
                found.push_back({"registry value changed", value});
            }
            continue;
        }
        // A value only got has is the leftover continuation when its lower-cased path equals
        // runOnce; anything else is a leftover key or value.
        if (plat::ToLowerAscii(value) == runOnce) {
            found.push_back({"RunOnce value left", value});
        } else {
            found.push_back({EndsWith(value, "\\") ? "registry key left" : "registry value left", value});
        }
    }
    return found;
}

// Reads bytes from the host folder backing C: under prefix, and only for the files Baseline
// recorded. A file a cut run newly adds to a preserve folder therefore shows only as 'file left'.
EndState PowerCutRunner::TakeEndState(const std::string& prefix) const {
    EndState state;
    state.snapshot = TakeSnapshot(prefix, true);
    state.products = InstalledProducts(state.snapshot);
    for (const std::string& file : preservedFiles_) {
        bool found = false;
        const std::string bytes = ReadHostFile(prefix + "/drive_c/" + file, found);
        if (found) state.preserved[file] = bytes;
    }
    return state;
}

std::string PowerCutRunner::FirstRun(const std::string& prefix, const char* what) {
    // Arms every fault rule before the tool starts and disarms them after it, so the restart runs
    // without them. A refused rule ends the run before the tool starts.
    plat::SimFaults faults(prefix);
    for (const plat::SimFaultRule& rule : faults_) {
        if (!faults.Add(rule)) return "the fault rule for " + rule.operation + " was refused";
    }
    scenario_.CountRun();
    const toolrun::ProcessResult run =
        RunLimited(prefix, testing_paths::ToolPath(), scenario_.Setup().toolArgs);
    scenarios::DisarmFaults(prefix, faults_);
    // A run the power stopped is expected to end badly, so its exit code and sanitizer output are
    // not judged. The cut is read from the machine, not from the run's result.
    if (plat::SimPowerCut(prefix).WasCut()) return "";
    if (run.exitCode != 0 || SanitizerReport(run.err)) return Describe(what, run);
    return "";
}

// Applies the pre-restart changes at most once per machine, tracked by done. Unless last is set,
// it returns without change while any product in removed_ still answers MsiGetProductInfoA with 0.
// With an empty removed_, or with last set, it applies them at once.
std::string PowerCutRunner::BeforeRestart(const std::string& prefix, bool& done, bool last) {
    if (done || !scenario_.Setup().restart) return "";
    if (!last) {
        plat::SimPlatform machine(prefix);
        for (const std::string& product : removed_) {
            // Only the return code matters; the name written into the buffer is never read.
            char name[256];
            std::uint32_t size = sizeof name;
            if (machine.MsiGetProductInfoA(product.c_str(), "InstalledProductName", name, &size) == 0)
                return "";
        }
    }
    // done is set before PrepareRestart, so a failing change is never retried; its failure comes
    // back through problem.
    done = true;
    std::string problem;
    scenarios::PrepareRestart(prefix, scenario_.Setup(), problem);
    return problem;
}

// Runs the simulator's reboot, whose logon runs the RunOnce continuation. If no cut happened, the
// reboot must exit 0 with no sanitizer report, and stderr must show the continuation exiting 0 or
// not running at all.
std::string PowerCutRunner::Restart(const std::string& prefix, const char* what) {
    scenario_.CountRun();
    const toolrun::ProcessResult run = RunLimited(prefix, testing_paths::WinsimPath(), {"reboot"});
    if (plat::SimPowerCut(prefix).WasCut()) return "";
    if (run.exitCode != 0 || SanitizerReport(run.err)) return Describe(what, run);
    const std::string continuation = ContinuationProblem(run.err);
    if (!continuation.empty()) return std::string(what) + ": " + continuation;
    return "";
}

// The order matters. Faults are resolved on the fresh machine, counting is set before any run, and
// the first-run count is read before the restart adds to it. Preserved files are listed before
// TakeEndState reads their bytes.
bool PowerCutRunner::Baseline(std::string& problem) {
    const scenarios::Setup& setup = scenario_.Setup();
    const std::string prefix = scenario_.FreshMachine("powercut", problem);
    if (prefix.empty()) return false;
    faults_ = scenarios::FirstRunFaultRules(prefix, setup);
    for (const plat::SimFaultRule& rule : faults_) {
        // An empty pattern in any resolved rule fails the baseline before anything runs.
        if (rule.pattern.empty()) {
            problem = "the fault rule for " + rule.operation + " has no pattern";
            return false;
        }
    }
    plat::SimPowerCut power(prefix);
    plat::SimPowerRule count;
    count.kind = plat::SimPowerRule::Kind::kCount;
    if (!power.Set(count)) {
        problem = "the calls cannot be counted";
        return false;
    }
    problem = FirstRun(prefix, "the first run");
    if (!problem.empty()) return false;
    // The count so far is the split CutPoints and the test use between first-run and continuation
    // calls.
    firstRunCalls_ = power.Calls();
    // removed_ is the products installed on the initial machine minus those still installed after
    // the first run; BeforeRestart waits on exactly these in cut runs.
    removed_ = InstalledProducts(scenario_.Initial());
    for (const std::string& product : InstalledProducts(TakeSnapshot(prefix))) removed_.erase(product);
    // Here the pre-restart changes follow the first run directly, without BeforeRestart's wait.
    if (setup.restart && !scenarios::PrepareRestart(prefix, setup, problem)) return false;
    problem = Restart(prefix, "the restart");
    if (!problem.empty()) return false;
    if (!AwaitMachinePrograms(prefix)) {
        problem = "a program of the machine runs on past the time limit";
        return false;
    }
    calls_ = power.Calls();
    callList_ = power.CallList();
    power.Clear();
    // Every counted call must have its list entry, or cut numbers could not be matched to
    // operations.
    if (static_cast<long>(callList_.size()) != calls_) {
        problem = "the list of the calls counted is not whole";
        return false;
    }
    const Snapshot after = TakeSnapshot(prefix);
    // A preserved file is one present after the restart, absent from the initial machine, and
    // accepted by IsPreservedData.
    for (const std::string& file : after.files) {
        if (scenario_.Initial().files.count(file) == 0 && IsPreservedData(plat::ToLowerAscii(file)))
            preservedFiles_.insert(file);
    }
    expected_ = TakeEndState(prefix);
    return true;
}

// Each cut starts on a fresh machine with the power set to go at that call. If the first run
// reaches the call, the phase is 'first run'. Otherwise the restart must reach it; if it does not,
// the counts differ from the baseline and the outcome is 'no cut'.
CutOutcome PowerCutRunner::Cut(long call) {
    CutOutcome outcome;
    outcome.call = call;
    std::string problem;
    // Records one problem and returns a copy of the outcome. 'harness' means setup trouble and
    // 'run failed' means a program ended badly.
    const auto failed = [&outcome](const std::string& kind, const std::string& what) {
        outcome.problems.push_back({kind, what});
        return outcome;
    };
    const std::string prefix = scenario_.FreshMachine("powercut", problem);
    if (prefix.empty()) return failed("harness", problem);
    plat::SimPowerCut power(prefix);
    plat::SimPowerRule rule;
    rule.kind = plat::SimPowerRule::Kind::kAtCall;
    rule.call = call;
    if (!power.Set(rule)) return failed("harness", "the power cut could not be set");

    problem = FirstRun(prefix, "the first run");
    if (!problem.empty()) return failed("run failed", problem);
    outcome.cut = power.WasCut(&outcome.record);
    outcome.phase = "first run";
    bool prepared = false;
    // After a first-run cut, last is false, so the changes wait for the uninstalls. Without a cut,
    // last is true and the restart sees the changes as the baseline's restart did.
    if (!(problem = BeforeRestart(prefix, prepared, !outcome.cut)).empty()) return failed("harness", problem);
    if (!outcome.cut) {
        problem = Restart(prefix, "the restart");
        if (!problem.empty()) return failed("run failed", problem);
        outcome.cut = power.WasCut(&outcome.record);
        outcome.phase = "continuation";
        if (!outcome.cut) {
            return failed("no cut", "the runs made " + std::to_string(power.Calls()) + " calls, not " +
                                        std::to_string(calls_) + " as when they were counted");
        }
    }
    // The power comes back; the administrator runs the tool again; the
    // machine restarts, which runs a continuation that run left.
    problem = Restart(prefix, "the restart after the cut");
    if (!problem.empty()) return failed("run failed", problem);
    // Between the recovery reboot and the second tool run, the changes are made if the removed
    // products are already gone.
    if (!(problem = BeforeRestart(prefix, prepared, false)).empty()) return failed("harness", problem);
    problem = FirstRun(prefix, "the tool run again");
    if (!problem.empty()) return failed("run failed", problem);
    // If still pending, the changes are made unconditionally before the final restart.
    if (!(problem = BeforeRestart(prefix, prepared, true)).empty()) return failed("harness", problem);
    problem = Restart(prefix, "the restart after the tool ran again");
    if (!problem.empty()) return failed("run failed", problem);
    if (power.WasCut()) return failed("harness", "the power went again");
    if (!AwaitMachinePrograms(prefix)) {
        return failed("program still running", "a program of the machine runs on past the time limit");
    }
    // problems stays empty when the end state equals the baseline's.
    outcome.problems = Compare(expected_, TakeEndState(prefix));
    return outcome;
}

}  // namespace faultsweep
