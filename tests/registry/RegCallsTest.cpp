// The Reg* calls of the sim backend: results, error codes and size protocols
// as the Windows calls give them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "tests/registry/RegistryFixture.h"

using namespace std::string_literals;
using plat::RegKey;
using plat::SimRegValue;

namespace {

// Return codes that the sim Reg* calls are compared against, named after the Windows codes they
// mirror; kOk is zero, the success value of every call here.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kNotFound = 2;
constexpr std::int32_t kAccessDenied = 5;
constexpr std::int32_t kInvalidHandle = 6;
constexpr std::int32_t kInvalidParameter = 87;
constexpr std::int32_t kBadPathname = 161;
constexpr std::int32_t kMoreData = 234;
constexpr std::int32_t kNoMoreItems = 259;
constexpr std::int32_t kKeyDeleted = 1018;

// Mixed-case path below HKLM; the open test also asks for it in other cases, so lookups must
// ignore case for those rows to pass.
const char* const kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

// Fixture over RegistryTest: machine() issues the Reg* calls through handles, while store() seeds
// and inspects the registry by full path without handles, so each test can set data up one way and
// check it the other.
class RegCallsTest : public RegistryTest {
protected:
    // Opens a key, failing the test when it cannot.
    RegKey Open(RegKey root, const char* sub, std::uint32_t access = plat::kKeyAllAccess) {
        // Starts at 0 so a failed open hands back 0; EXPECT is used instead of ASSERT because a
        // fatal gtest assertion cannot be used in a function that returns a value.
        RegKey key = 0;
        EXPECT_EQ(machine().RegOpenKeyExA(root, sub, 0, access, &key), kOk) << sub;
        return key;
    }
    RegKey Create(RegKey root, const char* sub) {
        RegKey key = 0;
        EXPECT_EQ(machine().RegCreateKeyExA(root, sub, plat::kKeyAllAccess, &key), kOk) << sub;
        return key;
    }
    // Passes size() + 1 so the terminating NUL is stored with the text, as REG_SZ data is; a
    // 13-character path becomes 14 bytes, which the create test reads back.
    std::int32_t SetString(RegKey key, const char* name, const std::string& text) {
        return machine().RegSetValueExA(key, name, plat::kRegSz,
                                        reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                        static_cast<std::uint32_t>(text.size() + 1));
    }
    // Checks the result itself so tests need no check of their own; every open in a test is paired
    // with one so OpenKeyCount can return to 0.
    void Close(RegKey key) { EXPECT_EQ(machine().RegCloseKey(key), kOk); }
};

// Each row opens for reading only; besides case and trailing backslash, it shows an empty subkey
// opens the root itself, a leading backslash is a bad pathname, and a 256-character component is
// an invalid parameter rather than not found.
TEST_F(RegCallsTest, OpenGivesTheWindowsCodes) {
    ASSERT_TRUE(store().CreateKey("HKLM\\"s + kUninstall + "\\{A1B2}"));
    // Created under HKCU; the HKEY_USERS row finds it under the sim user's SID, so HKCU maps onto
    // that hive.
    ASSERT_TRUE(store().CreateKey("HKCU\\Software\\Tolvi"));
    struct Case {
        RegKey root;
        std::string sub;
        std::int32_t expected;
    };
    const Case cases[] = {
        {plat::kHkeyLocalMachine, kUninstall + "\\{A1B2}"s, kOk},
        {plat::kHkeyLocalMachine, "SOFTWARE\\MICROSOFT\\windows\\currentversion\\uninstall\\{a1b2}", kOk},
        {plat::kHkeyLocalMachine, kUninstall + "\\{A1B2}\\"s, kOk},  // a trailing backslash is fine
        {plat::kHkeyLocalMachine, kUninstall + "\\{FFFF}"s, kNotFound},
        {plat::kHkeyLocalMachine, "Software\\Nothing\\Below", kNotFound},
        {plat::kHkeyLocalMachine, "", kOk},
        {plat::kHkeyLocalMachine, "\\Software", kBadPathname},
        {plat::kHkeyLocalMachine, "Software\\" + std::string(256, 'x'), kInvalidParameter},
        {plat::kHkeyCurrentUser, "Software\\Tolvi", kOk},
        {plat::kHkeyUsers, std::string(plat::kSimRegistryUserSid) + "\\Software\\Tolvi", kOk},
        {plat::kHkeyUsers, ".DEFAULT", kOk},
        {plat::kHkeyClassesRoot, "", kOk},
        {0x1234, "Software", kInvalidHandle},
        {0x80000004u, "", kInvalidHandle},  // a root this machine does not have
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        RegKey key = 0;
        EXPECT_EQ(machine().RegOpenKeyExA(c.root, c.sub.c_str(), 0, plat::kKeyRead, &key), c.expected);
        // Only a successful open yields a nonzero handle to close; failing rows leave nothing
        // open.
        if (c.expected == kOk) {
            EXPECT_NE(key, 0u);
            Close(key);
        }
    }
    // A null out pointer is refused with invalid parameter instead of being written through.
    EXPECT_EQ(machine().RegOpenKeyExA(plat::kHkeyLocalMachine, "Software", 0, plat::kKeyRead, nullptr),
              kInvalidParameter);
    // Zero open keys shows each successful open above was matched by a close and the failed opens
    // left nothing counted.
    EXPECT_EQ(store().OpenKeyCount(), 0u);
}

TEST_F(RegCallsTest, CreateMakesMissingParentsAndOpensExistingKeys) {
    // Created with missing parents; the next check shows an intermediate key now exists.
    const RegKey created = Create(plat::kHkeyLocalMachine, "Software\\Corvanta Software\\Tracklight\\Common");
    EXPECT_TRUE(store().KeyExists("HKLM\\Software\\Corvanta Software\\Tracklight"));
    // The same path in other case opens the existing key, but as a second, distinct handle; both
    // reach one key, since the value written through the first is read through the second by a
    // lowercase name.
    const RegKey again = Create(plat::kHkeyLocalMachine, "SOFTWARE\\corvanta software\\TRACKLIGHT\\common");
    EXPECT_NE(created, again);
    ASSERT_EQ(SetString(created, "Dir", "C:\\Tracklight"), kOk);
    std::uint32_t size = 0;
    EXPECT_EQ(machine().RegQueryValueExA(again, "dir", nullptr, nullptr, &size), kOk);
    // 14 = the 13 characters of the path plus the NUL stored by SetString.
    EXPECT_EQ(size, 14u);
    Close(created);
    Close(again);

    // Under a key opened for reading only, a missing key cannot be created.
    const RegKey readOnly = Open(plat::kHkeyLocalMachine, "Software", plat::kKeyRead);
    // Reused for the following calls; it only receives a handle when a call succeeds.
    RegKey key = 0;
    // Creating a missing child needs write rights on the parent, so the read-only handle gets
    // access denied.
    EXPECT_EQ(machine().RegCreateKeyExA(readOnly, "NewOne", plat::kKeyAllAccess, &key), kAccessDenied);
    // For an existing child the call only opens it, which the read-only parent allows.
    EXPECT_EQ(machine().RegCreateKeyExA(readOnly, "Corvanta Software", plat::kKeyRead, &key), kOk);
    Close(key);
    Close(readOnly);
    // Create checks the path as open does: a leading backslash is a bad pathname.
    EXPECT_EQ(machine().RegCreateKeyExA(plat::kHkeyLocalMachine, "\\Software\\X", plat::kKeyAllAccess, &key),
              kBadPathname);
    EXPECT_EQ(store().OpenKeyCount(), 0u);
}

TEST_F(RegCallsTest, QueryValueFollowsTheSizeProtocol) {
    // "12.5.0" is 6 characters, so the stored REG_SZ is 7 bytes with its NUL; every size in the
    // table is measured against that 7.
    ASSERT_TRUE(store().SetString("HKLM\\"s + kUninstall + "\\{P}", "DisplayVersion", "12.5.0"));
    const RegKey key = Open(plat::kHkeyLocalMachine, (kUninstall + "\\{P}"s).c_str(), plat::kKeyRead);
    struct Case {
        const char* what;
        const char* name;
        bool buffer;
        bool sizeGiven;
        std::uint32_t sizeIn;
        std::int32_t expected;
        std::uint32_t sizeOut;
        bool dataCopied;
    };
    // Without a buffer the call reports 7 whatever size came in; a short buffer gives more data
    // yet still reports 7; a missing value leaves the caller's 1000 untouched; a buffer without a
    // size pointer is invalid; with neither pointer the call only tests existence.
    const Case cases[] = {
        {"size only", "DisplayVersion", false, true, 0, kOk, 7, false},
        {"size only ignores the size given", "DisplayVersion", false, true, 500, kOk, 7, false},
        {"short buffer", "DisplayVersion", true, true, 6, kMoreData, 7, false},
        {"exact buffer", "DisplayVersion", true, true, 7, kOk, 7, true},
        {"large buffer", "displayversion", true, true, 1000, kOk, 7, true},
        {"missing value", "Publisher", true, true, 1000, kNotFound, 1000, false},
        {"buffer without size", "DisplayVersion", true, false, 0, kInvalidParameter, 0, false},
        {"existence only", "DisplayVersion", false, false, 0, kOk, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with 'z' so the check after a copy can see that nothing was written past the 7
        // data bytes.
        std::uint8_t buffer[1000];
        std::memset(buffer, 'z', sizeof buffer);
        // 99 is a type no row expects, so reading kRegSz proves the type was written, the
        // short-buffer row included.
        std::uint32_t type = 99;
        std::uint32_t size = c.sizeIn;
        EXPECT_EQ(machine().RegQueryValueExA(key, c.name, &type, c.buffer ? buffer : nullptr,
                                             c.sizeGiven ? &size : nullptr),
                  c.expected);
        // The size is checked only when its pointer was passed; otherwise the call had nowhere to
        // write it.
        if (c.sizeGiven) {
            EXPECT_EQ(size, c.sizeOut);
        }
        if (c.expected == kOk || c.expected == kMoreData) {
            EXPECT_EQ(type, plat::kRegSz);
        }
        if (c.dataCopied) {
            // Compares 7 bytes including the NUL, so both the text and its terminator must have
            // been copied.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "12.5.0\0"s);
            EXPECT_EQ(buffer[7], 'z');
        }
    }
    Close(key);
}

TEST_F(RegCallsTest, SetValueStoresEveryTypeAsGiven) {
    const RegKey key = Create(plat::kHkeyLocalMachine, "Software\\Types");
    // The std::string literals keep embedded NULs and, for REG_NONE, zero length, so the size
    // passed below is the exact byte count of each value.
    const SimRegValue values[] = {
        {"sz", plat::kRegSz, "text\0"s},
        {"expand", plat::kRegExpandSz, "%WINDIR%\\x\0"s},
        {"multi", plat::kRegMultiSz, "a\0bc\0\0"s},
        {"dword", plat::kRegDword, Dword(0x12345678)},
        {"qword", plat::kRegQword, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"binary", plat::kRegBinary, "\x00\xff\x10"s},
        {"none", plat::kRegNone, ""},
        {"", plat::kRegSz, "default\0"s},
    };
    for (const SimRegValue& v : values) {
        // An empty name is passed as nullptr, which writes the key's default value.
        ASSERT_EQ(machine().RegSetValueExA(key, v.name.empty() ? nullptr : v.name.c_str(), v.type,
                                           reinterpret_cast<const std::uint8_t*>(v.data.data()),
                                           static_cast<std::uint32_t>(v.data.size())),
                  kOk)
            << v.name;
    }
    Close(key);
    // The handle is closed before the fixture's Reopen(), and the values are read back through a
    // fresh handle after it.
    Reopen();
    const RegKey reopened = Open(plat::kHkeyLocalMachine, "Software\\Types", plat::kKeyRead);
    for (const SimRegValue& v : values) {
        SCOPED_TRACE(v.name);
        std::uint8_t buffer[64];
        std::uint32_t size = sizeof buffer;
        std::uint32_t type = 99;
        // The default value is read with "" here after being written with nullptr, so both names
        // reach the same value.
        ASSERT_EQ(machine().RegQueryValueExA(reopened, v.name.c_str(), &type, buffer, &size), kOk);
        EXPECT_EQ(type, v.type);
        // Comparing exactly size bytes checks the stored length as well as the bytes: 3 for the
        // binary row, 0 for REG_NONE.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), v.data);
    }
    Close(reopened);
}

TEST_F(RegCallsTest, AccessMaskLimitsWhatAHandleMayDo) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Access\\Sub", "v", "1"));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Access", "v", "1"));
    // The same key is opened twice, once per mask, so only the access rights differ between the
    // two handles.
    const RegKey reader = Open(plat::kHkeyLocalMachine, "Software\\Access", plat::kKeyRead);
    const RegKey writer = Open(plat::kHkeyLocalMachine, "Software\\Access", plat::kKeyWrite);
    char name[260];
    std::uint32_t nameSize = sizeof name;
    std::uint32_t count = 0;
    // Reading.
    EXPECT_EQ(machine().RegQueryValueExA(reader, "v", nullptr, nullptr, nullptr), kOk);
    // The write-only handle is refused every read: value query, subkey enumeration and key info.
    EXPECT_EQ(machine().RegQueryValueExA(writer, "v", nullptr, nullptr, nullptr), kAccessDenied);
    EXPECT_EQ(machine().RegEnumKeyExA(writer, 0, name, &nameSize), kAccessDenied);
    EXPECT_EQ(machine().RegQueryInfoKeyA(writer, nullptr, &count), kAccessDenied);
    // Writing.
    EXPECT_EQ(SetString(reader, "w", "x"), kAccessDenied);
    EXPECT_EQ(machine().RegDeleteValueA(reader, "v"), kAccessDenied);
    EXPECT_EQ(SetString(writer, "CorvantaUninstallTool", "tool -r"), kOk);
    EXPECT_EQ(machine().RegDeleteValueA(writer, "v"), kOk);
    Close(reader);
    Close(writer);
}

TEST_F(RegCallsTest, EnumerationFollowsNameOrderAndEndsWith259) {
    // Names mix upper and lower case and are added out of order; each becomes both a subkey and a
    // value of the same key.
    for (const char* name : {"Tolvi", "corvanta", "Beta", "alpha"}) {
        ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Enum\\"s + name));
        ASSERT_TRUE(store().SetString("HKLM\\Software\\Enum", name, name));
    }
    const RegKey key = Open(plat::kHkeyLocalMachine, "Software\\Enum", plat::kKeyRead);
    // The expected order ignores case; byte order would put the two capitalised names first, and
    // insertion order differs too.
    const std::vector<std::string> expected{"alpha", "Beta", "corvanta", "Tolvi"};
    char name[1000];
    std::uint32_t nameSize = 0;
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        // The call overwrites nameSize with the length copied, so it is reset before each call;
        // the check after shows that length excludes the NUL.
        nameSize = 260;
        ASSERT_EQ(machine().RegEnumKeyExA(key, i, name, &nameSize), kOk);
        EXPECT_EQ(name, expected[i]);
        EXPECT_EQ(nameSize, expected[i].size());
        nameSize = 1000;
        std::uint32_t type = 0;
        ASSERT_EQ(machine().RegEnumValueA(key, i, name, &nameSize, &type, nullptr, nullptr), kOk);
        EXPECT_EQ(name, expected[i]);
        EXPECT_EQ(type, plat::kRegSz);
    }
    nameSize = 260;
    // Index 4 equals the count, the first index past the end; 99 shows a larger index gives the
    // same code.
    EXPECT_EQ(machine().RegEnumKeyExA(key, 4, name, &nameSize), kNoMoreItems);
    nameSize = 1000;
    EXPECT_EQ(machine().RegEnumValueA(key, 4, name, &nameSize, nullptr, nullptr, nullptr), kNoMoreItems);
    EXPECT_EQ(machine().RegEnumValueA(key, 99, name, &nameSize, nullptr, nullptr, nullptr), kNoMoreItems);

    std::uint32_t subKeys = 0;
    std::uint32_t values = 0;
    // Four subkeys and four values, one of each per name added above.
    EXPECT_EQ(machine().RegQueryInfoKeyA(key, &subKeys, &values), kOk);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(values, 4u);
    // A null subkey-count pointer is accepted when only the value count is wanted.
    EXPECT_EQ(machine().RegQueryInfoKeyA(key, nullptr, &values), kOk);
    Close(key);
}

TEST_F(RegCallsTest, EnumerationBuffersFollowTheSizeProtocol) {
    // The subkey name has 8 characters, the value name 5, and the value holds 5 bytes ("data" plus
    // NUL), so each size below sits just under or at what is needed.
    ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Buf\\Eight888"));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Buf", "Name5", "data"));
    const RegKey key = Open(plat::kHkeyLocalMachine, "Software\\Buf", plat::kKeyRead);
    char name[32];
    struct Case {
        std::uint32_t nameSize;
        std::int32_t expected;
    };
    // The size counts the terminator: a name of n characters needs n + 1.
    for (const Case& c : {Case{8, kMoreData}, Case{9, kOk}, Case{0, kMoreData}}) {
        std::uint32_t size = c.nameSize;
        EXPECT_EQ(machine().RegEnumKeyExA(key, 0, name, &size), c.expected) << c.nameSize;
        if (c.expected == kOk) {
            EXPECT_EQ(size, 8u);
        }
    }
    // For the 5-character value name, 5 is one short and 6 fits.
    for (const Case& c : {Case{5, kMoreData}, Case{6, kOk}}) {
        std::uint32_t size = c.nameSize;
        EXPECT_EQ(machine().RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr), c.expected)
            << c.nameSize;
    }
    std::uint32_t nameSize = sizeof name;
    std::uint8_t data[8];
    std::uint32_t dataSize = 3;
    // A 3-byte data buffer is too small; the call still reports the 5 bytes needed.
    EXPECT_EQ(machine().RegEnumValueA(key, 0, name, &nameSize, nullptr, data, &dataSize), kMoreData);
    EXPECT_EQ(dataSize, 5u);
    nameSize = sizeof name;
    dataSize = 0;
    // With no data buffer the call succeeds and reports the size, as the query protocol does.
    EXPECT_EQ(machine().RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, &dataSize), kOk);
    EXPECT_EQ(dataSize, 5u);
    nameSize = sizeof name;
    dataSize = sizeof data;
    EXPECT_EQ(machine().RegEnumValueA(key, 0, name, &nameSize, nullptr, data, &dataSize), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), dataSize), "data\0"s);
    // A null name buffer or a null size pointer is an invalid parameter for either enumeration.
    EXPECT_EQ(machine().RegEnumKeyExA(key, 0, nullptr, &nameSize), kInvalidParameter);
    EXPECT_EQ(machine().RegEnumValueA(key, 0, name, nullptr, nullptr, nullptr, nullptr), kInvalidParameter);
    Close(key);
}

TEST_F(RegCallsTest, DeleteKeyRefusesKeysWithSubkeys) {
    // Setting a value under a nested path creates the whole chain: three levels, with only the
    // leaf holding a value.
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi\\Vaultline\\Settings", "v", "1"));
    struct Case {
        RegKey root;
        const char* sub;
        std::int32_t expected;
    };
    // Rows run in order and depend on one another: a parent fails with access denied while it has
    // a child and succeeds once the child is gone, and the removed leaf then reports not found. An
    // empty subkey, the root itself, is refused.
    const Case cases[] = {
        {plat::kHkeyLocalMachine, "Software\\Tolvi", kAccessDenied},
        {plat::kHkeyLocalMachine, "Software\\Tolvi\\Vaultline", kAccessDenied},
        {plat::kHkeyLocalMachine, "Software\\Tolvi\\Missing", kNotFound},
        {plat::kHkeyLocalMachine, "SOFTWARE\\TOLVI\\VAULTLINE\\SETTINGS", kOk},  // values go with it
        {plat::kHkeyLocalMachine, "Software\\Tolvi\\Vaultline\\Settings", kNotFound},
        {plat::kHkeyLocalMachine, "Software\\Tolvi\\Vaultline", kOk},
        {plat::kHkeyLocalMachine, "Software\\Tolvi", kOk},
        {plat::kHkeyLocalMachine, "", kAccessDenied},
        {plat::kHkeyCurrentUser, "", kAccessDenied},
        {0x4444, "Software", kInvalidHandle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine().RegDeleteKeyA(c.root, c.sub), c.expected) << c.sub;
    }
    // The whole chain is gone, while the HKCU root that a refused row named still exists.
    EXPECT_FALSE(store().KeyExists("HKLM\\Software\\Tolvi"));
    EXPECT_TRUE(store().KeyExists("HKCU"));
}

TEST_F(RegCallsTest, DeletingATreeByEnumeratingIndexZeroReachesEveryKey) {
    // The walk of the vendor key cleanup: delete; when that fails, take the
    // subkey at index 0 again and again, deleting each one first.
    for (const char* path : {"A\\A1", "A\\A2\\Deep", "B", "C\\C1", "C\\C2", "C\\C3"}) {
        ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Corvanta Software\\"s + path));
    }
    // Deletes directly when the key has no subkeys; otherwise it opens the key and keeps taking
    // index 0, since each removal moves the next subkey down to it; once enumeration fails, the
    // now-empty key is deleted.
    std::function<bool(const std::string&)> remove = [&](const std::string& path) {
        if (machine().RegDeleteKeyA(plat::kHkeyLocalMachine, path.c_str()) == kOk) return true;
        // Holds the key's handle for the walk; the zero open count at the end shows each one was
        // closed.
        plat::UniqueRegKey key;
        if (machine().RegOpenKeyExA(plat::kHkeyLocalMachine, path.c_str(), 0, plat::kKeyAllAccess,
                                    key.put()) != kOk)
            return false;
        char name[260];
        for (;;) {
            std::uint32_t size = sizeof name;
            if (machine().RegEnumKeyExA(key.get(), 0, name, &size) != kOk) break;
            // A failure anywhere below stops the whole walk with false.
            if (!remove(path + "\\" + name)) return false;
        }
        return machine().RegDeleteKeyA(plat::kHkeyLocalMachine, path.c_str()) == kOk;
    };
    // The sim machine is made the current platform for the walk, and the previous one is put back
    // after.
    plat::Platform* previous = plat::SetPlatform(&machine());
    EXPECT_TRUE(remove("Software\\Corvanta Software"));
    plat::SetPlatform(previous);
    EXPECT_FALSE(store().KeyExists("HKLM\\Software\\Corvanta Software"));
    // The tree is gone and no handle from the recursion is left open.
    EXPECT_EQ(store().OpenKeyCount(), 0u);
}

TEST_F(RegCallsTest, EnumerationSeesChangesMadeByAnotherProcess) {
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Live\\"s + name));
    const RegKey key = Open(plat::kHkeyLocalMachine, "Software\\Live");
    char name[260];
    std::uint32_t size = sizeof name;
    ASSERT_EQ(machine().RegEnumKeyExA(key, 0, name, &size), kOk);
    EXPECT_STREQ(name, "a");
    {
        // Another connection to the same store, as another process has.
        plat::SimRegistry other(prefix());
        ASSERT_TRUE(other.DeleteKeyTree("HKLM\\Software\\Live\\a"));
        ASSERT_TRUE(other.CreateKey("HKLM\\Software\\Live\\0first"));
    }
    // The handle, opened before the change, now sees the new key at index 0 and not the deleted
    // one, so index lookups read the current store rather than a list taken at open time.
    const std::vector<std::string> expected{"0first", "b", "c"};
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        size = sizeof name;
        ASSERT_EQ(machine().RegEnumKeyExA(key, i, name, &size), kOk);
        EXPECT_EQ(name, expected[i]);
    }
    Close(key);
}

TEST_F(RegCallsTest, SubkeyListFollowsThisProcesssDeletionsAndAnotherProcesssChanges) {
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Walk\\"s + name));
    const RegKey key = Open(plat::kHkeyLocalMachine, "Software\\Walk");
    // Lists subkeys by index until the first non-ok result, giving names in enumeration order.
    const auto list = [&]() {
        std::vector<std::string> names;
        char name[260];
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t size = sizeof name;
            if (machine().RegEnumKeyExA(key, i, name, &size) != kOk) break;
            names.push_back(name);
        }
        return names;
    };
    // Deletes by full path from the root, not through key, so the handle under test only learns of
    // the change from the store.
    const auto remove = [&](const char* name) {
        EXPECT_EQ(machine().RegDeleteKeyA(plat::kHkeyLocalMachine, ("Software\\Walk\\"s + name).c_str()), kOk)
            << name;
    };
    EXPECT_EQ(list(), (std::vector<std::string>{"a", "b", "c", "d"}));
    {
        plat::SimRegistry other(prefix());
        ASSERT_TRUE(other.CreateKey("HKLM\\Software\\Walk\\bb"));
    }
    remove("A");  // the handle's list misses "bb": it is read again
    EXPECT_EQ(list(), (std::vector<std::string>{"b", "bb", "c", "d"}));
    remove("b");
    EXPECT_EQ(list(), (std::vector<std::string>{"bb", "c", "d"}));
    // d is deleted here and c through the other connection; the next list shows both gone.
    remove("d");
    {
        plat::SimRegistry other(prefix());
        ASSERT_TRUE(other.DeleteKeyTree("HKLM\\Software\\Walk\\c"));
    }
    EXPECT_EQ(list(), (std::vector<std::string>{"bb"}));
    remove("bb");
    // With no subkeys left the first enumeration fails at once and the list is empty.
    EXPECT_EQ(list(), std::vector<std::string>{});
    Close(key);
}

TEST_F(RegCallsTest, AHandleToADeletedKeyFailsWith1018) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Gone", "v", "1"));
    const RegKey key = Open(plat::kHkeyLocalMachine, "Software\\Gone");
    // Deleted through the store while the handle stays open.
    ASSERT_TRUE(store().DeleteKeyTree("HKLM\\Software\\Gone"));
    char name[260];
    std::uint32_t size = sizeof name;
    std::uint32_t count = 0;
    // Every call through the stale handle, reading or writing, gives kKeyDeleted rather than not
    // found.
    EXPECT_EQ(machine().RegQueryValueExA(key, "v", nullptr, nullptr, &size), kKeyDeleted);
    EXPECT_EQ(machine().RegEnumKeyExA(key, 0, name, &size), kKeyDeleted);
    EXPECT_EQ(machine().RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr), kKeyDeleted);
    EXPECT_EQ(machine().RegQueryInfoKeyA(key, nullptr, &count), kKeyDeleted);
    // Setting a value does not bring the key back, as the check after shows.
    EXPECT_EQ(SetString(key, "v", "again"), kKeyDeleted);
    EXPECT_EQ(machine().RegDeleteValueA(key, "v"), kKeyDeleted);
    EXPECT_FALSE(store().KeyExists("HKLM\\Software\\Gone"));
    // Closing the stale handle still succeeds, since Close expects kOk.
    Close(key);
}

TEST_F(RegCallsTest, DeleteValueGivesTwoWhenMissing) {
    ASSERT_TRUE(store().SetDword("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                                 "C:\\Program Files\\Corvanta\\x.dll", 1));
    const RegKey key =
        Open(plat::kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
    // Value names match without regard to case, so this removes the value written in other case.
    EXPECT_EQ(machine().RegDeleteValueA(key, "c:\\program files\\corvanta\\X.DLL"), kOk);
    // Deleting the same value again gives not found rather than success.
    EXPECT_EQ(machine().RegDeleteValueA(key, "C:\\Program Files\\Corvanta\\x.dll"), kNotFound);
    EXPECT_EQ(machine().RegDeleteValueA(key, nullptr), kNotFound);  // no default value
    Close(key);
}

TEST_F(RegCallsTest, CloseCountsOpenKeysAndRefusesUnknownHandles) {
    EXPECT_EQ(store().OpenKeyCount(), 0u);
    const RegKey a = Open(plat::kHkeyLocalMachine, "Software");
    const RegKey b = Open(plat::kHkeyLocalMachine, "Software");
    // Two opens of one key give two distinct handles, each counted.
    EXPECT_NE(a, b);
    EXPECT_EQ(store().OpenKeyCount(), 2u);
    EXPECT_EQ(machine().RegCloseKey(a), kOk);
    // A handle already closed is refused like one never issued, and neither refusal changes the
    // count.
    EXPECT_EQ(machine().RegCloseKey(a), kInvalidHandle);
    EXPECT_EQ(machine().RegCloseKey(0x7777), kInvalidHandle);
    EXPECT_EQ(store().OpenKeyCount(), 1u);
    // The predefined roots are never counted and closing one does nothing.
    EXPECT_EQ(machine().RegCloseKey(plat::kHkeyLocalMachine), kOk);
    std::uint32_t values = 0;
    // The root still answers after the close above.
    EXPECT_EQ(machine().RegQueryInfoKeyA(plat::kHkeyLocalMachine, nullptr, &values), kOk);
    // A closed handle is no longer usable.
    EXPECT_EQ(machine().RegQueryInfoKeyA(a, nullptr, &values), kInvalidHandle);
    Close(b);
    // Closing b brings the count back to zero.
    EXPECT_EQ(store().OpenKeyCount(), 0u);
}

TEST_F(RegCallsTest, RootHandlesReachTheMappedHives) {
    // Written through HKCU and then HKCR; the checks below find them by their mapped paths in the
    // store.
    const RegKey user =
        Create(plat::kHkeyCurrentUser, "Software\\Corvanta Software\\Specwright\\4.0\\Projects");
    ASSERT_EQ(SetString(user, "Data List", "C:\\Projects\\One"), kOk);
    Close(user);
    const RegKey classes = Create(plat::kHkeyClassesRoot, "CLSID\\{X}");
    Close(classes);
    std::string text;
    // The HKCU write is under HKEY_USERS and the sim user's SID, and the store accepts the long
    // root names.
    EXPECT_TRUE(store().GetString("HKEY_USERS\\"s + plat::kSimRegistryUserSid +
                                      "\\Software\\Corvanta Software\\Specwright\\4.0\\Projects",
                                  "Data List", text));
    EXPECT_EQ(text, "C:\\Projects\\One");
    // HKCR keys are stored under HKLM\SOFTWARE\Classes.
    EXPECT_TRUE(store().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{X}"));
    // The same key is also reached through HKLM by the Classes path in other case.
    const RegKey viaMachine = Open(plat::kHkeyLocalMachine, "Software\\Classes\\clsid\\{x}");
    Close(viaMachine);
}

TEST_F(RegCallsTest, HundredThousandValuesEnumerateByIndex) {
    // A large count, so index enumeration must stay correct across many values.
    constexpr std::uint32_t kCount = 100000;
    std::vector<SimRegValue> values;
    values.reserve(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        char name[32];
        // Zero-padding to six digits makes name order match numeric order: file000009 sorts before
        // file000010, whereas unpadded, file10 would sort before file9.
        std::snprintf(name, sizeof name, "C:\\Lib\\file%06u.dll", i);
        values.push_back({name, plat::kRegDword, Dword(i)});
    }
    // The values go in with one bulk call instead of 100000 separate sets.
    ASSERT_TRUE(store().SetValues("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", values));
    const RegKey key = Open(plat::kHkeyLocalMachine,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", plat::kKeyRead);
    std::uint32_t count = 0;
    // The reported count must equal kCount before enumeration starts.
    ASSERT_EQ(machine().RegQueryInfoKeyA(key, nullptr, &count), kOk);
    ASSERT_EQ(count, kCount);
    char name[1000];
    std::uint32_t i = 0;
    for (;; ++i) {
        std::uint32_t nameSize = sizeof name;
        std::uint8_t data[4];
        // 4 bytes hold one DWORD, so every value fits and a kMoreData result would fail the check
        // below.
        std::uint32_t dataSize = sizeof data;
        const std::int32_t rc = machine().RegEnumValueA(key, i, name, &nameSize, nullptr, data, &dataSize);
        // The loop ends only on no more items; any other code fails at that index.
        if (rc == kNoMoreItems) break;
        ASSERT_EQ(rc, kOk) << i;
        // Names were made in their sort order: index i is value i.
        ASSERT_EQ(std::string(name, nameSize), values[i].name);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(data), dataSize), values[i].data);
    }
    // i stops at kCount, so each index from 0 to kCount - 1 gave a value and the end came right
    // after the last.
    EXPECT_EQ(i, kCount);
    Close(key);
}
