// The registry cleanup as the real tool does it: a continuation run on a
// simulated machine with the saved package of RC Lumo, the registry left
// behind and the log sections compared whole with what is expected.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/SimInstaller.h"
#include "tests/regcleanup/ExpectedLog.h"
#include "tests/regcleanup/RegistryFixture.h"
#include "tests/regcleanup/TestDatabase.h"
#include "tests/support/Paths.h"
#include "tests/support/RegistryCleanupSetups.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace regtest {
namespace {

using scenarios::kHkcr;
using scenarios::kHkcu;
using scenarios::kHklm;
using scenarios::kHku;
using scenarios::kVendor;
const char* const kLogPath = scenarios::kRcLogPath;

// What the registry export covers: the vendor's trees and neighbours, the
// SharedDLLs key, the installer's Uninstall key and the package's class key.
const std::vector<std::string> kExportRoots = {
    "HKEY_LOCAL_MACHINE\\Software\\Tolvi",
    "HKEY_CURRENT_USER\\Software\\Tolvi",
    "HKEY_LOCAL_MACHINE\\Software\\Corvanta Software",
    "HKEY_CURRENT_USER\\Software\\Corvanta Software",
    "HKEY_USERS\\.DEFAULT\\Software\\Tolvi",
    "HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software",
    "HKEY_LOCAL_MACHINE\\Software\\Tolvi2",
    "HKEY_CLASSES_ROOT\\Corvanta.RcLumo.Document",
    kSharedDllsPath,
    plat::kUninstallKey,
};

// Builds a path below the vendor key: V("RC Lumo") is kVendor followed by "\RC Lumo".
std::string V(const std::string& sub) {
    return std::string(kVendor) + "\\" + sub;
}

// The expectations of a scenario; its machine and run are the catalogue's
// setup registry.<setup> (tests/support/RegistryCleanupSetups.cpp).
struct Scenario {
    const char* title;
    // The setup's name without its "registry." prefix.
    const char* setup;
    bool sharedDllsOpens;  // the SharedDLLs search opens its key
    // The registry cleanup's text at the end of the file cleanup section.
    // "@VIEW@" stands for the text of the installer's missing-table code.
    std::string registryText;
    // Keys (whole, with everything below) and values ("key\tname") gone afterwards.
    std::vector<std::string> goneKeys;
    // Each entry is "key\tname" and matches a dumped line that starts with it followed by " = ".
    std::vector<std::string> goneValues;
    // When set, the error box text must appear exactly once on standard error; otherwise it must
    // not appear.
    bool errorBox = false;
};

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.title;
}

// Builds the "key\tname" start of a dumped value line, the form goneValues expects.
std::string Value(const std::string& key, const std::string& name) {
    return key + "\t" + name;
}

// The debug text of the tree deletion, compared whole and in order. Each root gets a heading and
// then EnteredLines for each key walked. The project list key is followed by KeptLine, since that
// tree is spared.
const std::string kDebugTrees =
    "DEBUG: Deleting keys from HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi\n" + EnteredLines("Software\\Tolvi") +
    EnteredLines("Software\\Tolvi\\Locked") + EnteredLines("Software\\Tolvi\\Locked\\Inner") +
    EnteredLines("Software\\Tolvi\\Lumo") + "DEBUG: Deleting keys from HKEY_CURRENT_USER\\SOFTWARE\\Tolvi\n" +
    EnteredLines("Software\\Tolvi") +
    "DEBUG: Deleting keys from HKEY_LOCAL_MACHINE\\Software\\Corvanta Software\n" + EnteredLines(kVendor) +
    EnteredLines(V("RC Lumo")) +
    "DEBUG: Deleting keys from HKEY_CURRENT_USER\\Software\\Corvanta Software\n" + EnteredLines(kVendor) +
    EnteredLines(V("Alpha")) + EnteredLines(V("CORVANTA ADMINISTRATOR")) +
    EnteredLines(V("CORVANTA ADMINISTRATOR\\Other")) +
    EnteredLines(V("CORVANTA ADMINISTRATOR\\PROJECTLIST")) +
    KeptLine(V("CORVANTA ADMINISTRATOR\\PROJECTLIST")) +
    "DEBUG: Deleting keys from HKEY_USERS\\.DEFAULT\\Software\\Tolvi\n" +
    EnteredLines(".DEFAULT\\Software\\Tolvi") +
    "DEBUG: Deleting keys from HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software\n" +
    EnteredLines(".DEFAULT\\" + std::string(kVendor)) + EnteredLines(".DEFAULT\\" + V("RC Lumo"));

// Each scenario's registryText must match the log exactly, and its gone keys and values derive the
// expected registry from the dump taken before the run.
const Scenario kScenarios[] = {
    {"remaining product, ALLUSERS 1, failing key and value",
     "RemainingProductFailingKeyAndValue",
     true,
     DeletedLine(kHklm, V("RC Lumo"), "InstallPath") + DeletedLine(kHklm, V("RC Lumo\\Default"), "") +
         DeletedLine(kHklm, V("RC Lumo\\Scope"), "Where") + DeletedLine(kHklm, V("RC Common"), "Shared") +
         DeletedLine(kHkcr, "Corvanta.RcLumo.Document", "") +
         DeletedLine(kHku, ".DEFAULT\\" + V("RC Lumo"), "Lang") +
         DeleteErrorLine(5, kHklm, V("RC Locked"), "Value") + OpenErrorLine(5, kHklm, V("RC Sealed")),
     {},
     {Value(kHklm + V("RC Lumo"), "InstallPath"), Value(kHklm + V("RC Lumo\\Default"), ""),
      Value(kHklm + V("RC Lumo\\Scope"), "Where"), Value(kHklm + V("RC Common"), "Shared"),
      Value(std::string(kHkcr) + "Corvanta.RcLumo.Document", ""),
      Value(kHku + std::string(".DEFAULT\\") + V("RC Lumo"), "Lang"),
      Value(kSharedDllsPath, "C:\\Program Files\\Corvanta RC\\Lumo\\lumo.dll"),
      Value(kSharedDllsPath, "C:\\Program Files\\Corvanta RC\\Lumo\\many.dll")}},
    {"remaining product, no ALLUSERS, clean, SharedDLLs unopenable",
     "RemainingProductCleanSharedDllsUnopenable",
     false,
     DeletedLine(kHklm, V("RC Lumo"), "InstallPath") + DeletedLine(kHklm, V("RC Lumo\\Default"), "") +
         DeletedLine(kHkcu, V("RC Lumo\\Scope"), "Where") + DeletedLine(kHklm, V("RC Common"), "Shared") +
         DeletedLine(kHkcr, "Corvanta.RcLumo.Document", "") +
         DeletedLine(kHku, ".DEFAULT\\" + V("RC Lumo"), "Lang") +
         DeletedLine(kHkcu, V("Corvanta Administrator\\ProjectList"), "Data List") +
         DeletedLine(kHklm, V("RC Locked"), "Value") + DeletedLine(kHklm, V("RC Sealed"), "Value"),
     {},
     {Value(kHklm + V("RC Lumo"), "InstallPath"), Value(kHklm + V("RC Lumo\\Default"), ""),
      Value(kHkcu + V("RC Lumo\\Scope"), "Where"), Value(kHklm + V("RC Common"), "Shared"),
      Value(std::string(kHkcr) + "Corvanta.RcLumo.Document", ""),
      Value(kHku + std::string(".DEFAULT\\") + V("RC Lumo"), "Lang"),
      Value(kHkcu + V("Corvanta Administrator\\ProjectList"), "Data List"),
      Value(kHklm + V("RC Locked"), "Value"), Value(kHklm + V("RC Sealed"), "Value")}},
    {"no suite product left, clean, a key that cannot be opened",
     "NoSuiteProductLeftCleanKeyUnopenable",
     true,
     TreeOpenErrorLine(5),
     {"HKEY_CURRENT_USER\\Software\\Corvanta Software", "HKEY_LOCAL_MACHINE\\Software\\Corvanta Software",
      "HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software"},
     {Value(kSharedDllsPath, "C:\\Program Files\\Corvanta RC\\Lumo\\lumo.dll"),
      Value(kSharedDllsPath, "C:\\Program Files\\Corvanta RC\\Lumo\\many.dll")}},
    {"no suite product left, project list in capitals, debug",
     "NoSuiteProductLeftProjectListInCapitalsDebug",
     true,
     kDebugTrees,
     {"HKEY_LOCAL_MACHINE\\Software\\Tolvi", "HKEY_LOCAL_MACHINE\\Software\\Corvanta Software",
      "HKEY_CURRENT_USER\\Software\\Corvanta Software\\Alpha",
      "HKEY_CURRENT_USER\\Software\\Corvanta Software\\CORVANTA ADMINISTRATOR\\Other",
      "HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software"},
     {}},
    {"package without a Registry table",
     "PackageWithoutRegistryTable",
     true,
     "CRemoveRegistryEntries:  @VIEW@\n\n",
     {},
     {},
     true},
};

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the pattern is not replaced again. For example, Replace("x @VIEW@", "@VIEW@", "T")
// gives "x T".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A dumped line is gone if it is a gone key itself, lies under it (key + "\"), or is one of its
// values (key + "\t"). The separator keeps a gone HKLM\Software\Tolvi from taking the lines of
// HKLM\Software\Tolvi2. A line is also gone if it starts with a gone value followed by " = ".
bool Gone(const std::string& line, const Scenario& s) {
    for (const std::string& key : s.goneKeys) {
        if (line == key || line.rfind(key + "\\", 0) == 0 || line.rfind(key + "\t", 0) == 0) return true;
    }
    for (const std::string& value : s.goneValues) {
        if (line.rfind(value + " = ", 0) == 0) return true;
    }
    return false;
}

// Counts occurrences, stepping one character at a time, so overlapping ones count: Count("aaa",
// "aa") is 2.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// SetUp installs a simulated platform over the tool machine's prefix and keeps the previous
// platform. TearDown restores the previous platform before destroying the simulation, so the
// current platform never points at a freed object.
class ToolScenarioTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        machine = std::make_unique<toolrun::ToolMachine>();
        // A fatal failure here ends SetUp before the platform is switched, and the test body does
        // not run.
        ASSERT_TRUE(machine->Ready());
        sim = std::make_unique<plat::SimPlatform>(machine->Prefix());
        previous = plat::SetPlatform(sim.get());
    }
    void TearDown() override {
        plat::SetPlatform(previous);
        sim.reset();
        machine.reset();
    }
    std::unique_ptr<toolrun::ToolMachine> machine;
    std::unique_ptr<plat::SimPlatform> sim;
    plat::Platform* previous = nullptr;
};

TEST_P(ToolScenarioTest, LeavesTheExpectedRegistryAndLog) {
    const Scenario& s = GetParam();
    SCOPED_TRACE(s.title);
    // The setup must exist in the catalogue; otherwise the case stops and names it.
    const scenarios::Setup& setup = scenarios::Named(std::string("registry.") + s.setup);
    ASSERT_FALSE(setup.name.empty()) << s.setup;
    toolrun::ToolMachine& m = *machine;

    // The saved package copy and the DataFile the first run would have left,
    // RC Keeper installed or not, the registry an uninstall leaves behind.
    std::string problem;
    ASSERT_TRUE(scenarios::PrepareMachine(m.Prefix(), setup, problem)) << problem;
    ASSERT_TRUE(m.FileExists(scenarios::kRcPackageCopy));
    ASSERT_TRUE(m.FileExists(scenarios::kRcDataFile));
    std::uint32_t viewCode = 0, openCode = 0;
    // Obtains from a probe package the installer's codes for a view that cannot be executed and a
    // package that cannot be opened. viewCode fills "@VIEW@" and the box text below.
    ASSERT_TRUE(InstallerErrorCodes(m.HostPath("C:\\rcprobe.msi"), "C:\\rcprobe.msi", viewCode, openCode));
    std::vector<plat::SimFaultRule> armed;
    ASSERT_TRUE(scenarios::ArmFirstRunFaults(m.Prefix(), setup, armed, problem)) << problem;

    plat::SimRegistry& reg = sim->Registry();
    // The before-state is dumped after the machine is prepared and before the tool runs; the
    // expected after-state is this dump minus the gone lines.
    const std::vector<std::string> before = DumpTrees(reg, kExportRoots);

    const toolrun::ProcessResult run = m.RunTool(setup.toolArgs);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // The registry left behind.
    std::vector<std::string> expectedAfter;
    for (const std::string& line : before) {
        if (!Gone(line, s)) expectedAfter.push_back(line);
    }
    // The after-state is read through a new registry object built on the machine prefix.
    plat::SimRegistry after(m.Prefix());
    EXPECT_EQ(DumpTrees(after, kExportRoots), expectedAfter);

    // The SharedDLLs section, on the console and in the log.
    std::vector<const scenarios::RegSeed*> collected;
    // The SharedDLLs values naming "Corvanta", in the setup's order, are the ones the section
    // lists and handles.
    for (const scenarios::RegSeed& seed : setup.registry) {
        if (seed.key == kSharedDllsPath && seed.name.find("Corvanta") != std::string::npos)
            collected.push_back(&seed);
    }
    std::size_t sharedCount = 0;
    // The reported count covers every SharedDLLs value present before the run, Corvanta or not. It
    // is written as 0 when the key does not open.
    for (const std::string& line : before) {
        if (line.rfind(std::string(kSharedDllsPath) + "\t", 0) == 0) ++sharedCount;
    }
    std::string sharedLog = ToolLog::FormatMessageId(35) + "Number of entries in the key to process: " +
                            std::to_string(s.sharedDllsOpens ? sharedCount : 0) + "\n\n";
    std::string sharedOut = sharedLog;
    // For each collected value the log gets "name\tdata" and the console one dot: with two values,
    // two lines and "..".
    if (s.sharedDllsOpens) {
        for (const scenarios::RegSeed* seed : collected) {
            sharedLog += seed->name + "\t" + seed->data + "\n";
            sharedOut += ".";
        }
        sharedLog += ToolLog::FormatMessageId(34);
        sharedOut += ToolLog::FormatMessageId(34);
    }
    // Message 10 ends the section when the key does not open or nothing was collected. Otherwise
    // message 9 follows, then a deletion line and a dot for each collected value without "JRE" in
    // its name, then message 33. For example, lumo.dll, many.dll and JRE\java.dll give two
    // deletions.
    if (!s.sharedDllsOpens || collected.empty()) {
        sharedLog += ToolLog::FormatMessageId(10);
        sharedOut += ToolLog::FormatMessageId(10);
    } else {
        sharedLog += ToolLog::FormatMessageId(9);
        sharedOut += ToolLog::FormatMessageId(9);
        for (const scenarios::RegSeed* seed : collected) {
            if (seed->name.find("JRE") != std::string::npos) continue;
            sharedLog += "Deleting registry value " + seed->name + "\n";
            sharedOut += ".";
        }
        sharedLog += ToolLog::FormatMessageId(33);
        sharedOut += ToolLog::FormatMessageId(33);
    }
    const std::string entered = ToolLog::FormatMessageId(39);
    const std::string out = Unix(run.out);
    // On the console, message 39 must follow the section directly.
    EXPECT_NE(out.find(sharedOut + entered), std::string::npos) << out;

    std::string rawLog;
    ASSERT_TRUE(m.ReadFile(kLogPath, rawLog));
    const std::string log = Unix(rawLog);
    // In the log the file cleanup's debug lines of construction may come
    // between the section and message 39.
    const std::size_t shared = log.find(ToolLog::FormatMessageId(50) + sharedLog);
    ASSERT_NE(shared, std::string::npos) << log;
    const std::string next = log.substr(shared + ToolLog::FormatMessageId(50).size() + sharedLog.size());
    // What follows the section in the log is message 39 or a debug line of the file cleanup.
    EXPECT_TRUE(next.rfind(entered, 0) == 0 || next.rfind("DEBUG: ", 0) == 0) << log;

    // The registry cleanup closes the product's file cleanup section.
    const std::string registryText = Unix(Replace(s.registryText, "@VIEW@", SystemText(viewCode)));
    const std::string completed = ToolLog::FormatMessageId(53);
    // The first message 53 ends the section, and the expected registry text must end right before
    // it. The size check keeps the unsigned subtraction below from wrapping.
    const std::size_t sectionEnd = log.find(completed);
    ASSERT_NE(sectionEnd, std::string::npos) << log;
    ASSERT_GE(sectionEnd, registryText.size());
    EXPECT_EQ(log.substr(sectionEnd - registryText.size(), registryText.size()), registryText) << log;
    // Each prefix must occur as often in the whole log as in the expected text, so no registry
    // cleanup line appears anywhere outside that section.
    for (const char* prefix :
         {"CDeleteUnsharedKeys:", "CDeleteCorvantaSoftwareAndTolviKeys: ", "PreserveKeyOrValue: ",
          "CRemoveRegistryEntries: ", "CCheckForSharedRegistries:"}) {
        EXPECT_EQ(Count(log, prefix), Count(registryText, prefix)) << prefix;
    }

    // The error box: its text on standard error, once.
    const std::string boxText = ToolLog::FormatMessageId(6, {SystemText(viewCode)});
    EXPECT_EQ(Count(Unix(run.err), Unix(boxText)), s.errorBox ? 1u : 0u) << run.err;
}

// Cases get numeric test names; PrintTo shows each case's title.
INSTANTIATE_TEST_SUITE_P(Scenarios, ToolScenarioTest, ::testing::ValuesIn(kScenarios));

}  // namespace
}  // namespace regtest
