// CorvantaUninstallTool.exe end to end under Wine, each scenario compared
// with the same scenario on the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/PreserveSetups.h"
#include "tests/support/Scenario.h"
#include "tests/support/WineMachine.h"

namespace winetest {
namespace {

const char* const kTemp = "C:\\CorvantaSDLC_Temp";
const char* const kDataFile = "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt";

std::string Dir(const std::string& product) {
    return "C:\\Program Files\\Corvanta E2E\\" + product;
}

// Every line feed of the file is part of a CR LF pair.
bool AllLineEndsCrLf(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The checks of each end-to-end scenario; the machines and runs are those of
// the catalogue (tests/support/EndToEndSetups.cpp).
Scenario Of(const std::string& name) {
    Scenario s;
    s.setup = scenarios::Named("e2e." + name);
    return s;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> list;
    {
        Scenario s = Of("NoRebootProductSet");
        s.logHas = {"Number of Corvanta products found: 2\n\n",
                    "Reboot not needed following uninstall of products.",
                    "Uninstall of product Zel Corvanta Lumo E2E succeeded.\n\n",
                    "Uninstall of product Zel Corvanta Qualvane E2E succeeded.\n\n",
                    "No reboot needed for this uninstall.",
                    "Deleting registry value C:\\Program Files\\Corvanta E2E\\Common\\legacy.dll\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe", Dir("Qualvane") + "\\bin\\Qualvanecore.dll", kDataFile};
        s.pathsLeft = {kTemp};
        list.push_back(s);
    }
    {
        Scenario s = Of("RebootThroughContinuation");
        s.logHas = {"Reboot needed following uninstall of products.",
                    "Output data file: C:\\CorvantaSDLC_Temp\\",
                    "You have chosen to not allow the Corvanta Uninstall Tool to reboot the machine.",
                    "Continuing processing following reboot.\n\n"};
        s.pathsGone = {Dir("Vaultline") + "\\Vaultline.exe", Dir("Lumo") + "\\Lumo.exe", kDataFile};
        list.push_back(s);
    }
    {
        Scenario s = Of("CleanRemovesEverything");
        s.logHas = {"User data will not be preserved from these products.\n\n",
                    "Continuing processing following reboot.\n\n"};
        s.pathsGone = {Dir("Vaultline") + "\\Vaultline.exe"};
        list.push_back(s);
    }
    {
        Scenario s = Of("DebugLines");
        s.logHas = {
            "Debug mode has been enabled.MSI Verbose logging has been enabled.Number of Corvanta products",
            "DEBUG: Copying product Zel Corvanta Lumo E2E.\n",
            "InstallLocation found through MSI is C:\\Program Files\\Corvanta E2E\\Lumo\\\n\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        list.push_back(s);
    }
    {
        Scenario s = Of("PreserveDirectory");
        s.logHas = {"Continuing processing following reboot.\n\n"};
        s.pathsLeft = {"C:\\Keep\\qv_hklm.reg", "C:\\Keep\\CorvantaSDLC_Temp"};
        list.push_back(s);
    }
    {
        Scenario s = Of("RemainingNonTeamSuiteProduct");
        s.logHas = {
            "Corvanta Product found, non-Team Product\nProduct Name: Zel Corvanta Deploy Agent E2E\n\n",
            "Uninstall of product Zel Corvanta Lumo E2E succeeded.\n\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        s.pathsLeft = {Dir("Deploy") + "\\Deploy.exe"};
        s.installedAfter = {"{E2E00004-0000-4000-8000-000000000001}"};
        list.push_back(s);
    }
    {
        Scenario s = Of("FailedUninstall");
        // The sim's injected failure comes before its installer would write
        // the product's installer log; a real failed removal writes one.
        s.knownGaps = {"mfxSeatHub.log"};
        s.logHas = {"Uninstall failed. Product: Zel Corvanta SeatHub E2E\nError Code: 1627\n\n"};
        s.pathsLeft = {Dir("SeatHub") + "\\SeatHub.exe"};
        s.installedAfter = {"{E2E00005-0000-4000-8000-000000000001}"};
        list.push_back(s);
    }
    {
        // No -nr: the tool asks for the restart itself, and the restart runs
        // the continuation from RunOnce.
        Scenario s = Of("RestartByTheTool");
        s.logHas = {"Rebooting machine now.\n\n", "Continuing processing following reboot.\n\n"};
        s.pathsGone = {Dir("Vaultline") + "\\Vaultline.exe", kDataFile};
        list.push_back(s);
    }
    {
        // The file cleanup's own packages: two Team products, one of them
        // needing a reboot, and a suite product that stays and shares files.
        Scenario s = Of("FileCleanupSharedWithRemainingProduct");
        s.installedAfter = {"{6F1C2A10-0000-4000-8000-0000000B0001}"};
        s.logHas = {"Corvanta Product found, non-Team Product\nProduct Name: FC Keeper\n\n",
                    "Continuing processing following reboot.\n\n"};
        list.push_back(s);
    }
    {
        // The preservation's packages: every product with user data to keep,
        // below one suite folder, Vaultline found before Tracklight.
        Scenario s = Of("PreservationSetsOfEveryPreservedProduct");
        s.logHas = {"Reboot needed following uninstall of products.",
                    "Continuing processing following reboot.\n\n"};
        s.pathsGone = {kDataFile};
        list.push_back(s);
    }
    {
        // The remaining suite product's cached package is gone: discovery
        // cannot open that product and skips it, and the file cleanup of the
        // uninstalled product stops at the remaining product's database.
        Scenario s = Of("RemainingProductWithoutCachedPackage");
        s.logHas = {"Uninstall of product Zel Corvanta Lumo E2E succeeded.\n\n",
                    "Error in function CCreateCompAndDirObjects\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        s.pathsLeft = {Dir("Deploy") + "\\Deploy.exe"};
        s.installedAfter = {"{E2E00004-0000-4000-8000-000000000001}"};
        list.push_back(s);
    }
    {
        // A suite product that installs no files stays: its package has no
        // File table, which counts as one without rows, so Lumo's cleanup
        // runs whole and empties only its product folders; the user's
        // folder below Lumo's stays.
        Scenario s = Of("RemainingSuiteProductWithoutFiles");
        s.logHas = {"Corvanta Product found, non-Team Product\nProduct Name: Zel Corvanta Settings E2E\n\n",
                    "Uninstall of product Zel Corvanta Lumo E2E succeeded.\n\n",
                    "Path found in CCleanupDCProductDirs: " + Dir("Lumo") + "\\Plugins\n\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        s.pathsLeft = {Dir("Lumo") + "\\Plugins\\user.cfg"};
        s.installedAfter = {"{E2E00006-0000-4000-8000-000000000001}"};
        s.registryHas = {
            "[hkey_local_machine\\software\\corvanta software\\settings] \"Profile\"=\"standard\""};
        list.push_back(s);
    }
    {
        // A suite product known by its identification alone (its Publisher
        // is another) stays: Lumo's cleanup leaves the vendor's key trees,
        // with that product's values, and the user's folder below Lumo's.
        Scenario s = Of("RemainingProductKnownByIdentification");
        s.logHas = {
            "Corvanta Product found, non-Team Product\nProduct Name: Zel Corvanta Deploy Agent E2E\n\n",
            "Uninstall of product Zel Corvanta Lumo E2E succeeded.\n\n",
            "Path found in CCleanupDCProductDirs: " + Dir("Lumo") + "\\Plugins\n\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        s.pathsLeft = {Dir("Lumo") + "\\Plugins\\user.cfg", Dir("Deploy") + "\\Deploy.exe"};
        s.installedAfter = {"{E2E00004-0000-4000-8000-000000000001}"};
        s.registryHas = {"[hkey_local_machine\\software\\corvanta software\\deploy] \"Agent\"="};
        list.push_back(s);
    }
    {
        // The suite's own packages with -c: nothing is preserved, so their
        // install locations (which Wine does not register for them, see
        // WINE_DIFFERENCES.md) play no part; the file and registry cleanup do.
        Scenario s = Of("SuitePackagesClean");
        s.logHas = {"Continuing processing following reboot.\n\n"};
        s.pathsGone = {kDataFile};
        // Wine registers no install location for these packages, and its
        // uninstall leaves the emptied Common Files folders that hold no
        // component of their own (WINE_DIFFERENCES.md).
        s.knownGaps = {"InstallLocation found through MSI is", "program files/common files/corvanta/"};
        list.push_back(s);
    }
    {
        // A junction below the installation folder to a folder of user data
        // (a Unix symbolic link is a reparse point to Wine): the sweep
        // leaves the link and all it leads to, and says so.
        Scenario s = Of("LinkToUserData");
        s.logHas = {
            "C:\\Program Files\\Corvanta E2E\\Lumo\\data is a junction or a link; it stays as it is, and "
            "nothing it leads to is removed.\n"};
        s.pathsLeft = {"C:\\UserData\\notes.txt", "C:\\UserData\\Database\\records.dat",
                       Dir("Lumo") + "\\data"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        list.push_back(s);
    }
    {
        // A link in the package folder to the installer's cache: the walk
        // of the package folder does not enter it, and the foreign
        // product's cached package stays (the check of every product left).
        Scenario s = Of("LinkInPackageFolder");
        s.logHas = {
            "C:\\CorvantaSDLC_Temp\\cache is a junction or a link; it stays as it is, and nothing it "
            "leads to is removed.\n"};
        s.pathsGone = {Dir("Lumo") + "\\Lumo.exe"};
        s.installedAfter = {"{C0B1A00D-0001-4000-8000-000000000000}"};
        list.push_back(s);
    }
    {
        // A file where the preserve folder must go: every copy fails, the
        // run says so and stops before the uninstall.
        Scenario s = Of("preserve.PreserveRootIsAFile");
        s.logHas = {
            "Error in function CopyDirectoryTree: \n",
            "User data could not be preserved from these products (see the errors above). No product was "
            "uninstalled and nothing was removed."};
        s.installedAfter = {"{5E7A0000-0000-4000-8000-000000000002}"};
        s.pathsLeft = {std::string(scenarios::kPreserveInstall) + "\\Vaultline\\var\\db\\store.dat"};
        list.push_back(s);
    }
    {
        // No colon anywhere: not a log path; the usage text goes to the
        // console, nothing is removed and no log is written.
        Scenario s = Of("UsageWithoutLogPath");
        s.consoleHas = {
            "Incorrect command line syntax. The following options are available:\n\n-c Optional flag.",
            "CorvantaUnInstallTool.exe <log file name with full path> [-c] [-nr] [-pd <path to place "
            "preserved data in>]"};
        s.pathsLeft = {Dir("Lumo") + "\\Lumo.exe"};
        s.installedAfter = {"{E2E00001-0000-4000-8000-000000000001}"};
        s.pathsGone = {"C:\\tool.log", kTemp};
        list.push_back(s);
    }
    return list;
}

void ExpectOwnChecks(const Scenario& scenario, const Outcome& out, const char* machine) {
    SCOPED_TRACE(machine);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(AllLineEndsCrLf(out.rawLog)) << "the log must have CR LF line ends";
    for (const std::string& text : scenario.logHas) {
        EXPECT_NE(out.log.find(text), std::string::npos) << "log lacks: " << text << "\nlog:\n" << out.log;
    }
    for (const std::string& text : scenario.consoleHas) {
        EXPECT_NE(out.console.find(text), std::string::npos) << "console lacks: " << text << "\nconsole:\n"
                                                             << out.console;
    }
    for (const std::string& text : scenario.registryHas) {
        bool found = false;
        for (const std::string& entry : out.registry) {
            found = found || Lower(entry).find(Lower(text)) != std::string::npos;
        }
        EXPECT_TRUE(found) << "registry lacks: " << text << "\nregistry:\n" << Joined(out.registry);
    }
    EXPECT_EQ(Joined(out.products), Joined(scenario.installedAfter)) << "products installed afterwards";
    EXPECT_TRUE(out.pathsMissing.empty()) << "missing: " << Joined(out.pathsMissing);
    EXPECT_TRUE(out.pathsPresent.empty()) << "still there: " << Joined(out.pathsPresent);
}

// With E2E_DUMP=<folder> set, each outcome is written there for a look.
void Dump(const Scenario& scenario, const Outcome& out, const char* machine) {
    const char* dir = std::getenv("E2E_DUMP");
    if (!dir || !*dir) return;
    std::ofstream(std::string(dir) + "/" + scenario.setup.name + "." + machine + ".txt", std::ios::binary)
        << "exit " << out.exitCode << "\n---- console\n"
        << out.console << "\n---- log\n"
        << out.log << "\n---- files\n"
        << Joined(out.files) << "---- registry\n"
        << Joined(out.registry) << "---- products\n"
        << Joined(out.products);
}

class WineScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(WineScenario, SameOutcomeUnderWineAndOnTheSimulatedMachine) {
    if (!WineAvailable()) GTEST_SKIP() << "wine is not installed";
    std::ifstream exe(ToolExePath());
    ASSERT_TRUE(exe.good()) << ToolExePath() << " is missing: run .ci/build-win32.sh first";
    const Scenario& scenario = GetParam();
    ASSERT_FALSE(scenario.setup.name.empty()) << "a scenario without its setup";

    const Outcome wine = RunOnWine(scenario);
    ASSERT_TRUE(wine.problem.empty()) << wine.problem;
    Dump(scenario, wine, "wine");
    ExpectOwnChecks(scenario, wine, "wine");

    const Outcome sim = RunOnSim(scenario);
    ASSERT_TRUE(sim.problem.empty()) << sim.problem;
    Dump(scenario, sim, "sim");
    ExpectOwnChecks(scenario, sim, "sim");

    const Outcome w = Comparable(wine, scenario.knownGaps);
    const Outcome m = Comparable(sim, scenario.knownGaps);
    EXPECT_EQ(w.log, m.log);
    EXPECT_EQ(w.console, m.console);
    EXPECT_EQ(Joined(w.files), Joined(m.files));
    EXPECT_EQ(Joined(w.registry), Joined(m.registry));
    EXPECT_EQ(Joined(w.products), Joined(m.products));
}

// The continuation killed as soon as it began its cleanup (the logon had
// taken its RunOnce value), then the tool run again with the first run's
// command line: the end state is the uninterrupted run's (the logs differ).
TEST(WineRecovery, AContinuationKilledThenTheToolAgainEndsAsTheUninterruptedRun) {
    if (!WineAvailable()) GTEST_SKIP() << "wine is not installed";
    Scenario killed = Of("RebootThroughContinuation");
    killed.killContinuation = true;
    const Outcome wine = RunOnWine(killed);
    ASSERT_TRUE(wine.problem.empty()) << wine.problem;
    EXPECT_NE(wine.log.find("This run finishes it"), std::string::npos) << wine.log;
    const Outcome sim = RunOnSim(Of("RebootThroughContinuation"));
    ASSERT_TRUE(sim.problem.empty()) << sim.problem;
    EXPECT_EQ(Joined(wine.files), Joined(sim.files));
    EXPECT_EQ(Joined(wine.registry), Joined(sim.registry));
    EXPECT_EQ(Joined(wine.products), Joined(sim.products));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WineScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name = info.param.setup.name.substr(std::string("e2e.").size());
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace winetest
