// The power-cut sweep over every scenario of the catalogue (PowerCutSweep.h):
// the CI subset cuts at a handful of calls per scenario, POWERCUT_FULL=1 at
// every call. It runs when POWERCUT_SWEEP is set to something other than 0
// (.ci/powercut.sh sets it); POWERCUT_SCENARIOS names some scenarios only,
// POWERCUT_CALLS some calls only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/faultsweep/PowerCutSweep.h"

namespace faultsweep {
namespace {

bool SweepWanted() {
    // Any non-empty value other than exactly "0" enables the sweep. Unset, every parameterised
    // case is skipped.
    const char* wanted = std::getenv("POWERCUT_SWEEP");
    return wanted != nullptr && std::string(wanted) != "" && std::string(wanted) != "0";
}

// At most this many cuts of a scenario are reported one by one; the rest
// are counted in one line.
std::size_t Detailed() {
    // Unset or empty gives 10. A non-numeric value gives 0 through atol, which sends every failure
    // to the summary line.
    const char* given = std::getenv("POWERCUT_DETAILS");
    return given != nullptr && *given != '\0' ? static_cast<std::size_t>(std::atol(given)) : 10;
}

// The calls a variable names (a comma separated list, to look at a failure
// again: the machine of the last one stays with WINSIM_KEEP=1); nullopt when
// it is not set.
std::optional<std::vector<long>> Given(const char* variable, long calls) {
    // Unset or empty means nullopt. Values outside 1..calls are dropped, and parsing stops at the
    // first non-number, so "5,x,7" gives only 5. A set but unparseable variable gives an empty
    // list, so no cut is made.
    const char* list = std::getenv(variable);
    if (list == nullptr || *list == '\0') return std::nullopt;
    std::vector<long> points;
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        const long call = std::strtol(p, &end, 10);
        if (end == p) break;
        if (call >= 1 && call <= calls) points.push_back(call);
        // Only a comma is stepped over. Any other separator is left for strtol, which skips
        // leading white space, so "5 7" still gives 5 and 7.
        p = *end == ',' ? end + 1 : end;
    }
    return points;
}

std::string Where(const CutOutcome& outcome, long calls) {
    std::string text = "power cut at call " + std::to_string(outcome.call) + " of " + std::to_string(calls);
    // The operation, argument and program are added only when the cut happened.
    if (outcome.cut) {
        text += " (" + outcome.phase + ": " + outcome.record.operation + " " + outcome.record.argument +
                " in " + outcome.record.program + ")";
    }
    return text;
}

// The kinds of difference with their numbers, then the first differences.
std::string Listed(const std::vector<Difference>& problems) {
    // The map prints kinds in name order, each with its count. Then come the first twelve
    // differences in Compare's order; 15 differences print twelve and "(3 more)".
    std::map<std::string, int> kinds;
    for (const Difference& d : problems) ++kinds[d.kind];
    std::string list;
    for (const auto& kind : kinds)
        list += (list.empty() ? " " : ", ") + kind.first + " " + std::to_string(kind.second);
    for (std::size_t i = 0; i < problems.size() && i < 12; ++i)
        list += "\n  " + problems[i].kind + ": " + problems[i].what;
    if (problems.size() > 12) list += "\n  (" + std::to_string(problems.size() - 12) + " more)";
    return list;
}

// The parameter is an index into the scenario catalogue.
class PowerCutSweepTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PowerCutSweepTest, EveryCutThenTheRunAgainEndsAsTheUninterruptedRuns) {
    if (!SweepWanted()) GTEST_SKIP() << "the power-cut sweep runs with POWERCUT_SWEEP=1 (.ci/powercut.sh)";
    const std::size_t index = GetParam();
    // at() throws for an index past the catalogue's end.
    const scenarios::Setup& setup = scenarios::Catalogue().at(index);
    if (!Chosen(setup.name, "POWERCUT_SCENARIOS")) GTEST_SKIP() << "not among POWERCUT_SCENARIOS";
    const auto start = std::chrono::steady_clock::now();
    ScenarioRunner scenario(setup);
    ASSERT_TRUE(scenario.Ready()) << scenario.Error();
    PowerCutRunner runner(scenario);
    std::string problem;
    // A failed baseline stops this scenario before any cut.
    ASSERT_TRUE(runner.Baseline(problem)) << setup.name << ": the uninterrupted runs: " << problem;
    if (runner.Calls() == 0) {
        // The usage text: nothing the machine does can be cut short.
        std::printf("powercut: scenario %s: skipped: its runs make no call of the machine\n",
                    setup.name.c_str());
        return;
    }
    // A given POWERCUT_CALLS list replaces CutPoints, though value_or still evaluates CutPoints.
    const std::vector<long> points =
        Given("POWERCUT_CALLS", runner.Calls())
            .value_or(CutPoints(runner.CallList(), runner.FirstRunCalls(), WholePowerCutSweep(), Rotation()));
    std::size_t failures = 0;
    std::size_t firstRunCuts = 0;
    std::size_t firstRunFailures = 0;
    std::map<std::string, int> kinds;  // each kind counted once per failed cut
    std::string undetailed;
    for (long call : points) {
        // Calls up to the baseline's first-run count belong to the first run, the same split
        // CutPoints used.
        const bool inFirstRun = call <= runner.FirstRunCalls();
        firstRunCuts += inFirstRun ? 1 : 0;
        const CutOutcome outcome = runner.Cut(call);
        if (outcome.problems.empty()) continue;
        ++failures;
        firstRunFailures += inFirstRun ? 1 : 0;
        // seen makes each kind count once per failed cut, however often that cut reports it.
        std::map<std::string, bool> seen;
        for (const Difference& d : outcome.problems) {
            if (!seen[d.kind]) ++kinds[d.kind];
            seen[d.kind] = true;
        }
        // The first Detailed() failures are reported in full; each later one adds only its call
        // number to a single closing failure.
        if (failures <= Detailed()) {
            ADD_FAILURE() << setup.name << ": " << Where(outcome, runner.Calls()) << ":"
                          << Listed(outcome.problems);
        } else {
            undetailed += " " + std::to_string(call);
        }
    }
    if (!undetailed.empty())
        ADD_FAILURE() << setup.name << ": the cuts at these calls failed too:" << undetailed;
    std::string kindList;
    for (const auto& kind : kinds) kindList += "; " + kind.first + " " + std::to_string(kind.second);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One summary line per scenario: runs, calls, cuts and failures, each with its first-run
    // share, then the time and the kind counts.
    std::printf(
        "powercut: scenario %s: runs %d, calls %ld (first run %ld), cuts %zu (first run %zu), failed %zu "
        "(first run %zu), %.1f s%s\n",
        setup.name.c_str(), scenario.Runs(), runner.Calls(), runner.FirstRunCalls(), points.size(),
        firstRunCuts, failures, firstRunFailures, seconds, kindList.c_str());
    std::fflush(stdout);
}

// The harness itself, without the sweep.
// Calls 1..n of DeleteFileA but for those named.
std::vector<plat::SimPowerCall> Calls(long n, const std::map<long, plat::SimPowerCall>& named) {
    // Every call is a plain delete except those in named, which replace the entry whole.
    std::vector<plat::SimPowerCall> calls;
    for (long i = 1; i <= n; ++i) {
        const auto it = named.find(i);
        calls.push_back(it != named.end() ? it->second : plat::SimPowerCall{i, "DeleteFileA", "C:\\x"});
    }
    return calls;
}

TEST(PowerCutHarnessTest, CutPointsTakeBothRunsEndsMiddlesUninstallsAndTheFirstPreservation) {
    const std::map<long, plat::SimPowerCall> changes = {
        {20, {20, "CopyFileA", "C:\\a\\b.cfg -> C:\\Corvanta.Preserve\\a\\b.cfg"}},
        {21, {21, "CopyFileA", "C:\\a\\c.cfg -> C:\\Corvanta.Preserve\\a\\c.cfg"}},
        {25, {25, "regedit", "C:\\tl_core_hkcu.reg"}},
        {30, {30, "MsiInstallProductA", "C:\\CorvantaSDLC_Temp\\1.msi"}},
        {32, {32, "MsiInstallProductA", "C:\\CorvantaSDLC_Temp\\2.msi"}},
        {100, {100, "MsiInstallProductA", "C:\\CorvantaSDLC_Temp\\3.msi"}},
    };
    struct Case {
        long calls, firstRun;
        bool whole;
        int rotation;
        std::vector<long> points;
    };
    // With 100 calls split at 40, the first span gives 1, 3, 20 and 40, and the second gives 41,
    // 44, 70 and 100. The picks add 25, 30, 31, 32 and 33. Call 20 is both a middle and the first
    // copy and is kept once, and the uninstall at the last call adds no 101.
    const Case cases[] = {
        {100, 100, false, 0, {1, 7, 20, 25, 30, 31, 32, 33, 50, 100}},
        {100, 100, false, 7, {1, 20, 25, 30, 31, 32, 33, 50, 93, 100}},
        {100, 40, false, 0, {1, 3, 20, 25, 30, 31, 32, 33, 40, 41, 44, 70, 100}},
        {4, 2, true, 0, {1, 2, 3, 4}},
        {0, 0, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.calls) + " calls, rotation " + std::to_string(c.rotation));
        // The named calls apply only to the 100-call cases; smaller lists are all deletes.
        EXPECT_EQ(CutPoints(Calls(c.calls, c.calls >= 100 ? changes : std::map<long, plat::SimPowerCall>{}),
                            c.firstRun, c.whole, c.rotation),
                  c.points);
    }
}

TEST(PowerCutHarnessTest, EveryDifferenceIsFoundAndNamedByItsKind) {
    const std::string runOnce = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    EndState expected;
    expected.products = {"{A}", "{B}"};
    expected.snapshot.files = {"logs/", "logs/u.txt", "Corvanta.Preserve/", "Corvanta.Preserve/a.cfg",
                               "gone.txt"};
    expected.snapshot.values = {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\v",
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Y\\"};
    expected.snapshot.data = {{"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\v", "1:one"}};
    expected.preserved = {{"Corvanta.Preserve/a.cfg", "abcdef"}};
    // A state compared with itself must give no difference.
    EXPECT_TRUE(Compare(expected, expected).empty());

    EndState got = expected;
    got.products = {"{A}", "{C}"};
    got.snapshot.files = {"logs/",
                          "logs/u.txt",
                          "Corvanta.Preserve/",
                          "Corvanta.Preserve/a.cfg",
                          "CorvantaSDLC_Temp/",
                          "CorvantaSDLC_Temp/1a2b.msi",
                          "CorvantaSDLC_Temp/CorvantaUninstallTool.txt",
                          "Corvanta.Preserve/a.cfg.tmp"};
    // The Y key is dropped, X\v gets new data below, and the RunOnce and Z values are new.
    got.snapshot.values = {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\v",
                           runOnce + "\\CorvantaUninstallTool", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Z\\w"};
    got.snapshot.data = {{"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\v", "1:two"}};
    got.preserved = {{"Corvanta.Preserve/a.cfg", "abc"}};
    // A multiset ignores Compare's order but still catches a difference reported twice.
    std::multiset<std::string> found;
    for (const Difference& d : Compare(expected, got)) found.insert(d.kind + ": " + d.what);
    const std::multiset<std::string> wanted = {
        "product removed that the uninterrupted runs keep: {B}",
        "product still installed: {C}",
        "file missing: gone.txt",
        "folder left: CorvantaSDLC_Temp/",
        "package copy left: CorvantaSDLC_Temp/1a2b.msi",
        "DataFile left: CorvantaSDLC_Temp/CorvantaUninstallTool.txt",
        "file left: Corvanta.Preserve/a.cfg.tmp",
        "preserved file differs: Corvanta.Preserve/a.cfg (3 bytes, the uninterrupted runs' 6)",
        "registry key missing: HKEY_LOCAL_MACHINE\\SOFTWARE\\Y\\",
        "registry value changed: HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\v",
        "RunOnce value left: " + runOnce + "\\CorvantaUninstallTool",
        "registry value left: HKEY_LOCAL_MACHINE\\SOFTWARE\\Z\\w",
    };
    EXPECT_EQ(found, wanted);

    // A preserved file that is gone is told apart from other files.
    got = expected;
    // Removing the file and its bytes together gives exactly one difference, because the byte loop
    // skips a preserved file absent from got.
    got.snapshot.files.erase("Corvanta.Preserve/a.cfg");
    got.preserved.clear();
    const std::vector<Difference> missing = Compare(expected, got);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].kind, "preserved file missing");
}

// A cut before the tool did anything, then the run again, is the
// uninterrupted run: the harness finds no difference where there is none.
TEST(PowerCutHarnessTest, ACutAtTheFirstCallEndsAsTheUninterruptedRuns) {
    ScenarioRunner scenario(scenarios::Named("app.RebootWithRestart"));
    ASSERT_TRUE(scenario.Ready()) << scenario.Error();
    PowerCutRunner runner(scenario);
    std::string problem;
    ASSERT_TRUE(runner.Baseline(problem)) << problem;
    EXPECT_GT(runner.Calls(), runner.FirstRunCalls());
    EXPECT_GT(runner.FirstRunCalls(), 0);
    EXPECT_FALSE(runner.Expected().preserved.empty());
    // Cutting at call 1 stops the first run before it changes anything, so the recovery alone must
    // reach the baseline's end state.
    const CutOutcome outcome = runner.Cut(1);
    EXPECT_TRUE(outcome.cut);
    EXPECT_EQ(outcome.record.call, 1);
    EXPECT_EQ(outcome.phase, "first run");
    EXPECT_TRUE(outcome.problems.empty()) << Listed(outcome.problems);
}

// One case per catalogue index, named by ScenarioTestName.
INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCutSweepTest, ::testing::ValuesIn(CatalogueIndices()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace faultsweep
