// The Visual Studio integration below the common files folder: removed only
// when Visual Studio 7.1, 8.0 and 9.0 are all registered.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/SimRegistry.h"
#include "tests/filecleanup/FileCleanupFixture.h"

namespace fctest {
namespace {

// Indexed 0 for 7.1, 1 for 8.0 and 2 for 9.0, the same order RegisterVs takes its flags in and
// IsVsPresent takes its index in.
const char* const kVsKeys[3] = {
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\VisualStudio\\7.1",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\8.0",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\9.0",
};

class CommonFilesTest : public FileCleanupTest {
protected:
    // Creates only the keys whose flag is set, so an unset flag leaves that version unregistered.
    // A failed ASSERT in this void helper ends only the helper, and the calling test goes on.
    void RegisterVs(bool v71, bool v80, bool v90) {
        const bool wanted[3] = {v71, v80, v90};
        for (int i = 0; i < 3; ++i) {
            if (wanted[i]) {
                ASSERT_TRUE(Machine().Registry().CreateKey(kVsKeys[i]));
            }
        }
    }
    // The integration below a common files folder (no trailing backslash).
    void SeedIntegration(const std::string& base) {
        // The three DLLs are the ones the tests register and expect to be unregistered. The text
        // file and the template make sure the whole VLVSI tree goes, not just the DLLs.
        // Corvanta\Other\keep.txt is a sibling of Vaultline that no case may remove.
        for (const char* dll : {"a.dll", "b.dll", "c.dll"}) {
            Seed(base + "\\Corvanta\\Vaultline\\VLVSI\\bin\\" + dll);
        }
        Seed(base + "\\Corvanta\\Vaultline\\VLVSI\\bin\\notes.txt");
        Seed(base + "\\Corvanta\\Vaultline\\VLVSI\\templates\\t.vstemplate");
        Seed(base + "\\Corvanta\\Other\\keep.txt");
    }
    // The machine's regsvr32 records a registration under the lower-cased path.
    bool Registered(const std::string& dll) {
        std::string data;
        // Success of GetString alone tells whether the registration value exists. The data is read
        // into a local and then thrown away.
        return Machine().Registry().GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\WinSim\\Regsvr32", Lower(dll),
                                              data);
    }
    // Takes its argument by value so callers can sort a braced temporary. Used where the order of
    // entries or commands is not part of the expectation.
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

struct VsCase {
    const char* name;
    bool v71, v80, v90;
};
// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const VsCase& c, std::ostream* os) {
    *os << c.name;
}

class VisualStudioTest : public CommonFilesTest, public ::testing::WithParamInterface<VsCase> {};

TEST_P(VisualStudioTest, IntegrationGoesOnlyWithAllThreeVersions) {
    const VsCase& c = GetParam();
    const std::string cf = CommonFiles();
    // An empty folder would make the seeds below land at the drive root rather than below a common
    // files folder.
    ASSERT_FALSE(cf.empty());
    SeedIntegration(cf);
    RegisterVs(c.v71, c.v80, c.v90);
    // The DLLs registered, below the common files folder's blank.
    const std::string bin = cf + "\\Corvanta\\Vaultline\\VLVSI\\bin\\";
    for (const char* dll : {"a.dll", "b.dll", "c.dll"}) {
        // Registering first through the machine's regsvr32 gives the check after the cleanup
        // something to see, namely whether the registration is gone.
        ASSERT_EQ(Host().Winsim({"regsvr32", "/s", bin + dll}).exitCode, 0) << dll;
        ASSERT_TRUE(Registered(bin + dll)) << dll;
    }
    // The listing before the cleanup, which Removed compares with the listing after it.
    const DriveListing before = Drive();
    auto cleanup = NewCleanup();
    cleanup->CCleanupCommonFiles();
    // Each index reports exactly the version registered for it, whether or not the cleanup removes
    // anything.
    EXPECT_EQ(cleanup->IsVsPresent(0), c.v71);
    EXPECT_EQ(cleanup->IsVsPresent(1), c.v80);
    EXPECT_EQ(cleanup->IsVsPresent(2), c.v90);
    const bool all = c.v71 && c.v80 && c.v90;
    // cf.substr(3) drops the drive and backslash to match Removed's drive-relative, lower-case
    // entries. For example, "C:\Program Files\Common Files" gives "program files\common
    // files\corvanta\vaultline\". Folders end in a backslash, and Corvanta itself is not expected
    // among them.
    const std::string vl = Lower(cf.substr(3)) + "\\corvanta\\vaultline\\";
    if (all) {
        std::vector<std::string> removed = Removed(before, Drive());
        EXPECT_EQ(removed,
                  Sorted({vl, vl + "vlvsi\\", vl + "vlvsi\\bin\\", vl + "vlvsi\\bin\\a.dll",
                          vl + "vlvsi\\bin\\b.dll", vl + "vlvsi\\bin\\c.dll", vl + "vlvsi\\bin\\notes.txt",
                          vl + "vlvsi\\templates\\", vl + "vlvsi\\templates\\t.vstemplate"}));
        // Quoted, unlowered paths with "regsvr32 /u /s", one per DLL. Both sides are sorted
        // because the order in which the DLLs are met is not fixed.
        EXPECT_EQ(Sorted(Machine().Commands()),
                  Sorted({"regsvr32 /u /s \"" + bin + "a.dll\"", "regsvr32 /u /s \"" + bin + "b.dll\"",
                          "regsvr32 /u /s \"" + bin + "c.dll\""}));
    } else {
        // With any version missing, nothing is deleted and no command is run at all.
        EXPECT_EQ(Removed(before, Drive()), std::vector<std::string>{});
        EXPECT_TRUE(Machine().Commands().empty());
    }
    // Unregistered exactly when the integration goes.
    for (const char* dll : {"a.dll", "b.dll", "c.dll"}) EXPECT_EQ(Registered(bin + dll), !all) << dll;
    EXPECT_TRUE(Exists(cf + "\\Corvanta\\Other\\keep.txt"));
    // The cleanup was made without debug lines, and nothing failed, so no line is logged.
    EXPECT_EQ(LogText(), "");
}

// All three versions, each version missing alone, and none. Only the first case removes anything.
INSTANTIATE_TEST_SUITE_P(Cases, VisualStudioTest,
                         ::testing::Values(VsCase{"All", true, true, true}, VsCase{"No71", false, true, true},
                                           VsCase{"No80", true, false, true},
                                           VsCase{"No90", true, true, false},
                                           VsCase{"None", false, false, false}),
                         [](const ::testing::TestParamInfo<VsCase>& info) {
                             return std::string(info.param.name);
                         });

struct CommonDirCase {
    const char* name;
    std::optional<std::string> value;  // CommonProgramFiles
    std::string expected;              // CommonFilesDir
};
void PrintTo(const CommonDirCase& c, std::ostream* os) {
    *os << c.name;
}

class CommonDirTest : public CommonFilesTest, public ::testing::WithParamInterface<CommonDirCase> {};

TEST_P(CommonDirTest, TrailingBackslashesGoAndAMissingVariableMeansTheDriveRoot) {
    const CommonDirCase& c = GetParam();
    // A nullopt value leaves CommonProgramFiles unset.
    Machine().SetEnv("CommonProgramFiles", c.value);
    // An empty expected directory means the drive root, so the integration is seeded below "C:"
    // itself.
    SeedIntegration(c.expected.empty() ? "C:" : c.expected);
    RegisterVs(true, true, true);
    // The second argument turns debug lines on, so the log can be checked below.
    auto cleanup = NewCleanup(false, true);
    EXPECT_EQ(cleanup->GetCommonFilesDir(), c.expected);
    cleanup->CCleanupCommonFiles();
    const std::string vl = (c.expected.empty() ? "C:" : c.expected) + "\\Corvanta\\Vaultline";
    EXPECT_FALSE(Exists(vl));
    EXPECT_TRUE(Exists((c.expected.empty() ? "C:" : c.expected) + "\\Corvanta\\Other\\keep.txt"));
    const std::string text = LogText();
    // The "Common Program Files" line appears only when the variable is set. For "Unset", the log
    // starts straight with the WINDIR line. Only this prefix is compared exactly.
    const std::string start =
        (c.value ? "DEBUG: Common Program Files directory is " + c.expected + "\n\n" : "") +
        "DEBUG: WINDIR is " + cleanup->GetWinDir() + "\n\n";
    EXPECT_EQ(text.substr(0, start.size()), start);
    // With the variable unset, the logged path is just "\Corvanta\Vaultline", because expected is
    // empty.
    EXPECT_NE(
        text.find("DEBUG: Removing VL Common Files directory: " + c.expected + "\\Corvanta\\Vaultline\n\n"),
        std::string::npos);
}

// Any number of trailing backslashes is stripped. For example, "D:\Shared\Common\\\" gives
// "D:\Shared\Common".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonDirTest,
    ::testing::Values(CommonDirCase{"Plain", std::string("C:\\Program Files\\Common Files"),
                                    "C:\\Program Files\\Common Files"},
                      CommonDirCase{"OneBackslash", std::string("C:\\Program Files\\Common Files\\"),
                                    "C:\\Program Files\\Common Files"},
                      CommonDirCase{"ManyBackslashes", std::string("D:\\Shared\\Common\\\\\\"),
                                    "D:\\Shared\\Common"},
                      CommonDirCase{"Unset", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<CommonDirCase>& info) { return std::string(info.param.name); });

TEST_F(CommonFilesTest, DebugLinesFollowTheTreeAndEachFolderIsNamedTwice) {
    const std::string cf = CommonFiles();
    const std::string vl = cf + "\\Corvanta\\Vaultline";
    Seed(vl + "\\VLVSI\\bin\\one.dll");
    RegisterVs(true, true, true);
    auto cleanup = NewCleanup(false, true);
    cleanup->CCleanupCommonFiles();
    // The unregistration comes before the removal. Then bin and VLVSI are each logged twice and
    // Vaultline once, each folder after the files below it.
    EXPECT_EQ(Lines(LogText()),
              Lines("DEBUG: Common Program Files directory is " + cf + "\n\nDEBUG: WINDIR is " +
                    cleanup->GetWinDir() + "\n\nDEBUG: Unregistering VL VS.NET integration DLL: " + vl +
                    "\\VLVSI\\bin\\one.dll\n\n" + "DEBUG: Removing VL Common Files directory: " + vl +
                    "\n\n" + "DEBUG: VLVSI - Deleting file " + vl + "\\VLVSI\\bin\\one.dll\n\n" +
                    "DEBUG: VLVSI - Removing directory " + vl + "\\VLVSI\\bin\n\n" +
                    "DEBUG: VLVSI - Removing directory " + vl + "\\VLVSI\\bin\n\n" +
                    "DEBUG: VLVSI - Removing directory " + vl + "\\VLVSI\n\n" +
                    "DEBUG: VLVSI - Removing directory " + vl + "\\VLVSI\n\n" +
                    "DEBUG: VLVSI - Removing directory " + vl + "\n\n"));
    EXPECT_FALSE(Exists(vl));
    // Only the Vaultline tree goes. The Corvanta folder is not removed even when the removal
    // leaves it empty.
    EXPECT_TRUE(Exists(cf + "\\Corvanta"));  // left in place even when empty
}

TEST_F(CommonFilesTest, AReadOnlyFileKeepsTheTreeAndTheParentIsTriedToo) {
    const std::string cf = CommonFiles();
    const std::string vl = cf + "\\Corvanta\\Vaultline";
    // locked.txt is set read-only below, so it stays, and with it VLVSI and Vaultline. free.txt
    // shows that the rest is still deleted.
    Seed(vl + "\\VLVSI\\locked.txt");
    Seed(vl + "\\VLVSI\\free.txt");
    SetReadOnly(vl + "\\VLVSI\\locked.txt");
    RegisterVs(true, true, true);
    auto cleanup = NewCleanup(false, true);
    cleanup->CCleanupCommonFiles();
    EXPECT_TRUE(Exists(vl + "\\VLVSI\\locked.txt"));
    EXPECT_FALSE(Exists(vl + "\\VLVSI\\free.txt"));
    const std::string text = LogText();
    // After the tree fails, the cleanup logs an attempt on Vaultline and then on its parent
    // Corvanta below the common files folder.
    const std::string tail = "DEBUG: VLVSI - Removing directory " + vl + "\n\n" +
                             "DEBUG: Removing Corvanta Common Files directory: " + vl + "\n\n" +
                             "DEBUG: Removing Corvanta Common Files directory: " + cf + "\\Corvanta\n\n";
    // Keeps size() - tail.size() from wrapping around, which would make substr throw
    // std::out_of_range instead of failing the check.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace fctest
