// Every scenario of the scenario tests runs once without faults, once
// counting the platform calls it makes, and then once per operation it calls,
// per likely error code and per call to fail (every call, or only the n-th).
// FAULTSWEEP_FULL=1 widens the sweep to every code and many more calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <utility>

#include "platform/sim/SimFaults.h"
#include "platform/sim/SimSystem.h"
#include "tests/faultsweep/ReportExpectations.h"
#include "tests/faultsweep/Sweep.h"

namespace faultsweep {
namespace {

class FaultSweepTest : public ::testing::TestWithParam<std::size_t> {};

std::string ProblemList(const std::vector<std::string>& problems) {
    std::string list;
    for (std::size_t i = 0; i < problems.size() && i < 10; ++i) list += "\n  " + problems[i];
    if (problems.size() > 10) list += "\n  (" + std::to_string(problems.size() - 10) + " more)";
    return list;
}

TEST_P(FaultSweepTest, EveryFaultEndsNormallyIsReportedAsExpectedAndKeepsWhatTheCleanRunKeeps) {
    const std::size_t index = GetParam();
    const scenarios::Setup& setup = scenarios::Catalogue().at(index);
    // FAULTSWEEP_SCENARIOS, when set, names the scenarios to sweep.
    if (!Chosen(setup.name, "FAULTSWEEP_SCENARIOS")) GTEST_SKIP() << "not among FAULTSWEEP_SCENARIOS";
    ScenarioRunner runner(setup);
    ASSERT_TRUE(runner.Ready()) << runner.Error();
    // The run without the sweep's faults: the setup's own (a failing copy or
    // uninstall) are reported as well.
    const RunResult baseline = runner.Run({}, true);
    ASSERT_TRUE(baseline.ok) << baseline.problem;
    ScenarioFacts facts;
    facts.productNames = runner.ProductNames();
    facts.withoutFileTable = runner.PackagesWithoutFileTable();
    facts.baselineLog = baseline.log;
    for (const ToolRun& run : baseline.runs) facts.baselineConsole += run.out;
    // The sources whose bytes the run without faults preserved.
    std::set<std::size_t> preservedDigests;
    for (const std::string& path : PreservedFiles(runner.Initial(), baseline.after))
        preservedDigests.insert(baseline.after.digests.at(path));
    for (const auto& file : runner.Initial().digests) {
        if (preservedDigests.count(file.second) == 0) continue;
        std::string windows = "c:\\" + file.first;
        for (char& c : windows)
            c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        facts.preservedSources.insert(windows);
    }
    for (const std::string& path : PreservedFiles(runner.Initial(), baseline.after)) {
        std::string windows = "c:\\" + path;
        for (char& c : windows)
            c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        facts.preserved.insert(windows);
    }
    const std::vector<std::string> baselineList = ListedProducts(baseline.log);
    const ReportCheck baselineReports = CheckReports(baseline, facts);
    EXPECT_TRUE(baselineReports.problems.empty())
        << "the run without faults:" << ProblemList(baselineReports.problems);
    std::vector<OperationUse> uses;
    std::string problem;
    ASSERT_TRUE(runner.CountOperations(uses, problem)) << problem;

    const std::set<std::string> keptByBaseline = InstalledProducts(baseline.after);
    const Depth depth = FullSweep() ? WholeDepth() : SubsetDepth(index, Rotation());
    int faultsTried = 0;
    int failures = 0;
    std::size_t injected = baselineReports.faults;
    std::size_t reports = baselineReports.reports + baselineReports.silent;
    const char* only = std::getenv("FAULTSWEEP_OPERATION");  // one operation only, to look at it
    for (const OperationUse& use : uses) {
        if (only != nullptr && *only != '\0' && use.operation != only) continue;
        const std::vector<std::uint32_t> codes = LikelyCodes(use.operation);
        // Each fault to try: its rule and what it is.
        std::vector<std::pair<plat::SimFaultRule, std::string>> tries;
        for (std::size_t codeIndex = 0; codeIndex < codes.size(); ++codeIndex) {
            for (int n : CallsToFail(use.calls, depth, codeIndex)) {
                plat::SimFaultRule rule;
                rule.operation = use.operation;
                rule.pattern = "*";
                rule.code = codes[codeIndex];
                rule.times = n == 0 ? -1 : 1;
                rule.skip = n == 0 ? 0 : n - 1;
                tries.push_back({rule, use.operation + " failing with " + std::to_string(rule.code) +
                                           (n == 0 ? " at every call" : " at call " + std::to_string(n)) +
                                           " of " + std::to_string(use.calls)});
            }
        }
        for (const std::string& argument : ArgumentsToFail(use.arguments, depth.arguments)) {
            plat::SimFaultRule rule;
            rule.operation = use.operation;
            rule.pattern = argument;
            rule.code = codes.front();
            tries.push_back({rule, use.operation + " failing with " + std::to_string(rule.code) +
                                       " at every call on \"" + argument + "\""});
        }
        for (const auto& attempt : tries) {
            const plat::SimFaultRule& rule = attempt.first;
            const std::string& what = attempt.second;
            ++faultsTried;
            if (std::getenv("FAULTSWEEP_VERBOSE") != nullptr)
                std::printf("faultsweep: trying %s\n", what.c_str());
            const RunResult run = runner.Run({rule}, true);
            if (!run.ok) {
                ++failures;
                ADD_FAILURE() << setup.name << ": " << what << ": " << run.problem;
                continue;
            }
            bool failed = false;
            // A fault in discovery can make the uninstall take products the run without it did not
            // reach (its uninstall stopped at a failure): what their uninstall removes may go.
            const std::set<std::string> installed = InstalledProducts(run.after);
            std::set<std::string> allowed;
            for (const std::string& product : keptByBaseline) {
                if (installed.count(product) == 0) {
                    std::set<std::string> gone;
                    for (const std::string& p : InstalledProducts(runner.Initial())) {
                        if (installed.count(p) == 0) gone.insert(p);
                    }
                    allowed = runner.RemovedByUninstalling(gone);
                    break;
                }
            }
            std::vector<std::string> lost = Lost(runner.Initial(), baseline.after, run.after, allowed);
            for (const std::string& data : PreservedDataLost(runner.Initial(), baseline.after, run.after))
                lost.push_back(data);
            // A run that could not preserve stops before the uninstall, whatever the fault.
            if (run.log.find("User data could not be preserved") != std::string::npos) {
                std::vector<std::string> removed;
                for (const std::string& product : InstalledProducts(runner.Initial())) {
                    if (installed.count(product) == 0) removed.push_back(product);
                }
                if (!removed.empty()) {
                    failed = true;
                    ADD_FAILURE() << setup.name << ": " << what
                                  << ": stopped before the uninstall, yet uninstalled:"
                                  << ProblemList(removed);
                }
            }
            // A product discovery could not read (silently) is not treated: what the run
            // removes then follows from the other list, not from the fault.
            const bool otherList = ListedProducts(run.log) != baselineList;
            if (!lost.empty() && !IsAnswer(rule.operation, rule.code) && !otherList) {
                failed = true;
                ADD_FAILURE() << setup.name << ": " << what
                              << ": removed what the run without the fault keeps:" << ProblemList(lost);
            }
            const ReportCheck check = CheckReports(run, facts);
            injected += check.faults;
            reports += check.reports + check.silent;
            if (!check.problems.empty()) {
                failed = true;
                ADD_FAILURE() << setup.name << ": " << what
                              << ": not reported as expected:" << ProblemList(check.problems);
            }
            if (failed) ++failures;
        }
    }
    std::printf(
        "faultsweep: scenario %s: runs %d, operations %zu, faults tried %d, injected %zu, reports checked "
        "%zu, "
        "failed %d\n",
        setup.name.c_str(), runner.Runs(), uses.size(), faultsTried, injected, reports, failures);
    std::fflush(stdout);
}

// The tests find their setups by name: a name given twice would hand one
// test the other's machine, and the sweep would run one of them twice.
TEST(ScenarioCatalogueTest, EveryNameNamesOneSetup) {
    std::set<std::string> names;
    for (const scenarios::Setup& setup : scenarios::Catalogue()) {
        EXPECT_TRUE(names.insert(setup.name).second) << setup.name;
        EXPECT_EQ(&scenarios::Named(setup.name), &setup) << setup.name;
    }
    EXPECT_TRUE(scenarios::Named("no.such.setup").name.empty());
}

// A fault makes a call of the machine return its code: the machine has the
// system's text for each code the sweep injects, as Windows has.
TEST(LikelyCodesTest, EveryCodeTheSweepInjectsHasASystemText) {
    for (const std::string& operation : plat::SimFaults::Operations()) {
        for (std::uint32_t code : LikelyCodes(operation)) {
            std::string text;
            EXPECT_TRUE(plat::SystemMessageText(code, text)) << operation << " " << code;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepTest, ::testing::ValuesIn(CatalogueIndices()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return ScenarioTestName(info.param);
                         });

}  // namespace
}  // namespace faultsweep
