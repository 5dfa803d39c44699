// Installation databases through the msi.dll calls: tables as msiinfo shows
// them, the parameterised Property query, records and their buffer protocol,
// the Windows error codes of bad input, and handle accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/sim/SimFaults.h"
#include "tests/msi/MsiFixture.h"
#include "tests/support/Paths.h"

namespace msitest {
namespace {

using plat::Sys;

// Adds no members to MsiTest; the tests below call MsiTest's helpers through this fixture.
class DatabaseTest : public MsiTest {};

// For each package and table pair, the rows read through the simulated view calls must equal the
// rows msiinfo exports. Both sides are compared as sorted lists, so row order does not matter, but
// a duplicated or missing row still fails.
TEST_F(DatabaseTest, TablesReadAsMsiinfoExportsThem) {
    struct Case {
        const char* package;
        const char* table;
    };
    const Case cases[] = {
        {"vaultline", "Property"},  {"vaultline", "File"},         {"vaultline", "Component"},
        {"vaultline", "Directory"}, {"vaultline", "Registry"},     {"tracklight", "Registry"},
        {"overlook", "File"},       {"administrator", "Registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " " + c.table);
        // The reference export reads the package file by its host path. The simulated calls below
        // open the same package by its Windows path.
        auto expected = MsiinfoRows(testing_paths::PackagePath(c.package), c.table);
        // This is an ASSERT because the next line reads expected.front(), which an empty export
        // would make undefined; an empty export would also make the comparison prove nothing.
        ASSERT_FALSE(expected.empty());
        // The column count comes from the first exported row, so ViewRows reads exactly as many
        // fields per record as the export has columns.
        auto actual = ViewRows(PackageWindowsPath(c.package), c.table, expected.front().size());
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected);
    }
}

// Binds the property name into the `?` of the query through a one-field record. It then expects
// either exactly one row holding the listed value, or no row at all when the value is nullptr.
TEST_F(DatabaseTest, ParameterisedPropertyQuery) {
    struct Case {
        const char* package;
        const char* property;
        const char* value;  // nullptr: no row
    };
    const Case cases[] = {
        {"vaultline", "INTERNAL_PRODUCT_NAME", "Vaultline"},
        {"specwright", "INTERNAL_PRODUCT_NAME", "dyrSpecwright"},
        {"qualvane", "CORVANTA_IDENTIFICATION", nullptr},
        {"northwind", "INTERNAL_PRODUCT_NAME", nullptr},
        {"vaultline", "ALLUSERS", "1"},
        {"vaultline", "internal_product_name", nullptr},  // property names are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " " + c.property);
        plat::MsiHandle db = 0, view = 0, param = 0, row = 0;
        ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath(c.package).c_str(), 0, &db), 0u);
        ASSERT_EQ(
            Sys().MsiDatabaseOpenViewA(db, "SELECT `Value` FROM `Property` WHERE `Property` = ?", &view), 0u);
        // The record has one field, one for each `?` in the query text.
        param = Sys().MsiCreateRecord(1);
        ASSERT_NE(param, 0u);
        ASSERT_EQ(Sys().MsiRecordSetStringA(param, 1, c.property), 0u);
        ASSERT_EQ(Sys().MsiViewExecute(view, param), 0u);
        // The result of the first fetch decides the branch. In the no-row cases nothing is
        // fetched, so no row handle needs closing.
        std::uint32_t fetched = Sys().MsiViewFetch(view, &row);
        if (c.value) {
            ASSERT_EQ(fetched, 0u);
            char buffer[1000];
            // The size goes in as the buffer's capacity and comes back as the string's length, as
            // RecordStringsFollowTheBufferProtocol spells out.
            std::uint32_t size = sizeof buffer;
            EXPECT_EQ(Sys().MsiRecordGetStringA(row, 1, buffer, &size), 0u);
            EXPECT_STREQ(buffer, c.value);
            // The row is closed before the second fetch, which must then report the end, so a
            // property yields at most one row.
            EXPECT_EQ(Sys().MsiCloseHandle(row), 0u);
            EXPECT_EQ(Sys().MsiViewFetch(view, &row), plat::kErrorNoMoreItems);
        } else {
            EXPECT_EQ(fetched, plat::kErrorNoMoreItems);
        }
        // Each handle is closed in the reverse order of its creation, and every close must
        // succeed.
        for (plat::MsiHandle h : {param, view, db}) EXPECT_EQ(Sys().MsiCloseHandle(h), 0u);
    }
}

// Reads each package's whole Property table into a map and checks four identity properties. A name
// the table lacks reads as "", which is what the "" entries of the cases expect.
TEST_F(DatabaseTest, PackagesCarryTheSuiteIdentity) {
    struct Case {
        const char* package;
        const char* internalName;    // "" : no such property
        const char* identification;  // "" : none
        const char* manufacturer;
        const char* allUsers;
    };
    const Case cases[] = {
        {"vaultline", "Vaultline", "Zel Corvanta Software Vaultline Server", "Corvanta Software", "1"},
        {"tracklight", "Tracklight", "Zel Corvanta Software Tracklight", "Corvanta Software", ""},
        {"specwright", "dyrSpecwright", "Zel Corvanta Software Specwright", "Corvanta Software", ""},
        {"lumo", "Lumo", "Zel Corvanta Software Lumo", "Corvanta Software", ""},
        {"overlook", "Overlook", "Zel Corvanta Software Overlook", "Corvanta Software", ""},
        {"qualvane", "kvoQualvane", "", "Corvanta Software", ""},
        {"pilotron", "kvoPilotron", "Zel Corvanta Software Pilotron", "Corvanta Software Inc.", ""},
        {"vlnetall", "vlNETALL", "Zel Corvanta Software Vaultline Network", "Corvanta Software", "1"},
        {"vlnetwan", "vlNETWAN", "Zel Corvanta Software Vaultline WAN", "Corvanta Software", "1"},
        {"vlnetlan", "vlNETLAN", "Zel Corvanta Software Vaultline LAN", "Corvanta Software", "1"},
        {"seathub", "mfxSeatHub", "Zel Corvanta Software SeatHub", "Corvanta Software", ""},
        {"administrator", "Administrator", "Zel Corvanta Software Administrator", "Corvanta Software", ""},
        {"northwind", "", "", "Northwind Tools", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // The map is keyed by property name. If a name occurred twice, the later row would
        // overwrite the earlier one.
        std::map<std::string, std::string> properties;
        for (const auto& row : ViewRows(PackageWindowsPath(c.package), "Property", 2))
            properties[row[0]] = row[1];
        // count() is checked first because operator[] would otherwise insert the missing name into
        // the map.
        auto value = [&](const char* name) {
            return properties.count(name) ? properties[name] : std::string();
        };
        EXPECT_EQ(value("INTERNAL_PRODUCT_NAME"), c.internalName);
        EXPECT_EQ(value("CORVANTA_IDENTIFICATION"), c.identification);
        EXPECT_EQ(value("Manufacturer"), c.manufacturer);
        EXPECT_EQ(value("ALLUSERS"), c.allUsers);
    }
}

// Walks the view state machine. A fetch before execute fails; execute then fetch runs to the end,
// and the end is sticky; a second execute restarts the walk; close ends it. A parameterised view
// then rejects a missing parameter record, a handle of the wrong kind and a record with too few
// fields.
TEST_F(DatabaseTest, ViewProtocol) {
    plat::MsiHandle db = 0, view = 0, row = 0;
    ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("lumo").c_str(), 0, &db), 0u);
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from File", &view), 0u);
    EXPECT_EQ(Sys().MsiViewFetch(view, &row), plat::kErrorFunctionFailed) << "fetch before execute";
    ASSERT_EQ(Sys().MsiViewExecute(view, 0), 0u);
    int count = 0;
    // Each fetched row handle is closed inside the loop, so only the view and the database stay
    // open. This package's File table has two rows.
    while (Sys().MsiViewFetch(view, &row) == 0) {
        ++count;
        Sys().MsiCloseHandle(row);
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Sys().MsiViewFetch(view, &row), plat::kErrorNoMoreItems) << "stays at the end";
    // Executing again starts the walk anew; closing ends it.
    ASSERT_EQ(Sys().MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(Sys().MsiViewFetch(view, &row), 0u);
    Sys().MsiCloseHandle(row);
    // After MsiViewClose the view handle itself stays valid, since the final MsiCloseHandle on it
    // returns 0. Fetching from it fails just as it does before an execute.
    EXPECT_EQ(Sys().MsiViewClose(view), 0u);
    EXPECT_EQ(Sys().MsiViewFetch(view, &row), plat::kErrorFunctionFailed);
    // A parameterised view without its parameter record fails, it does not crash.
    plat::MsiHandle pview = 0;
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT `Value` FROM `Property` WHERE `Property` = ?", &pview),
              0u);
    EXPECT_EQ(Sys().MsiViewExecute(pview, 0), plat::kErrorFunctionFailed);
    // Passing a database handle where a record belongs is rejected by handle kind, with a
    // different code from the missing-record case.
    EXPECT_EQ(Sys().MsiViewExecute(pview, db), plat::kErrorInvalidHandle) << "a database is no record";
    // One record has zero fields and one has a single field that is never set. This separates "too
    // few fields" from "a field without a value".
    plat::MsiHandle empty = Sys().MsiCreateRecord(0), unset = Sys().MsiCreateRecord(1);
    EXPECT_EQ(Sys().MsiViewExecute(pview, empty), plat::kErrorFunctionFailed) << "too few fields";
    EXPECT_EQ(Sys().MsiViewExecute(pview, unset), 0u) << "a null parameter matches no row";
    EXPECT_EQ(Sys().MsiViewFetch(pview, &row), plat::kErrorNoMoreItems);
    for (plat::MsiHandle h : {empty, unset}) EXPECT_EQ(Sys().MsiCloseHandle(h), 0u);
    for (plat::MsiHandle h : {pview, view, db}) EXPECT_EQ(Sys().MsiCloseHandle(h), 0u);
}

// A fault rule for a record's reads names the database the record was
// fetched from, as it does for the database's other calls.
TEST_F(DatabaseTest, RecordReadsAreFaultedByTheirDatabase) {
    const std::string lumo = PackageWindowsPath("lumo");
    plat::MsiHandle db = 0, view = 0, row = 0;
    ASSERT_EQ(Sys().MsiOpenDatabaseA(lumo.c_str(), 0, &db), 0u);
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from File", &view), 0u);
    ASSERT_EQ(Sys().MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(Sys().MsiViewFetch(view, &row), 0u);
    // Rules for a database named other.msi are added first. They must not touch reads from this
    // row. Only the rules naming this package's file, added next, may fail them.
    char text[260] = {};
    std::uint32_t size = sizeof text;
    // The third field is the code the faulted call returns, as the read after the matching rules
    // shows by returning 13.
    ASSERT_TRUE(plat::SimFaults(Prefix()).Add({"MsiRecordGetStringA", "*\\other.msi", 13, -1, 0}));
    ASSERT_TRUE(plat::SimFaults(Prefix()).Add({"MsiRecordGetInteger", "*\\other.msi", 13, -1, 0}));
    EXPECT_EQ(Sys().MsiRecordGetStringA(row, 1, text, &size), 0u);
    ASSERT_TRUE(plat::SimFaults(Prefix()).Add({"MsiRecordGetStringA", "*\\lumo.msi", 13, -1, 0}));
    ASSERT_TRUE(plat::SimFaults(Prefix()).Add({"MsiRecordGetInteger", "*\\lumo.msi", 13, -1, 0}));
    // The size is reset because the previous successful read overwrote it with the string's
    // length.
    size = sizeof text;
    EXPECT_EQ(Sys().MsiRecordGetStringA(row, 1, text, &size), 13u);
    // MsiRecordGetInteger returns the value itself and has no error code, so a faulted read shows
    // up as the null integer.
    EXPECT_EQ(Sys().MsiRecordGetInteger(row, 4), plat::kMsiNullInteger);
    // The journal has one entry per fault that fired. The first read matched no rule, so the two
    // entries come from the faulted string read and the faulted integer read.
    const std::vector<plat::SimFaultRecord> journal = plat::SimFaults(Prefix()).Journal();
    ASSERT_EQ(journal.size(), 2u);
    // The length check comes first because size() - 9 on a shorter string would wrap around and
    // make compare throw. The entry's argument must end with the package file name, which shows
    // that the rule matched the database the row came from.
    EXPECT_TRUE(journal[0].argument.size() > 9 &&
                journal[0].argument.compare(journal[0].argument.size() - 9, 9, "\\lumo.msi") == 0)
        << journal[0].argument;
    for (plat::MsiHandle h : {row, view, db}) EXPECT_EQ(Sys().MsiCloseHandle(h), 0u);
}

// Opens bad paths both as a database and as a package, where the two calls report different codes.
// It then sends bad queries to a database that lacks one table, and finally uses handles that are
// of the wrong kind, closed or never issued.
TEST_F(DatabaseTest, FailuresGiveTheWindowsCodes) {
    // The host folder under the prefix that the Windows paths below reach as C:\packages.
    const std::string folder = Prefix() + "/drive_c/packages";
    std::filesystem::create_directories(folder);
    // A file with an .msi name but text content: it exists, yet it is not a database.
    std::ofstream(folder + "/notes.msi") << "This is a text file, not an installation database.\n";
    // Writes into the folder a copy of the package with its Registry table dropped. The next line
    // names that copy by its Windows path.
    PackageWithoutTable("lumo", "Registry", folder);
    const std::string noRegistry = "C:\\packages\\lumo-no-Registry.msi";

    struct OpenCase {
        std::string path;
        std::uintptr_t persist;
        std::uint32_t database;  // MsiOpenDatabaseA
        std::uint32_t package;   // MsiOpenPackageA
    };
    // The cases are, in order: a missing file, a missing folder, the text file, a folder path, and
    // a real package opened with a persist value of 1. MsiOpenDatabaseA rejects that last one as
    // an invalid parameter, while MsiOpenPackageA, which takes no persist argument, opens it.
    const OpenCase opens[] = {
        {"C:\\packages\\missing.msi", 0, 110, plat::kErrorInstallPackageOpenFailed},
        {"C:\\nofolder\\missing.msi", 0, 110, plat::kErrorInstallPackageOpenFailed},
        {"C:\\packages\\notes.msi", 0, plat::kErrorFunctionFailed, plat::kErrorInstallPackageInvalid},
        {"C:\\packages", 0, 110, plat::kErrorInstallPackageOpenFailed},
        {PackageWindowsPath("lumo"), 1, plat::kErrorInvalidParameter, 0},
    };
    for (const OpenCase& c : opens) {
        SCOPED_TRACE(c.path);
        plat::MsiHandle h = 0;
        EXPECT_EQ(Sys().MsiOpenDatabaseA(c.path.c_str(), c.persist, &h), c.database);
        // Every case fails MsiOpenDatabaseA, and the output handle must be left at 0.
        EXPECT_EQ(h, 0u);
        std::uint32_t opened = Sys().MsiOpenPackageA(c.path.c_str(), &h);
        EXPECT_EQ(opened, c.package);
        // Only the real package opens as a package. It is closed here so the handle does not
        // outlive its case.
        if (opened == 0) Sys().MsiCloseHandle(h);
    }

    plat::MsiHandle db = 0, view = 0;
    ASSERT_EQ(Sys().MsiOpenDatabaseA(noRegistry.c_str(), 0, &db), 0u);
    // A dropped table, a table that never existed, a misspelt keyword and an unknown column all
    // give the same bad-syntax code.
    for (const char* query : {"SELECT * from Registry", "SELECT * from NoSuchTable", "SELEKT nonsense",
                              "SELECT `Nope` FROM `Property`"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Sys().MsiDatabaseOpenViewA(db, query, &view), plat::kErrorBadQuerySyntax);
    }
    // The view opened here is closed right after, so the later checks start with the database
    // alone.
    EXPECT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from Property", &view), 0u) << "the rest is readable";
    EXPECT_EQ(Sys().MsiCloseHandle(view), 0u);
    EXPECT_EQ(Sys().MsiCloseHandle(db), 0u);

    // Handles of the wrong kind or already closed.
    plat::MsiHandle package = 0;
    ASSERT_EQ(Sys().MsiOpenPackageA(noRegistry.c_str(), &package), 0u);
    // A package handle is not accepted where a database handle is required.
    EXPECT_EQ(Sys().MsiDatabaseOpenViewA(package, "SELECT * from File", &view), plat::kErrorInvalidHandle);
    EXPECT_EQ(Sys().MsiCloseHandle(package), 0u);
    EXPECT_EQ(Sys().MsiDatabaseOpenViewA(12345, "SELECT * from File", &view), plat::kErrorInvalidHandle);
    // db was closed a few lines above. Its number is now refused by every view call and by a
    // second close.
    EXPECT_EQ(Sys().MsiViewExecute(db, 0), plat::kErrorInvalidHandle);
    EXPECT_EQ(Sys().MsiViewFetch(db, &view), plat::kErrorInvalidHandle);
    EXPECT_EQ(Sys().MsiViewClose(db), plat::kErrorInvalidHandle);
    EXPECT_EQ(Sys().MsiCloseHandle(db), plat::kErrorInvalidHandle);
    // Closing handle 0 is a successful no-op, unlike closing a handle that is no longer open.
    EXPECT_EQ(Sys().MsiCloseHandle(0), 0u);
    EXPECT_EQ(Sys().MsiOpenDatabaseA(nullptr, 0, &db), plat::kErrorInvalidParameter);
}

// Checks how MsiRecordGetStringA fills a caller's buffer. The size goes in as the capacity,
// terminator included, and comes back as the full length, terminator excluded. It then checks how
// MsiRecordGetInteger parses a string field.
TEST_F(DatabaseTest, RecordStringsFollowTheBufferProtocol) {
    plat::MsiHandle record = Sys().MsiCreateRecord(3);
    ASSERT_NE(record, 0u);
    ASSERT_EQ(Sys().MsiRecordSetStringA(record, 1, "INTERNAL"), 0u);
    ASSERT_EQ(Sys().MsiRecordSetStringA(record, 2, "42"), 0u);
    // Writing beyond the field count fails, whereas reading beyond it succeeds with an empty
    // string, as the field 9 case shows.
    EXPECT_EQ(Sys().MsiRecordSetStringA(record, 4, "x"), plat::kErrorInvalidParameter) << "beyond the count";

    struct Case {
        std::uint32_t field;
        std::uint32_t size;
        std::uint32_t result;
        const char* text;
        std::uint32_t sizeAfter;
    };
    // With capacity 8 and the 8-character "INTERNAL", only 7 characters and the terminator fit.
    // The result is "INTERNA" with a more-data result, and the size still reports 8. Capacity 9
    // fits the whole string. Capacity 1 holds only the terminator.
    const Case cases[] = {
        {1, 100, 0, "INTERNAL", 8},                  // fits
        {1, 9, 0, "INTERNAL", 8},                    // exactly room for the terminator
        {1, 8, plat::kErrorMoreData, "INTERNA", 8},  // one short: truncated
        {1, 4, plat::kErrorMoreData, "INT", 8},
        {1, 1, plat::kErrorMoreData, "", 8},
        {2, 100, 0, "42", 2},
        {3, 100, 0, "", 0},  // null field
        {9, 100, 0, "", 0},  // beyond the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field) + " size " + std::to_string(c.size));
        char buffer[128];
        // Filling the buffer with 'Z' first means a missing terminator or extra copied bytes shows
        // up as a mismatch in EXPECT_STREQ.
        std::memset(buffer, 'Z', sizeof buffer);
        std::uint32_t size = c.size;
        EXPECT_EQ(Sys().MsiRecordGetStringA(record, c.field, buffer, &size), c.result);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(size, c.sizeAfter);
    }
    // A null buffer with size 0 is a length query. It succeeds and reports 8.
    std::uint32_t size = 0;
    EXPECT_EQ(Sys().MsiRecordGetStringA(record, 1, nullptr, &size), 0u) << "size query";
    EXPECT_EQ(size, 8u);
    char buffer[8];
    // A null size pointer is refused even when a buffer is given.
    EXPECT_EQ(Sys().MsiRecordGetStringA(record, 1, buffer, nullptr), plat::kErrorInvalidParameter);

    struct IntCase {
        const char* text;  // nullptr: null field
        int value;
    };
    // Only whole decimal numbers parse. A trailing letter, an empty string, a cleared field, or
    // 99999999999, which is beyond the range of a 32-bit int, all read as the null integer.
    const IntCase ints[] = {{"42", 42},
                            {"-7", -7},
                            {"4x", plat::kMsiNullInteger},
                            {"", plat::kMsiNullInteger},
                            {nullptr, plat::kMsiNullInteger},
                            {"99999999999", plat::kMsiNullInteger}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Setting nullptr clears field 3, which gives the null-field case.
        if (c.text)
            Sys().MsiRecordSetStringA(record, 3, c.text);
        else
            Sys().MsiRecordSetStringA(record, 3, nullptr);
        EXPECT_EQ(Sys().MsiRecordGetInteger(record, 3), c.value);
    }
    // Field 7 lies beyond the record's three fields, and handle 0 is no record. Both read as the
    // null integer rather than failing.
    EXPECT_EQ(Sys().MsiRecordGetInteger(record, 7), plat::kMsiNullInteger);
    EXPECT_EQ(Sys().MsiRecordGetInteger(0, 1), plat::kMsiNullInteger);
    EXPECT_EQ(Sys().MsiCloseHandle(record), 0u);
    // After the close, the same handle number is refused. size still holds the 8 left by the
    // length query.
    EXPECT_EQ(Sys().MsiRecordGetStringA(record, 1, buffer, &size), plat::kErrorInvalidHandle);
}

// Counts the Registry table's rows by the integer in field 2. The expected map amounts to eight
// rows: one each with -1, 0, 1 and 3, and four with 2.
TEST_F(DatabaseTest, RegistryRootsAndIntegerFields) {
    // Root is read as a number, -1 for the per-user-or-machine rows.
    plat::MsiHandle db = 0, view = 0, row = 0;
    ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("vaultline").c_str(), 0, &db), 0u);
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from Registry", &view), 0u);
    ASSERT_EQ(Sys().MsiViewExecute(view, 0), 0u);
    std::map<int, int> roots;
    while (Sys().MsiViewFetch(view, &row) == 0) {
        // operator[] inserts 0 for a new root before the increment.
        ++roots[Sys().MsiRecordGetInteger(row, 2)];
        Sys().MsiCloseHandle(row);
    }
    EXPECT_EQ(roots, (std::map<int, int>{{-1, 1}, {0, 1}, {1, 1}, {2, 4}, {3, 1}}));
    Sys().MsiCloseHandle(view);
    Sys().MsiCloseHandle(db);
}

// Opening a database, a view, a row and a package adds exactly four to the installer's open-handle
// count. Closing them, including the database ahead of its view, brings the count back to its
// starting value.
TEST_F(DatabaseTest, HandlesAreCountedUntilClosed) {
    // The baseline is taken first, so handles the fixture already holds do not affect the
    // comparison.
    const std::size_t before = Installer().OpenHandleCount();
    plat::MsiHandle db = 0, view = 0, row = 0, pkg = 0;
    ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("lumo").c_str(), 0, &db), 0u);
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from File", &view), 0u);
    ASSERT_EQ(Sys().MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(Sys().MsiViewFetch(view, &row), 0u);
    ASSERT_EQ(Sys().MsiOpenPackageA(PackageWindowsPath("lumo").c_str(), &pkg), 0u);
    EXPECT_EQ(Installer().OpenHandleCount(), before + 4);
    std::vector<plat::MsiHandle> all = {db, view, row, pkg};
    std::sort(all.begin(), all.end());
    // After sorting, std::unique returns end() only if no two neighbours are equal, which means
    // all four handle values differ.
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end()) << "every handle is distinct";
    // The database closes first; its view still reads.
    EXPECT_EQ(Sys().MsiCloseHandle(db), 0u);
    Sys().MsiCloseHandle(row);
    // This fetch creates a fresh row handle after the database is closed. The loop below closes it
    // too, otherwise the final count would be one too high.
    EXPECT_EQ(Sys().MsiViewFetch(view, &row), 0u);
    for (plat::MsiHandle h : {row, view, pkg}) EXPECT_EQ(Sys().MsiCloseHandle(h), 0u);
    EXPECT_EQ(Installer().OpenHandleCount(), before);
}

// A rule fires only for its named operation on a path that matches its pattern. A rule whose last
// field is 1 fails one call and is then used up.
TEST_F(DatabaseTest, FaultRulesFailTheNamedOperation) {
    plat::SimFaults faults(Prefix());
    // The pattern has no backslash, so it matches any path that ends in this package's file name.
    ASSERT_TRUE(faults.Add({"MsiOpenDatabaseA", "*lumo.msi", 5, 1}));
    ASSERT_TRUE(faults.Add({"MsiViewExecute", "*vaultline.msi", 1627, -1}));
    plat::MsiHandle db = 0, view = 0;
    EXPECT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("lumo").c_str(), 0, &db), 5u);
    ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("lumo").c_str(), 0, &db), 0u)
        << "the rule was used up";
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from File", &view), 0u);
    // The execute rule's pattern names a different package, so this database's execute is not
    // affected.
    EXPECT_EQ(Sys().MsiViewExecute(view, 0), 0u) << "the rule names another package";
    Sys().MsiCloseHandle(view);
    Sys().MsiCloseHandle(db);
    ASSERT_EQ(Sys().MsiOpenDatabaseA(PackageWindowsPath("vaultline").c_str(), 0, &db), 0u);
    ASSERT_EQ(Sys().MsiDatabaseOpenViewA(db, "SELECT * from File", &view), 0u);
    EXPECT_EQ(Sys().MsiViewExecute(view, 0), 1627u);
    Sys().MsiCloseHandle(view);
    Sys().MsiCloseHandle(db);
}

}  // namespace
}  // namespace msitest
