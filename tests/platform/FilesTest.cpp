// The file and directory calls: results, attributes and Windows error codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "tests/platform/MachineFixture.h"

using namespace std::string_literals;

namespace {

// The error FindNextFileA leaves when a listing is exhausted; Find checks for it after each walk.
constexpr std::uint32_t kNoMoreFiles = 18;

class FilesTest : public MachineTest {
protected:
    // CopyFileA's result and, on failure, its error (0 on success).
    std::uint32_t Copy(const char* from, const char* to, bool failIfExists) {
        // The last error is cleared first, so a failure reports what CopyFileA set, not an earlier
        // code.
        P().SetLastError(0);
        return P().CopyFileA(from, to, failIfExists) ? 0 : P().GetLastError();
    }
    // The call passed as ok has already run when the last error is read here, so its error is the
    // one reported.
    std::uint32_t Error(bool ok) { return ok ? 0 : P().GetLastError(); }

    // Names FindFirstFileA/FindNextFileA list for a pattern, or the error.
    std::vector<std::string> Find(const std::string& pattern, std::uint32_t* error = nullptr) {
        std::vector<std::string> names;
        plat::FindData data;
        // UniqueFind closes the search handle when it leaves scope, on every return path.
        plat::UniqueFind find(P().FindFirstFileA(pattern.c_str(), data));
        if (!find) {
            if (error != nullptr) *error = P().GetLastError();
            return names;
        }
        // FindFirstFileA has already filled data with the first entry, so each entry is recorded
        // before the next is asked for.
        do {
            names.push_back(data.fileName);
        } while (P().FindNextFileA(find.get(), data));
        // A walk that stops for any reason other than the end of the list fails the test.
        EXPECT_EQ(P().GetLastError(), kNoMoreFiles);
        if (error != nullptr) *error = 0;
        return names;
    }
};

TEST_F(FilesTest, CopyFileCopiesBytesAndRefusesAsWindowsDoes) {
    Put("C:\\src\\a.txt", "first");
    Put("C:\\src\\b.txt", "second");
    // failIfExists true succeeds only because C:\dst.txt does not exist yet. C:\DST.TXT names the
    // same file, so that copy is refused and the content is kept. With failIfExists false the same
    // target is overwritten.
    EXPECT_EQ(Copy("C:\\src\\a.txt", "C:\\dst.txt", true), 0u);
    EXPECT_EQ(Get("C:\\dst.txt"), "first");
    EXPECT_EQ(Copy("C:\\src\\b.txt", "C:\\DST.TXT", true), plat::kErrorFileExists);
    EXPECT_EQ(Get("C:\\dst.txt"), "first");
    EXPECT_EQ(Copy("C:\\src\\b.txt", "c:\\dst.txt", false), 0u);
    EXPECT_EQ(Get("C:\\dst.txt"), "second");
    // The root listing is in case-insensitive order, so dst.txt comes before Program Files.
    EXPECT_EQ(M().List("C:\\"), (std::vector<std::string>{"dst.txt", "Program Files", "ProgramData", "src",
                                                          "users", "windows"}));

    // A missing file in an existing folder is kErrorFileNotFound, and a missing folder on either
    // side is kErrorPathNotFound. A folder as source or target is kErrorAccessDenied, and a file
    // copied onto itself under another case is kErrorSharingViolation.
    EXPECT_EQ(Copy("C:\\src\\missing.txt", "C:\\x.txt", false), plat::kErrorFileNotFound);
    EXPECT_EQ(Copy("C:\\nofolder\\a.txt", "C:\\x.txt", false), plat::kErrorPathNotFound);
    EXPECT_EQ(Copy("C:\\src\\a.txt", "C:\\nofolder\\x.txt", false), plat::kErrorPathNotFound);
    EXPECT_EQ(Copy("C:\\src", "C:\\x.txt", false), plat::kErrorAccessDenied);
    EXPECT_EQ(Copy("C:\\src\\a.txt", "C:\\src", false), plat::kErrorAccessDenied);
    EXPECT_EQ(Copy("C:\\src\\a.txt", "C:\\src\\A.TXT", false), plat::kErrorSharingViolation);
    // None of the failed copies left a target behind.
    EXPECT_FALSE(M().Exists("C:\\x.txt"));
}

TEST_F(FilesTest, CopyKeepsTheReadOnlyAttributeAndWillNotOverwriteIt) {
    Put("C:\\ro.txt", "locked");
    Put("C:\\other.txt", "other");
    ASSERT_TRUE(P().SetFileAttributesA("C:\\ro.txt", plat::kFileAttributeReadonly));
    // The copy carries the read-only attribute. That attribute then makes an overwrite fail with
    // kErrorAccessDenied, leaving the copied content in place.
    EXPECT_EQ(Copy("C:\\ro.txt", "C:\\copy.txt", true), 0u);
    EXPECT_EQ(P().GetFileAttributesA("C:\\copy.txt"), plat::kFileAttributeReadonly);
    EXPECT_EQ(Copy("C:\\other.txt", "C:\\copy.txt", false), plat::kErrorAccessDenied);
    EXPECT_EQ(Get("C:\\copy.txt"), "locked");
}

TEST_F(FilesTest, DeleteFileRefusesReadOnlyFilesFoldersAndFilesInUse) {
    Put("C:\\d\\plain.txt");
    Put("C:\\d\\ro.txt");
    Put("C:\\d\\open.txt");
    ASSERT_TRUE(P().SetFileAttributesA("C:\\d\\ro.txt", plat::kFileAttributeReadonly));
    EXPECT_EQ(Error(P().DeleteFileA("C:\\d\\ro.txt")), plat::kErrorAccessDenied);
    EXPECT_EQ(Error(P().DeleteFileA("C:\\d")), plat::kErrorAccessDenied);
    EXPECT_EQ(Error(P().DeleteFileA("C:\\d\\missing.txt")), plat::kErrorFileNotFound);
    EXPECT_EQ(Error(P().DeleteFileA("C:\\nofolder\\x.txt")), plat::kErrorPathNotFound);
    {
        // While this handle is open the file cannot be deleted. Leaving the block closes it, and
        // the deletion then succeeds under another case.
        plat::UniqueTextFile open(P().OpenTextFile("C:\\d\\open.txt", plat::TextOpen::Read, false));
        ASSERT_TRUE(open);
        EXPECT_EQ(Error(P().DeleteFileA("C:\\d\\open.txt")), plat::kErrorSharingViolation);
    }
    EXPECT_EQ(Error(P().DeleteFileA("C:\\D\\OPEN.TXT")), 0u);
    EXPECT_EQ(Error(P().DeleteFileA("C:\\d\\PLAIN.txt")), 0u);
    EXPECT_EQ(M().List("C:\\d"), std::vector<std::string>{"ro.txt"});
    // Setting the normal attribute clears read-only, which is what lets the last deletion succeed.
    ASSERT_TRUE(P().SetFileAttributesA("C:\\d\\ro.txt", plat::kFileAttributeNormal));
    EXPECT_EQ(Error(P().DeleteFileA("C:\\d\\ro.txt")), 0u);
}

TEST_F(FilesTest, DirectoriesAreCreatedAndRemovedWithWindowsCodes) {
    EXPECT_EQ(Error(P().CreateDirectoryA("C:\\top")), 0u);
    // A name already taken, by a folder in any case or by a file, is kErrorAlreadyExists. A parent
    // that is missing, or is a file, is kErrorPathNotFound.
    EXPECT_EQ(Error(P().CreateDirectoryA("C:\\TOP")), plat::kErrorAlreadyExists);
    Put("C:\\file.txt");
    EXPECT_EQ(Error(P().CreateDirectoryA("C:\\file.txt")), plat::kErrorAlreadyExists);
    EXPECT_EQ(Error(P().CreateDirectoryA("C:\\no\\parent")), plat::kErrorPathNotFound);
    EXPECT_EQ(Error(P().CreateDirectoryA("C:\\file.txt\\below")), plat::kErrorPathNotFound);

    Put("C:\\top\\inner.txt");
    // A folder with content cannot be removed, and a file is refused with kErrorDirectory. A
    // missing folder is told apart from a missing parent.
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\top")), plat::kErrorDirNotEmpty);
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\file.txt")), plat::kErrorDirectory);
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\missing")), plat::kErrorFileNotFound);
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\missing\\deeper")), plat::kErrorPathNotFound);
    ASSERT_TRUE(P().DeleteFileA("C:\\top\\inner.txt"));
    EXPECT_EQ(Error(P().RemoveDirectoryA("c:\\Top")), 0u);
    EXPECT_FALSE(M().Exists("C:\\top"));
}

TEST_F(FilesTest, ShellCreateDirectoryMakesTheParentsToo) {
    // The call returns the error code itself rather than a flag plus a last error. It creates
    // every missing level at once and accepts forward slashes.
    EXPECT_EQ(P().SHCreateDirectoryExA("C:\\a\\b\\c"), 0);
    EXPECT_TRUE(M().IsDirectory("C:\\a\\b\\c"));
    EXPECT_EQ(P().SHCreateDirectoryExA("C:\\A\\B\\C"), static_cast<int>(plat::kErrorAlreadyExists));
    EXPECT_EQ(P().SHCreateDirectoryExA("C:/a/b/d/e"), 0);
    EXPECT_TRUE(M().IsDirectory("C:\\a\\b\\d\\e"));
    Put("C:\\a\\file");
    EXPECT_EQ(P().SHCreateDirectoryExA("C:\\a\\file\\x"), static_cast<int>(plat::kErrorPathNotFound));
    EXPECT_EQ(P().SHCreateDirectoryExA("relative\\x"), 161);  // ERROR_BAD_PATHNAME: not a full path
    // Three characters of root plus 260 make a 263-character path, which the call refuses as too
    // long.
    EXPECT_EQ(P().SHCreateDirectoryExA(("C:\\" + std::string(260, 'n')).c_str()),
              static_cast<int>(plat::kErrorFilenameExcedRange));
}

TEST_F(FilesTest, AttributesShowFoldersReadOnlyAndNormalFiles) {
    Put("C:\\f.txt");
    EXPECT_EQ(P().GetFileAttributesA("C:\\f.txt"), plat::kFileAttributeNormal);
    EXPECT_EQ(P().GetFileAttributesA("C:\\windows"), plat::kFileAttributeDirectory);
    ASSERT_TRUE(
        P().SetFileAttributesA("C:\\F.TXT", plat::kFileAttributeReadonly | plat::kFileAttributeArchive));
    EXPECT_EQ(P().GetFileAttributesA("C:\\f.txt"), plat::kFileAttributeReadonly);
    // Kept as the owner's write bit on the host file.
    struct stat st;
    ASSERT_EQ(::stat(M().HostPath("C:\\f.txt").c_str(), &st), 0);
    // Read-only shows on the host as the owner's write bit cleared.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
    ASSERT_TRUE(P().SetFileAttributesA("C:\\f.txt", plat::kFileAttributeNormal));
    EXPECT_EQ(P().GetFileAttributesA("C:\\f.txt"), plat::kFileAttributeNormal);

    // A missing file reads as kInvalidFileAttributes with kErrorFileNotFound; a missing folder on
    // the way gives kErrorPathNotFound.
    EXPECT_EQ(P().GetFileAttributesA("C:\\missing.txt"), plat::kInvalidFileAttributes);
    EXPECT_EQ(P().GetLastError(), plat::kErrorFileNotFound);
    EXPECT_EQ(P().GetFileAttributesA("C:\\missing\\x.txt"), plat::kInvalidFileAttributes);
    EXPECT_EQ(P().GetLastError(), plat::kErrorPathNotFound);
    EXPECT_FALSE(P().SetFileAttributesA("C:\\missing.txt", plat::kFileAttributeNormal));
    EXPECT_EQ(P().GetLastError(), plat::kErrorFileNotFound);
}

TEST_F(FilesTest, FindListsDotsFirstThenNamesInCaseInsensitiveOrder) {
    // Sub is made as a file, then replaced by a folder holding a file, so the listing has one
    // folder among the files.
    for (const char* name : {"b.txt", "A.txt", "c.LOG", "noext", "Sub"}) Put(std::string("C:\\dir\\") + name);
    ASSERT_TRUE(M().Remove("C:\\dir\\Sub"));
    ASSERT_TRUE(M().MakeDirectory("C:\\dir\\Sub"));
    Put("C:\\dir\\Sub\\deep.txt");

    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"C:\\dir\\*", {".", "..", "A.txt", "b.txt", "c.LOG", "noext", "Sub"}},
        {"C:\\dir\\*.*", {".", "..", "A.txt", "b.txt", "c.LOG", "noext", "Sub"}},
        {"C:\\DIR\\*.txt", {"A.txt", "b.txt"}},
        {"C:\\dir\\*.log", {"c.LOG"}},
        {"C:\\dir\\?.txt", {"A.txt", "b.txt"}},
        {"C:\\dir\\*.", {".", "..", "noext", "Sub"}},
        {"C:\\dir\\sub", {"Sub"}},
        {"c:/dir/sub/*", {".", "..", "deep.txt"}},
        {"C:\\*.*", {"dir", "Program Files", "ProgramData", "users", "windows"}},  // no dots in a root
    };
    // "." and ".." come first, then names in case-insensitive order with their stored case. "*."
    // matches only names without an extension, and "?" matches one character. A pattern without
    // wildcards finds the single entry under its stored spelling, and a root lists no dots.
    for (const auto& c : cases) {
        // error starts at 1, so a success must set it to 0.
        std::uint32_t error = 1;
        EXPECT_EQ(Find(c.pattern, &error), c.names) << c.pattern;
        EXPECT_EQ(error, 0u) << c.pattern;
    }

    plat::FindData data;
    {
        plat::UniqueFind find(P().FindFirstFileA("C:\\dir\\sub", data));
        ASSERT_TRUE(find);
        // Searching for a folder by name finds the folder itself, with only the directory
        // attribute.
        EXPECT_EQ(data.attributes, plat::kFileAttributeDirectory);
    }
    {
        plat::UniqueFind find(P().FindFirstFileA("C:\\dir\\b.txt", data));
        ASSERT_TRUE(find);
        // The file b.txt, as Put left it, is one byte long and has only the normal attribute.
        EXPECT_EQ(data.size, 1u);
        EXPECT_EQ(data.attributes, plat::kFileAttributeNormal);
    }

    struct Failure {
        const char* pattern;
        std::uint32_t error;
    } failures[] = {
        {"C:\\dir\\*.exe", plat::kErrorFileNotFound}, {"C:\\dir\\missing", plat::kErrorFileNotFound},
        {"C:\\nodir\\*", plat::kErrorPathNotFound},   {"C:\\dir\\b.txt\\*", plat::kErrorPathNotFound},
        {"C:\\dir\\", plat::kErrorFileNotFound},      {"C:\\dir\\a|b", plat::kErrorInvalidName},
    };
    // No match in an existing folder, or a trailing backslash, is kErrorFileNotFound. A missing
    // folder, or a file used as a folder, is kErrorPathNotFound. A '|' in the name is
    // kErrorInvalidName.
    for (const auto& f : failures) {
        std::uint32_t error = 0;
        EXPECT_TRUE(Find(f.pattern, &error).empty()) << f.pattern;
        EXPECT_EQ(error, f.error) << f.pattern;
    }
    // 0x12345 was never returned by FindFirstFileA, so both calls fail.
    EXPECT_FALSE(P().FindNextFileA(0x12345, data));
    EXPECT_EQ(P().GetLastError(), plat::kErrorInvalidHandle);
    EXPECT_FALSE(P().FindClose(0x12345));
}

TEST_F(FilesTest, PathsResolveInAnyCaseAtEveryDepthAndTellAMissingFileFromAMissingFolder) {
    Put("C:\\Tree\\Mid\\leaf.txt");
    // kFound is 0, the value Find reports on success, so one field covers both found and error
    // cases.
    const std::uint32_t kFound = 0;
    struct Case {
        const char* path;
        std::uint32_t result;  // kFound, or the error of every call
    } cases[] = {
        {"C:\\Tree\\Mid\\leaf.txt", kFound},
        {"c:\\tree\\mid\\LEAF.TXT", kFound},
        {"C:\\TREE\\Mid\\leaf.txt", kFound},
        {"C:\\Tree\\MID\\leaf.txt", kFound},
        {"C:\\tree\\MID\\none.txt", plat::kErrorFileNotFound},
        {"C:\\Tree\\Mid\\none.txt", plat::kErrorFileNotFound},
        {"C:\\Tree\\Nope\\x.txt", plat::kErrorPathNotFound},
        {"C:\\tree\\nope\\deeper\\x.txt", plat::kErrorPathNotFound},
        {"C:\\Tree\\Mid\\leaf.txt\\x", plat::kErrorPathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every call must give the same result whatever the case of the parts. A missing last part
        // is kErrorFileNotFound; a folder on the way that is missing or is a file gives
        // kErrorPathNotFound.
        const std::uint32_t attributes = P().GetFileAttributesA(c.path);
        EXPECT_EQ(attributes == plat::kInvalidFileAttributes ? P().GetLastError() : kFound, c.result);
        std::uint32_t error = 1;
        const std::vector<std::string> names = Find(c.path, &error);
        EXPECT_EQ(error, c.result);
        if (c.result == kFound) {
            EXPECT_EQ(names, std::vector<std::string>{"leaf.txt"});
        } else {
            EXPECT_EQ(Error(P().DeleteFileA(c.path)), c.result);
            EXPECT_EQ(Error(P().RemoveDirectoryA(c.path)), c.result);
        }
    }
    // The file is deleted through a spelling that differs in case at every level. Its folder, now
    // empty, can then be removed, leaving Tree empty.
    EXPECT_EQ(Error(P().DeleteFileA("c:\\TREE\\mid\\Leaf.Txt")), 0u);
    EXPECT_FALSE(M().Exists("C:\\Tree\\Mid\\leaf.txt"));
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\tree\\MID")), 0u);
    EXPECT_EQ(M().List("C:\\Tree"), std::vector<std::string>{});
}

TEST_F(FilesTest, AFolderListedBeforeStillShowsWhatWasAddedToIt) {
    Put("C:\\Old\\a.txt");
    // A folder last changed an hour ago: its listing is kept for lookups.
    const struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, M().HostPath("C:\\Old").c_str(), past, 0), 0);
    // Each missing name is looked up twice through each spelling of the folder, so the later
    // rounds run against the kept listing; a missing file and a missing subfolder must still be
    // told apart.
    for (const char* folder : {"C:\\Old", "C:\\old"}) {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(P().GetFileAttributesA((folder + "\\B.txt"s).c_str()), plat::kInvalidFileAttributes);
            EXPECT_EQ(P().GetLastError(), plat::kErrorFileNotFound);
            EXPECT_EQ(P().GetFileAttributesA((folder + "\\b\\c.txt"s).c_str()), plat::kInvalidFileAttributes);
            EXPECT_EQ(P().GetLastError(), plat::kErrorPathNotFound);
        }
    }
    // The next lookup must find the new file even though the listing kept before did not hold it.
    // Find returns its stored spelling, b.TXT.
    Put("C:\\Old\\b.TXT");
    EXPECT_EQ(P().GetFileAttributesA("C:\\Old\\B.txt"), plat::kFileAttributeNormal);
    EXPECT_EQ(Find("C:\\OLD\\B.TXT"), std::vector<std::string>{"b.TXT"});
}

// A host symbolic link is a reparse point, as a junction is on Windows: it
// shows its own attributes, a listing through it lists what it leads to,
// removing it removes the link alone, and the final path resolves it.
TEST_F(FilesTest, AHostLinkBehavesAsAJunction) {
    Put("C:\\UserData\\notes.txt", "notes");
    Put("C:\\App\\file.txt");
    // Three host links: one to a folder, one to a file, and one to a path that does not exist.
    ASSERT_EQ(::symlink(M().HostPath("C:\\UserData").c_str(), M().HostPath("C:\\App\\data").c_str()), 0);
    ASSERT_EQ(::symlink(M().HostPath("C:\\UserData\\notes.txt").c_str(),
                        M().HostPath("C:\\App\\notes.lnk").c_str()),
              0);
    ASSERT_EQ(::symlink(M().HostPath("C:\\Nowhere").c_str(), M().HostPath("C:\\App\\dangling").c_str()), 0);

    const std::uint32_t folderLink = plat::kFileAttributeReparsePoint | plat::kFileAttributeDirectory;
    // A folder link reports reparse point plus directory; a file link reports reparse point alone.
    EXPECT_EQ(P().GetFileAttributesA("C:\\App\\DATA"), folderLink);
    EXPECT_EQ(P().GetFileAttributesA("C:\\App\\notes.lnk"), plat::kFileAttributeReparsePoint);
    std::vector<std::uint32_t> attributes;
    plat::FindData data;
    plat::UniqueFind find(P().FindFirstFileA("C:\\App\\*", data));
    ASSERT_TRUE(find);
    std::vector<std::string> names;
    do {
        names.push_back(data.fileName);
        attributes.push_back(data.attributes);
    } while (P().FindNextFileA(find.get(), data));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "dangling", "data", "file.txt", "notes.lnk"}));
    // Entries 2 and 3 of the sorted listing are dangling and data; the dangling link shows reparse
    // point alone.
    EXPECT_EQ(attributes[2], plat::kFileAttributeReparsePoint);
    EXPECT_EQ(attributes[3], folderLink);
    // Listing through the folder link lists the content of the folder it leads to.
    EXPECT_EQ(Find("C:\\App\\data\\*.*"), (std::vector<std::string>{".", "..", "notes.txt"}));

    std::string real;
    // The final path follows the link and gives each part in its stored case.
    EXPECT_TRUE(P().GetFinalPathNameA("C:\\app\\data\\NOTES.txt", real));
    EXPECT_EQ(real, "C:\\UserData\\notes.txt");
    EXPECT_FALSE(P().GetFinalPathNameA("C:\\App\\missing", real));
    EXPECT_EQ(P().GetLastError(), plat::kErrorFileNotFound);

    // The folder link goes, what it led to stays; a file link is no folder.
    EXPECT_EQ(Error(P().DeleteFileA("C:\\App\\data")), plat::kErrorAccessDenied);
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\App\\notes.lnk")), 267u);
    EXPECT_EQ(Error(P().RemoveDirectoryA("C:\\App\\data")), 0u);
    EXPECT_EQ(P().GetFileAttributesA("C:\\App\\data"), plat::kInvalidFileAttributes);
    EXPECT_EQ(Get("C:\\UserData\\notes.txt"), "notes");
}

}  // namespace
