// The real tool where user data could be lost: a preservation copy or export
// that fails stops the run before the uninstall, and a run after the fault
// is gone preserves and removes as usual; a preserve folder below the
// installation folder survives the sweeps of both run modes; a preserve
// folder inside a folder it preserves is copied once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimSystem.h"
#include "tests/support/PreserveSetups.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace preserve_test {
namespace {

const std::string kI = scenarios::kPreserveInstall;
const char kStopped[] =
    "User data could not be preserved from these products (see the errors above). No product was "
    "uninstalled and nothing was removed. Free some disk space or close the programs that hold the files "
    "named above, then run the tool again.\n\n";
const char kVaultlineCode[] = "{5E7A0000-0000-4000-8000-000000000002}";

std::string WithoutCr(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

std::string SystemText(std::uint32_t code) {
    std::string text;
    plat::SystemMessageText(code, text);
    return text;
}

class KeepUserDataTest : public ::testing::Test {
protected:
    void Prepare(const std::string& name) {
        ASSERT_TRUE(machine_.Ready());
        setup_ = scenarios::Named("preserve." + name);
        ASSERT_EQ(setup_.name, "preserve." + name);
        std::string problem;
        ASSERT_TRUE(scenarios::PrepareMachine(machine_.Prefix(), setup_, problem)) << problem;
        ASSERT_TRUE(scenarios::ArmFirstRunFaults(machine_.Prefix(), setup_, armed_, problem)) << problem;
    }
    // The setup's first run; its faults end with it.
    toolrun::ProcessResult RunFirst() {
        toolrun::ProcessResult run = machine_.RunTool(setup_.toolArgs);
        scenarios::DisarmFaults(machine_.Prefix(), armed_);
        return run;
    }
    std::string Log() {
        std::string bytes;
        machine_.ReadFile(scenarios::kPreserveToolLog, bytes);
        return WithoutCr(bytes);
    }
    std::string Read(const std::string& path) {
        std::string bytes;
        machine_.ReadFile(path, bytes);
        return bytes;
    }
    bool Installed(const std::string& code) {
        plat::SimRegistry registry(machine_.Prefix());
        return registry.KeyExists(std::string(plat::kUninstallKey) + "\\" + code);
    }
    // Files (and empty folders, with a trailing "/") below a folder, relative
    // and lower case.
    std::vector<std::string> Tree(const std::string& folder) {
        std::vector<std::string> entries;
        const fs::path root = machine_.HostPath(folder);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string rel = fs::relative(it->path(), root, ec).generic_string();
            for (char& c : rel) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool folderEntry = it->is_directory(ec);
            if (folderEntry && !fs::is_empty(it->path(), ec)) continue;
            entries.push_back(folderEntry ? rel + "/" : rel);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    toolrun::ToolMachine machine_;
    scenarios::Setup setup_;
    std::vector<plat::SimFaultRule> armed_;
};

struct CopyFailure {
    const char* setup;
    std::uint32_t code;
};

void PrintTo(const CopyFailure& c, std::ostream* os) {
    *os << c.setup;
}

class CopyFailureTest : public KeepUserDataTest, public ::testing::WithParamInterface<CopyFailure> {};

// The copy of the vault's users fails: the run says so and stops with the
// product installed and the database where it was; run again once the
// cause is gone, the tool preserves it and removes the product.
TEST_P(CopyFailureTest, StopsBeforeTheUninstallAndARunAfterwardsFinishes) {
    const CopyFailure& c = GetParam();
    Prepare(c.setup);
    const std::string users = kI + "\\Vaultline\\var\\db\\users.db";
    const std::string preserved = "C:\\Corvanta.Preserve\\Vaultline\\var\\db\\users.db";
    const toolrun::ProcessResult first = RunFirst();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The system's text brings its own CR LF.
    const std::string report =
        "Error in function CopyDirectoryTree: \nError message: " + SystemText(c.code) + "\n" + users + "\n";
    EXPECT_NE(WithoutCr(first.out).find(WithoutCr(report)), std::string::npos) << first.out;
    EXPECT_NE(WithoutCr(first.out).find(kStopped), std::string::npos) << first.out;
    const std::string log = Log();
    EXPECT_NE(log.find(report), std::string::npos) << log;
    EXPECT_NE(log.find(kStopped), std::string::npos) << log;
    EXPECT_EQ(log.find("Beginning uninstallation of products."), std::string::npos) << log;
    EXPECT_TRUE(Installed(kVaultlineCode));
    EXPECT_EQ(Read(users), "the vault's users");
    EXPECT_FALSE(machine_.FileExists(preserved));
    EXPECT_TRUE(machine_.Sim().List("C:\\CorvantaSDLC_Temp").empty()) << "the package copies go again";
    EXPECT_FALSE(machine_.FileExists("C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt"));

    // The same command line once the fault is gone.
    const toolrun::ProcessResult second = machine_.RunTool(setup_.toolArgs);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(WithoutCr(second.out).find("Error in function"), std::string::npos) << second.out;
    EXPECT_FALSE(Installed(kVaultlineCode));
    machine_.Reboot();
    EXPECT_EQ(Read(preserved), "the vault's users");
    EXPECT_FALSE(machine_.FileExists(users));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFailureTest,
                         ::testing::Values(CopyFailure{"CopyFails.DiskFull", 112},
                                           CopyFailure{"CopyFails.AccessDenied", 5},
                                           CopyFailure{"CopyFails.FileInUse", 32}),
                         [](const ::testing::TestParamInfo<CopyFailure>& info) {
                             std::string name = info.param.setup;
                             return name.substr(name.find('.') + 1);
                         });

// The registry editor cannot be started: both keys of Vaultline are there,
// neither is exported, and the run stops.
TEST_F(KeepUserDataTest, AnExportThatIsNotWrittenStopsTheRun) {
    Prepare("ExportFails");
    const toolrun::ProcessResult first = RunFirst();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string log = Log();
    for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi\t\\vl_tolvi_hklm.reg",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi\t\\vl_tolvi_hkcu.reg"}) {
        EXPECT_NE(log.find(std::string("Error in function BackupRegistryKeys: \nError message: The registry "
                                       "editor did not write the export of the key.\n\n") +
                           key + "\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find(kStopped), std::string::npos) << log;
    EXPECT_TRUE(Installed(kVaultlineCode));

    const toolrun::ProcessResult second = machine_.RunTool(setup_.toolArgs);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(machine_.FileExists("C:\\vl_tolvi_hklm.reg"));
    EXPECT_TRUE(machine_.FileExists("C:\\vl_tolvi_hkcu.reg"));
    EXPECT_FALSE(Installed(kVaultlineCode));
}

// -pd below the installation folder, no restart: the sweep of the
// installation folder removes everything but the preserved projects, the
// export and the package folder (whose copies go at the end).
TEST_F(KeepUserDataTest, APreserveFolderBelowTheInstallationSurvivesTheImmediateCleanup) {
    Prepare("PdBelowInstall.Immediate");
    const toolrun::ProcessResult run = RunFirst();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string log = Log();
    EXPECT_NE(log.find("No reboot needed for this uninstall."), std::string::npos) << log;
    EXPECT_EQ(Read(kI + "\\Keep\\Corvanta.Preserve\\Projects\\Alpha\\Alpha"), "src:\\Projects\\Alpha\\Alpha");
    EXPECT_EQ(Read(kI + "\\Keep\\Corvanta.Preserve\\Projects\\Alpha\\data\\alpha.dat"),
              "src:\\Projects\\Alpha\\data\\alpha.dat");
    for (const std::string& entry : Tree(kI)) {
        EXPECT_EQ(entry.rfind("keep/", 0), 0u) << entry << " was not removed";
        EXPECT_EQ(entry.find(".msi"), std::string::npos) << entry;
    }
    EXPECT_TRUE(machine_.FileExists(kI + "\\Keep\\qv_hklm.reg"));
    EXPECT_NE(log.find("Error in function CRemoveCorvantaFilesAndDirectories: \nError message: The preserved "
                       "user data, the package copies or the log file of this run lie here;"),
              std::string::npos)
        << log;
}

// The same with the restart: the continuation gets no -pd, learns the
// preserve folder from the run record, and keeps it with the exports and
// the package copies it reads.
TEST_F(KeepUserDataTest, APreserveFolderBelowTheInstallationSurvivesTheContinuation) {
    Prepare("PdBelowInstall.Reboot");
    ASSERT_EQ(RunFirst().exitCode, 0);
    EXPECT_TRUE(machine_.FileExists(kI + "\\Keep\\CorvantaSDLC_Temp\\CorvantaUninstallTool.run.txt"));
    machine_.Reboot();
    const std::string log = Log();
    EXPECT_NE(log.find("Continuing processing following reboot."), std::string::npos) << log;
    // The registry removal read both package copies.
    EXPECT_EQ(log.find("CRemoveRegistryEntries:"), std::string::npos) << log;
    EXPECT_EQ(Read(kI + "\\Keep\\Corvanta.Preserve\\Vaultline\\var\\db\\store.dat"),
              "src:\\Vaultline\\var\\db\\store.dat");
    EXPECT_EQ(Read(kI + "\\Keep\\Corvanta.Preserve\\Projects\\Alpha\\Alpha"), "src:\\Projects\\Alpha\\Alpha");
    for (const char* file : {"vl_tolvi_hklm.reg", "vl_tolvi_hkcu.reg", "qv_hklm.reg",
                             "CorvantaSDLC_Temp\\CorvantaUninstallTool.txt"}) {
        EXPECT_TRUE(machine_.FileExists(kI + "\\Keep\\" + file)) << file;
    }
    EXPECT_FALSE(machine_.FileExists(kI + "\\Keep\\CorvantaSDLC_Temp\\CorvantaUninstallTool.run.txt"));
    for (const std::string& entry : Tree(kI))
        EXPECT_EQ(entry.rfind("keep/", 0), 0u) << entry << " was not removed";
    EXPECT_FALSE(machine_.FileExists(kI + "\\Vaultline\\var\\db\\store.dat"));
}

// -pd names a folder inside the Vaultline data it preserves, with a
// trailing backslash: the data is copied once, without the preserve and
// package folders inside it.
TEST_F(KeepUserDataTest, APreserveFolderInsideItsSourceIsCopiedOnce) {
    Prepare("PdInsidePreservedFolder");
    ASSERT_EQ(RunFirst().exitCode, 0);
    const std::string copy = kI + "\\Vaultline\\var\\keep\\Corvanta.Preserve\\Vaultline\\var";
    EXPECT_EQ(Read(copy + "\\db\\store.dat"), "src:\\Vaultline\\var\\db\\store.dat");
    // The folder that holds them is copied as the (now empty) folder it is.
    for (const std::string& entry : Tree(copy)) {
        EXPECT_TRUE(entry.rfind("keep", 0) != 0 || entry == "keep/") << entry;
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("Error in function"), std::string::npos) << log;
}

}  // namespace
}  // namespace preserve_test
