// Fault rules that let calls through first: "only the n-th call fails", the
// counting the sweep builds on, and the journal and trace it reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/sim/SimFaults.h"

namespace faultsweep {
namespace {

// Gives each test a fresh temporary directory, where SimFaults keeps its rules, journal and trace,
// and removes it afterwards.
class FaultRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why the name is a writable array.
        char name[] = "/tmp/faultrules-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Builds a rule for `operation` on arguments matching "C:\a*", failing with code 5; `skip`
    // matching calls pass first, then `times` calls fail, with -1 meaning every call after that.
    static plat::SimFaultRule Rule(const char* operation, int times, int skip) {
        plat::SimFaultRule rule;
        rule.operation = operation;
        rule.pattern = "C:\\a*";
        rule.code = 5;
        rule.times = times;
        rule.skip = skip;
        return rule;
    }
    std::string dir;
};

TEST_F(FaultRulesTest, OnlyTheNthMatchingCallFails) {
    struct Case {
        int times, skip;
        std::string expected;  // per call: F failed, - passed
    };
    // Traces: {1,2} passes two matching calls, fails the third, then none; {-1,3} fails every call
    // after the third; {2,1} passes one, then fails two.
    for (const Case& c : {Case{1, 2, "--F----"}, Case{-1, 3, "---FFFF"}, Case{2, 0, "FF-----"},
                          Case{1, 0, "F------"}, Case{2, 1, "-FF----"}}) {
        SCOPED_TRACE(c.expected);
        plat::SimFaults faults(dir);
        // Every case shares the directory, so the rules left by the previous case are cleared
        // first.
        ASSERT_TRUE(faults.Clear());
        ASSERT_TRUE(faults.Add(Rule("DeleteFileA", c.times, c.skip)));
        std::string seen;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            std::uint32_t code = 0;
            // A call that does not match neither fails nor counts.
            EXPECT_FALSE(faults.Take("DeleteFileA", "D:\\b", code));
            // The argument matches the pattern, but the operation differs, so this call is neither
            // failed nor counted.
            EXPECT_FALSE(faults.Take("CopyFileA", "C:\\a1", code));
            seen += faults.Take("DeleteFileA", "C:\\a1", code) ? 'F' : '-';
            if (seen.back() == 'F') {
                EXPECT_EQ(code, 5u);
            }
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(FaultRulesTest, TheRemainingSkipCountsTheCallsAndRulesWithoutSkipKeepTheirForm) {
    plat::SimFaults faults(dir);
    ASSERT_TRUE(faults.Add(Rule("DeleteFileA", 1, 1000)));
    ASSERT_TRUE(faults.Add(Rule("CopyFileA", 3, 0)));
    // Add refuses a negative skip.
    ASSERT_FALSE(faults.Add(Rule("CopyFileA", 1, -1)));
    std::uint32_t code = 0;
    // All seven calls match the rule and each one uses up one skip, so 1000 becomes 993 while
    // `times` stays 1.
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(faults.Take("DeleteFileA", "C:\\a", code));
    const auto rules = faults.List();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].skip, 993);
    EXPECT_EQ(rules[0].times, 1);
    // The CopyFileA rule was never asked about, so its fields are listed unchanged.
    EXPECT_EQ(rules[1].skip, 0);
    EXPECT_EQ(rules[1].times, 3);
}

// The journal holds every injected fault, from every process, with its
// argument and code; the trace holds every call asked about while it runs.
TEST_F(FaultRulesTest, TheJournalKeepsEveryInjectedFaultAndTheTraceEveryCallAsked) {
    plat::SimFaults faults(dir);
    ASSERT_TRUE(faults.Add(Rule("DeleteFileA", 1, 1)));  // only the second matching call
    ASSERT_TRUE(faults.Add(Rule("CopyFileA", -1, 0)));   // every matching call
    ASSERT_TRUE(faults.StartTrace());
    std::uint32_t code = 0;
    EXPECT_FALSE(faults.Take("DeleteFileA", "C:\\a1", code));
    EXPECT_TRUE(faults.Take("DeleteFileA", "C:\\a2", code));
    EXPECT_FALSE(faults.Take("RemoveDirectoryA", "C:\\a3", code));
    ASSERT_TRUE(faults.StopTrace());
    EXPECT_TRUE(faults.Take("CopyFileA", "C:\\a4", code));
    // Another process of the machine: its own numbering, its own id.
    const pid_t child = ::fork();
    // The child's own SimFaults reads the same directory; it reports through its exit status
    // whether its CopyFileA call was failed.
    if (child == 0) {
        plat::SimFaults other(dir);
        std::uint32_t c = 0;
        ::_exit(other.Take("CopyFileA", "C:\\a5", c) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<plat::SimFaultRecord> journal = faults.Journal();
    // Three records: the parent's two injected faults and the child's one. The sequence numbers
    // every call a process asks about, matching or not, so a4 is the parent's fourth call and a5
    // the child's first.
    ASSERT_EQ(journal.size(), 3u);
    const struct {
        long sequence;
        const char* operation;
        const char* argument;
        bool child;
    } expected[] = {{2, "DeleteFileA", "C:\\a2", false},
                    {4, "CopyFileA", "C:\\a4", false},
                    {1, "CopyFileA", "C:\\a5", true}};
    for (std::size_t i = 0; i < journal.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(journal[i].sequence, expected[i].sequence);
        EXPECT_EQ(journal[i].operation, expected[i].operation);
        EXPECT_EQ(journal[i].argument, expected[i].argument);
        EXPECT_EQ(journal[i].code, 5u);
        EXPECT_EQ(journal[i].process,
                  expected[i].child ? static_cast<long>(child) : static_cast<long>(::getpid()));
        EXPECT_FALSE(journal[i].program.empty());
    }
    // Only the three calls made between StartTrace and StopTrace are traced, with code 0 for a
    // call let through; a4 comes after StopTrace and is absent.
    const std::vector<plat::SimFaultRecord> trace = faults.Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].argument, "C:\\a1");
    EXPECT_EQ(trace[0].code, 0u);
    EXPECT_EQ(trace[1].argument, "C:\\a2");
    EXPECT_EQ(trace[1].code, 5u);
    EXPECT_EQ(trace[2].operation, "RemoveDirectoryA");
    EXPECT_EQ(trace[2].code, 0u);

    ASSERT_TRUE(faults.ClearJournal());
    EXPECT_TRUE(faults.Journal().empty());
}

}  // namespace
}  // namespace faultsweep
