// Deleting the unshared files, the list file and the per-product driver, on
// a machine where the uninstall of fc_alpha left its files behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/SimInstaller.h"
#include "tests/filecleanup/FileCleanupFixture.h"

namespace fctest {
namespace {

// kAlpha keeps its trailing backslash so relative names can be appended directly. substr(3) drops
// the leading "C:\" for the drive-less form that Removed() lists are compared in, and size() - 1
// strips the final backslash to give the folder path itself.
const char kAlpha[] = "C:\\Program Files\\Corvanta FC\\Alpha\\";
// The opening banner of a cleanup section. Tests that compare whole logs expect it immediately
// before the first cleanup message.
const char kSection39[] = "\n=====================================\n\nEntered file cleanup.\n\n";
// The closing banner. When nothing is left to report, the log holds only kSection39 followed
// directly by this.
const char kSection53[] = "Completed file cleanup.\n\n=====================================\n\n";

// Fixture that caches the Windows folder path once the base setup is done, so expectations can
// name files under it and compare log lines that print it.
class UnsharedRemovalTest : public FileCleanupTest {
protected:
    void SetUp() override {
        FileCleanupTest::SetUp();
        // Stops here if the base setup hit a fatal assertion, so Windows() is never read on a
        // half-prepared fixture.
        if (HasFatalFailure()) return;
        windows_ = Windows();
    }
    // Installs fc_alpha (and fc_keeper first when wanted), saves and
    // uninstalls fc_alpha and puts back what an uninstall can leave: its
    // files, a read-only one among them, and files it never knew.
    std::string PrepareAlpha(bool withKeeper) {
        // When requested, fc_keeper is installed first and stays on the machine, so the cleanup
        // sees it as a remaining product whose files can be shared.
        if (withKeeper) Install("fc_keeper");
        Install("fc_alpha");
        // The returned path is the saved package copy that the tests later pass to CRunFileCleanup
        // or SetPackagePath.
        const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
        SeedAlphaLeftovers();
        return copy;
    }
    // A and W build the form that Removed() entries are compared in. For example, A("bin\\") drops
    // "C:\" from kAlpha and appends "bin\\" before passing the result to Lower. W does the same
    // under the Windows folder.
    static std::string A(const std::string& rel) { return Lower(std::string(kAlpha).substr(3) + rel); }
    std::string W(const std::string& rel) { return Lower(windows_.substr(3) + rel); }
    // The exact report the log gets when deleting readonly.dat is refused with access denied. The
    // path keeps kAlpha's original case, and a blank line closes the report.
    std::string ReadOnlyReport() {
        return std::string("Error in function CRemoveUnsharedFiles: \nError message: Error deleting ") +
               kAlpha + "readonly.dat\t" + ToolLog::GetSystemErrorText(plat::kErrorAccessDenied) + "\n\n";
    }
    // Builds expected "deleted" log lines. A "W:" prefix selects the Windows folder, for example
    // "W:bzqlink.dll" gives windows_ + "bzqlink.dll\n"; any other name is appended to kAlpha.
    std::string Deleted(const std::vector<std::string>& rels) {
        std::string out;
        for (const std::string& rel : rels)
            out += (rel.rfind("W:", 0) == 0 ? windows_ + rel.substr(2) : kAlpha + rel) + "\n";
        return out;
    }
    std::string windows_;
};

TEST_F(UnsharedRemovalTest, AloneEverythingGoesButTheWindowsFolderFileAndTheFolderStays) {
    const std::string copy = PrepareAlpha(false);
    const DriveListing before = Drive();
    testing::internal::CaptureStdout();
    NewCleanup()->CRunFileCleanup(copy);
    const std::string console = testing::internal::GetCapturedStdout();
    // The expected list is every seeded leftover plus the Windows folder DLL, sorted because the
    // vector comparison is order-sensitive.
    std::vector<std::string> expected = AlphaLeftovers();
    expected.push_back(W("bzqlink.dll"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Removed(before, Drive()), expected);
    // The product folder itself stays here, while the next test, which passes true to NewCleanup,
    // expects it gone. fcalpha.dll is kept because it lies in the Windows folder.
    EXPECT_TRUE(Exists(kAlpha));
    EXPECT_TRUE(Exists(windows_ + "fcalpha.dll"));
    // In the order of the file keys: the read-only file fails here (the sweep
    // deletes it afterwards) and the Windows folder file is kept.
    EXPECT_EQ(LogText(),
              kSection39 + std::string("List of deleted files:\n\n") +
                  Deleted({"alpha.exe", "W:bzqlink.dll", "bin\\diffdir.dll", "old vaultline\\low.dat"}) +
                  ReadOnlyReport() +
                  Deleted({"Docs\\readme.txt", "shared.dll", "bin\\tool.dll", "Vaultline\\vl.dat",
                           "Vaultline\\vlshared.dll", "VMTRAK32.OCX"}) +
                  "File " + windows_ + "fcalpha.dll is in WINDIR. Preserving this file.\n" + kSection53);
    // This console message reaches stdout between CaptureStdout and GetCapturedStdout; the log
    // gets the longer ReadOnlyReport instead.
    EXPECT_NE(console.find("Delete file readonly.dat failed\n"), std::string::npos);
    // Exactly two silent unregistrations are expected, one per registered leftover. They are
    // sorted because their order is not part of the check.
    std::vector<std::string> commands = Machine().Commands();
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands,
              (std::vector<std::string>{"regsvr32.exe /u /s \"" + Lower(kAlpha) + "vmtrak32.ocx\"",
                                        "regsvr32.exe /u /s \"" + Lower(windows_) + "bzqlink.dll\""}));
}

// With clean set, the Alpha folder goes, but its parent folder and the preserved Windows folder
// file do not.
TEST_F(UnsharedRemovalTest, AloneWithCleanTheFolderGoesToo) {
    const std::string copy = PrepareAlpha(false);
    NewCleanup(true, false)->CRunFileCleanup(copy);
    EXPECT_FALSE(Exists(kAlpha));
    EXPECT_TRUE(Exists("C:\\Program Files\\Corvanta FC"));
    EXPECT_TRUE(Exists(windows_ + "fcalpha.dll"));
}

TEST_F(UnsharedRemovalTest, WithARemainingProductSharedFilesStayAndOnlyProductFoldersAreSwept) {
    const std::string copy = PrepareAlpha(true);
    const DriveListing before = Drive();
    NewCleanup(true, false)->CRunFileCleanup(copy);
    // shared.dll is shared; vlshared.dll is shared too but lies in a product
    // folder, which is emptied whole; the read-only file stays since only
    // the product folders are swept; the Docs and logs folders keep what the
    // package did not install.
    EXPECT_EQ(Removed(before, Drive()),
              (std::vector<std::string>{A("alpha.exe"), A("bin\\"), A("bin\\diffdir.dll"), A("bin\\tool.dll"),
                                        A("docs\\readme.txt"), A("old vaultline\\"),
                                        A("old vaultline\\low.dat"), A("vaultline\\"), A("vaultline\\vl.dat"),
                                        A("vaultline\\vlshared.dll"), A("vmtrak32.ocx"), W("bzqlink.dll")}));
    const std::string text = LogText();
    // shared.dll must not appear as deleted while fc_keeper remains, whereas vl.dat inside a
    // product folder is deleted and logged.
    EXPECT_EQ(text.find(std::string(kAlpha) + "shared.dll\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(kAlpha) + "Vaultline\\vl.dat\n"), std::string::npos);
    // Every product subfolder is logged as found, including Docs and logs, which keep files the
    // package did not install.
    for (const char* sub : {"bin", "Docs", "logs", "old vaultline", "Vaultline"}) {
        EXPECT_NE(text.find("Path found in CCleanupDCProductDirs: " + std::string(kAlpha) + sub + "\n\n"),
                  std::string::npos)
            << sub;
    }
}

TEST_F(UnsharedRemovalTest, WithCleanAFolderThatCannotBeRemovedIsReportedUnlessItHoldsSomething) {
    // Runs once with access denied and once with directory-not-empty against the same fault point.
    for (const std::uint32_t code : {plat::kErrorAccessDenied, plat::kErrorDirNotEmpty}) {
        SCOPED_TRACE(code);
        auto cleanup = NewCleanup(true, false);
        SeedDir(kAlpha);
        cleanup->SetInstallDir(kAlpha);
        // Clears the previous iteration's fault, so only the current code is injected on removing
        // the folder.
        ASSERT_TRUE(Host().Winsim({"fault", "clear"}).exitCode == 0);
        // The fault path has no trailing backslash because that is the form RemoveDirectoryA is
        // called with.
        ASSERT_TRUE(Host().AddFault("RemoveDirectoryA",
                                    std::string(kAlpha).substr(0, std::string(kAlpha).size() - 1), code));
        cleanup->CRemoveUnsharedFiles();
        // After the call, the install directory is held without its trailing backslash, whichever
        // error occurred.
        EXPECT_EQ(cleanup->GetInstallDir(), std::string(kAlpha).substr(0, std::string(kAlpha).size() - 1));
        EXPECT_TRUE(Exists(kAlpha));
    }
    // Note the function name without its blank, as the removal of the
    // folder itself spells it.
    EXPECT_EQ(LogText(), "Error in function CRemoveUnsharedFiles:\nError message: " +
                             ToolLog::GetSystemErrorText(plat::kErrorAccessDenied) +
                             "\nError deleting directory: C:\\Program Files\\Corvanta FC\\Alpha\n");
}

TEST_F(UnsharedRemovalTest, NoInstallerHandleOutlivesTheProductsCleanup) {
    for (const bool packageGone : {false, true}) {
        SCOPED_TRACE(packageGone ? "cleanup stopped early" : "whole cleanup");
        const std::string copy = PrepareAlpha(true);
        if (packageGone) {
            // Deleting fc_keeper's cached package makes the cleanup stop early, which is the case
            // where a package handle stays open.
            ASSERT_TRUE(plat::Sys().DeleteFileA(LocalPackage(kKeeperCode).c_str()));
        }
        // Handles already open before the cleanup form the baseline for both checks.
        const std::size_t before = Machine().Installer().OpenHandleCount();
        {
            auto cleanup = NewCleanup();
            cleanup->CRunFileCleanup(copy);
            // The whole cleanup closes the package handle itself; a cleanup
            // stopped early leaves it to the object's end.
            EXPECT_EQ(Machine().Installer().OpenHandleCount(), before + (packageGone ? 1u : 0u));
        }
        // Once the cleanup object is destroyed, the handle count is back to the baseline in both
        // iterations.
        EXPECT_EQ(Machine().Installer().OpenHandleCount(), before);
        // Uninstalling fc_keeper lets the next iteration's PrepareAlpha install it afresh.
        Host().Uninstall("fc_keeper");
    }
}

TEST_F(UnsharedRemovalTest, AFileNameWithAFolderPartOrAWildcardDeletesNothingOutsideItsFolder) {
    Install("fc_keeper");  // so that the folder itself is not emptied afterwards
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    // A damaged saved package: file names that leave their folder or match many files.
    ChangePackage(copy, {"UPDATE `File` SET `FileName` = '..\\..\\victim.txt' WHERE `File` = 'F_Tool'",
                         "UPDATE `File` SET `FileName` = '*.*' WHERE `File` = 'F_LowDat'"});
    // These two seeded files are what a path-escaping or wildcard delete would hit, so each must
    // survive.
    Seed("C:\\Program Files\\Corvanta FC\\victim.txt");
    Seed(std::string(kAlpha) + "old vaultline\\other.dat");
    auto cleanup = NewCleanup();
    cleanup->SetPackagePath(copy);
    // Runs the steps one by one so the drive listing is taken just before CRemoveUnsharedFiles.
    // The result of the "File" pass is not asserted.
    ASSERT_TRUE(cleanup->CCreateFileObjectsFromMsiDataBase(copy, "Component"));
    cleanup->CCreateFileObjectsFromMsiDataBase(copy, "File");
    ASSERT_TRUE(cleanup->CGetInstalledCorvantaProductsCachedDatabases());
    ASSERT_TRUE(cleanup->CCheckForSharedFiles());
    const DriveListing before = Drive();
    cleanup->CRemoveUnsharedFiles();
    EXPECT_EQ(Removed(before, Drive()), std::vector<std::string>{});
    const std::string text =
        "The file name of the package names more than one file; the file is left alone.\n";
    // Both refusals carry the same message. The wildcard report comes first, and the escaping name
    // is printed unresolved as bin\..\..\victim.txt.
    EXPECT_EQ(LogText(), "Error in function CRemoveUnsharedFiles: \nError message: " + text + "\n" + kAlpha +
                             "old vaultline\\*.*\nError in function CRemoveUnsharedFiles: \nError message: " +
                             text + "\n" + kAlpha + "bin\\..\\..\\victim.txt\n");
}

TEST_F(UnsharedRemovalTest, AMissingCachedPackageOfARemainingProductDeletesNothing) {
    const std::string copy = PrepareAlpha(true);
    // With a remaining product's cached package gone, nothing is deleted, not even files under
    // Alpha.
    ASSERT_TRUE(plat::Sys().DeleteFileA(LocalPackage(kKeeperCode).c_str()));
    const DriveListing before = Drive();
    NewCleanup(true, false)->CRunFileCleanup(copy);
    EXPECT_EQ(Removed(before, Drive()), std::vector<std::string>{});
    const std::string text = LogText();
    // rfind(x, 0) == 0 checks that the log starts with the opening banner followed by the
    // CCreateCompAndDirObjects report.
    EXPECT_EQ(text.rfind(
                  kSection39 + std::string("Error in function CCreateCompAndDirObjects\nError message: "), 0),
              0u);
    const std::string tail =
        "\nError Opening the Database, please make sure this Database is not being used by "
        "another application\n" +
        std::string(kSection53);
    // The database-open message must be the last thing before the closing banner.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(UnsharedRemovalTest, ACopyThatWasNeverSavedGivesOneReportAndDeletesNothing) {
    PrepareAlpha(false);
    const DriveListing before = Drive();
    // An empty copy path with debug on. The DEBUG lines precede the opening banner, and one
    // CResolveFileInstallLocation report follows.
    NewCleanup(true, true)->CRunFileCleanup("");
    EXPECT_EQ(Removed(before, Drive()), std::vector<std::string>{});
    const std::string text = LogText();
    // GetEnvironmentVariableA returns the copied length, so a result above zero means the variable
    // is set and fits in 260 bytes.
    char common[260] = {0};
    ASSERT_GT(Machine().GetEnvironmentVariableA("CommonProgramFiles", common, sizeof(common)), 0u);
    const std::string start = "DEBUG: Common Program Files directory is " + std::string(common) +
                              "\n\nDEBUG: WINDIR is " + Lower(windows_.substr(0, windows_.size() - 1)) +
                              "\n\n" + kSection39 +
                              "Error in function CResolveFileInstallLocation: \nError message: ";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(text.substr(text.size() - std::string(kSection53).size()), kSection53);
    // Searching past the start for another "Error in function" proves there is exactly one report.
    EXPECT_EQ(text.find("Error in function", start.size()), std::string::npos);
}

TEST_F(UnsharedRemovalTest, DebugListsAreAppendedRunAfterRun) {
    const std::string copy = PrepareAlpha(true);
    const std::string listPath = std::string(kTempDir) + "\\unshared_files.txt";
    std::string expectedList;
    // Two runs write to the same list file, so the expected text accumulates across both runs in
    // call order.
    for (int run = 0; run < 2; ++run) {
        auto cleanup = NewCleanup(false, true);
        cleanup->SetPackagePath(copy);
        ASSERT_TRUE(cleanup->CCreateFileObjectsFromMsiDataBase(copy, "Component"));
        cleanup->CCreateFileObjectsFromMsiDataBase(copy, "File");
        ASSERT_TRUE(cleanup->CGetInstalledCorvantaProductsCachedDatabases());
        ASSERT_TRUE(cleanup->CCheckForSharedFiles());
        cleanup->CWriteSharedFileList();
        cleanup->CWriteUnsharedFileList();
        // Shared entries come before unshared ones within a run, matching the order
        // CWriteSharedFileList and CWriteUnsharedFileList are called.
        for (const auto* files : {&cleanup->GetSharedFiles(), &cleanup->GetUnsharedFiles()}) {
            for (const auto& entry : *files) {
                expectedList += "Key: " + entry.first + "\r\nFile name: " + entry.second.fileName +
                                "\r\nDirectory: " + entry.second.directoryKey + "\r\n\r\n";
            }
        }
    }
    std::string list;
    ASSERT_TRUE(Host().ReadFile(listPath, list));
    EXPECT_EQ(list, expectedList);
    EXPECT_NE(list.find("Key: F_Shared\r\nFile name: shared.dll\r\nDirectory: INSTALLDIR\r\n\r\n"),
              std::string::npos);
    const std::string text = LogText();
    const std::string pair = "Writing out list of shared files to " + listPath +
                             "\n\nWriting out list of unshared files to " + listPath + "\n\n";
    // Searching again from first + 1 finds the second run's pair of lines, which shows that each
    // run logged its writes.
    const std::string::size_type first = text.find(pair);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(pair, first + 1), std::string::npos);
}

TEST_F(UnsharedRemovalTest, WithoutDebugNoListFileAndNoDebugLine) {
    const std::string copy = PrepareAlpha(false);
    NewCleanup()->CRunFileCleanup(copy);
    // NewCleanup() without arguments writes no list file and no DEBUG lines.
    EXPECT_FALSE(Exists(std::string(kTempDir) + "\\unshared_files.txt"));
    EXPECT_EQ(LogText().find("DEBUG:"), std::string::npos);
}

TEST_F(UnsharedRemovalTest, FilesTheUninstallRemovedProduceNoOutput) {
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    // The seeded log file is unknown to the package, yet the logs folder still goes and nothing is
    // logged between the banners.
    Seed(std::string(kAlpha) + "logs\\run.log");
    NewCleanup()->CRunFileCleanup(copy);
    EXPECT_FALSE(Exists(std::string(kAlpha) + "logs"));
    EXPECT_EQ(LogText(), kSection39 + std::string(kSection53));
}

}  // namespace
}  // namespace fctest
