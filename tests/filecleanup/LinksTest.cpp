// The real tool on a machine with links where its walks go: a junction below
// the installation folder to a folder of user data, and a link in the
// package folder to the installer's own cache. No walk enters a link: every
// file it leads to stays, the link stays, and the log says so.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ScenarioSetup.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace {

const char kNorthwindCode[] = "{C0B1A00D-0001-4000-8000-000000000000}";

struct LinkCase {
    const char* setup;
    const char* link;
    std::vector<std::string> kept;  // what the link leads to, with its content ("" any)
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.setup;
}

class LinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksTest, NoWalkEntersALink) {
    const LinkCase& c = GetParam();
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    const scenarios::Setup& setup = scenarios::Named(c.setup);
    ASSERT_EQ(setup.name, c.setup);
    std::string problem;
    ASSERT_TRUE(scenarios::PrepareMachine(machine.Prefix(), setup, problem)) << problem;
    // The foreign product's cached package, where it is installed, is part
    // of what the installer's cache must keep.
    std::vector<std::string> kept = c.kept;
    const std::string northwind = scenarios::LocalPackageOf(machine.Prefix(), kNorthwindCode);
    if (!northwind.empty()) kept.push_back(northwind);
    std::vector<std::string> before;
    for (const std::string& path : kept) {
        std::string bytes;
        EXPECT_TRUE(machine.ReadFile(path, bytes)) << path;
        before.push_back(bytes);
    }

    const toolrun::ProcessResult run = machine.RunTool(setup.toolArgs);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::string bytes;
        EXPECT_TRUE(machine.ReadFile(kept[i], bytes)) << kept[i] << " is gone";
        EXPECT_EQ(bytes, before[i]) << kept[i];
    }
    EXPECT_TRUE(machine.Sim().IsDirectory(c.link)) << "the link itself stays";
    std::string log;
    ASSERT_TRUE(machine.ReadFile(setup.toolArgs.front(), log));
    EXPECT_NE(
        log.find(std::string(c.link) +
                 " is a junction or a link; it stays as it is, and nothing it leads to is removed.\r\n"),
        std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinksTest,
    ::testing::Values(LinkCase{"e2e.LinkToUserData",
                               "C:\\Program Files\\Corvanta E2E\\Lumo\\data",
                               {"C:\\UserData\\notes.txt", "C:\\UserData\\Database\\records.dat"}},
                      LinkCase{"e2e.LinkInPackageFolder", "C:\\CorvantaSDLC_Temp\\cache", {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        std::string name = info.param.setup;
        return name.substr(name.find('.') + 1);
    });

}  // namespace
