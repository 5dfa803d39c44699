// The registry programs run as real processes through the launcher
// (build/winsim reg ..., regedit, regsvr32), several at once on one machine.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/registry/RegistryFixture.h"
#include "tests/support/Paths.h"

namespace {

// exitCode stays -1 when popen fails or the process does not end normally.
struct Result {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

}  // namespace

// Every test first runs the base fixture's setup and then "winsim init" on its own prefix. The
// test stops unless init exits with 0.
class WinsimRegTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(Winsim("init").exitCode, 0);
    }
    // Runs "winsim ARGS" (a shell word list) on this test's machine.
    Result Winsim(const std::string& args) {
        // The prefix and the program path are wrapped in single quotes, while args are passed as
        // they are, so callers must quote inside args.
        return Shell("WINSIM_PREFIX='" + prefix() + "' '" + testing_paths::WinsimPath() + "' " + args);
    }
    Result Shell(const std::string& command) {
        Result result;
        // " 2>&1" sends error output into the same pipe, so output holds both streams in the order
        // they were written.
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe) return result;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
        const int status = pclose(pipe);
        // A process killed by a signal reports -1 rather than an exit status.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
};

TEST_F(WinsimRegTest, RegCommandsWorkOnTheMachineAndGiveRegExitCodes) {
    EXPECT_EQ(Winsim("reg add 'HKLM\\Software\\Corvanta Software\\Tracklight' /v Version /d 7.1 /f").exitCode,
              0);
    Result r = Winsim("reg query 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Tracklight' /v version");
    EXPECT_EQ(r.exitCode, 0);
    // The output uses four-space separators and shows the name in its stored spelling, "Version",
    // although the query asked for "version".
    EXPECT_NE(r.output.find("    Version    REG_SZ    7.1\n"), std::string::npos) << r.output;

    // /y allows the export to overwrite the file. The import further below restores the tree from
    // this file after the delete.
    r = Winsim("reg export 'HKLM\\Software\\Corvanta Software' 'C:\\corvanta.reg' /y");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Winsim("reg delete 'HKLM\\Software\\Corvanta Software' /f").exitCode, 0);
    r = Winsim("reg query 'HKLM\\Software\\Corvanta Software'");
    // A query for a key that no longer exists exits with 1 and prints only this message.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "ERROR: The system was unable to find the specified registry key or value.\n");

    EXPECT_EQ(Winsim("reg import 'C:\\corvanta.reg'").exitCode, 0);
    std::string text;
    ASSERT_TRUE(store().GetString("HKLM\\Software\\Corvanta Software\\Tracklight", "Version", text));
    EXPECT_EQ(text, "7.1");
    // An unknown subcommand also exits with 1.
    EXPECT_EQ(Winsim("reg bogus").exitCode, 1);
}

TEST_F(WinsimRegTest, RegeditAndRegsvr32RunAsPrograms) {
    ASSERT_TRUE(store().SetString("HKCU\\Software\\Tolvi", "User", "me"));
    Result r = Winsim("regedit /e:a 'C:\\vl_tolvi_hkcu.reg' 'HKEY_CURRENT_USER\\SOFTWARE\\Tolvi'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The C: drive lies at prefix + "/drive_c", so the export is read from there.
    r = Shell("cat '" + prefix() + "/drive_c/vl_tolvi_hkcu.reg'");
    // The export uses CRLF line ends. It names the hive as typed and the key in its stored
    // spelling, "Software", not the typed "SOFTWARE".
    EXPECT_EQ(r.output,
              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tolvi]\r\n"
              "\"User\"=\"me\"\r\n\r\n");
    // The unregister of a missing file is expected to exit with 3.
    EXPECT_EQ(Winsim("regsvr32 /u /s 'C:\\Program Files\\Missing\\bzqlink.dll'").exitCode, 3);
}

// Typed in a UTF-8 terminal, a value's name and data reach the registry in
// the machine's code page 1252, as reg.exe stores them on Windows; reg query
// shows them in UTF-8 again.
TEST_F(WinsimRegTest, RegTakesAndShowsHostTextInTheMachinesCodePage) {
    // "Café" (twice) and "Référence" in UTF-8.
    EXPECT_EQ(Winsim("reg add 'HKCU\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList' "
                     "/v 'R\xC3\xA9"
                     "f\xC3\xA9rence' /d 'C:\\Projects\\Caf\xC3\xA9\\c.cap' /f")
                  .exitCode,
              0);
    std::string text;
    // Each two-byte UTF-8 sequence in the typed text is stored as a single byte. The literals are
    // split before 'f' because otherwise the hex escape would take it in as a digit.
    ASSERT_TRUE(store().GetString("HKCU\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList",
                                  "R\xE9"
                                  "f\xE9rence",
                                  text));
    EXPECT_EQ(text, "C:\\Projects\\Caf\xE9\\c.cap");
    const Result r =
        Winsim("reg query 'HKCU\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList'");
    EXPECT_EQ(r.exitCode, 0);
    // reg query turns the stored single bytes back into the same UTF-8 sequences that were typed.
    EXPECT_NE(r.output.find("    R\xC3\xA9"
                            "f\xC3\xA9rence    REG_SZ    C:\\Projects\\Caf\xC3\xA9\\c.cap\n"),
              std::string::npos)
        << r.output;
}

TEST_F(WinsimRegTest, ProcessesAddingAtTheSameTimeLoseNoValue) {
    // Two shells, each starting 40 reg processes one after the other.
    std::string script;
    // Each pass starts one background subshell that runs 40 reg add processes one after another,
    // so two writers run at the same time.
    for (int p = 0; p < 2; ++p) {
        script += "( for i in $(seq 1 40); do WINSIM_PREFIX='" + prefix() + "' '" +
                  testing_paths::WinsimPath() + "' reg add 'HKLM\\Software\\Shared' /v p" +
                  std::to_string(p) + "_$i /t REG_DWORD /d $i /f >/dev/null || echo failed; done ) & ";
    }
    script += "wait";
    const Result r = Shell(script);
    // A failed reg add prints "failed", so empty output means all 80 additions succeeded.
    EXPECT_EQ(r.output, "");
    // 2 shells × 40 distinct value names = 80 values.
    EXPECT_EQ(store().Values("HKLM\\Software\\Shared").size(), 80u);
}
