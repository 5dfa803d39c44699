// The registry cleanup under Wine with the Windows build of the tool and on
// the simulated machine with the Linux build: the same scenario must leave
// the same log, console text and vendor registry on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Scenario.h"
#include "tests/support/WineMachine.h"

namespace regtest {
namespace {

using winetest::Outcome;
using winetest::Scenario;

// One parameter of the test: a catalogue scenario plus registry export entries that must be
// present and entries that must be absent after the run, each compared as a whole line of the
// outcome's registry.
struct Case {
    Scenario scenario;
    std::vector<std::string> registryHas;  // entries of the vendor export afterwards
    std::vector<std::string> registryLacks;
};

// Googletest prints a parameter through this in failure messages, so a failing case shows its
// setup name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.scenario.setup.name;
}

// Brackets a lower-case key path into the key part of an export entry; a value entry adds a space
// and the value after it, as in sharedLeft.
std::string Key(const std::string& lowerPath) {
    return "[" + lowerPath + "]";
}

const std::string kShared = "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\shareddlls";
const std::string kUser = "hkey_current_user\\software\\corvanta software";

std::vector<Case> Cases() {
    // Each text is searched for on its own anywhere in the log, so these lines are not checked for
    // order or adjacency.
    const std::vector<std::string> sharedLog = {
        "C:\\Program Files\\Corvanta RC\\JRE\\java.dll\t3\n",
        "C:\\Program Files\\Corvanta RC\\many.dll\t4\n",
        "Deleting registry value C:\\Program Files\\Corvanta RC\\lumo.dll\n",
        "Deleting registry value C:\\Program Files\\Corvanta RC\\many.dll\n",
    };
    // The SharedDLLs values that must survive, lower.dll and java.dll with its count of 3, with
    // backslashes doubled as the export writes them.
    const std::vector<std::string> sharedLeft = {
        Key(kShared) + " \"C:\\\\Program Files\\\\corvanta rc\\\\lower.dll\"=dword:00000001",
        Key(kShared) + " \"C:\\\\Program Files\\\\Corvanta RC\\\\JRE\\\\java.dll\"=dword:00000003",
    };
    std::vector<Case> list;
    // The machines and runs are the catalogue's (tests/support/EndToEndSetups.cpp).
    auto of = [](const char* name) {
        Case c;
        // The setup is looked up by the "e2e.registry." name; the name generator in the
        // instantiation strips this same prefix, so the two must agree.
        c.scenario.setup = scenarios::Named(std::string("e2e.registry.") + name);
        return c;
    };
    {
        Case c = of("VendorTreesKeepTheProjectList");
        c.scenario.logHas = sharedLog;
        c.registryHas = sharedLeft;
        c.registryHas.push_back(Key(kUser + "\\corvanta administrator\\projectlist"));
        c.registryHas.push_back(Key(kUser + "\\zeta"));
        c.registryLacks = {Key(kUser + "\\alpha"), Key(kUser + "\\corvanta administrator\\other"),
                           Key("hkey_local_machine\\software\\tolvi"),
                           Key("hkey_users\\.default\\software\\corvanta software")};
        list.push_back(c);
    }
    {
        Case c = of("VendorTreesCleanRemovesAll");
        c.scenario.logHas = sharedLog;
        c.registryHas = sharedLeft;
        // Only the exact key line of the user vendor tree is checked here; entries below it are
        // checked only where they are listed.
        c.registryLacks = {Key(kUser), Key("hkey_local_machine\\software\\tolvi"),
                           Key("hkey_users\\.default\\software\\corvanta software")};
        list.push_back(c);
    }
    {
        Case c = of("SuiteProductRemainsTreesStay");
        c.scenario.logHas = sharedLog;
        c.registryHas = sharedLeft;
        c.registryHas.push_back(Key(kUser + "\\alpha"));
        c.registryHas.push_back(Key("hkey_local_machine\\software\\tolvi\\lumo\\sub"));
        list.push_back(c);
    }
    return list;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Checks one machine's outcome against the case alone: exit code 0, each log text present, each
// registryHas entry present and each registryLacks entry absent. SCOPED_TRACE tags every failure
// with "sim" or "wine".
void ExpectOwn(const Case& c, const Outcome& out, const char* machine) {
    SCOPED_TRACE(machine);
    EXPECT_EQ(out.exitCode, 0);
    for (const std::string& text : c.scenario.logHas) {
        EXPECT_NE(out.log.find(text), std::string::npos) << "log lacks: " << text << "\nlog:\n" << out.log;
    }
    for (const std::string& entry : c.registryHas) {
        EXPECT_NE(std::find(out.registry.begin(), out.registry.end(), entry), out.registry.end())
            << "registry lacks " << entry << "\n"
            << Joined(out.registry);
    }
    for (const std::string& entry : c.registryLacks) {
        EXPECT_EQ(std::find(out.registry.begin(), out.registry.end(), entry), out.registry.end())
            << "registry still has " << entry << "\n"
            << Joined(out.registry);
    }
}

class BothMachinesTest : public ::testing::TestWithParam<Case> {};

TEST_P(BothMachinesTest, SameRegistryCleanupOnWineAndOnTheSimulatedMachine) {
    const Case& c = GetParam();
    // An empty setup name stops the case before either machine runs.
    ASSERT_FALSE(c.scenario.setup.name.empty()) << "a scenario without its setup";
    // The simulated machine's side always runs.
    const Outcome sim = winetest::RunOnSim(c.scenario);
    ASSERT_TRUE(sim.problem.empty()) << sim.problem;
    ExpectOwn(c, sim, "sim");

    // The Wine side is skipped only after the simulated side has been checked, so those
    // expectations count even without Wine; GTEST_SKIP leaves the test at once.
    if (!winetest::WineAvailable()) GTEST_SKIP() << "wine is not installed";
    if (!std::ifstream(winetest::ToolExePath()).good())
        GTEST_SKIP() << winetest::ToolExePath() << " is not built";
    const Outcome wine = winetest::RunOnWine(c.scenario);
    ASSERT_TRUE(wine.problem.empty()) << wine.problem;
    ExpectOwn(c, wine, "wine");

    // Beyond each side's own checks, both machines must produce identical log, console text and
    // registry export.
    EXPECT_EQ(wine.log, sim.log);
    EXPECT_EQ(wine.console, sim.console);
    EXPECT_EQ(Joined(wine.registry), Joined(sim.registry));
}

// Test names come from the setup name minus "e2e.registry.", for example
// VendorTreesKeepTheProjectList. Googletest requires these names to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, BothMachinesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.scenario.setup.name.substr(
                                 std::string("e2e.registry.").size());
                         });

}  // namespace
}  // namespace regtest
