// The file model: what the saved package installed, where, and which files a
// remaining suite product shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/sim/SimFaults.h"
#include "tests/filecleanup/FileCleanupFixture.h"

namespace fctest {
namespace {

// "key name dirkey" per element, in map order.
std::vector<std::string> Render(const CFileCleanup::FileMap& files) {
    std::vector<std::string> out;
    for (const auto& entry : files) {
        EXPECT_EQ(entry.first, entry.second.fileKey);
        out.push_back(entry.first + " " + entry.second.fileName + " " + entry.second.directoryKey);
    }
    return out;
}

const std::vector<std::string> kAlphaFiles = {
    "F_AlphaExe alpha.exe INSTALLDIR",
    "F_Bzq bzqlink.dll WindowsFolder",
    "F_DiffDir diffdir.dll ALPHABIN",
    "F_LowDat low.dat ALPHALOWVL",
    "F_ReadOnly readonly.dat INSTALLDIR",
    "F_Readme readme.txt ALPHADOCS",
    "F_Shared shared.dll INSTALLDIR",
    "F_Tool tool.dll ALPHABIN",
    "F_VlDat vl.dat ALPHAVL",
    "F_VlShared vlshared.dll ALPHAVL",
    "F_Vmtrak VMTRAK32.OCX INSTALLDIR",
    "F_WinDll fcalpha.dll WindowsFolder",
};

class FileModelTest : public FileCleanupTest {
protected:
    // Reads the package the way the driver does; returns the driver's verdict.
    bool ReadModel(CFileCleanup& cleanup, const std::string& package) {
        cleanup.SetPackagePath(package);
        if (!cleanup.CCreateFileObjectsFromMsiDataBase(package, "Component")) return false;
        cleanup.CCreateFileObjectsFromMsiDataBase(package, "File");
        return cleanup.CGetInstalledCorvantaProductsCachedDatabases() && cleanup.CCheckForSharedFiles();
    }
};

TEST_F(FileModelTest, WithNoSuiteProductLeftEveryFileIsUnshared) {
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    auto cleanup = NewCleanup();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ReadModel(*cleanup, copy));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cleanup->GetInstallDir(), "C:\\Program Files\\Corvanta FC\\Alpha\\");
    EXPECT_EQ(cleanup->GetPackageComponents().size(), 7u);
    EXPECT_EQ(cleanup->GetPackageComponents().at("C_AlphaWin").directoryKey, "WindowsFolder");
    EXPECT_EQ(Render(cleanup->GetUnsharedFiles()), kAlphaFiles);
    EXPECT_TRUE(cleanup->GetSharedFiles().empty());
    EXPECT_TRUE(cleanup->GetCachedDatabases().empty());
    EXPECT_FALSE(cleanup->HasOtherSuiteProducts());
    EXPECT_TRUE(cleanup->GetOtherComponents().empty());
    // Message 52, a dot per row and a line break, per table; the log gets nothing.
    const std::string scan = "Scanning for additional Corvanta files to remove.\n";
    EXPECT_EQ(console, scan + std::string(7, '.') + "\n" + scan + std::string(12, '.') + "\n");
    EXPECT_EQ(LogText(), "");
}

TEST_F(FileModelTest, AFileIsSharedOnlyUnderTheSameKeyInTheSameDirectoryKey) {
    Install("fc_keeper");
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    const std::string keeperPackage = LocalPackage(kKeeperCode);
    auto cleanup = NewCleanup();
    EXPECT_TRUE(ReadModel(*cleanup, copy));
    EXPECT_TRUE(cleanup->HasOtherSuiteProducts());
    EXPECT_EQ(cleanup->GetCachedDatabases(), (CFileCleanup::PathSet{{keeperPackage, keeperPackage}}));
    EXPECT_EQ(
        Render(cleanup->GetSharedFiles()),
        (std::vector<std::string>{"F_Shared shared.dll INSTALLDIR", "F_VlShared vlshared.dll ALPHAVL"}));
    std::vector<std::string> unshared = kAlphaFiles;
    unshared.erase(std::remove_if(unshared.begin(), unshared.end(),
                                  [](const std::string& f) {
                                      return f.rfind("F_Shared", 0) == 0 || f.rfind("F_VlShared", 0) == 0;
                                  }),
                   unshared.end());
    // F_DiffDir is declared by the remaining product too, but in another directory key.
    EXPECT_EQ(Render(cleanup->GetUnsharedFiles()), unshared);
    EXPECT_EQ(cleanup->GetOtherComponents().at("C_KeeperBin").directoryKey, "OTHERBIN");
}

TEST_F(FileModelTest, LongNamesOfShortLongPairsAndAnEmptyComponentTable) {
    const std::string named =
        MakeVariant("fc_alpha", "named",
                    {"UPDATE `File` SET `FileName` = 'SHORTN~1.DLL|LongName.dll' WHERE "
                     "`File` = 'F_Tool'",
                     "UPDATE `File` SET `FileName` = 'a|b|c' WHERE `File` = 'F_LowDat'"});
    auto cleanup = NewCleanup();
    EXPECT_TRUE(ReadModel(*cleanup, named));
    EXPECT_EQ(cleanup->GetUnsharedFiles().at("F_Tool").fileName, "LongName.dll");
    EXPECT_EQ(cleanup->GetUnsharedFiles().at("F_LowDat").fileName, "b|c");
    EXPECT_EQ(cleanup->GetUnsharedFiles().at("F_Readme").fileName, "readme.txt");

    std::vector<std::string> deletes;
    for (const char* key : {"C_AlphaMain", "C_AlphaShared", "C_AlphaBin", "C_AlphaVl", "C_AlphaLow",
                            "C_AlphaDocs", "C_AlphaWin"}) {
        deletes.push_back(std::string("DELETE FROM `Component` WHERE `Component` = '") + key + "'");
    }
    const std::string empty = MakeVariant("fc_alpha", "nocomponents", deletes);
    auto second = NewCleanup();
    EXPECT_TRUE(ReadModel(*second, empty));
    EXPECT_TRUE(second->GetPackageComponents().empty());
    EXPECT_TRUE(second->GetUnsharedFiles().empty());
}

TEST_F(FileModelTest, APackageThatCannotBeOpenedEndsTheModelWithOneReport) {
    auto cleanup = NewCleanup();
    EXPECT_FALSE(ReadModel(*cleanup, ""));
    EXPECT_FALSE(cleanup->IsPackageOpen());
    EXPECT_TRUE(cleanup->GetInstallDir().empty());
    // Later resolutions fail without a further report.
    EXPECT_EQ(cleanup->CResolveFileInstallLocation("INSTALLDIR"), "");
    // One report: the system's text brings its own line end, the detail is empty.
    const std::string text = LogText();
    const std::string start = "Error in function CResolveFileInstallLocation: \nError message: ";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
    EXPECT_EQ(text.find("Error in function", 1), std::string::npos);
}

TEST_F(FileModelTest, AnUnknownDirectoryKeyIsReportedAndGivesNoPath) {
    Install("fc_alpha");
    auto cleanup = NewCleanup();
    cleanup->SetPackagePath(LocalPackage(kAlphaCode));
    EXPECT_EQ(cleanup->CResolveFileInstallLocation("ALPHABIN"),
              "C:\\Program Files\\Corvanta FC\\Alpha\\bin\\");
    EXPECT_EQ(cleanup->CResolveFileInstallLocation("NO_SUCH_DIR"), "");
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error in function CResolveFileInstallLocation: ");
    EXPECT_EQ(lines.back(), "An unknown error occurred while using MsiGetTargetPath.");
}

TEST_F(FileModelTest, ARemainingProductWithoutItsCachedPackageStopsTheModel) {
    Install("fc_keeper");
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    ASSERT_TRUE(plat::Sys().DeleteFileA(LocalPackage(kKeeperCode).c_str()));
    auto cleanup = NewCleanup();
    EXPECT_FALSE(ReadModel(*cleanup, copy));
    EXPECT_TRUE(cleanup->GetSharedFiles().empty());
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error in function CCreateCompAndDirObjects");
    EXPECT_EQ(lines[1].rfind("Error message: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 1],
              "Error Opening the Database, please make sure this Database is not being used by another "
              "application");
}

// A remaining product's table read in part (a row that cannot be fetched, a
// field that cannot be read) would leave its shared files looking unshared:
// the model stops with a report, and no file is taken for unshared.
struct PartCase {
    const char* name;
    const char* operation;
    std::uint32_t code;
    const char* detail;
};
void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class RemainingTableInPartTest : public FileModelTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(RemainingTableInPartTest, StopsTheModelWithOneReport) {
    const PartCase& c = GetParam();
    Install("fc_keeper");
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    ASSERT_TRUE(Host().AddFault(c.operation, LocalPackage(kKeeperCode), c.code));
    auto cleanup = NewCleanup();
    EXPECT_FALSE(ReadModel(*cleanup, copy));
    EXPECT_TRUE(cleanup->GetSharedFiles().empty());
    EXPECT_EQ(LogText(), "Error in function CCreateCompAndDirObjects\nError message: " +
                             ToolLog::GetSystemErrorText(c.code) + "\n" + c.detail + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTableInPartTest,
    ::testing::Values(PartCase{"RowNotFetched", "MsiViewFetch", 1603,
                               "An error occurred while fetching the records of the table."},
                      PartCase{"FieldUnreadable", "MsiRecordGetStringA", 13,
                               "An error occurred while reading the records of the table."},
                      PartCase{"FieldLongerThanAnyBuffer", "MsiRecordGetStringA", 234,
                               "An error occurred while reading the records of the table."}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// A remaining product whose package has no File table (it installs no
// files; WiX leaves the empty table out) shares no file and stops nothing,
// as the package's catalogue of tables says. A table that is there but
// cannot be read, or a catalogue that cannot be read, stops the model with a
// report of the failing call.
struct MissingTableCase {
    const char* name;
    bool fileTable;         // the remaining product's package has its File table
    const char* operation;  // the call failing on that package ("" = none)
    int skip;               // its calls let through first
    const char* detail;     // the report's detail ("" = the model is read)
};
void PrintTo(const MissingTableCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingTableTest : public FileModelTest, public ::testing::WithParamInterface<MissingTableCase> {};

TEST_P(MissingTableTest, CountsAsEmptyOnlyWhenTheCatalogueSaysSo) {
    const MissingTableCase& c = GetParam();
    InstallPath(MakeVariant(
        "fc_settings", "settings",
        c.fileTable ? std::vector<std::string>{} : std::vector<std::string>{"DROP TABLE `File`"}));
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    const std::string settings = LocalPackage("{6F1C2A10-0000-4000-8000-0000000D0001}");
    if (*c.operation != '\0') {
        plat::SimFaults faults(Host().Prefix());
        ASSERT_TRUE(faults.Add({c.operation, settings, 1603, 1, c.skip}));
    }
    auto cleanup = NewCleanup();
    testing::internal::CaptureStdout();
    const bool read = ReadModel(*cleanup, copy);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, *c.detail == '\0');
    EXPECT_TRUE(cleanup->HasOtherSuiteProducts());
    EXPECT_TRUE(cleanup->GetSharedFiles().empty());
    EXPECT_EQ(cleanup->GetUnsharedFiles().size(), kAlphaFiles.size());
    EXPECT_EQ(cleanup->GetOtherComponents().count("C_Settings"), 1u);
    EXPECT_EQ(LogText(), read ? std::string()
                              : "Error in function CCreateCompAndDirObjects\nError message: " +
                                    ToolLog::GetSystemErrorText(1603) + "\n" + c.detail + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTableTest,
    ::testing::Values(
        MissingTableCase{"NoFileTable", false, "", 0, ""},
        MissingTableCase{"EmptyFileTable", true, "", 0, ""},
        // The File table's view fails, the catalogue says it is there.
        MissingTableCase{"FileTableThereButItsViewFails", true, "MsiDatabaseOpenViewA", 1,
                         "Error using MsiDatabaseOpenView, make sure this database is not being used by "
                         "another application"},
        // The catalogue itself: its view (after the Component table's and the
        // File table's, which fails as the table is missing), its execution
        // (the Component table's came first), its row (after the Component
        // table's row and end).
        MissingTableCase{"CatalogueViewFails", false, "MsiDatabaseOpenViewA", 2,
                         "Error using MsiDatabaseOpenView, make sure this database is not being used by "
                         "another application"},
        MissingTableCase{"CatalogueNotExecuted", false, "MsiViewExecute", 1,
                         "Error using MsiViewExecute, make sure this database is not being used by another "
                         "application"},
        MissingTableCase{"CatalogueNotFetched", false, "MsiViewFetch", 2,
                         "An error occurred while fetching the records of the table."}),
    [](const ::testing::TestParamInfo<MissingTableCase>& info) { return std::string(info.param.name); });

// The identification of a remaining product that cannot be read leaves it
// unknown: a suite product not seen would make its files look unshared and
// lose the vendor's key trees, so the model stops with a report. A product
// gone meanwhile is none, and a value longer than the buffer is read again.
struct IdentificationCase {
    const char* name;
    const char* operation;
    std::uint32_t code;
    int times;
    bool read;
    bool suite;
};
void PrintTo(const IdentificationCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentificationTest : public FileModelTest, public ::testing::WithParamInterface<IdentificationCase> {};

TEST_P(IdentificationTest, AnUnreadableIdentificationStopsTheModel) {
    const IdentificationCase& c = GetParam();
    InstallPath(MakeVariant(
        "fc_keeper", "publisher",
        {"UPDATE `Property` SET `Value` = 'Corvanta Software GmbH' WHERE `Property` = 'Manufacturer'"}));
    const std::string pattern =
        std::string(c.operation) == "MsiOpenProductA" ? std::string(kKeeperCode) : LocalPackage(kKeeperCode);
    plat::SimFaults faults(Host().Prefix());
    ASSERT_TRUE(faults.Add({c.operation, pattern, c.code, c.times, 0}));
    auto cleanup = NewCleanup();
    testing::internal::CaptureStdout();
    EXPECT_EQ(cleanup->CGetInstalledCorvantaProductsCachedDatabases(), c.read);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(faults.Journal().size(), static_cast<std::size_t>(c.times < 0 ? 1 : c.times));
    EXPECT_EQ(cleanup->GetCachedDatabases().size(), c.suite ? 1u : 0u);
    EXPECT_EQ(LogText(),
              c.read ? std::string()
                     : "Error in function CGetInstalledCorvantaProductsCachedDatabases: \nError message: " +
                           ToolLog::GetSystemErrorText(c.code) +
                           "\nError while generating the list of cached MSIs...\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationTest,
    ::testing::Values(
        IdentificationCase{"ProductWithoutItsPackage", "MsiOpenProductA", 1612, -1, false, false},
        IdentificationCase{"ProductNotOpened", "MsiOpenProductA", 5, -1, false, false},
        IdentificationCase{"ProductGoneMeanwhile", "MsiOpenProductA", 1605, -1, true, false},
        IdentificationCase{"PropertyNotRead", "MsiGetPropertyA", 1603, -1, false, false},
        IdentificationCase{"PropertyLongerThanTheBuffer", "MsiGetPropertyA", 234, 1, true, true}),
    [](const ::testing::TestParamInfo<IdentificationCase>& info) { return std::string(info.param.name); });

// A row of the package's File table whose fields cannot all be read is
// left out: with an empty key it could not be matched with the remaining
// product's row, and a file shared with it would look unshared.
TEST_F(FileModelTest, APackageFileRowReadInPartIsLeftOut) {
    Install("fc_keeper");
    Install("fc_alpha");
    const std::string copy = SaveAndUninstall("fc_alpha", kAlphaCode);
    // The reads of the package's tables: two per Component row, then three
    // per File row; each run fails one File row's read.
    const std::size_t componentReads = 2 * 7;
    for (std::size_t read = 0; read < 3 * kAlphaFiles.size(); ++read) {
        SCOPED_TRACE(read);
        plat::SimFaults faults(Host().Prefix());
        ASSERT_TRUE(faults.Clear());
        ASSERT_TRUE(
            faults.Add({"MsiRecordGetStringA", copy, 13, 1, static_cast<int>(componentReads + read)}));
        auto cleanup = NewCleanup();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ReadModel(*cleanup, copy));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(faults.Journal().size(), read + 1) << "the fault hit its read";
        std::vector<std::string> rows = Render(cleanup->GetUnsharedFiles());
        for (const std::string& shared : Render(cleanup->GetSharedFiles())) rows.push_back(shared);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows.size(), kAlphaFiles.size() - 1);
        for (const std::string& row : rows) {
            EXPECT_NE(std::find(kAlphaFiles.begin(), kAlphaFiles.end(), row), kAlphaFiles.end()) << row;
        }
        // The file the remaining product shares is shared whenever its row was read.
        const bool sharedRead =
            std::find(rows.begin(), rows.end(), "F_Shared shared.dll INSTALLDIR") != rows.end();
        EXPECT_EQ(cleanup->GetSharedFiles().count("F_Shared"), sharedRead ? 1u : 0u);
        EXPECT_EQ(cleanup->GetUnsharedFiles().count("F_Shared"), 0u);
    }
}

// A product still installed is the suite's as discovery knows it: by its
// Publisher (exactly "Corvanta Software") or by its identification (the
// suite's text at the start of CORVANTA_IDENTIFICATION).
struct PublisherCase {
    const char* name;
    std::string manufacturer;
    std::optional<std::string> identification;  // nullopt: the package has none
    bool publisher;                             // a suite product by its Publisher
    bool suite;
};
void PrintTo(const PublisherCase& c, std::ostream* os) {
    *os << c.name;
}

class PublisherTest : public FileModelTest, public ::testing::WithParamInterface<PublisherCase> {};

TEST_P(PublisherTest, ThePublisherOrTheIdentificationMakesASuiteProduct) {
    const PublisherCase& c = GetParam();
    std::vector<std::string> changes = {"UPDATE `Property` SET `Value` = '" + c.manufacturer +
                                        "' WHERE `Property` = 'Manufacturer'"};
    changes.push_back(c.identification
                          ? "UPDATE `Property` SET `Value` = '" + *c.identification +
                                "' WHERE `Property` = 'CORVANTA_IDENTIFICATION'"
                          : "DELETE FROM `Property` WHERE `Property` = 'CORVANTA_IDENTIFICATION'");
    InstallPath(MakeVariant("fc_keeper", "publisher", changes));
    auto cleanup = NewCleanup();
    EXPECT_EQ(cleanup->CIsPublisherCorvanta(kKeeperCode), c.publisher);
    std::uint32_t error = 0;
    EXPECT_EQ(cleanup->CHasCorvantaIdentification(kKeeperCode, &error), c.suite && !c.publisher);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(cleanup->CGetInstalledCorvantaProductsCachedDatabases());
    EXPECT_EQ(cleanup->GetCachedDatabases().size(), c.suite ? 1u : 0u);
    EXPECT_EQ(LogText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherTest,
    ::testing::Values(PublisherCase{"Exact", "Corvanta Software", std::nullopt, true, true},
                      PublisherCase{"TrailingBlank", "Corvanta Software ", std::nullopt, false, false},
                      PublisherCase{"OtherCase", "corvanta software", std::nullopt, false, false},
                      PublisherCase{"Other", "Tolvi", std::nullopt, false, false},
                      PublisherCase{"IdentificationAlone", "Corvanta Software GmbH",
                                    std::string("Zel Corvanta Software FC Keeper"), false, true},
                      PublisherCase{"IdentificationTextAlone", "Tolvi", std::string("Zel Corvanta Software"),
                                    false, true},
                      PublisherCase{"IdentificationOtherCase", "Tolvi",
                                    std::string("zel corvanta software FC Keeper"), false, false},
                      PublisherCase{"IdentificationNotAtTheStart", "Tolvi",
                                    std::string("FC Keeper Zel Corvanta Software"), false, false}),
    [](const ::testing::TestParamInfo<PublisherCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fctest
