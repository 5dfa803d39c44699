// The real tool on simulated machines: whole console output and whole log
// files compared with the texts the tool must write. The preservation lines
// (log only) and the cleanup sections (SharedDLLs, files, registry) belong to
// other parts with their own tests; here they are only located (Foreign) so
// that every text of the run driver, the discovery, the package saving, the
// uninstall and the reboot hand-over is checked byte for byte and in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app/ToolLog.h"
#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimRegistry.h"
#include "tests/app/AppFixture.h"
#include "tests/app/ScenarioSupport.h"
#include "tests/support/AppSetups.h"
#include "tests/support/Paths.h"
#include "tests/support/SetupMachine.h"

namespace apptest {
namespace {

// The log path the setups hand the tool; it must reappear quoted in the RunOnce command line.
const std::string kLog = scenarios::kAppLog;

using ScenarioTest = Scenario;

TEST_F(ScenarioTest, UsageTextOnTheConsoleOnly) {
    // All usage setups run on the same machine in turn; the count pins the catalogue, so a setup
    // added or removed under app.Usage. is noticed.
    const std::vector<scenarios::Setup> cases = scenarios::NamedLike("app.Usage.");
    ASSERT_EQ(cases.size(), 6u);
    for (const scenarios::Setup& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        ASSERT_TRUE(scenarios::PrepareMachine(machine.Prefix(), c, problem)) << problem;
        const toolrun::ProcessResult run = machine.RunTool(c.toolArgs);
        EXPECT_EQ(run.exitCode, 0);
        // Each bad command line must print exactly the usage message on standard output, nothing
        // on standard error, and still exit 0.
        EXPECT_EQ(run.out, ToolLog::MessageText(38));
        EXPECT_EQ(run.err, "");
    }
    // Checked after all six runs: no usage case creates a log under C:\logs or the temp folder.
    EXPECT_EQ(machine.Sim().List("C:\\logs"), std::vector<std::string>{});
    EXPECT_FALSE(machine.FileExists(kTempDir));
    // Pins the wording of message 38 itself, so the per-case comparisons cannot pass through a
    // changed message table.
    EXPECT_EQ(
        std::string(ToolLog::MessageText(38)),
        "Incorrect command line syntax. The following options are available:\n\n-c Optional flag. Specifies "
        "all "
        "files should be removed, and no user configuration data preserved.\n\n-pd <path to preserved data> "
        "Optional flag. Specifies where to store data if the user has chosen to preserve data. Does not have "
        "to be an existing directory.\n\n-nr Option flag. Specifies that the tool should suppress any "
        "reboots "
        "that may be required. Note that the uninstall of some products (Zel Corvanta Vaultline, Zel "
        "Corvanta "
        "Tracklight, Zel Corvanta Specwright, and Zel Corvanta Overlook) will require a reboot for the tool "
        "to "
        "complete it's work\n\nUsage is:\n\nCorvantaUnInstallTool.exe <log file name with full path> [-c] "
        "[-nr] "
        "[-pd <path to place preserved data in>]");
}

struct NoSuiteCase {
    const char* setup;
    std::string opening;
};
// Names each case by its setup in test output instead of printing the struct's bytes.
void PrintTo(const NoSuiteCase& c, std::ostream* os) {
    *os << c.setup;
}

class NoSuiteProductTest : public Scenario, public ::testing::WithParamInterface<NoSuiteCase> {};

TEST_P(NoSuiteProductTest, SaysSoAndLeavesTheForeignProduct) {
    const NoSuiteCase& c = GetParam();
    Prepare(c.setup);
    // Prepare's ASSERTs only return from Prepare, so the body must stop here after a fatal
    // failure.
    if (HasFatalFailure()) return;
    const toolrun::ProcessResult run = RunFirst();
    // With nothing found the run ends right after the count: no product list, saving or uninstall
    // section.
    const std::string expected = c.opening + "Number of Corvanta products found: 0\n\n" +
                                 "No Corvanta products were found on the system to uninstall.\n";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, expected);
    // The log carries the same text as the console, with CRLF line ends.
    EXPECT_EQ(ReadLog(), Crlf(expected));
    EXPECT_TRUE(IsInstalled(kNorthwind));
    // With nothing to save, the temp folder is never created.
    EXPECT_FALSE(machine.FileExists(kTempDir));
}

// Opening is evaluated when the suite is instantiated; the second case passes every option, so its
// opening carries both notices.
INSTANTIATE_TEST_SUITE_P(Cases, NoSuiteProductTest,
                         ::testing::Values(NoSuiteCase{"NoSuiteProduct.Plain", Opening(false)},
                                           NoSuiteCase{"NoSuiteProduct.EveryOption",
                                                       Opening(true, true, true)}));

TEST_F(ScenarioTest, ExistingLongerLogKeepsItsTailAndAPerCentSignIsPlainText) {
    Prepare("ExistingLongerLog");
    // The tool writes from the start of the existing log without truncating it, so the expected
    // file is the new text followed by the old x bytes past its length; substr needs the old log
    // to be at least as long as the new text.
    const std::string oldText(scenarios::kAppLongerLogSize, 'x');
    const std::string path = scenarios::kAppLongerLog;
    // The log path must be the only argument, so there is no -c and the opening says data is
    // preserved.
    ASSERT_EQ(setup.toolArgs, std::vector<std::string>{path});
    const toolrun::ProcessResult run = RunFirst();
    const std::string expected = Crlf(Opening(false) + "Number of Corvanta products found: 0\n\n" +
                                      "No Corvanta products were found on the system to uninstall.\n");
    EXPECT_EQ(ReadLog(path), expected + oldText.substr(expected.size()));
}

TEST_F(ScenarioTest, LogThatCannotBeOpenedLeavesTheConsoleOnly) {
    Prepare("LogThatCannotBeOpened");
    // The log path names an existing directory, so opening it as a file fails.
    ASSERT_TRUE(machine.Sim().IsDirectory("C:\\logs\\adir"));
    ASSERT_EQ(setup.toolArgs, std::vector<std::string>{"C:\\logs\\adir"});
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    const std::string head = "File open failed. Error message is ";
    // The opening follows "Press Enter to continue" with no newline between them; the rest is the
    // usual empty run.
    const std::string rest = "\n\nPress Enter to continue" + Opening(false) +
                             "Number of Corvanta products found: 0\n\n" +
                             "No Corvanta products were found on the system to uninstall.\n";
    // The description between the fixed head and tail comes from the system, so after making sure
    // the two fixed parts fit without overlapping, only the presence of the path in it is checked.
    ASSERT_GT(run.out.size(), head.size() + rest.size());
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_EQ(run.out.substr(run.out.size() - rest.size()), rest);
    const std::string description = run.out.substr(head.size(), run.out.size() - head.size() - rest.size());
    EXPECT_NE(description.find("C:\\logs\\adir"), std::string::npos) << description;
    // The failed open must not create anything inside the directory.
    EXPECT_EQ(machine.Sim().List("C:\\logs\\adir"), std::vector<std::string>{});
}

TEST_F(ScenarioTest, OnlyNonTeamProducts) {
    Prepare("OnlyNonTeamProducts");
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    // One product counted, only as a non-Team product, and none listed, so no reboot is needed.
    const std::string discovery = Discovery(1, {&kAdministrator}, {}, false);
    // The console shows an empty saving section (header and newline) and an empty uninstall
    // section; the cleanup after them is left to Foreign.
    EXPECT_TRUE(MatchesSections(run.out, {Exact(Opening(true) + discovery + SaveConsole(0, false) +
                                                Uninstall({}) + "No reboot needed for this uninstall."),
                                          Foreign()}));
    std::string head;
    std::vector<std::string> found;
    SplitFoundPaths(ReadLog(), head, found);
    // The log adds a Foreign section after the saving, where the log-only preservation lines go,
    // before the uninstall section.
    EXPECT_TRUE(
        LogMatchesSections(head, {Exact(Opening(true) + discovery + SaveLog({}, {}, false)), Foreign(),
                                  Exact(Uninstall({}) + "No reboot needed for this uninstall."), Foreign()}));
    EXPECT_EQ(found, std::vector<std::string>{});
    EXPECT_TRUE(IsInstalled(kAdministrator));
    // The temp folder is created even though no package is saved.
    EXPECT_TRUE(machine.Sim().IsDirectory(kTempDir));
}

TEST_F(ScenarioTest, NoRebootNeededCleansUpAtOnce) {
    Prepare("NoRebootNeeded");
    const std::vector<const Package*> listed = {&kLumo, &kQualvane};
    // Read before the run, while both products are still registered.
    const std::vector<std::string> local = {LocalPackage(kLumo), LocalPackage(kQualvane)};
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    const std::string discovery = Discovery(2, {}, listed, false);
    // Exact up to the start of the SharedDLLs check; the cleanup after it belongs to other tests.
    EXPECT_TRUE(
        MatchesSections(run.out, {Exact(Opening(true) + discovery + SaveConsole(2, false) +
                                        Uninstall(listed) + "No reboot needed for this uninstall." +
                                        "\n=====================================\n\nChecking SharedDLLs"),
                                  Foreign()}));
    std::string head;
    std::vector<std::string> found;
    SplitFoundPaths(ReadLog(), head, found);
    // After the cleanup the log must hold the completion line and a separator, followed only by
    // the found-path lines already split off.
    EXPECT_TRUE(LogMatchesSections(
        head, {Exact(Opening(true) + discovery + SaveLog({{&kLumo}, {&kQualvane}}, local, false)), Foreign(),
               Exact(Uninstall(listed) + "No reboot needed for this uninstall." +
                     "\n=====================================\n\nChecking SharedDLLs"),
               Foreign(), Exact("Completed file cleanup.\n\n=====================================\n\n")}));
    // Every file of the package folder is listed; the copies and no DataFile go.
    std::vector<std::string> expectedFound = {std::string(kTempDir) + FilePart(local[0]),
                                              std::string(kTempDir) + FilePart(local[1])};
    // The found lines name both package copies, which are gone by now, plus every file still in
    // the temp folder; sorting matches SplitFoundPaths.
    for (const std::string& name : machine.Sim().List(kTempDir)) {
        expectedFound.push_back(std::string(kTempDir) + "\\" + name);
    }
    std::sort(expectedFound.begin(), expectedFound.end());
    EXPECT_EQ(found, expectedFound);
    // Whatever stays in the temp folder is neither a package copy nor the data file.
    for (const std::string& name : machine.Sim().List(kTempDir)) {
        EXPECT_EQ(name.find(".msi"), std::string::npos) << name;
        EXPECT_NE(name, "CorvantaUninstallTool.txt");
    }
    EXPECT_FALSE(IsInstalled(kLumo));
    EXPECT_FALSE(IsInstalled(kQualvane));
    // No reboot means no continuation is registered.
    EXPECT_EQ(RunOnceValue(), "");
    // Without -d no debug line appears anywhere.
    EXPECT_EQ(run.out.find("DEBUG:"), std::string::npos);
    EXPECT_EQ(head.find("DEBUG:"), std::string::npos);
}

// Found Lumo, Vaultline, Tracklight: Tracklight goes to the head of the list.
TEST_F(ScenarioTest, RebootWithoutRestartCleanFlag) {
    Prepare("RebootWithoutRestart");
    const std::vector<const Package*> listed = {&kTracklight, &kRcLumo, &kVaultline};
    const std::vector<std::string> local = {LocalPackage(kTracklight), LocalPackage(kRcLumo),
                                            LocalPackage(kVaultline)};
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    const std::string discovery = Discovery(3, {}, listed, true);
    // The uninstall lines and the hand-over are the same on the console and in the log, so one
    // tail serves both.
    const std::string tail = Uninstall(listed) + HandOver(true);
    // The first run stops at the hand-over with no cleanup, so the console must match in full.
    EXPECT_EQ(run.out, Opening(true) + discovery + SaveConsole(3, false) + tail);
    EXPECT_TRUE(LogMatchesSections(ReadLog(),
                                   {Exact(Opening(true) + discovery +
                                          SaveLog({{&kTracklight}, {&kRcLumo}, {&kVaultline}}, local, false)),
                                    Foreign(), Exact(tail)}));

    std::vector<std::string> copies;
    // Each cached package is copied into kTempDir under its own file name; these paths are what
    // the data file records.
    for (const std::string& l : local) copies.push_back(kTempDir + FilePart(l));
    std::string dataFile;
    ASSERT_TRUE(machine.ReadFile(kDataFile, dataFile));
    EXPECT_EQ(dataFile, DataFileText(listed, copies));
    for (const std::string& copy : copies) EXPECT_TRUE(machine.FileExists(copy)) << copy;
    // clean true and debug false: the continuation gets -c -r and the quoted data file path,
    // without -d.
    EXPECT_EQ(RunOnceValue(), ToolWindowsPath() + RunOnceTail(kLog, true, false));
    plat::SimRestart restart;
    // With the no-reboot hand-over the continuation is registered but no restart is asked for.
    EXPECT_FALSE(machine.Sim().PendingRestart(restart));
    // Every listed product is gone after the first run; the cleanup waits for the continuation.
    for (const Package* p : listed) EXPECT_FALSE(IsInstalled(*p)) << p->package;
}

// Found Tracklight, Vaultline, Lumo: the order stays. Debug lines go to the
// log only; the restart is asked for; the reboot starts the continuation.
TEST_F(ScenarioTest, RebootWithRestartDebugAndContinuation) {
    Prepare("RebootWithRestart");
    ASSERT_TRUE(setup.restart);
    const std::vector<const Package*> listed = {&kPvTracklight, &kVaultline, &kLumo};
    const std::vector<std::string> local = {LocalPackage(kPvTracklight), LocalPackage(kVaultline),
                                            LocalPackage(kLumo)};
    // With debug the log carries, after the count, one InstallLocation line per listed product in
    // list order, read here from each Uninstall key before the run; the console has none.
    std::string logDiscovery = "Number of Corvanta products found: 3\n\n";
    for (const Package* p : listed) {
        std::string location;
        machine.Sim().Registry().GetString(std::string(plat::kUninstallKey) + "\\" + p->productCode,
                                           "InstallLocation", location);
        logDiscovery += "InstallLocation found through MSI is " + location + "\n\n";
    }
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    const std::string discovery = Discovery(3, {}, listed, true);
    const std::string tail = Uninstall(listed) + HandOver(false);
    // No -c, so the opening says data is preserved; on the console debug adds only the notice and
    // the longer progress marks.
    EXPECT_EQ(run.out, Opening(false, true) + discovery + SaveConsole(3, true) + tail);

    // Appends the discovery minus its count line, giving count, InstallLocation lines, then the
    // rest.
    logDiscovery += discovery.substr(std::string("Number of Corvanta products found: 3\n\n").size());
    // Kept whole to check later that the continuation only appends to it.
    const std::string firstLog = ReadLog();
    EXPECT_TRUE(LogMatchesSections(firstLog,
                                   {Exact(Opening(false, true) + logDiscovery +
                                          SaveLog({{&kPvTracklight}, {&kVaultline}, {&kLumo}}, local, true)),
                                    Foreign(), Exact(tail)}));
    // This time the tail carries -d and no -c.
    EXPECT_EQ(RunOnceValue(), ToolWindowsPath() + RunOnceTail(kLog, false, true));
    plat::SimRestart restart;
    EXPECT_TRUE(machine.Sim().PendingRestart(restart));

    // Reboot runs the continuation registered in RunOnce.
    const toolrun::ProcessResult reboot = machine.Reboot();
    EXPECT_EQ(reboot.exitCode, 0);
    EXPECT_TRUE(
        MatchesSections(reboot.out, {Exact("Continuing processing following reboot.\n\n"
                                           "\n=====================================\n\nChecking SharedDLLs"),
                                     Foreign()}));
    std::string head;
    std::vector<std::string> found;
    SplitFoundPaths(ReadLog(), head, found);
    // The continuation appends to the first run's log, which must be an exact prefix of the text
    // before the found lines.
    ASSERT_GT(head.size(), firstLog.size());
    EXPECT_EQ(head.substr(0, firstLog.size()), firstLog);
    const std::string second = head.substr(firstLog.size());
    EXPECT_TRUE(LogMatchesSections(
        second, {Exact("Continuing processing following reboot.\n\n"
                       "\n=====================================\n\nChecking SharedDLLs"),
                 Foreign(), Exact("Completed file cleanup.\n\n=====================================\n\n")}));
    // Three products, three cleanup sections, in list order.
    std::size_t sections = 0;
    // Counts file-cleanup sections in the continuation's part of the log, one per listed product.
    for (std::size_t at = second.find("Entered file cleanup."); at != std::string::npos;
         at = second.find("Entered file cleanup.", at + 1)) {
        ++sections;
    }
    EXPECT_EQ(sections, 3u);
    EXPECT_FALSE(machine.FileExists(kDataFile));
    // The data file is deleted in the cleanup and named among the found paths.
    EXPECT_NE(std::find(found.begin(), found.end(), kDataFile), found.end());
    EXPECT_EQ(RunOnceValue(), "");
    // The package copies are removed as well.
    for (const std::string& l : local) EXPECT_FALSE(machine.FileExists(kTempDir + FilePart(l))) << l;
}

// failure is the log-only line naming the data file path that could not be opened.
struct UnreadableCase {
    const char* setup;
    std::string failure;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.setup;
}

class UnreadableDataFileTest : public Scenario, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDataFileTest, ContinuationSaysSoAndCleansUpNothing) {
    const UnreadableCase& c = GetParam();
    Prepare(c.setup);
    if (HasFatalFailure()) return;
    std::string before;
    // The setup leaves a one-line earlier log, to which the continuation appends.
    ASSERT_TRUE(machine.ReadFile(kLog, before));
    ASSERT_EQ(before, "first run\r\n");
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    const std::string cannot =
        "Cannot open input file. User will have to complete the cleanup of the machine manually.\n\n";
    // On the console the continuation gives up without naming the file; then the cleanup checks
    // start.
    EXPECT_TRUE(MatchesSections(run.out, {Exact("Continuing processing following reboot.\n\n" + cannot +
                                                "\n=====================================\n\nChecking"),
                                          Foreign()}));
    std::string head;
    std::vector<std::string> found;
    SplitFoundPaths(ReadLog(), head, found);
    // In the log the open-failure line comes before the give-up line.
    EXPECT_TRUE(
        LogMatchesSections(head, {Exact("first run\nContinuing processing following reboot.\n\n" + c.failure +
                                        cannot + "\n=====================================\n\nChecking"),
                                  Foreign()}));
    // No product is cleaned up when the data file cannot be read.
    EXPECT_EQ(head.find("Entered file cleanup."), std::string::npos);
}

// The third case gives no data file argument, so the failure names an empty path.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDataFileTest,
    ::testing::Values(
        UnreadableCase{"UnreadableDataFile.MissingFile",
                       "File open failed for C:\\nowhere\\CorvantaUninstallTool.txt. Path contains invalid "
                       "characters\n\n"},
        UnreadableCase{"UnreadableDataFile.MissingInExistingFolder",
                       "File open failed for C:\\logs\\none.txt. File not found\n\n"},
        UnreadableCase{"UnreadableDataFile.DataFileArgumentMissing",
                       "File open failed for . Path contains invalid characters\n\n"}));

// sections is the number of product cleanups the continuation must run for the setup's data file.
struct ShortDataFileCase {
    const char* setup;
    std::size_t sections;
};
void PrintTo(const ShortDataFileCase& c, std::ostream* os) {
    *os << c.setup;
}

class ShortDataFileTest : public Scenario, public ::testing::WithParamInterface<ShortDataFileCase> {};

TEST_P(ShortDataFileTest, ContinuationReadsTheRecordsItAnnouncesAndHolds) {
    const ShortDataFileCase& c = GetParam();
    Prepare(c.setup);
    if (HasFatalFailure()) return;
    // The setup places a data file and no log; the continuation creates the log.
    ASSERT_TRUE(machine.FileExists(kDataFile));
    ASSERT_FALSE(machine.FileExists(kLog));
    const toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.exitCode, 0);
    std::string head;
    std::vector<std::string> found;
    SplitFoundPaths(ReadLog(), head, found);
    EXPECT_TRUE(LogMatchesSections(head, {Exact("Continuing processing following reboot.\n\n"
                                                "\n=====================================\n\nChecking"),
                                          Foreign()}));
    std::size_t sections = 0;
    for (std::size_t at = head.find("Entered file cleanup."); at != std::string::npos;
         at = head.find("Entered file cleanup.", at + 1)) {
        ++sections;
    }
    // Only records both announced and present are cleaned up: none for AnnouncesNone, two for
    // Short.
    EXPECT_EQ(sections, c.sections);
    // The data file is the only found path.
    EXPECT_EQ(found, std::vector<std::string>{kDataFile});
    EXPECT_FALSE(machine.FileExists(kDataFile));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortDataFileTest,
                         ::testing::Values(ShortDataFileCase{"ShortDataFile.AnnouncesNone", 0},
                                           ShortDataFileCase{"ShortDataFile.Short", 2}));

TEST_F(ScenarioTest, FailedCopyLeavesAnEmptyPackageCopy) {
    Prepare("FailedCopy");
    const std::vector<const Package*> listed = {&kVaultline, &kLumo};
    const std::vector<std::string> local = {LocalPackage(kVaultline), LocalPackage(kLumo)};
    // The copy of Vaultline's cached package fails with access denied.
    ASSERT_EQ(machine.Sim().Faults().size(), 1u);
    // The fault matches the first product's cached package path.
    EXPECT_EQ(machine.Sim().Faults()[0].pattern, local[0]);
    EXPECT_EQ(machine.Sim().Faults()[0].code, 5u);
    const toolrun::ProcessResult run = RunFirst();
    const std::string discovery = Discovery(2, {}, listed, true);
    const std::string tail = Uninstall(listed) + HandOver(true);
    // A failed copy changes nothing on the console; it shows only in the log.
    EXPECT_EQ(run.out, Opening(true) + discovery + SaveConsole(2, false) + tail);
    // Outcome's defaults stand for a successful copy, so only the failed one is spelled out.
    Outcome failed{&kVaultline, false, 5};
    EXPECT_TRUE(LogMatchesSections(
        ReadLog(), {Exact(Opening(true) + discovery + SaveLog({failed, {&kLumo}}, local, false)), Foreign(),
                    Exact(tail)}));
    std::string dataFile;
    ASSERT_TRUE(machine.ReadFile(kDataFile, dataFile));
    // The failed copy leaves an empty copy path in the first record; the count still says 2, since
    // both uninstalls succeeded.
    EXPECT_EQ(dataFile, DataFileText(listed, {"", kTempDir + FilePart(local[1])}));
}

TEST_F(ScenarioTest, FailedUninstallStopsTheRest) {
    Prepare("FailedUninstall");
    const std::vector<const Package*> listed = {&kTracklight, &kRcLumo, &kVaultline};
    const std::vector<std::string> local = {LocalPackage(kTracklight), LocalPackage(kRcLumo),
                                            LocalPackage(kVaultline)};
    // The uninstall of RC Lumo fails with 1603.
    ASSERT_EQ(machine.Sim().Faults().size(), 1u);
    // Here the fault matches the second product's cached package path.
    EXPECT_EQ(machine.Sim().Faults()[0].pattern, local[1]);
    EXPECT_EQ(machine.Sim().Faults()[0].code, 1603u);
    const toolrun::ProcessResult run = RunFirst();
    // With failedAt 1, Uninstall prints success for the first product, the failure for the second
    // and nothing for the third.
    const std::string discovery = Discovery(3, {}, listed, true);
    // The products still installed (the one that failed, and the one never
    // reached) are named and left out of the cleanup.
    const std::string tail =
        Uninstall(listed, 1, 1603) + LeftInstalled({&kRcLumo, &kVaultline}) + HandOver(true);
    EXPECT_EQ(run.out, Opening(true) + discovery + SaveConsole(3, false) + tail);
    EXPECT_TRUE(LogMatchesSections(ReadLog(),
                                   {Exact(Opening(true) + discovery +
                                          SaveLog({{&kTracklight}, {&kRcLumo}, {&kVaultline}}, local, false)),
                                    Foreign(), Exact(tail)}));
    EXPECT_FALSE(IsInstalled(kTracklight));
    EXPECT_TRUE(IsInstalled(kRcLumo));
    EXPECT_TRUE(IsInstalled(kVaultline));
    // The DataFile carries only the product removed; the run record names
    // the products the run set out to remove, and the two left installed.
    std::string dataFile;
    ASSERT_TRUE(machine.ReadFile(kDataFile, dataFile));
    // Only the removed product is written, so the count is 1.
    EXPECT_EQ(dataFile, DataFileText({&kTracklight}, {kTempDir + FilePart(local[0])}));
    std::string record;
    // The run record sits next to the data file in kTempDir.
    ASSERT_TRUE(machine.ReadFile(std::string(kTempDir) + "\\CorvantaUninstallTool.run.txt", record));
    // The record starts with begin and reboot=1, then one tab-separated product line for every
    // listed product with its copy path, all CRLF-terminated.
    std::string head = "begin\r\nreboot=1\r\n";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        head += std::string("product=") + listed[i]->internalName + "\t" + listed[i]->productName + "\t" +
                listed[i]->version + "\t" + listed[i]->productCode + "\t" + kTempDir + FilePart(local[i]) +
                "\r\n";
    }
    // Then the uninstalling stage, one installed= line per product still installed, in list order,
    // and the waiting stage.
    EXPECT_EQ(record, head + "stage=uninstalling\r\ninstalled=" + kRcLumo.productCode +
                          "\r\ninstalled=" + kVaultline.productCode + "\r\nstage=waiting\r\n");
}

// Every file and folder below a folder of the machine, with its content.
std::map<std::string, std::string> FilesBelow(toolrun::ToolMachine& machine, const std::string& folder) {
    std::map<std::string, std::string> files;
    // Walks the host copy of the folder; a filesystem error ends the walk and keeps what was
    // gathered so far.
    const std::filesystem::path root = machine.HostPath(folder);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string content;
        // Directories get empty content, so they still count as entries.
        if (it->is_regular_file(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Keys are relative paths with forward slashes, and the map orders them, so two walks
        // compare regardless of traversal order.
        files[std::filesystem::relative(it->path(), root, ec).generic_string()] = content;
    }
    return files;
}

// Another installation under way when Vaultline's uninstall starts (1618):
// the uninstall waits and tries again. When the other installation ends the
// run goes on as usual; when it outlasts every try, the uninstall fails, and
// the products still installed keep every file through the continuation.
TEST_F(ScenarioTest, AnUninstallFindingAnotherInstallationWaitsForIt) {
    const std::vector<const Package*> listed = {&kVaultline, &kLumo};
    // One busy answer: one retry line after the first product's log file line, then the run goes
    // on as usual.
    Prepare("UninstallBusy.Once");
    toolrun::ProcessResult run = RunFirst();
    EXPECT_EQ(run.out, Opening(true) + Discovery(2, {}, listed, true) + SaveConsole(2, false) +
                           AfterLogFileLine(Uninstall(listed), kVaultline, Busy(kVaultline, 1)) +
                           HandOver(true));
    for (const Package* p : listed) EXPECT_FALSE(IsInstalled(*p)) << p->package;
}

TEST_F(ScenarioTest, AnUninstallThatOutlastsEveryTryLeavesTheProductsWhole) {
    const std::vector<const Package*> listed = {&kVaultline, &kLumo};
    Prepare("UninstallBusy.ForGood");
    const std::map<std::string, std::string> before = FilesBelow(machine, "C:\\Program Files\\Corvanta");
    // Keeps the final comparison from passing on two empty maps.
    ASSERT_FALSE(before.empty());
    toolrun::ProcessResult run = RunFirst();
    // Six retries, then failure 1618 at index 0 stops the list before the second product; both are
    // named as still installed.
    EXPECT_EQ(run.out, Opening(true) + Discovery(2, {}, listed, true) + SaveConsole(2, false) +
                           AfterLogFileLine(Uninstall(listed, 0, 1618), kVaultline, Busy(kVaultline, 6)) +
                           LeftInstalled(listed) + HandOver(true));
    // Runs the continuation, which must leave the installed products alone.
    machine.Reboot();
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Continuing processing following reboot."), std::string::npos) << log;
    EXPECT_EQ(log.find("Entered file cleanup."), std::string::npos) << log;
    for (const Package* p : listed) EXPECT_TRUE(IsInstalled(*p)) << p->package;
    // Every file and folder under the install folder, with its content, is as before the first
    // run.
    EXPECT_EQ(FilesBelow(machine, "C:\\Program Files\\Corvanta"), before);
}

TEST_F(ScenarioTest, UninstallAskingForARestartCountsAsSucceeded) {
    Prepare("UninstallAskingForRestart");
    const std::vector<const Package*> listed = {&kVaultline, &kLumo};
    // Vaultline's uninstall answers 3010.
    ASSERT_EQ(machine.Sim().Faults().size(), 1u);
    // The 3010 answer is tied to the first product's cached package.
    EXPECT_EQ(machine.Sim().Faults()[0].pattern, LocalPackage(kVaultline));
    EXPECT_EQ(machine.Sim().Faults()[0].code, 3010u);
    const toolrun::ProcessResult run = RunFirst();
    // No failure line: the second product is uninstalled after it as usual.
    EXPECT_EQ(run.out, Opening(true) + Discovery(2, {}, listed, true) + SaveConsole(2, false) +
                           Uninstall(listed) + HandOver(true));
    EXPECT_FALSE(IsInstalled(kLumo));
}

// A product that cannot be opened is counted by its Publisher but cannot be
// delivered: the count says 2, the list holds one.
TEST_F(ScenarioTest, CountedProductThatCannotBeOpenedIsSkipped) {
    Prepare("CountedProductCannotBeOpened");
    // Qualvane cannot be opened: 1612.
    ASSERT_EQ(machine.Sim().Faults().size(), 1u);
    // This fault matches the product code rather than a package path.
    EXPECT_EQ(machine.Sim().Faults()[0].pattern, kQualvane.productCode);
    EXPECT_EQ(machine.Sim().Faults()[0].code, 1612u);
    const toolrun::ProcessResult run = RunFirst();
    // Count 2 but one listed product and one progress mark; the product that cannot be opened
    // stays installed.
    EXPECT_TRUE(MatchesSections(
        run.out, {Exact(Opening(true) + Discovery(2, {}, {&kLumo}, false) + SaveConsole(1, false) +
                        Uninstall({&kLumo}) + "No reboot needed for this uninstall."),
                  Foreign()}));
    EXPECT_TRUE(IsInstalled(kQualvane));
    EXPECT_FALSE(IsInstalled(kLumo));
}

// With -pd the package folder goes below the preserve directory; the
// continuation command line does not carry -pd.
TEST_F(ScenarioTest, PreserveDirectoryHoldsThePackageFolder) {
    Prepare("PreserveDirectoryHoldsPackageFolder");
    const std::string local = LocalPackage(kVaultline);
    // The temp folder's own name placed under the -pd directory.
    const std::string temp = "C:\\keep\\CorvantaSDLC_Temp";
    ASSERT_EQ(scenarios::OptionValue(setup, "-pd"), std::optional<std::string>("C:\\keep"));
    const toolrun::ProcessResult run = RunFirst();
    // Built by hand because Uninstall and HandOver use kTempDir; the hand-over is cut after its
    // first line so the data file line can name the folder under -pd.
    const std::string expected =
        Opening(true) + Discovery(1, {}, {&kVaultline}, true) + SaveConsole(1, false) +
        "Beginning uninstallation of products.\n\nProduct Name: Corvanta Vaultline\n" + "Log file: " + temp +
        "\\Vaultline.log\n" + "Uninstall of product Corvanta Vaultline succeeded.\n\n" +
        "Output data file: " + temp + "\\CorvantaUninstallTool.txt\n" +
        HandOver(true).substr(HandOver(true).find('\n') + 1);
    EXPECT_EQ(run.out, expected);
    std::string dataFile;
    ASSERT_TRUE(machine.ReadFile(temp + "\\CorvantaUninstallTool.txt", dataFile));
    // One record whose copy path lies under the -pd folder.
    EXPECT_EQ(dataFile,
              Crlf("1\nVaultline\nCorvanta Vaultline\n7.5.0\n{C0B1A001-0001-4000-8000-000000000000}\n" +
                   temp + FilePart(local) + "\n"));
    // The tail carries the data file under -pd but not the -pd option.
    EXPECT_EQ(RunOnceValue(),
              ToolWindowsPath() + " \"" + kLog + "\" -c -r \"" + temp + "\\CorvantaUninstallTool.txt\" ");
    // The default temp folder is never created.
    EXPECT_FALSE(machine.FileExists(kTempDir));
}

// Started through the launcher from a UTF-8 host, the tool gets its
// arguments in the machine's code page, as a Windows program does: the log
// and the preserve directory are the names typed, and the tool writes them
// in its own (ANSI) text.
TEST_F(ScenarioTest, TheLauncherGivesTheToolItsArgumentsInTheMachinesCodePage) {
    Prepare("PreserveDirectoryHoldsPackageFolder");
    // "C:\logs\résumé.txt" and "C:\Données" in UTF-8.
    const toolrun::ProcessResult run =
        machine.Winsim({testing_paths::ToolPath(), "C:\\logs\\r\xC3\xA9sum\xC3\xA9.txt", "-pd",
                        "C:\\Donn\xC3\xA9"
                        "es",
                        "-c", "-nr"});
    // On failure the launcher's standard error is shown.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The same names in the machine's single-byte code page, as the tool receives and writes them.
    const std::string log = "C:\\logs\\r\xE9sum\xE9.txt";
    const std::string temp =
        "C:\\Donn\xE9"
        "es\\CorvantaSDLC_Temp";
    std::string text;
    ASSERT_TRUE(machine.ReadFile(log, text));
    // The tool writes the data file line with a CRLF ending.
    EXPECT_NE(text.find("Output data file: " + temp + "\\CorvantaUninstallTool.txt\r\n"), std::string::npos)
        << text;
    EXPECT_TRUE(machine.FileExists(temp + "\\CorvantaUninstallTool.txt"));
    // On the host the folder has the one name, in UTF-8.
    EXPECT_TRUE(std::filesystem::is_directory(machine.Prefix() + "/drive_c/Donn\xC3\xA9"
                                                                 "es/CorvantaSDLC_Temp"));
    // The RunOnce value carries the code-page names too.
    EXPECT_EQ(RunOnceValue(),
              ToolWindowsPath() + " \"" + log + "\" -c -r \"" + temp + "\\CorvantaUninstallTool.txt\" ");
}

}  // namespace
}  // namespace apptest
