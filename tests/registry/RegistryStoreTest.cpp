// The registry store's C++ API: names, hives, order, persistence, and several
// processes writing at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/registry/RegistryFixture.h"

using namespace std::string_literals;
using plat::SimRegistry;
using plat::SimRegValue;

namespace {

// Copies each value's name in listing order, so a test can compare the order of Values() with a
// plain vector of strings; an empty input gives an empty vector.
std::vector<std::string> Names(const std::vector<SimRegValue>& values) {
    std::vector<std::string> names;
    for (const SimRegValue& value : values) names.push_back(value.name);
    return names;
}

}  // namespace

using RegistryStoreTest = RegistryTest;

TEST_F(RegistryStoreTest, KeysAreFoundInAnyCaseAndKeepTheCaseTheyWereCreatedWith) {
    ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Corvanta Software\\Tracklight"));
    // The full hive name and a different case for every component still find a key that was
    // created through the short alias.
    EXPECT_TRUE(store().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\corvanta software\\TRACKLIGHT"));
    // CreateKey also creates each missing parent, so an intermediate key exists even though it was
    // never created on its own.
    EXPECT_TRUE(store().KeyExists("hklm\\software\\Corvanta Software"));
    // Creating it again in another case changes nothing.
    ASSERT_TRUE(store().CreateKey("HKLM\\SOFTWARE\\CORVANTA SOFTWARE\\tracklight\\Common"));
    std::string stored;
    // StoredPath fills `stored` with the full hive name and the spelling from each component's
    // first creation; only the new last component takes the case of the second call.
    ASSERT_TRUE(store().StoredPath("hklm\\software\\corvanta software\\tracklight\\common", stored));
    // SOFTWARE exists from the start, spelled as on Windows.
    EXPECT_EQ(stored, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Tracklight\\Common");
    // Creating the key twice in different cases still gives one subkey, listed in its first
    // spelling.
    EXPECT_EQ(store().SubKeys("HKLM\\Software\\Corvanta Software"), std::vector<std::string>{"Tracklight"});
}

TEST_F(RegistryStoreTest, ValueNamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\X", "DisplayVersion", "1.0"));
    // The upper-case name finds the existing value and replaces its data; no second value is
    // added.
    ASSERT_TRUE(store().SetString("HKLM\\Software\\X", "DISPLAYVERSION", "2.0"));
    const std::vector<SimRegValue> values = store().Values("HKLM\\Software\\X");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "DisplayVersion");
    // A string value's raw data keeps its terminating NUL: "2.0" is stored as four bytes, while
    // GetString below returns three.
    EXPECT_EQ(values[0].data, "2.0\0"s);
    std::string text;
    // Both the key path and the value name are looked up in lower case.
    ASSERT_TRUE(store().GetString("hklm\\software\\x", "displayversion", text));
    EXPECT_EQ(text, "2.0");
}

TEST_F(RegistryStoreTest, AccentedLettersOfTheAnsiCodePageMatchInEitherCase) {
    // The lookup below spells the key and the value name with other upper-half bytes, and must
    // still reach what is written here.
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Caf\xe9\\\xc6ther", "\xffvon", "1"));
    std::string text;
    // In the value name the two bytes differ by 0x60, not by the 0x20 of ASCII case, so case
    // folding in this range needs more than one bit flip.
    EXPECT_TRUE(store().GetString("HKLM\\SOFTWARE\\CAF\xc9\\\xe6THER", "\x9fVON", text));
    // Signs that are no letters stay apart: the division sign is not the multiplication sign.
    ASSERT_TRUE(
        store().CreateKey("HKLM\\Software\\a\xf7"
                          "b"));
    // 0xF7 and 0xD7 differ by 0x20, like a letter's two cases, yet they must not match. Both
    // literals are split before "b" because otherwise the hex escape would swallow the hex digit
    // b.
    EXPECT_FALSE(
        store().KeyExists("HKLM\\Software\\a\xd7"
                          "b"));
}

TEST_F(RegistryStoreTest, SubkeysAndValuesAreListedInCaseInsensitiveOrder) {
    // Each name becomes both a subkey and a DWORD value of the same key, so one expected order
    // checks both listings.
    for (const char* name : {"beta", "Alpha", "gamma", "DELTA", "_under", "a1"}) {
        ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Order\\"s + name));
        ASSERT_TRUE(store().SetDword("HKLM\\Software\\Order", name, 1));
    }
    // Names compare as upper case, as Windows orders them ('_' after the letters).
    const std::vector<std::string> expected{"a1", "Alpha", "beta", "DELTA", "gamma", "_under"};
    // Upper-casing explains the order. "A1" comes before "ALPHA" because '1' (0x31) sorts below
    // 'L' (0x4C). '_' (0x5F) sorts above 'Z' (0x5A), so "_under" comes last; in a lower-case
    // comparison it would sort before 'a' (0x61).
    EXPECT_EQ(store().SubKeys("HKLM\\Software\\Order"), expected);
    EXPECT_EQ(Names(store().Values("HKLM\\Software\\Order")), expected);
}

TEST_F(RegistryStoreTest, HivesMapAsOnWindows) {
    struct Case {
        const char* written;
        const char* readBack;
    };
    // Each write uses one alias and the read uses the mapped location in a different case, so
    // every entry checks both the mapping and the case folding.
    const Case cases[] = {
        {"HKCU\\Software\\Tolvi",
         "HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-1000\\Software\\Tolvi"},
        {"HKEY_CURRENT_USER\\Software\\A", "HKU\\S-1-5-21-1004336348-1177238915-682003330-1000\\Software\\A"},
        {"HKCR\\.reg", "HKEY_LOCAL_MACHINE\\Software\\Classes\\.reg"},
        {"HKEY_CLASSES_ROOT\\CLSID\\x", "HKLM\\SOFTWARE\\CLASSES\\clsid\\X"},
        {"HKU\\.DEFAULT\\Control Panel", "HKEY_USERS\\.default\\control panel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The value's data is the written path, so a failed read-back shows which case broke.
        ASSERT_TRUE(store().SetString(c.written, "v", c.written));
        std::string text;
        ASSERT_TRUE(store().GetString(c.readBack, "v", text));
        EXPECT_EQ(text, c.written);
    }
    // The user's key and the default user's key exist from the start.
    EXPECT_TRUE(store().KeyExists("HKU\\.DEFAULT"));
    // The key named by plat::kSimRegistryUserSid exists before anything is written to it.
    EXPECT_TRUE(store().KeyExists("HKU\\"s + plat::kSimRegistryUserSid));
}

TEST_F(RegistryStoreTest, PathsWithUnknownHivesOrOverlongNamesAreRefused) {
    for (const std::string& path :
         {"HKXX\\Software"s, "Software\\X"s, ""s, "HKLM\\"s + std::string(256, 'n')}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(store().CreateKey(path));
        EXPECT_FALSE(store().SetString(path, "v", "x"));
        // A refused path is reported as missing rather than looked up.
        EXPECT_FALSE(store().KeyExists(path));
    }
    // 255 characters are still accepted, so 255 is the largest length allowed for one key name.
    EXPECT_TRUE(store().CreateKey("HKLM\\"s + std::string(255, 'n')));
}

TEST_F(RegistryStoreTest, DeleteKeyTreeRemovesEverythingBelowAndNothingBeside) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi\\A\\B", "v", "1"));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi\\C", "v", "2"));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi", "v", "3"));
    // Keys whose names only begin like the deleted one stay.
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi2", "v", "4"));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Tolvi Extra\\D", "v", "5"));

    // The path is matched regardless of case, as in every other call.
    ASSERT_TRUE(store().DeleteKeyTree("hklm\\software\\TOLVI"));
    for (const char* gone : {"HKLM\\Software\\Tolvi", "HKLM\\Software\\Tolvi\\A",
                             "HKLM\\Software\\Tolvi\\A\\B", "HKLM\\Software\\Tolvi\\C"}) {
        EXPECT_FALSE(store().KeyExists(gone)) << gone;
    }
    std::string text;
    EXPECT_TRUE(store().GetString("HKLM\\Software\\Tolvi2", "v", text));
    EXPECT_TRUE(store().GetString("HKLM\\Software\\Tolvi Extra\\D", "v", text));
    // Creating it again starts empty.
    ASSERT_TRUE(store().CreateKey("HKLM\\Software\\Tolvi"));
    // The deleted key's values and subkeys do not come back when it is created again.
    EXPECT_TRUE(store().Values("HKLM\\Software\\Tolvi").empty());
    EXPECT_TRUE(store().SubKeys("HKLM\\Software\\Tolvi").empty());

    // Deleting a missing key returns false.
    EXPECT_FALSE(store().DeleteKeyTree("HKLM\\Software\\Missing"));
    // A hive root cannot be deleted, and the refusal leaves its subkeys in place.
    EXPECT_FALSE(store().DeleteKeyTree("HKLM"));
    EXPECT_TRUE(store().KeyExists("HKLM\\Software"));
}

TEST_F(RegistryStoreTest, ValuesKeepTheirRawBytesAndType) {
    const SimRegValue written[] = {
        {"", plat::kRegSz, "default\0"s},
        {"bin", plat::kRegBinary, "\x00\x01\xff\x80"s},
        {"empty", plat::kRegNone, ""},
        {"multi", plat::kRegMultiSz, "a\0b\0\0"s},
        {"q", plat::kRegQword, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
    };
    for (const SimRegValue& value : written) ASSERT_TRUE(store().SetValue("HKLM\\Software\\Raw", value));
    // Reading back after Reopen shows that type and bytes come back unchanged from the stored
    // state, not only from the open object.
    Reopen();
    for (const SimRegValue& value : written) {
        SCOPED_TRACE(value.name);
        SimRegValue read;
        ASSERT_TRUE(store().GetValue("HKLM\\Software\\Raw", value.name, read));
        EXPECT_EQ(read.type, value.type);
        EXPECT_EQ(read.data, value.data);
    }
    // Deleting by "BIN" removes "bin". The second delete returns false because the value is
    // already gone.
    EXPECT_TRUE(store().DeleteValue("HKLM\\Software\\Raw", "BIN"));
    EXPECT_FALSE(store().DeleteValue("HKLM\\Software\\Raw", "bin"));
    EXPECT_FALSE(store().DeleteValue("HKLM\\Software\\Missing", "bin"));
    SimRegValue read;
    EXPECT_FALSE(store().GetValue("HKLM\\Software\\Raw", "bin", read));
}

TEST_F(RegistryStoreTest, GetStringRefusesNumbersAndDropsTheTerminator) {
    ASSERT_TRUE(store().SetDword("HKLM\\Software\\S", "n", 7));
    ASSERT_TRUE(store().SetString("HKLM\\Software\\S", "path", "%WINDIR%\\x", plat::kRegExpandSz));
    std::string text = "unchanged";
    // A DWORD is refused, and the output string is not touched on refusal.
    EXPECT_FALSE(store().GetString("HKLM\\Software\\S", "n", text));
    EXPECT_EQ(text, "unchanged");
    ASSERT_TRUE(store().GetString("HKLM\\Software\\S", "path", text));
    // An expandable string is returned as stored, without expansion and without its NUL.
    EXPECT_EQ(text, "%WINDIR%\\x");
    SimRegValue number;
    ASSERT_TRUE(store().GetValue("HKLM\\Software\\S", "n", number));
    // GetValue still returns the DWORD's raw bytes.
    EXPECT_EQ(number.data, Dword(7));
}

TEST_F(RegistryStoreTest, BatchWithoutCommitLeavesNothingAndNestedBatchesJoin) {
    {
        SimRegistry::Batch batch(store());
        ASSERT_TRUE(store().SetString("HKLM\\Software\\Batch", "a", "1"));
        {
            SimRegistry::Batch inner(store());
            ASSERT_TRUE(store().SetString("HKLM\\Software\\Batch", "b", "2"));
            // Committing the inner batch only joins the outer one. Because the outer batch is
            // destroyed without Commit, both writes are discarded.
            ASSERT_TRUE(inner.Commit());
        }
        // No commit of the outer batch.
    }
    // Even the key that SetString created along the way is rolled back.
    EXPECT_FALSE(store().KeyExists("HKLM\\Software\\Batch"));
    {
        SimRegistry::Batch batch(store());
        ASSERT_TRUE(store().SetString("HKLM\\Software\\Batch", "a", "1"));
        ASSERT_TRUE(batch.Commit());
    }
    Reopen();
    // Only the committed write survives reopening; nothing from the first pair of batches
    // reappears.
    EXPECT_EQ(Names(store().Values("HKLM\\Software\\Batch")), std::vector<std::string>{"a"});
}

TEST_F(RegistryStoreTest, TheWriteAheadLogDoesNotGrowWithTheNumberOfChanges) {
    // Thousands of one-change transactions, as a cleanup makes them: the log
    // is brought back to its start again and again instead of holding them all.
    {
        SimRegistry::Batch batch(store());
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(store().SetString("HKLM\\Software\\Many\\Key" + std::to_string(i), "v", "x"));
        ASSERT_TRUE(batch.Commit());
    }
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(store().DeleteLeafKey("HKLM\\Software\\Many\\Key" + std::to_string(i)), 0u);
    struct stat st;
    ASSERT_EQ(::stat((prefix() + "/system.reg.db-wal").c_str(), &st), 0);
    // 1000 pages × 4096 bytes = 4,096,000 bytes, so the 8 MiB bound leaves room above that limit
    // but fails if all 3000 transactions stayed in the log.
    EXPECT_LT(st.st_size, 8 * 1024 * 1024);  // the log's own limit is 1000 pages of 4 KiB
    EXPECT_EQ(store().SubKeys("HKLM\\Software\\Many"), std::vector<std::string>{});
}

TEST_F(RegistryStoreTest, NothingIsStoredOutsideAnExistingPrefix) {
    SimRegistry missing(prefix() + "/no/such/folder");
    // The store does not create a missing prefix folder, so it cannot write there.
    EXPECT_FALSE(missing.CreateKey("HKLM\\Software\\X"));
    // Not even the hive root exists there.
    EXPECT_FALSE(missing.KeyExists("HKLM"));
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    // Nothing is open in this process when the children start: each process
    // uses its own connection.
    constexpr int kPerProcess = 300;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Each child opens its own SimRegistry on the same prefix, so the two children write
            // through separate connections.
            SimRegistry own(prefix());
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i) {
                const std::string name = "p" + std::to_string(child) + "_" + std::to_string(i);
                // The call comes before "&& ok", so a failed write does not skip the later ones
                // through short-circuiting.
                ok = own.SetString("HKLM\\Software\\Shared", name, name) && ok;
                ok = own.CreateKey("HKLM\\Software\\Shared\\" + name) && ok;
            }
            // _exit ends the child without running exit handlers or destructors of objects
            // inherited from the parent.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Names are unique per child and index, so any lost write shows as a count below 600.
    EXPECT_EQ(store().Values("HKLM\\Software\\Shared").size(), 2u * kPerProcess);
    EXPECT_EQ(store().SubKeys("HKLM\\Software\\Shared").size(), 2u * kPerProcess);
    std::string text;
    // "p1_299" is the second child's last write (child 1, index kPerProcess - 1).
    ASSERT_TRUE(store().GetString("HKLM\\Software\\Shared", "p1_299", text));
    EXPECT_EQ(text, "p1_299");
}

TEST_F(RegistryStoreTest, AChildThatInheritedAnOpenStoreUsesItsOwnConnection) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Before", "v", "parent"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string text;
        // The child uses the store() object it inherited. It must see the parent's committed
        // value, and its own write must reach the parent.
        const bool ok = store().GetString("HKLM\\Software\\Before", "v", text) && text == "parent" &&
                        store().SetString("HKLM\\Software\\After", "v", "child");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text;
    ASSERT_TRUE(store().GetString("HKLM\\Software\\After", "v", text));
    EXPECT_EQ(text, "child");
}

TEST_F(RegistryStoreTest, AProcessKilledMidRunLeavesEveryCommittedChange) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child keeps only the write end of the pipe.
        close(ready[0]);
        SimRegistry own(prefix());
        // The loop writes n0, n1, … with each SetDword as its own change, until the parent kills
        // the child.
        for (int i = 0;; ++i) {
            if (!own.SetDword("HKLM\\Software\\Killed", "n" + std::to_string(i),
                              static_cast<std::uint32_t>(i)))
                _exit(1);
            // After n0..n200 are written, the child tells the parent that at least 201 values are
            // committed; the kill comes at some later, unknown moment.
            if (i == 200) {
                const char byte = 1;
                if (write(ready[1], &byte, 1) != 1) _exit(1);
            }
        }
    }
    // With its write end closed, the parent's read returns 0 instead of blocking if the child
    // exits without signalling.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Every value 0..k is there with its data; none is half written.
    const std::vector<SimRegValue> values = store().Values("HKLM\\Software\\Killed");
    // At least the 201 values reported through the pipe must be there.
    ASSERT_GE(values.size(), 201u);
    // Values are written in index order, so a count of k must mean exactly n0..n(k-1). Each data
    // must equal its index, which rules out gaps and torn data.
    for (std::size_t i = 0; i < values.size(); ++i) {
        SimRegValue value;
        ASSERT_TRUE(store().GetValue("HKLM\\Software\\Killed", "n" + std::to_string(i), value)) << i;
        EXPECT_EQ(value.data, Dword(static_cast<std::uint32_t>(i)));
    }
    // And the store takes new writes.
    EXPECT_TRUE(store().SetDword("HKLM\\Software\\Killed", "after", 1));
}

// What a power cut does to a transaction under way: none of it is kept, even
// when it was large enough to reach the write-ahead log before its commit.
TEST_F(RegistryStoreTest, AProcessKilledInsideATransactionLeavesNoneOfIt) {
    ASSERT_TRUE(store().SetString("HKLM\\Software\\Before", "v", "kept"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        SimRegistry own(prefix());
        // The batch is never committed.
        SimRegistry::Batch batch(own);
        // 3000 values of 4000 bytes, spread over 50 keys by i % 50, come to about 12 MB. That is
        // enough for the transaction's pages to be written to the log before any commit.
        const std::string data(4000, 'x');
        for (int i = 0; i < 3000; ++i) {
            if (!own.SetString("HKLM\\Software\\Uncommitted\\K" + std::to_string(i % 50),
                               "n" + std::to_string(i), data))
                _exit(1);
        }
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        // pause keeps the child alive with the transaction open until SIGKILL; _exit(2) runs only
        // if pause returns.
        pause();
        _exit(2);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    struct stat wal;
    ASSERT_EQ(stat((store().DatabasePath() + "-wal").c_str(), &wal), 0);
    EXPECT_GT(wal.st_size, 1000000);  // the transaction's pages reached the log
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    Reopen();
    // None of the uncommitted keys exist after reopening, although their pages were in the log.
    EXPECT_FALSE(store().KeyExists("HKLM\\Software\\Uncommitted"));
    std::string text;
    EXPECT_TRUE(store().GetString("HKLM\\Software\\Before", "v", text));
    EXPECT_EQ(text, "kept");
    // The key can be created again, and it holds only the new value.
    EXPECT_TRUE(store().SetString("HKLM\\Software\\Uncommitted", "after", "1"));
    EXPECT_EQ(store().Values("HKLM\\Software\\Uncommitted").size(), 1u);
}
