// Preservation scenarios run twice through the end-to-end harness: under
// Wine with CorvantaUninstallTool.exe and on the simulated machine with the
// Linux tool. Both must preserve the same files to the same places, write the
// same exports and the same log section.
#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/preserve/InstallLayout.h"
#include "tests/preserve/PreserveFixture.h"
#include "tests/support/PreserveSetups.h"
#include "tests/support/Scenario.h"
#include "tests/support/WineMachine.h"

namespace preserve_test {
namespace {

// The constant is copied into a std::string so it can be joined with + in the helpers below.
const std::string kI = kInstall;

// The expectations of a preservation scenario on both machines; its machine
// and run are the catalogue's (tests/support/EndToEndSetups.cpp).
struct BothCase {
    const char* name;                  // of the setup e2e.preserve.<name>
    std::vector<Set> sets;             // the file sets that work, in run order
    std::string preserveDir;           // the preserve root below C:, "/"-separated, lower case
    std::vector<std::string> exports;  // .reg files below C:, "/"-separated
};

// GoogleTest calls this to print a parameter, so failure messages show only the case name.
void PrintTo(const BothCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Slashed(std::string path) {
    // Backslashes become slashes and then everything is lower-cased; "\Projects\Alpha" becomes
    // "/projects/alpha", which matches the form of the harness listing.
    std::replace(path.begin(), path.end(), '\\', '/');
    return Lower(path);
}

const scenarios::Setup& SetupOf(const BothCase& c) {
    return scenarios::Named(std::string("e2e.preserve.") + c.name);
}

winetest::Scenario ScenarioOf(const BothCase& c) {
    winetest::Scenario s;
    s.setup = SetupOf(c);
    return s;
}

// The preserved files and exports the scenario must leave, as the harness
// lists drive C:.
std::vector<std::string> ExpectedEntries(const BothCase& c) {
    std::vector<std::string> files;
    for (Set set : c.sets) {
        for (const Preserved& p : PreservedBy(set)) files.push_back(p.dest);
    }
    std::vector<std::string> dirs;
    for (Set set : c.sets) {
        for (const std::string& d : DirsFromNothing(set)) dirs.push_back(d);
    }
    for (const std::string& project : scenarios::ProjectsOf(SetupOf(c))) {
        // A project under the install's Projects\Alpha folder adds its project file and its data
        // file to the preserved tree.
        if (project.find(kI + "\\Projects\\Alpha") == 0) {
            files.push_back("\\Projects\\Alpha\\Alpha");
            files.push_back("\\Projects\\Alpha\\data\\alpha.dat");
        }
    }
    std::vector<std::string> entries;
    // The preserve root appears as an entry only when something is preserved; otherwise only the
    // exports are expected.
    if (!files.empty() || !dirs.empty()) {
        entries.push_back(c.preserveDir + "/");
        for (const std::string& e : TreeOf(files, dirs)) entries.push_back(c.preserveDir + "/" + Slashed(e));
    }
    for (const std::string& e : c.exports) entries.push_back(Lower(e));
    // The entries are sorted so they can be compared with PreservationEntries and searched by
    // Difference.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries of the harness's drive listing that belong to the preservation.
std::vector<std::string> PreservationEntries(const winetest::Outcome& out, const BothCase& c) {
    std::vector<std::string> entries;
    for (const std::string& e : out.files) {
        // The prefix includes the trailing "/", so the root's own entry matches but a sibling
        // whose name only starts with the root's name does not.
        const bool inRoot = e.compare(0, c.preserveDir.size() + 1, c.preserveDir + "/") == 0;
        // A .reg file anywhere on the drive counts; the length check skips an entry named just
        // ".reg".
        const bool isExport = e.size() > 4 && e.compare(e.size() - 4, 4, ".reg") == 0;
        if (inRoot || isExport) entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Section(const std::string& log) {
    const std::string saving = "Saving cached product MSIs.\n\n";
    const std::string rule = "\n\n=====================================\n\n";
    const std::string uninstall = "Beginning uninstallation of products.\n\n";
    const std::string::size_type s = log.find(saving);
    // Each search starts where the previous one matched, so the three markers must appear in
    // order. A missing marker leaves npos for every later step.
    const std::string::size_type r = s == std::string::npos ? s : log.find(rule, s);
    const std::string::size_type u = r == std::string::npos ? r : log.find(uninstall, r);
    if (u == std::string::npos) return "<no preservation section in the log>";
    // The result is the text between the end of the rule and the uninstall header. For
    // "…MSIs.\n\n\n\n=====…\n\nA\nBeginning…" that is "A\n".
    return log.substr(r + rule.size(), u - r - rule.size());
}

// The order of a folder's entries is the platform's: it only moves lines.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, so a trailing newline adds no empty line to the list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string ExpectedSection(const BothCase& c, const std::string& loggedRoot, bool debug) {
    std::string log;
    // The order is fixed, whatever the order of c.sets; Overlook is handled separately because it
    // comes after the project folders.
    for (Set set : {Set::Tracklight, Set::Vaultline, Set::CommonWeb, Set::Specwright}) {
        if (std::find(c.sets.begin(), c.sets.end(), set) != c.sets.end())
            log += SetLog(set, kI, loggedRoot, debug);
    }
    log += "Backing up Corvanta Administrator Directories\n\n";
    for (const std::string& project : scenarios::ProjectsOf(SetupOf(c)))
        log += "Dir path is " + project.substr(0, project.rfind('\\')) + "\n";
    if (std::find(c.sets.begin(), c.sets.end(), Set::Overlook) != c.sets.end()) {
        log += SetLog(Set::Overlook, kI, loggedRoot, debug);
    }
    return log;
}

// What one listing has and the other lacks, for a readable failure.
std::string Difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    std::string text;
    for (const std::string& e : got) {
        // binary_search needs sorted ranges, and both listings passed in are sorted.
        if (!std::binary_search(want.begin(), want.end(), e)) text += "  extra: " + e + "\n";
    }
    for (const std::string& e : want) {
        if (!std::binary_search(got.begin(), got.end(), e)) text += "  missing: " + e + "\n";
    }
    return text;
}

class BothMachinesTest : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothMachinesTest, SamePreservationUnderWineAndOnTheSimulatedMachine) {
    if (!winetest::WineAvailable()) GTEST_SKIP() << "wine is not installed";
    if (!std::ifstream(winetest::ToolExePath()).good()) {
        GTEST_SKIP() << winetest::ToolExePath() << " is missing: run .ci/build-win32.sh first";
    }
    const BothCase& c = GetParam();
    const winetest::Scenario scenario = ScenarioOf(c);
    ASSERT_FALSE(scenario.setup.name.empty()) << "no setup e2e.preserve." << c.name;

    const winetest::Outcome sim = winetest::RunOnSim(scenario);
    ASSERT_TRUE(sim.problem.empty()) << sim.problem;
    const winetest::Outcome wine = winetest::RunOnWine(scenario);
    ASSERT_TRUE(wine.problem.empty()) << wine.problem;
    EXPECT_EQ(sim.exitCode, 0);
    EXPECT_EQ(wine.exitCode, 0);

    const std::vector<std::string> expected = ExpectedEntries(c);
    const std::vector<std::string> simEntries = PreservationEntries(sim, c);
    const std::vector<std::string> wineEntries = PreservationEntries(wine, c);
    // EXPECT_TRUE is used instead of EXPECT_EQ so a failure prints the extra and missing lines
    // rather than two whole lists.
    EXPECT_TRUE(simEntries == expected) << "sim:\n" << Difference(simEntries, expected);
    EXPECT_TRUE(wineEntries == expected) << "wine:\n" << Difference(wineEntries, expected);

    // The logged root is drive-relative by default; the -pd option's value is put in front of it.
    std::string loggedRoot = "\\Corvanta.Preserve";
    if (const auto pd = scenarios::OptionValue(scenario.setup, "-pd"))
        loggedRoot = *pd + "\\Corvanta.Preserve";
    // Only the simulated run's section is checked word for word. Wine's is compared line by line
    // after sorting, because folder listing order depends on the platform.
    EXPECT_EQ(Section(sim.log), ExpectedSection(c, loggedRoot, false));
    EXPECT_EQ(SortedLines(Section(wine.log)), SortedLines(Section(sim.log)));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, BothMachinesTest,
    ::testing::Values(
        BothCase{"TracklightAndVaultline",
                 {Set::Tracklight, Set::Vaultline, Set::CommonWeb},
                 "corvanta.preserve",
                 {"tl_core_hkcu.reg", "tl_core_hklm.reg", "tl_email_hkcu.reg", "tl_email_hklm.reg",
                  "tl_intsvr_hkcu.reg", "vl_tolvi_hklm.reg", "vl_tolvi_hkcu.reg"}},
        BothCase{"SpecwrightAndOverlookWithPd",
                 {Set::CommonWeb, Set::Specwright, Set::Overlook},
                 "saved/corvanta.preserve",
                 {"saved/sw_addins_hkcu.reg", "saved/sw_preferences_hkcu.reg", "saved/sw_projects_hkcu.reg"}},
        BothCase{"CleanKeepsProjectsAndExports",
                 {},
                 "saved/corvanta.preserve",
                 {"saved/vl_tolvi_hklm.reg", "saved/vl_tolvi_hkcu.reg", "saved/qv_hklm.reg"}}),
    [](const ::testing::TestParamInfo<BothCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preserve_test
