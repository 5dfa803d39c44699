// An interrupted run finishes: the power cut during the uninstall of the
// second of three products, during the continuation's file cleanup and
// during a preservation copy, then the machine restarted and the tool run
// again with the first run's command line, ends as the uninterrupted runs
// (the power-cut sweep's runner and comparison, at these chosen calls). And
// the run that finishes another says so, after the interrupted run's log.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/SimMachine.h"
#include "tests/faultsweep/PowerCutSweep.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace faultsweep {
namespace {

struct RecoveryCase {
    const char* name;
    const char* setup;
    const char* phase;      // "first run" or "continuation"
    const char* operation;  // the call the power goes at
    const char* argumentHas;
    int occurrence;  // of the calls of the phase that match, counting from 1
};

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, TheRunAgainEndsAsTheUninterruptedRuns) {
    const RecoveryCase& c = GetParam();
    ScenarioRunner scenario(scenarios::Named(c.setup));
    ASSERT_TRUE(scenario.Ready()) << scenario.Error();
    PowerCutRunner runner(scenario);
    std::string problem;
    ASSERT_TRUE(runner.Baseline(problem)) << problem;

    long call = 0;
    int seen = 0;
    for (const plat::SimPowerCall& made : runner.CallList()) {
        const bool continuation = made.call > runner.FirstRunCalls();
        if (continuation != (std::string(c.phase) == "continuation")) continue;
        if (made.operation != c.operation ||
            Lower(made.argument).find(Lower(c.argumentHas)) == std::string::npos)
            continue;
        if (++seen == c.occurrence) {
            call = made.call;
            break;
        }
    }
    ASSERT_GT(call, 0) << "no such call in the uninterrupted runs";

    const CutOutcome outcome = runner.Cut(call);
    ASSERT_TRUE(outcome.cut);
    EXPECT_EQ(outcome.phase, c.phase);
    EXPECT_EQ(outcome.record.operation, c.operation);
    std::string differences;
    for (const Difference& d : outcome.problems) differences += "\n  " + d.kind + ": " + d.what;
    EXPECT_TRUE(outcome.problems.empty()) << differences;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryTest,
                         ::testing::Values(
                             // Found: Tracklight, Vaultline, Lumo; the power goes while Vaultline
                             // is removed (the installer rolls it back).
                             RecoveryCase{"UninstallOfTheSecondOfThree", "app.RebootWithRestart", "first run",
                                          "MsiInstallProductA", ".msi", 2},
                             // The continuation deletes the products' files: the power goes at the
                             // third of them.
                             RecoveryCase{"ContinuationFileCleanup", "filecleanup.TwoProducts",
                                          "continuation", "DeleteFileA", "\\", 3},
                             // A preserved file is half written when the power goes.
                             RecoveryCase{"PreservationCopy", "preserve.EverythingWithProjects", "first run",
                                          "CopyFileA", "Corvanta.Preserve", 5}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// The log of the run cut short stays; the run that finishes it writes after
// it and says so in one line.
TEST(RecoveryLogTest, TheRunThatFinishesAnotherSaysSoAfterItsLog) {
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    const scenarios::Setup& setup = scenarios::Named("app.RebootWithRestart");
    std::string problem;
    ASSERT_TRUE(scenarios::PrepareMachine(machine.Prefix(), setup, problem)) << problem;
    ASSERT_TRUE(machine.Sim().CutPowerOn("MsiInstallProductA", "*"));
    const toolrun::ProcessResult cut = machine.RunTool(setup.toolArgs);
    EXPECT_TRUE(cut.powerCut);
    const std::string logPath = setup.toolArgs.front();
    std::string before;
    ASSERT_TRUE(machine.ReadFile(logPath, before));
    ASSERT_NE(before.find("Beginning uninstallation of products."), std::string::npos) << before;

    machine.Reboot();
    const toolrun::ProcessResult again = machine.RunTool(setup.toolArgs);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::string after;
    ASSERT_TRUE(machine.ReadFile(logPath, after));
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the interrupted run's log is kept";
    const std::string line =
        "An earlier run of the tool was cut short before it finished. This run finishes it (its record: "
        "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.run.txt).\r\n\r\n";
    EXPECT_NE(after.find(line, before.size()), std::string::npos) << after.substr(before.size());
    EXPECT_NE(again.out.find("This run finishes it"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace faultsweep
