// The folders no sweep may empty or remove, as the machine describes them:
// its environment, the profile list and the current user's shell folders.
#include <gtest/gtest.h>

#include "filecleanup/ProtectedFolders.h"
#include "platform/sim/SimRegistry.h"
#include "tests/filecleanup/FileCleanupFixture.h"

namespace fctest {
namespace {

// Registry paths the machine seeding writes to and the failed-read cases match against;
// kUserShellFolders holds the current user's moved Documents.
const char kProfileList[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const char kUserShellFolders[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// One Normalize case: a raw path and the single text every name of that folder must turn into.
struct NormalCase {
    const char* path;
    const char* normal;
};
void PrintTo(const NormalCase& c, std::ostream* os) {
    *os << c.path;
}

class NormalizeTest : public ::testing::TestWithParam<NormalCase> {};

// The cases show the rules: separators become backslashes, "." is dropped and ".." pops a level
// but never past the root, trailing separators, dots and blanks go, the "\\?\" and "\\?\UNC\"
// prefixes are stripped, and text is lowercased. For example, "C:/Program Files/./Corvanta/../"
// ends as "c:\program files".
TEST_P(NormalizeTest, NamesOfTheSameFolderBecomeOneText) {
    EXPECT_EQ(CProtectedFolders::Normalize(GetParam().path), GetParam().normal);
}

// Relative, drive-relative, empty and share-less UNC paths all normalize to "", which later counts
// as protected.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTest,
                         ::testing::Values(NormalCase{"C:\\Windows\\", "c:\\windows"}, NormalCase{"C:", "c:"},
                                           NormalCase{"c:\\", "c:"},
                                           NormalCase{"C:/Program Files/./Corvanta/../", "c:\\program files"},
                                           NormalCase{"C:\\..\\..\\Users", "c:\\users"},
                                           NormalCase{"\\\\?\\C:\\Users\\", "c:\\users"},
                                           NormalCase{"C:\\Users\\Bob. \\\\Documents",
                                                      "c:\\users\\bob\\documents"},
                                           NormalCase{"C:\\WINDOWS.", "c:\\windows"},
                                           NormalCase{"\\\\Server\\Share\\Dir\\", "\\\\server\\share\\dir"},
                                           NormalCase{"\\\\?\\UNC\\Server\\Share", "\\\\server\\share"},
                                           NormalCase{"\\Corvanta\\", "\\corvanta"}, NormalCase{"\\", "\\"},
                                           NormalCase{"relative\\dir", ""}, NormalCase{"C:relative", ""},
                                           NormalCase{"", ""}, NormalCase{"\\\\server", ""}));

// A folder to ask IsProtected about and the answer the seeded machine must give.
struct ProtectedCase {
    const char* folder;
    bool isProtected;
};
void PrintTo(const ProtectedCase& c, std::ostream* os) {
    *os << c.folder;
}

// Adds SeedMachine to the file cleanup fixture so that several tests share one machine layout.
class MachineFoldersTest : public FileCleanupTest {
protected:
    // The profile list as Windows keeps it, a second user with a profile on
    // drive D, and the current user's Documents moved to D:\Data\Docs.
    void SeedMachine() {
        // Every value is stored expandable, so Load must expand %SystemDrive% before it compares
        // paths.
        plat::SimRegistry& reg = Machine().Registry();
        ASSERT_TRUE(
            reg.SetString(kProfileList, "ProfilesDirectory", "%SystemDrive%\\Users", plat::kRegExpandSz));
        ASSERT_TRUE(
            reg.SetString(kProfileList, "ProgramData", "%SystemDrive%\\ProgramData", plat::kRegExpandSz));
        ASSERT_TRUE(
            reg.SetString(kProfileList, "Public", "%SystemDrive%\\Users\\Public", plat::kRegExpandSz));
        // Bob's profile lies outside the ProfilesDirectory, so D:\Profiles can only be protected
        // through this per-user entry.
        ASSERT_TRUE(reg.SetString(std::string(kProfileList) + "\\S-1-5-21-1-2-3-1001", "ProfileImagePath",
                                  "D:\\Profiles\\bob", plat::kRegExpandSz));
        // Personal is the Documents folder; moving it to D:\Data\Docs makes D:\Data a folder that
        // holds a protected one.
        ASSERT_TRUE(reg.SetString(kUserShellFolders, "Personal", "D:\\Data\\Docs", plat::kRegExpandSz));
    }
};

class ProtectedFoldersTest : public MachineFoldersTest,
                             public ::testing::WithParamInterface<ProtectedCase> {};

// Load must run after the seeding, because it reads the registry and environment once.
TEST_P(ProtectedFoldersTest, AFolderIsProtectedWhenItIsOrHoldsOneOfTheMachinesFolders) {
    SeedMachine();
    CProtectedFolders folders;
    folders.Load();
    EXPECT_EQ(folders.IsProtected(GetParam().folder), GetParam().isProtected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedFoldersTest,
    ::testing::Values(
        ProtectedCase{"C:\\", true}, ProtectedCase{"D:\\", true}, ProtectedCase{"\\\\server\\share", true},
        ProtectedCase{"C:\\windows", true}, ProtectedCase{"C:\\windows\\Corvanta", false},
        ProtectedCase{"C:\\Program Files\\", true}, ProtectedCase{"C:\\Program Files\\Common Files", true},
        ProtectedCase{"C:\\Program Files\\Corvanta FC\\Alpha\\", false},
        ProtectedCase{"C:\\Program Files\\Common Files\\Corvanta", false}, ProtectedCase{"C:\\users", true},
        ProtectedCase{"C:\\users\\corvanta", true}, ProtectedCase{"C:\\users\\corvanta\\AppData", true},
        ProtectedCase{"C:\\users\\corvanta\\AppData\\Roaming", true},
        ProtectedCase{"C:\\users\\corvanta\\AppData\\Roaming\\Corvanta", false},
        ProtectedCase{"C:\\users\\corvanta\\Downloads", true},
        ProtectedCase{"C:\\users\\corvanta\\Temp", false}, ProtectedCase{"C:\\Users\\Public", true},
        ProtectedCase{"C:\\Users\\Public\\Corvanta", false}, ProtectedCase{"C:\\ProgramData", true},
        ProtectedCase{"C:\\ProgramData\\Corvanta", false}, ProtectedCase{"D:\\Profiles", true},
        ProtectedCase{"D:\\Profiles\\bob\\Music", true},
        ProtectedCase{"D:\\Profiles\\bob\\Music\\Corvanta", false}, ProtectedCase{"D:\\Data", true},
        ProtectedCase{"D:\\Data\\Docs", true}, ProtectedCase{"D:\\Data\\Other", false},
        ProtectedCase{"C:\\users\\corvanta\\..\\..\\Program Files\\Corvanta FC", false},
        ProtectedCase{"\\\\?\\C:\\USERS\\", true}, ProtectedCase{"relative\\folder", true}));

// No seeding and the profile list is deleted, so the protected user folders here must come from
// the environment alone.
TEST_F(FileCleanupTest, WithoutAProfileListTheEnvironmentStillProtectsTheUser) {
    ASSERT_TRUE(Machine().Registry().DeleteKeyTree(kProfileList));
    CProtectedFolders folders;
    folders.Load();
    for (const char* folder :
         {"C:\\users\\corvanta", "C:\\users\\corvanta\\Documents", "C:\\users", "C:\\ProgramData"}) {
        EXPECT_TRUE(folders.IsProtected(folder)) << folder;
    }
    // A vendor folder deep in the profile stays sweepable even then.
    EXPECT_FALSE(folders.IsProtected("C:\\users\\corvanta\\AppData\\Local\\Corvanta"));
}

// A source that cannot be read leaves the list incomplete, and then no
// folder may be swept: the moved Documents or a second user's profile could
// be any of them. A source that is simply not there does not.
struct ReadCase {
    // name labels the case. operation and pattern pick the call and the key or variable that the
    // fault hits, and code is the error that it returns.
    const char* name;
    const char* operation;
    const char* pattern;
    std::uint32_t code;
    // True when the failure only means the source is absent, so Load still counts its list as
    // whole.
    bool complete;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedReadTest : public MachineFoldersTest, public ::testing::WithParamInterface<ReadCase> {};

// The fault is armed after seeding and before Load, so only Load's own reads fail.
TEST_P(FailedReadTest, AFailedReadLeavesEveryFolderProtected) {
    const ReadCase& c = GetParam();
    SeedMachine();
    ASSERT_TRUE(Host().AddFault(c.operation, c.pattern, c.code));
    CProtectedFolders folders;
    folders.Load();
    // When the list is incomplete, even a plain install folder must be reported protected. A
    // folder that is one of the machine's folders, such as C:\Program Files, stays protected
    // either way.
    EXPECT_EQ(folders.Complete(), c.complete);
    // An installation folder that is none of the machine's folders.
    EXPECT_EQ(folders.IsProtected("C:\\Program Files\\Corvanta FC\\Alpha"), !c.complete);
    EXPECT_TRUE(folders.IsProtected("C:\\Program Files"));
}

// Each source has a "missing" case that expects complete and one or more unreadable cases that do
// not. A missing ShellFolders key, a missing ProfileList or an unset ProgramFiles variable is
// tolerated, while a denied open, a failed enumeration or a failed value read is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReadTest,
    ::testing::Values(
        ReadCase{"ShellFolderValueUnreadable", "RegQueryValueExA", "*\\User Shell Folders", 5, false},
        ReadCase{"ShellFolderValueGoneWhileListed", "RegQueryValueExA", "*\\User Shell Folders", 2, false},
        ReadCase{"ShellFoldersListBroken", "RegEnumValueA", "*\\User Shell Folders", 1018, false},
        ReadCase{"ShellFoldersKeyDenied", "RegOpenKeyExA", "*\\User Shell Folders", 5, false},
        ReadCase{"ShellFoldersKeyMissing", "RegOpenKeyExA", "*\\User Shell Folders", 2, true},
        ReadCase{"ProfileListDenied", "RegOpenKeyExA", "*\\ProfileList", 5, false},
        ReadCase{"ProfileListMissing", "RegOpenKeyExA", "*\\ProfileList", 2, true},
        ReadCase{"ProfileListBroken", "RegEnumKeyExA", "*\\ProfileList", 1018, false},
        ReadCase{"ProfileUnreadable", "RegOpenKeyExA", "*\\ProfileList\\S-*", 5, false},
        ReadCase{"ProfilesDirectoryUnreadable", "RegQueryValueExA", "*\\ProfileList", 5, false},
        ReadCase{"VariableUnreadable", "GetEnvironmentVariableA", "ProgramFiles", 8, false},
        ReadCase{"VariableUnset", "GetEnvironmentVariableA", "ProgramFiles", 203, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fctest
