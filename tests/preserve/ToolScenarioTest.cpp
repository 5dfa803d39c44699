// The real tool on simulated machines with the preservation test packages
// installed and the users' files added around them: the preserve tree file
// by file, the .reg exports (and that they import back), and the log section
// between the package copies and the uninstall.
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/SimRegistry.h"
#include "tests/preserve/InstallLayout.h"
#include "tests/preserve/PreserveFixture.h"
#include "tests/support/Paths.h"
#include "tests/support/PreserveSetups.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace preserve_test {
namespace {

// Runs the real tool under winsim on a machine prepared from the catalogue setup named
// preserve.<name>. It then checks the preserve tree file by file, the log section between the
// package copies and the uninstall, which .reg exports exist, and that importing them restores the
// registry as snapshotted before the run. ToolScenarioBase pairs a Scenario, which holds the
// expectations, with its Setup, which holds the machine and arguments. SetUp checks the pairing
// and opens a registry view, then Prepare builds the machine, and only after both may RunTool
// start the tool. Expected files and log text come from the scenario's sets, the installed
// packages and the project list.
const std::string kI = kInstall;
// The log path of the setups' runs; RunTool puts a chosen path in the first argument, so the
// second-run test can keep its two logs apart.
const char* const kToolLog = scenarios::kPreserveToolLog;
using Package = scenarios::PreservePackage;
using Export = scenarios::RegistryExport;

// Each string is followed by a zero, then one more zero ends the list: {"one","two"} gives one,
// zero, two, zero, zero.
std::string MultiSz(const std::vector<std::string>& strings) {
    std::string data;
    for (const std::string& s : strings) data += s + std::string(1, '\0');
    return data + std::string(1, '\0');
}

// Reads a host file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops a carriage return only where a line feed directly follows, so a lone one or a final one is
// kept: "a\r\nb\r" becomes "a\nb\r".
std::string WithoutCr(const std::string& raw) {
    std::string text;
    for (std::string::size_type i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

// The part of the log the preservation writes: after the package copies,
// before the uninstall.
std::string PreservationSection(const std::string& log) {
    // Finds the copy heading, then the first rule after it, then the uninstall heading after that
    // rule, and returns the text strictly between the rule and the uninstall heading. Each missing
    // marker yields its own placeholder, so a failed comparison says which marker was absent.
    const std::string saving = "Saving cached product MSIs.\n\n";
    const std::string rule = "\n\n=====================================\n\n";
    const std::string uninstall = "Beginning uninstallation of products.\n\n";
    const std::string::size_type s = log.find(saving);
    if (s == std::string::npos) return "<no package copies in the log>";
    const std::string::size_type r = log.find(rule, s);
    if (r == std::string::npos) return "<no end of the package copies in the log>";
    const std::string::size_type u = log.find(uninstall, r);
    if (u == std::string::npos) return "<no uninstall in the log>";
    return log.substr(r + rule.size(), u - r - rule.size());
}

// The expectations of a scenario; its machine and run (packages, options,
// the Administrator's projects) are those of the catalogue's setup
// preserve.<name> (tests/support/PreserveSetups.cpp).
struct Scenario {
    // Must match a catalogue setup called preserve.<name>, or SetUp fails.
    const char* name;
    // Whether the run was expected to log debug lines; only then do the directory backups and
    // export command lines appear in the expected section.
    bool debug;
    std::string loggedRoot;       // the preserve root as the log shows it
    std::string diskRoot;         // the same, as the folder it names
    std::string regDir;           // where the exports land
    std::vector<Set> sets;        // the file sets that work, in run order
    // Empty means discovery found no install location: the tree is then expected to hold only
    // drive.txt, and only when Vaultline's set runs.
    std::string installLocation;  // as discovery leaves it
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class ToolScenarioBase : public ::testing::Test {
protected:
    // The setup is looked up by name here, and a name that does not exist is caught in SetUp,
    // where a failing ASSERT stops the test.
    explicit ToolScenarioBase(const Scenario& scenario)
        : scenario_(scenario), setup_(scenarios::Named(std::string("preserve.") + scenario.name)) {}

    void SetUp() override {
        ASSERT_TRUE(machine_.Ready());
        ASSERT_EQ(setup_.name, std::string("preserve.") + scenario_.name) << "no such setup";
        // The registry view works on the machine's prefix, so it is made only once the machine is
        // ready.
        registry_ = std::make_unique<plat::SimRegistry>(machine_.Prefix());
    }

    bool Installed(const std::string& package) const {
        const auto& p = setup_.packages;
        return std::find(p.begin(), p.end(), package) != p.end();
    }

    // The package carrying a file (by path below installLocation), if any.
    std::string Carried(const std::string& rel) const {
        for (const Package& p : scenarios::PreservePackages()) {
            if (Installed(p.name) && Lower(rel) == Lower(p.carried)) return p.name;
        }
        return std::string();
    }

    // A file a package carries is expected to hold that package's .wxs source, read from the
    // source tree; any other file holds prefixText followed by its path below the install, as
    // seeding wrote it.
    std::string ExpectedContent(const Preserved& p, const std::string& prefixText) const {
        const std::string package = Carried(p.source);
        if (!package.empty())
            return ReadHostFile(testing_paths::SourceDir() + "/tests/packages/" + package + ".wxs");
        return prefixText + p.source;
    }

    // Values are flattened to "type:data" strings so whole snapshots compare with ==; keys are
    // built as in Collect, from the lowered relative path, a bar, and the lowered value name.
    std::map<std::string, std::string> Snapshot(const std::string& key) {
        std::map<std::string, std::string> values;
        Collect(key, "", values);
        return values;
    }
    void Collect(const std::string& key, const std::string& rel, std::map<std::string, std::string>& out) {
        for (const plat::SimRegValue& v : registry_->Values(key)) {
            out[Lower(rel) + "|" + Lower(v.name)] = std::to_string(v.type) + ":" + v.data;
        }
        for (const std::string& sub : registry_->SubKeys(key))
            Collect(key + "\\" + sub, rel + "\\" + sub, out);
    }

    // Walks the host folder behind a Windows path directly, not through the machine, giving
    // lowered relative paths with backslashes; a missing root gives an empty list, and errors go
    // to ec instead of being thrown.
    std::vector<std::string> Tree(const std::string& windowsDir) const {
        std::vector<std::string> entries;
        const fs::path root = machine_.HostPath(windowsDir);
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return entries;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string rel = fs::relative(it->path(), root).generic_string();
            std::replace(rel.begin(), rel.end(), '/', '\\');
            // Folders end in a backslash so Files can skip them.
            if (it->is_directory()) rel += "\\";
            entries.push_back(Lower(rel));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    std::string Read(const std::string& windowsPath) const {
        std::string bytes;
        // The result of ReadFile is ignored, so a failed read shows up only as a content mismatch.
        machine_.ReadFile(windowsPath, bytes);
        return bytes;
    }

    // The setup's run, with this log path.
    toolrun::ProcessResult RunTool(const std::string& logPath) {
        std::vector<std::string> args = setup_.toolArgs;
        args.at(0) = logPath;
        return machine_.RunTool(args);
    }

    // The expected preservation section and the preserved files (destination
    // below the root -> expected content).
    std::string ExpectedSection(const std::string& install) const {
        const Scenario& s = scenario_;
        std::string log;
        auto addSet = [&](Set set) {
            if (std::find(s.sets.begin(), s.sets.end(), set) != s.sets.end()) {
                log += SetLog(set, install, s.loggedRoot, s.debug);
            }
        };
        addSet(Set::Tracklight);
        addSet(Set::Vaultline);
        addSet(Set::CommonWeb);
        addSet(Set::Specwright);
        log += "Backing up Corvanta Administrator Directories\n\n";
        std::vector<std::string> kept;
        for (const std::string& project : Projects()) {
            // Each project entry is a file path, and its folder is everything before the last
            // backslash: C:\X\Projects\Alpha\Alpha gives C:\X\Projects\Alpha.
            const std::string dir = project.substr(0, project.rfind('\\'));
            log += "Dir path is " + dir + "\n";
            // Every folder is logged, but only folders containing the install path get backup
            // lines; an empty install is found in every folder, so then all are kept.
            if (dir.find(install) != std::string::npos) kept.push_back(dir);
        }
        if (s.debug) {
            for (const std::string& dir : kept) {
                // Replaces everything up to the end of the install path with the logged root: with
                // install C:\X and root \Corvanta.Preserve, C:\X\Projects\Alpha becomes
                // \Corvanta.Preserve\Projects\Alpha.
                const std::string destination =
                    install.empty() ? dir : s.loggedRoot + dir.substr(dir.find(install) + install.size());
                log +=
                    "Backing up directory " + dir + "\nDestination to preserve to: " + destination + "\n\n";
            }
            log += "DEBUG: Entered BackupRegistryKeys()\n\n";
            // One line per export of an installed package, in catalogue order, each using the -pd
            // text as typed, so without -pd the path starts with a backslash.
            for (const Export& e : scenarios::RegistryExports()) {
                if (!Installed(e.package)) continue;
                log +=
                    "DEBUG: Preparing to launch regedit.exe with the following cmd line:\nregedit.exe /e:a "
                    "\"" +
                    PdText() + "\\" + e.file + "\" \"" + e.key + "\"\n\n";
            }
        }
        addSet(Set::Overlook);
        return log;
    }

    // The -pd argument as typed ("" without -pd).
    std::string PdText() const { return scenarios::OptionValue(setup_, "-pd").value_or(std::string()); }

    // Keys are destinations without their leading backslash, lowered to match Tree. When two sets
    // write the same destination, the first set in s.sets decides the content.
    std::map<std::string, std::string> ExpectedFiles(const std::string& prefixText) const {
        const Scenario& s = scenario_;
        std::map<std::string, std::string> files;
        for (Set set : s.sets) {
            for (const Preserved& p : PreservedBy(set)) {
                const std::string key = Lower(p.dest.substr(1));
                if (!files.count(key)) files[key] = ExpectedContent(p, prefixText);
            }
        }
        if (!s.installLocation.empty()) {
            for (const std::string& project : Projects()) {
                // Alpha's two files are expected only when some project path starts with
                // Projects\Alpha below the install location.
                if (project.find(s.installLocation + "\\Projects\\Alpha") == 0) {
                    files["projects\\alpha\\alpha"] = prefixText + "\\Projects\\Alpha\\Alpha";
                    files["projects\\alpha\\data\\alpha.dat"] =
                        prefixText + "\\Projects\\Alpha\\data\\alpha.dat";
                }
            }
        }
        return files;
    }

    std::map<std::string, std::string> Files(const std::string& root) const {
        std::map<std::string, std::string> files;
        for (const std::string& rel : Tree(root)) {
            if (rel.back() != '\\') files[rel] = Read(root + "\\" + rel);
        }
        return files;
    }

    // The Administrator's list as the tool reads it: a first string that is
    // a lone line break means no projects.
    std::vector<std::string> Projects() const {
        const std::vector<std::string> p = scenarios::ProjectsOf(setup_);
        // Only the first entry is tested; any later entries are dropped together with it.
        if (!p.empty() && p.front() == "\r\n") return {};
        return p;
    }

    // The setup's machine: the packages installed, the users' files and
    // settings seeded.
    void Prepare() {
        std::string problem;
        // Builds the setup's machine; problem explains why, if it fails.
        ASSERT_TRUE(scenarios::PrepareMachine(machine_.Prefix(), setup_, problem)) << problem;
        // These scenarios take no injected faults and no restart, so a setup with either is
        // rejected.
        ASSERT_TRUE(setup_.faults.empty() && !setup_.restart);
        // The users' files, except where a package carries the file itself.
        for (const std::string& rel : UserFiles()) {
            std::string content;
            ASSERT_TRUE(machine_.ReadFile(kI + rel, content)) << rel;
            // Files a package carries hold that package's content instead of the seed text, so
            // only the other files are compared.
            if (Carried(rel).empty()) {
                EXPECT_EQ(content, "src:" + rel);
            }
        }
        for (const std::string& dir : UserDirs()) ASSERT_TRUE(machine_.Sim().IsDirectory(kI + dir)) << dir;
        // Two files outside the install location that the setup must also have seeded.
        EXPECT_EQ(Read("C:\\Vaultline\\var\\drive.txt"), "drive root");
        EXPECT_EQ(Read("D:\\Elsewhere\\Gamma\\Gamma"), "gamma");
    }

    Scenario scenario_;
    scenarios::Setup setup_;
    toolrun::ToolMachine machine_;
    std::unique_ptr<plat::SimRegistry> registry_;
};

class ToolScenarioTest : public ToolScenarioBase, public ::testing::WithParamInterface<Scenario> {
protected:
    // The parameter reaches the base constructor, so setup_ is looked up before SetUp.
    ToolScenarioTest() : ToolScenarioBase(GetParam()) {}
};

TEST_P(ToolScenarioTest, PreservesBeforeTheUninstall) {
    const Scenario& s = scenario_;
    Prepare();
    // An ASSERT inside Prepare returns only from Prepare, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const Export& e : scenarios::RegistryExports()) {
        before[e.key] = Snapshot(e.key);
        // The settings the exports must keep: a few of every kind.
        EXPECT_EQ(before[e.key]["|user"], std::string("1:user of ") + e.file + std::string(1, '\0')) << e.key;
        EXPECT_EQ(before[e.key]["|level"], "4:" + std::string("\x07\0\0\0", 4)) << e.key;
        EXPECT_EQ(before[e.key]["|list"], "7:" + MultiSz({"one", "two \"2\""})) << e.key;
        EXPECT_EQ(before[e.key]["\\nested|"], "1:C:\\Program Files\\Corvanta\\" + std::string(1, '\0'))
            << e.key;
    }

    const toolrun::ProcessResult run = RunTool(kToolLog);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // The preserve tree, file by file.
    std::map<std::string, std::string> expected = ExpectedFiles("src:");
    // With no install location nothing below the install is preserved; only the drive-root file is
    // expected, and only when Vaultline's set ran.
    if (s.installLocation.empty()) {
        expected.clear();
        if (std::find(s.sets.begin(), s.sets.end(), Set::Vaultline) != s.sets.end()) {
            expected["vaultline\\var\\drive.txt"] = "drive root";
        }
    }
    EXPECT_EQ(Files(s.diskRoot), expected);
    // The copies were made before the uninstall took the packages' own files.
    for (const Package& p : scenarios::PreservePackages()) {
        if (Installed(p.name) && *p.carried) {
            EXPECT_FALSE(machine_.FileExists(kI + p.carried)) << p.carried;
        }
    }
    // The console shows none of it.
    EXPECT_EQ(run.out.find("Backing up"), std::string::npos);
    // The log is read with CRLF folded to LF before the section is cut out.
    EXPECT_EQ(PreservationSection(WithoutCr(Read(kToolLog))), ExpectedSection(s.installLocation));

    // The exports: exactly those of the products found, in the -pd folder.
    for (const Export& e : scenarios::RegistryExports()) {
        // Each catalogue export must be present exactly when its package was installed.
        EXPECT_EQ(machine_.FileExists(s.regDir + "\\" + e.file), Installed(e.package)) << e.file;
    }
    // Exports go to regDir, never into the preserve root itself.
    EXPECT_FALSE(machine_.FileExists(s.diskRoot + "\\vl_tolvi_hklm.reg"));

    // They bring back what was there when they were made.
    for (const Export& e : scenarios::RegistryExports()) {
        if (!Installed(e.package)) continue;
        registry_->DeleteKeyTree(e.key);
    }
    for (const Export& e : scenarios::RegistryExports()) {
        if (!Installed(e.package)) continue;
        // The import runs through the winsim command, apart from the tool.
        const toolrun::ProcessResult import = machine_.Winsim({"reg", "import", s.regDir + "\\" + e.file});
        EXPECT_EQ(import.exitCode, 0) << e.file << import.out << import.err;
    }
    for (const Export& e : scenarios::RegistryExports()) {
        if (!Installed(e.package)) continue;
        EXPECT_EQ(Snapshot(e.key), before[e.key]) << e.key;
    }
}

// loggedRoot and diskRoot differ where the typed -pd shapes the log text. A trailing backslash is
// logged doubled before Corvanta.Preserve, though the folder has a single one. Without -pd, the
// logged root has no drive letter and lands on C:.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ToolScenarioTest,
    ::testing::Values(
        Scenario{"TracklightAlone",
                 false,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::Tracklight, Set::CommonWeb},
                 kI},
        Scenario{"VaultlineAloneWithPd",
                 false,
                 "D:\\Saved\\Corvanta.Preserve",
                 "D:\\Saved\\Corvanta.Preserve",
                 "D:\\Saved",
                 {Set::Vaultline, Set::CommonWeb},
                 kI},
        // -pd as the last argument is an empty preserve directory: the root of
        // the current drive, as without -pd.
        Scenario{"VaultlineWithPdWithoutValue",
                 true,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::Vaultline, Set::CommonWeb},
                 kI},
        Scenario{"SpecwrightAloneWithTrailingBackslash",
                 true,
                 "C:\\Saved\\\\Corvanta.Preserve",
                 "C:\\Saved\\Corvanta.Preserve",
                 "C:\\Saved",
                 {Set::CommonWeb, Set::Specwright},
                 kI},
        Scenario{"OverlookAlone",
                 true,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::CommonWeb, Set::Overlook},
                 kI},
        Scenario{"QualvaneAndPilotron", true, "\\Corvanta.Preserve", "C:\\Corvanta.Preserve", "C:", {}, kI},
        Scenario{"EverythingWithProjects",
                 true,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::Tracklight, Set::Vaultline, Set::CommonWeb, Set::Specwright, Set::Overlook},
                 kI},
        Scenario{"CleanKeepsOnlyProjectsAndExports",
                 true,
                 "D:\\Saved\\Corvanta.Preserve",
                 "D:\\Saved\\Corvanta.Preserve",
                 "D:\\Saved",
                 {},
                 kI},
        Scenario{"ProjectListStartingWithLineBreak",
                 false,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::CommonWeb, Set::Overlook},
                 kI},
        Scenario{"EmptyInstallLocation",
                 false,
                 "\\Corvanta.Preserve",
                 "C:\\Corvanta.Preserve",
                 "C:",
                 {Set::Vaultline, Set::CommonWeb},
                 ""}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A second first run over the preserve folder of the first (the products
// installed again, the users' files changed meanwhile) keeps the earlier
// copies, except those made by pattern.
class SecondRunTest : public ToolScenarioBase {
protected:
    // One fixed scenario: -pd D:\Saved, debug off, and four sets.
    SecondRunTest()
        : ToolScenarioBase(Scenario{"SecondRun",
                                    false,
                                    "D:\\Saved\\Corvanta.Preserve",
                                    "D:\\Saved\\Corvanta.Preserve",
                                    "D:\\Saved",
                                    {Set::Tracklight, Set::Vaultline, Set::CommonWeb, Set::Overlook},
                                    kI}) {}
};

TEST_F(SecondRunTest, KeepsEarlierCopiesExceptThoseByPattern) {
    Prepare();
    if (HasFatalFailure()) return;
    const toolrun::ProcessResult first = RunTool("C:\\logs\\first.txt");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::map<std::string, std::string> firstFiles = Files(scenario_.diskRoot);
    // The first tree must match the plain expectation; otherwise the second-run comparison would
    // start from a wrong base.
    ASSERT_EQ(firstFiles, ExpectedFiles("src:"));
    const std::string firstReg = Read("D:\\Saved\\vl_tolvi_hklm.reg");

    // Reinstalling restores the package files the first uninstall removed; new user content then
    // makes any recopy visible.
    for (const std::string& package : setup_.packages) ASSERT_TRUE(machine_.Install(package)) << package;
    for (const std::string& rel : UserFiles()) ASSERT_TRUE(machine_.WriteFile(kI + rel, "new:" + rel)) << rel;
    ASSERT_TRUE(registry_->SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi", "User", "changed"));
    const toolrun::ProcessResult second = RunTool("C:\\logs\\second.txt");
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;

    // Starts from the first tree: copies made once keep their old content, and only pattern copies
    // take the new content.
    std::map<std::string, std::string> expected = firstFiles;
    for (Set set : scenario_.sets) {
        for (const std::string& rel : PatternCopiesOf(set)) expected[Lower(rel.substr(1))] = "new:" + rel;
    }
    EXPECT_EQ(Files(scenario_.diskRoot), expected);
    // The second section must match the first run's expectation, so files that already exist
    // produce no extra log lines.
    EXPECT_EQ(PreservationSection(WithoutCr(Read("C:\\logs\\second.txt"))), ExpectedSection(kI));
    // The exports are made again and show the settings of now.
    EXPECT_NE(Read("D:\\Saved\\vl_tolvi_hklm.reg"), firstReg);
}

}  // namespace
}  // namespace preserve_test
