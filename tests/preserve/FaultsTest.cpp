// Failures of the machine during preservation: a file, folder, project list
// or registry export that is there but cannot be saved is reported under
// the operation's name with the source and the system's text, leaves no
// part of a copy behind, and marks the run as one that must not go on to
// the uninstall. What is simply not there stays silent.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/SimRegistry.h"
#include "tests/preserve/InstallLayout.h"
#include "tests/preserve/PreserveFixture.h"
#include "tests/support/ToolRun.h"

namespace preserve_test {
namespace {

const std::string kI = kInstall;
const std::string kSaved = "D:\\Saved";
const std::string kRoot = kSaved + "\\Corvanta.Preserve";

std::string Parent(const std::string& path) {
    return path.substr(0, path.rfind('\\'));
}

// One error report of the log ("Error in function F\nError message: T\nD\n").
struct Report {
    std::string function;
    std::string text;
    std::string detail;
};

// Takes the error reports out of a log: they are returned, the rest of the
// log stays in log.
std::vector<Report> TakeReports(std::string& log, const std::string& systemText) {
    std::vector<Report> reports;
    const std::string head = "Error in function ";
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at)) {
        Report report;
        const std::size_t functionEnd = log.find("\nError message: ", at);
        if (functionEnd == std::string::npos) break;
        report.function = log.substr(at + head.size(), functionEnd - at - head.size());
        const std::size_t textStart = functionEnd + 16;
        const std::size_t textEnd = log.compare(textStart, systemText.size(), systemText) == 0
                                        ? textStart + systemText.size()
                                        : log.find('\n', textStart) + 1;
        report.text = log.substr(textStart, textEnd - textStart);
        const std::size_t detailEnd = log.find('\n', textEnd + 1);
        report.detail = log.substr(textEnd + 1, detailEnd - textEnd - 1);
        log.erase(at, detailEnd + 1 - at);
        reports.push_back(report);
    }
    return reports;
}

struct FaultCase {
    const char* name;
    Set set;
    void (CCorvantaProducts::*operation)();
    Found found;
    const char* operationFaulted;
    std::string pattern;
    std::uint32_t code;
    std::vector<std::string> lost;  // PreservedBy destinations not copied ("*" all)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

Found With(bool Found::*flag) {
    Found found;
    found.*flag = true;
    return found;
}

class PreserveFaultTest : public PreserveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PreserveFaultTest, ReportsEachFailedCopyAndLeavesNoPartOfIt) {
    const FaultCase& c = GetParam();
    SeedInstall(UserFiles());
    for (const std::string& dir : UserDirs()) SeedDir(kI + dir);
    ASSERT_TRUE(Tool().AddFault(c.operationFaulted, c.pattern, c.code));
    RunOptions options;
    options.pd = true;
    options.pdPath = kSaved;
    CCorvantaProducts& products = Products(options, c.found);
    (products.*c.operation)();
    EXPECT_TRUE(products.PreservationFailed());

    const bool all = c.lost.size() == 1 && c.lost.front() == "*";
    std::vector<std::string> files;
    std::vector<std::string> dirs = DirsFromNothing(c.set);
    for (const std::string& dir : EmptyDirsOf(c.set)) dirs.push_back(dir);
    std::vector<std::string> lostSources;
    for (const Preserved& p : PreservedBy(c.set)) {
        const bool lost = all || std::find(c.lost.begin(), c.lost.end(), p.dest) != c.lost.end();
        if (lost) {
            dirs.push_back(Parent(p.dest));  // made before the copy was tried
            lostSources.push_back(kI + p.source);
        } else {
            files.push_back(p.dest);
            EXPECT_EQ(Read(kRoot + p.dest), "src:" + p.source) << p.dest;
        }
    }
    // The sources stay as they were, and no part of a failed copy is left.
    for (const Preserved& p : PreservedBy(c.set)) EXPECT_EQ(Read(kI + p.source), "src:" + p.source);
    EXPECT_EQ(Tree(kRoot), TreeOf(files, dirs));

    // One report per source that could not be copied, with the system's text;
    // apart from them the set's log is the one of a run without faults.
    const std::string systemText = ToolLog::GetSystemErrorText(c.code);
    std::string log = LogText();
    const std::vector<Report> reports = TakeReports(log, systemText);
    std::vector<std::string> reported;
    for (const Report& report : reports) {
        EXPECT_EQ(report.text, systemText) << report.detail;
        EXPECT_EQ(report.function.back(), ' ') << report.function;
        reported.push_back(report.detail);
    }
    std::sort(reported.begin(), reported.end());
    reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
    std::sort(lostSources.begin(), lostSources.end());
    lostSources.erase(std::unique(lostSources.begin(), lostSources.end()), lostSources.end());
    EXPECT_EQ(reported, lostSources);
    EXPECT_EQ(log, SetLog(c.set, kI, kRoot, false));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreserveFaultTest,
                         ::testing::Values(FaultCase{"OneFileOfATreeDenied",
                                                     Set::Vaultline,
                                                     &CCorvantaProducts::PreserveVaultlineData,
                                                     With(&Found::vaultline),
                                                     "CopyFileA",
                                                     "*\\Vaultline\\var\\db\\store.dat",
                                                     5,
                                                     {"\\Vaultline\\var\\db\\store.dat"}},
                                           FaultCase{"OneFoundFileLocked",
                                                     Set::Tracklight,
                                                     &CCorvantaProducts::PreserveTracklightWebData,
                                                     With(&Found::tracklight),
                                                     "CopyFileA",
                                                     "*\\other\\xcommon.properties",
                                                     32,
                                                     {"\\common\\mxa\\other\\xcommon.properties"}},
                                           FaultCase{"OnePatternCopyDenied",
                                                     Set::CommonWeb,
                                                     &CCorvantaProducts::PreserveCommonWebData,
                                                     With(&Found::overlook),
                                                     "CopyFileA",
                                                     "*\\key.kdb",
                                                     5,
                                                     {"\\common\\mxa\\PXD\\key.kdb"}},
                                           FaultCase{"DiskFull",
                                                     Set::Overlook,
                                                     &CCorvantaProducts::PreserveOverlookData,
                                                     With(&Found::overlook),
                                                     "CopyFileA",
                                                     "D:\\Saved\\*",
                                                     112,
                                                     {"*"}}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// A folder that is there but cannot be listed is reported once, by itself;
// what it holds is not copied.
TEST_F(PreserveTest, AFolderThatCannotBeListedIsReported) {
    SeedInstall(UserFiles());
    ASSERT_TRUE(Tool().AddFault("FindFirstFileA", "*\\Vaultline\\var\\db\\*.*", 5));
    RunOptions options;
    options.pd = true;
    options.pdPath = kSaved;
    CCorvantaProducts& products = Products(options, With(&Found::vaultline));
    products.PreserveVaultlineData();
    EXPECT_TRUE(products.PreservationFailed());
    EXPECT_TRUE(IsFile(kRoot + "\\Vaultline\\var\\config.xml"));
    EXPECT_FALSE(IsFile(kRoot + "\\Vaultline\\var\\db\\store.dat"));
    std::string log = LogText();
    const std::vector<Report> reports = TakeReports(log, ToolLog::GetSystemErrorText(5));
    ASSERT_EQ(reports.size(), 1u) << log;
    EXPECT_EQ(reports[0].function, "CopyDirectoryTree: ");
    EXPECT_EQ(reports[0].detail, kI + "\\Vaultline\\var\\db");
    EXPECT_EQ(log, SetLog(Set::Vaultline, kI, kRoot, false));
}

// A copy the sets must not replace, a source that is not there and a copy
// onto its own source are no failures.
TEST_F(PreserveTest, WhatIsNotThereOrMustStayIsNoFailure) {
    SeedInstall({"\\Vaultline\\var\\config.xml"});
    Seed(kRoot + "\\Vaultline\\var\\config.xml", "an earlier copy");
    RunOptions options;
    options.pd = true;
    options.pdPath = kSaved;
    CCorvantaProducts& products = Products(options, With(&Found::overlook));
    products.BackupDirectory(kI + "\\Vaultline\\var", kRoot + "\\Vaultline\\var");
    products.PreserveOverlookData();  // none of its sources is there
    products.BackupFile("D:\\elsewhere.txt");
    EXPECT_FALSE(products.PreservationFailed());
    EXPECT_EQ(Read(kRoot + "\\Vaultline\\var\\config.xml"), "an earlier copy");
    EXPECT_EQ(LogText().find("Error in function"), std::string::npos);
}

const char kProjectListKey[] =
    "HKEY_CURRENT_USER\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList";

struct ListFaultCase {
    const char* name;
    const char* operation;
    int times;
};

void PrintTo(const ListFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ProjectListFaultTest : public PreserveTest, public ::testing::WithParamInterface<ListFaultCase> {};

// A project list that is there but cannot be read lists nothing, and says
// so: its projects would go with the uninstall.
TEST_P(ProjectListFaultTest, IsReportedAndListsNothing) {
    const ListFaultCase& c = GetParam();
    SeedInstall(UserFiles());
    const std::string project = kI + "\\Projects\\Alpha\\Alpha";
    ASSERT_TRUE(Machine().Registry().SetValue(
        kProjectListKey, {"Data List", 7, project + std::string(1, '\0') + std::string(1, '\0')}));
    ASSERT_TRUE(Tool().AddFault(c.operation, "*\\ProjectList", 5, c.times));
    CCorvantaProducts& products = Products();
    products.PreserveAdministratorProjects();
    EXPECT_TRUE(products.AdminProjectDirs().empty());
    EXPECT_TRUE(products.PreservationFailed());
    EXPECT_FALSE(IsDir("C:\\Corvanta.Preserve"));
    EXPECT_EQ(LogText(),
              "Backing up Corvanta Administrator Directories\n\n"
              "Error in function ReadAdministratorProjectList: \nError message: " +
                  ToolLog::GetSystemErrorText(5) + "\n" + kProjectListKey + "\\Data List\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectListFaultTest,
                         ::testing::Values(ListFaultCase{"KeyDenied", "RegOpenKeyExA", 0},
                                           ListFaultCase{"SizeUnreadable", "RegQueryValueExA", 1},
                                           ListFaultCase{"ValueUnreadable", "RegQueryValueExA", 0}),
                         [](const ::testing::TestParamInfo<ListFaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PreserveTest, AProjectListThatIsNotThereIsNoFailure) {
    CCorvantaProducts& products = Products();
    products.PreserveAdministratorProjects();
    EXPECT_FALSE(products.PreservationFailed());
    EXPECT_EQ(LogText(), "Backing up Corvanta Administrator Directories\n\n");
}

}  // namespace
}  // namespace preserve_test
