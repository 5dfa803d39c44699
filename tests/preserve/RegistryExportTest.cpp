// The registry exports: which command lines run, in which order, where the
// .reg files land, and that they bring the same keys and values back.
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/SimBuiltins.h"
#include "platform/sim/SimRegistry.h"
#include "tests/preserve/PreserveFixture.h"

namespace preserve_test {
namespace {

using namespace std::string_literals;

// Runs CCorvantaProducts::BackupRegistryKeys on a simulated machine and checks what it leaves
// behind. It checks which .reg files appear for each mix of found products, what the debug log
// records, what is reported when an existing key is not exported, and that importing the exports
// brings the seeded values back. kRows is the one table from which the seeded keys, the expected
// log lines and the checked files are all derived, each row gated by a pointer to a Found member.
// A test seeds keys and folders first, then runs the backup, and reads LogText only after that,
// since it closes the log.
struct ExportRow {
    // Pointer to the Found flag that enables this row; it is read as found.*row.needs, so the row
    // counts only when that product was found.
    bool Found::*needs;
    const char* file;
    const char* key;
};

// The exports in the order they run.
const ExportRow kRows[] = {
    {&Found::tracklight, "tl_core_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight"},
    {&Found::tracklight, "tl_core_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Tracklight"},
    {&Found::tracklight, "tl_email_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Email"},
    {&Found::tracklight, "tl_email_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Email"},
    {&Found::tracklight, "tl_intsvr_hkcu.reg",
     "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight\\Common\\TLIntSvr"},
    {&Found::vaultline, "vl_tolvi_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi"},
    {&Found::vaultline, "vl_tolvi_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi"},
    {&Found::qualvane, "qv_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Qualvane"},
    {&Found::pilotron, "pilotron_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Pilotron"},
    {&Found::specwright, "sw_addins_hkcu.reg",
     "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\AddIns"},
    {&Found::specwright, "sw_preferences_hkcu.reg",
     "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Preferences"},
    {&Found::specwright, "sw_projects_hkcu.reg",
     "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Projects"},
};

// Every export file name, in kRows order, so a test can check absence as well as presence: it
// walks all twelve and expects a file only for the names its case lists.
const char* const kAllReg[] = {
    "tl_core_hkcu.reg",   "tl_core_hklm.reg",   "tl_email_hkcu.reg",       "tl_email_hklm.reg",
    "tl_intsvr_hkcu.reg", "vl_tolvi_hklm.reg",  "vl_tolvi_hkcu.reg",       "qv_hklm.reg",
    "pilotron_hklm.reg",  "sw_addins_hkcu.reg", "sw_preferences_hkcu.reg", "sw_projects_hkcu.reg"};

// Builds data from byte values, keeping embedded zeros that a C string literal would end at; each
// int is narrowed to char, so 0xfe and 0xff become bytes with those values.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string data;
    for (int b : bytes) data += static_cast<char>(b);
    return data;
}

// Adds registry seeding, snapshots and the expected debug log to PreserveTest; Run reaches the
// product set through Products.
class RegistryExportTest : public PreserveTest {
protected:
    // Settings of every exported key: values of several types, a default
    // value, names that need quoting, and a subkey.
    void SeedKeys() {
        plat::SimRegistry& reg = Machine().Registry();
        // The TLIntSvr key lies below the HKCU Tracklight key, so the values seeded for it also
        // show up in the snapshot of the Tracklight key.
        for (const ExportRow& row : kRows) {
            const std::string key = row.key;
            // Each value names its own row's file, so an export written to the wrong file would
            // show as mismatched content.
            ASSERT_TRUE(reg.SetString(key, "Name", std::string(row.file) + " value"));
            ASSERT_TRUE(reg.SetString(key, "", "default of " + std::string(row.file)));
            ASSERT_TRUE(reg.SetDword(key, "Count", 0x1234abcd));
            // Multi-string data with embedded zeros and quotes; the s suffix makes a std::string
            // that keeps every zero, which a plain literal would cut at the first.
            ASSERT_TRUE(reg.SetValue(key, {"Paths", 7, "C:\\a\0D:\\b \"q\"\0\0"s}));
            ASSERT_TRUE(reg.SetValue(key, {"Raw", 3, Bytes({0, 1, 0xfe, 0xff})}));
            ASSERT_TRUE(reg.SetString(key, "Expand", "%SystemRoot%\\x", 2));
            // A subkey whose value name and data carry quotes and backslashes, so the export has
            // to escape them, and Snapshot has to recurse to see them.
            ASSERT_TRUE(
                reg.SetString(key + "\\Sub Key", "Quote \"and\" \\slash", "C:\\Program Files\\\"x\""));
        }
    }

    // Every value below a key, by "subkey path|value name".
    std::map<std::string, plat::SimRegValue> Snapshot(const std::string& key) {
        std::map<std::string, plat::SimRegValue> values;
        Collect(key, "", values);
        return values;
    }

    // Depth-first walk. Each value is keyed by its path relative to the start key, a bar, and its
    // name, with both parts lowered. For example, the quoted value under Sub Key becomes "\sub
    // key|quote "and" \slash", and the start key's default value becomes "|".
    void Collect(const std::string& key, const std::string& rel,
                 std::map<std::string, plat::SimRegValue>& out) {
        plat::SimRegistry& reg = Machine().Registry();
        for (const plat::SimRegValue& value : reg.Values(key))
            out[Lower(rel) + "|" + Lower(value.name)] = value;
        for (const std::string& sub : reg.SubKeys(key)) Collect(key + "\\" + sub, rel + "\\" + sub, out);
    }

    CCorvantaProducts& Run(const Found& found, const RunOptions& options) { return Products(options, found); }

    // Rebuilds the debug log BackupRegistryKeys should write: an entry line, then one regedit
    // command line per found row in kRows order. The directory is inserted as typed, so pdPath
    // "D:\Saved\" logs "D:\Saved\\vl_tolvi_hklm.reg", and no -pd logs "\vl_tolvi_hklm.reg".
    std::string ExpectedLog(const Found& found, const std::string& directory) {
        std::string log = "DEBUG: Entered BackupRegistryKeys()\n\n";
        for (const ExportRow& row : kRows) {
            // Skips rows whose product flag is false; a product with no rows at all, like
            // overlook, adds nothing.
            if (!(found.*row.needs)) continue;
            log +=
                "DEBUG: Preparing to launch regedit.exe with the following cmd line:\nregedit.exe /e:a \"" +
                directory + "\\" + row.file + "\" \"" + row.key + "\"\n\n";
        }
        return log;
    }
};

// A case keeps fileDir apart from options.pdPath because the folder the files land in can differ
// from the text typed: C: when there is no -pd, and no trailing backslash.
struct ExportCase {
    const char* name;
    Found found;
    RunOptions options;
    std::string fileDir;               // where the .reg files land
    std::vector<std::string> written;  // their names
};

// gtest prints a failing case through this, showing its name instead of raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

// Arguments follow Found's member order: tracklight, vaultline, overlook, specwright, qualvane,
// pilotron.
Found Flags(bool tl, bool vl, bool ov, bool sw, bool qv, bool pt) {
    Found found;
    found.tracklight = tl;
    found.vaultline = vl;
    found.overlook = ov;
    found.specwright = sw;
    found.qualvane = qv;
    found.pilotron = pt;
    return found;
}

// Debug is on, so every export command line is logged and can be compared.
RunOptions Pd(const std::string& path, bool clean = false) {
    RunOptions options;
    options.debug = true;
    options.pd = true;
    options.pdPath = path;
    options.clean = clean;
    return options;
}

class ExportTableTest : public RegistryExportTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTableTest, RunsTheExportsOfTheProductsFound) {
    const ExportCase& c = GetParam();
    SeedKeys();
    // The export folder exists before the run, so every export into it can succeed.
    SeedDir("D:\\Saved");
    Run(c.found, c.options).BackupRegistryKeys();

    // An export for a product that was not found fails here as surely as a missing one does.
    for (const char* file : kAllReg) {
        const bool expected =
            std::find(c.written.begin(), c.written.end(), std::string(file)) != c.written.end();
        EXPECT_EQ(IsFile(c.fileDir + "\\" + file), expected) << file;
    }
    // The log is expected with pdPath as typed, not with fileDir.
    EXPECT_EQ(LogText(), ExpectedLog(c.found, c.options.pdPath));
}

// Debug without -pd: the cases expect the files in C: and a logged path that starts with a
// backslash.
RunOptions NoPd() {
    RunOptions options;
    options.debug = true;
    return options;
}

// The last lambda turns each case's name into the test name suffix, so names must be unique and
// consist only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTableTest,
    ::testing::Values(ExportCase{"TracklightAndSpecwright",
                                 Flags(true, false, false, true, false, false),
                                 Pd("D:\\Saved"),
                                 "D:\\Saved",
                                 {"tl_core_hkcu.reg", "tl_core_hklm.reg", "tl_email_hkcu.reg",
                                  "tl_email_hklm.reg", "tl_intsvr_hkcu.reg", "sw_addins_hkcu.reg",
                                  "sw_preferences_hkcu.reg", "sw_projects_hkcu.reg"}},
                      ExportCase{"VaultlineAndQualvaneAtTheDriveRoot",
                                 Flags(false, true, false, false, true, false),
                                 NoPd(),
                                 "C:",
                                 {"vl_tolvi_hklm.reg", "vl_tolvi_hkcu.reg", "qv_hklm.reg"}},
                      ExportCase{"PilotronWithClean",
                                 Flags(false, false, false, false, false, true),
                                 Pd("D:\\Saved", true),
                                 "D:\\Saved",
                                 {"pilotron_hklm.reg"}},
                      ExportCase{"OverlookExportsNothing",
                                 Flags(false, false, true, false, false, false),
                                 Pd("D:\\Saved"),
                                 "D:\\Saved",
                                 {}},
                      ExportCase{"PdWithTrailingBackslash",
                                 Flags(false, true, false, false, false, false),
                                 Pd("D:\\Saved\\"),
                                 "D:\\Saved",
                                 {"vl_tolvi_hklm.reg", "vl_tolvi_hkcu.reg"}},
                      ExportCase{"Everything",
                                 Flags(true, true, true, true, true, true),
                                 Pd("D:\\Saved"),
                                 "D:\\Saved",
                                 {"tl_core_hkcu.reg", "tl_core_hklm.reg", "tl_email_hkcu.reg",
                                  "tl_email_hklm.reg", "tl_intsvr_hkcu.reg", "vl_tolvi_hklm.reg",
                                  "vl_tolvi_hkcu.reg", "qv_hklm.reg", "pilotron_hklm.reg",
                                  "sw_addins_hkcu.reg", "sw_preferences_hkcu.reg", "sw_projects_hkcu.reg"}}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// reported means PreservationFailed is expected to be true and the log to hold one error block per
// Tolvi export.
struct ExportFailureCase {
    const char* name;
    bool keys;                 // the keys are there
    const char* pd;            // the -pd directory
    const char* faultProgram;  // a program that cannot be started ("" none)
    bool reported;
};

void PrintTo(const ExportFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFailureTest : public RegistryExportTest,
                          public ::testing::WithParamInterface<ExportFailureCase> {};

// An export of a key that is there must leave its file: one that does not
// (the folder is missing, the editor cannot start) is reported with the key
// and the file. A key that is not there has nothing to lose.
TEST_P(ExportFailureTest, AKeyThatIsThereButWasNotExportedIsReported) {
    const ExportFailureCase& c = GetParam();
    if (c.keys) SeedKeys();
    SeedDir("D:\\Saved");
    // An empty faultProgram means no fault; otherwise CreateProcessA is given a fault for that
    // program text before the run.
    if (*c.faultProgram != '\0') {
        ASSERT_TRUE(Tool().AddFault("CreateProcessA", c.faultProgram, 2));
    }
    // Debug stays off, so the log should hold only error blocks, or nothing at all.
    RunOptions options;
    options.pd = true;
    options.pdPath = c.pd;
    // Only Vaultline is found, which gives exactly the two Tolvi exports.
    CCorvantaProducts& products = Run(Flags(false, true, false, false, false, false), options);
    products.BackupRegistryKeys();
    EXPECT_EQ(products.PreservationFailed(), c.reported);
    std::string expected;
    if (c.reported) {
        // Both Tolvi exports fail the same way, hklm first as in kRows; each block ends with the
        // key, a tab, and the pd text joined to the file name.
        for (const char* row : {"vl_tolvi_hklm.reg", "vl_tolvi_hkcu.reg"}) {
            const std::string key = row == std::string("vl_tolvi_hklm.reg")
                                        ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi"
                                        : "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi";
            expected +=
                "Error in function BackupRegistryKeys: \nError message: The registry editor did not write "
                "the export of the key.\n\n" +
                key + "\t" + c.pd + "\\" + row + "\n";
        }
    }
    EXPECT_EQ(LogText(), expected);
}

// KeysNotThere pairs a missing folder with no keys: no report is expected, because there is
// nothing to lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFailureTest,
    ::testing::Values(ExportFailureCase{"PdFolderMissing", true, "D:\\Missing", "", true},
                      ExportFailureCase{"EditorCannotStart", true, "D:\\Saved", "regedit.exe*", true},
                      ExportFailureCase{"KeysNotThere", false, "D:\\Missing", "", false}),
    [](const ::testing::TestParamInfo<ExportFailureCase>& info) { return std::string(info.param.name); });

TEST_F(RegistryExportTest, WithoutDebugNothingIsLogged) {
    SeedKeys();
    RunOptions options;
    options.pd = true;
    // A -pd with a trailing backslash at a drive root still puts each file directly in D:\.
    options.pdPath = "D:\\";
    Run(Flags(true, true, true, true, true, true), options).BackupRegistryKeys();
    for (const char* file : kAllReg) EXPECT_TRUE(IsFile(std::string("D:\\") + file)) << file;
    // With debug off, even a full run of all twelve exports must leave the log empty.
    EXPECT_EQ(LogText(), "");
}

// Deleting the keys and importing the exports gives back the same keys and
// values.
TEST_F(RegistryExportTest, ExportsImportBackToTheSameKeysAndValues) {
    SeedKeys();
    SeedDir("D:\\Saved");
    std::map<std::string, std::map<std::string, plat::SimRegValue>> before;
    // Snapshots are taken before the run, so they show exactly what the exports had to capture.
    for (const ExportRow& row : kRows) before[row.key] = Snapshot(row.key);
    // Overlook is left out; it has no exports, so all twelve files are still written.
    Run(Flags(true, true, false, true, true, true), Pd("D:\\Saved")).BackupRegistryKeys();

    plat::SimRegistry& reg = Machine().Registry();
    // Whole parent trees are deleted, not just the exported keys, so each import has to recreate
    // missing parents.
    for (const char* tree :
         {"HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software",
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi", "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi",
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test"}) {
        ASSERT_TRUE(reg.DeleteKeyTree(tree)) << tree;
    }
    for (const ExportRow& row : kRows) ASSERT_FALSE(reg.KeyExists(row.key)) << row.key;

    for (const char* file : kAllReg) {
        // Imports go through the simulated reg builtin directly rather than through the tool; 0 is
        // the success exit code. tl_intsvr imports a key that tl_core_hkcu already recreated,
        // which must not disturb it.
        EXPECT_EQ(plat::RegBuiltin(Machine(), {"import", std::string("D:\\Saved\\") + file}), 0) << file;
    }
    for (const ExportRow& row : kRows) {
        const std::map<std::string, plat::SimRegValue> after = Snapshot(row.key);
        // Equal sizes, plus every old entry found, means no value was lost or added.
        ASSERT_EQ(after.size(), before[row.key].size()) << row.key;
        for (const auto& entry : before[row.key]) {
            const auto it = after.find(entry.first);
            ASSERT_NE(it, after.end()) << row.key << " " << entry.first;
            EXPECT_EQ(it->second.name, entry.second.name) << row.key << " " << entry.first;
            EXPECT_EQ(it->second.type, entry.second.type) << row.key << " " << entry.first;
            EXPECT_EQ(it->second.data, entry.second.data) << row.key << " " << entry.first;
        }
    }
}

}  // namespace
}  // namespace preserve_test
