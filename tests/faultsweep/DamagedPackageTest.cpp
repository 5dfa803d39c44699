// A damaged installation package (one byte changed in a good one, found by
// fuzzing the database readers) is refused by the installer calls instead
// of bringing the process down, and a continuation run whose package copy is
// such a file ends normally.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/Paths.h"
#include "tests/support/ToolRun.h"

namespace faultsweep {
namespace {

// Path on the simulated machine where the package bytes are written; three of the tests write to
// it, each on its own fresh machine.
const char kCopy[] = "C:\\CorvantaSDLC_Temp\\damaged.msi";

// Reads a whole seed file from the source tree's fuzz seed directory in binary mode; a file that
// cannot be opened yields an empty string, so callers check for that before writing it anywhere.
std::string Seed(const char* name) {
    std::ifstream in(testing_paths::SourceDir() + "/tests/fuzz/seeds/msidatabase/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Damaged() {
    return Seed("damaged-open.msi");
}

// Both installer opens go through plat::Sys(), so the simulated platform is installed first and
// the previous one is put back before any expectation is checked.
TEST(DamagedPackageTest, TheInstallerCallsRefuseIt) {
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    const std::string bytes = Damaged();
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(machine.WriteFile(kCopy, bytes));
    plat::Platform* previous = plat::SetPlatform(&machine.Sim().Platform());
    plat::MsiHandle database = 0;
    const std::uint32_t openDatabase = plat::Sys().MsiOpenDatabaseA(kCopy, 0, &database);
    plat::MsiHandle package = 0;
    const std::uint32_t openPackage = plat::Sys().MsiOpenPackageA(kCopy, &package);
    // A refused open leaves its handle at 0, so only handles that were actually opened are closed.
    if (database != 0) plat::Sys().MsiCloseHandle(database);
    if (package != 0) plat::Sys().MsiCloseHandle(package);
    plat::SetPlatform(previous);
    // Both calls must return the same refusal code: not success, and not a crash of the process.
    EXPECT_EQ(openDatabase, 1620u);
    EXPECT_EQ(openPackage, 1620u);
}

TEST(DamagedPackageTest, ATableThatCrashesTheLibraryFailsAloneAndLeavesTheRestReadable) {
    // A package whose Registry table brings the database library down; its
    // properties and its other tables are sound.
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    const std::string bytes = Seed("damaged-registry-table.msi");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(machine.WriteFile(kCopy, bytes));
    plat::Platform& sys = machine.Sim().Platform();
    // Counts the rows a query yields: it opens the view, executes it and fetches records until a
    // fetch fails, closing each record and then the view. `result` keeps the first non-zero code
    // from the open or the execute, so a query failing there returns 0 rows with that code.
    const auto rowsOf = [&sys](plat::MsiHandle database, const char* query, std::uint32_t& result) {
        int rows = 0;
        plat::MsiHandle view = 0;
        result = sys.MsiDatabaseOpenViewA(database, query, &view);
        if (result == 0) result = sys.MsiViewExecute(view, 0);
        plat::MsiHandle record = 0;
        while (result == 0 && sys.MsiViewFetch(view, &record) == 0) {
            ++rows;
            sys.MsiCloseHandle(record);
        }
        if (view != 0) sys.MsiCloseHandle(view);
        return rows;
    };
    // The second round checks that the Registry failure in the first leaves the file openable and
    // its sound tables readable again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        plat::MsiHandle database = 0;
        ASSERT_EQ(sys.MsiOpenDatabaseA(kCopy, 0, &database), 0u);
        std::uint32_t result = 1;
        EXPECT_GT(rowsOf(database, "SELECT * FROM `Property`", result), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_GT(rowsOf(database, "SELECT * FROM `File`", result), 0);
        EXPECT_EQ(result, 0u);
        // The broken table yields no rows and its own failure code, while the Property and File
        // queries above still return rows.
        EXPECT_EQ(rowsOf(database, "SELECT * FROM `Registry`", result), 0);
        EXPECT_EQ(result, 1627u);
        sys.MsiCloseHandle(database);
    }
    plat::MsiHandle package = 0;
    // After those failures the same file still opens as a package, the costing actions run and
    // INSTALLDIR resolves to a target path.
    ASSERT_EQ(sys.MsiOpenPackageA(kCopy, &package), 0u);
    EXPECT_EQ(sys.MsiDoActionA(package, "CostInitialize"), 0u);
    EXPECT_EQ(sys.MsiDoActionA(package, "CostFinalize"), 0u);
    char path[260];
    std::uint32_t size = sizeof path;
    EXPECT_EQ(sys.MsiGetTargetPathA(package, "INSTALLDIR", path, &size), 0u);
    sys.MsiCloseHandle(package);
    // Every handle opened in this test is closed again, including the views and records of the
    // failing Registry query.
    EXPECT_EQ(machine.Sim().Platform().Installer().OpenHandleCount(), 0u);
}

TEST(DamagedPackageTest, ADamagedCachedPackageAmongManyFailsAloneWhenEveryProductIsOpened) {
    // Opening every product reads their packages ahead; one of them crashes
    // the database library and must fail alone, the others opening as usual.
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    for (const char* name : {"lumo", "qualvane", "pilotron", "northwind"}) ASSERT_TRUE(machine.Install(name));
    plat::Platform& sys = machine.Sim().Platform();
    std::vector<std::string> codes;
    // 39 bytes hold a 38-character braced product code plus its terminator.
    char code[39];
    for (std::uint32_t i = 0; sys.MsiEnumProductsA(i, code) == 0; ++i) codes.push_back(code);
    ASSERT_EQ(codes.size(), 4u);
    char path[260];
    std::uint32_t size = sizeof path;
    // The second product's cached package path is read, and the damaged bytes replace that cached
    // copy.
    ASSERT_EQ(sys.MsiGetProductInfoA(codes[1].c_str(), "LocalPackage", path, &size), 0u);
    ASSERT_TRUE(machine.WriteFile(path, Damaged()));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        plat::MsiHandle product = 0;
        const std::uint32_t result = sys.MsiOpenProductA(codes[i].c_str(), &product);
        // Only the product whose cache was damaged is refused; the other three open as usual.
        EXPECT_EQ(result, i == 1 ? 1620u : 0u);
        if (product == 0) continue;
        char value[100];
        std::uint32_t length = sizeof value;
        // Each opened product reports its own code, so no other product's package was read in its
        // place.
        EXPECT_EQ(sys.MsiGetPropertyA(product, "ProductCode", value, &length), 0u);
        EXPECT_EQ(std::string(value), codes[i]);
        sys.MsiCloseHandle(product);
    }
}

TEST(DamagedPackageTest, ACleanupOfItEndsNormally) {
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    ASSERT_TRUE(machine.Sim().MakeDirectory("C:\\logs"));
    ASSERT_TRUE(machine.WriteFile(kCopy, Damaged()));
    // The continuation file lists one product with its code and names the damaged copy, on its
    // last line, as its package.
    ASSERT_TRUE(machine.WriteFile("C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt",
                                  std::string("1\r\nLumo\r\nCorvanta Lumo\r\n2.0.0\r\n"
                                              "{C0B1A004-0001-4000-8000-000000000000}\r\n") +
                                      kCopy + "\r\n"));
    const toolrun::ProcessResult run =
        machine.RunTool({"C:\\logs\\u.txt", "-c", "-r", "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log;
    ASSERT_TRUE(machine.ReadFile("C:\\logs\\u.txt", log));
    // Exit code 0 together with this log line shows that the run got through its file cleanup
    // despite the unreadable package.
    EXPECT_NE(log.find("Completed file cleanup."), std::string::npos) << log;
}

}  // namespace
}  // namespace faultsweep
