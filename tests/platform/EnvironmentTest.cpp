// The environment of the machine's programs: the registry's block, the
// Windows size protocol, the launcher's assignments and inheritance.
#include <string>

#include "platform/sim/SimEnvironment.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimRegistry.h"
#include "tests/platform/MachineFixture.h"

namespace {

class EnvironmentTest : public MachineTest {
protected:
    // Reads through a 512-byte buffer. A result of 0 is shown as "<unset>", so here an empty
    // variable and a missing one look alike.
    std::string Var(const char* name) {
        char buffer[512];
        const std::uint32_t n = P().GetEnvironmentVariableA(name, buffer, sizeof buffer);
        return n == 0 ? "<unset>" : std::string(buffer, n);
    }
    // A machine program that writes its environment, as the machine shows it
    // to a program, into the host file out.
    std::string EnvDumper(const std::string& out) {
        const std::string program = "C:\\tools\\dumpenv.exe";
        // The script replaces the shell with the launcher's env command and redirects its output
        // to out, so the file holds the block the program was given.
        M().WriteProgram(program, "#!/bin/sh\nexec \"$WINSIM_LAUNCHER\" env > '" + out + "'\n");
        return program;
    }
    std::string ReadHost(const std::string& hostPath) {
        std::string text;
        // The host file is read with cat through Shell, not through the machine's file calls.
        Shell("cat '" + hostPath + "'", &text);
        return text;
    }
};

TEST_F(EnvironmentTest, TheMachineIsSeededWithTheWindowsVariables) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"WINDIR", "C:\\windows"},
        {"windir", "C:\\windows"},
        {"SystemRoot", "C:\\windows"},
        {"TEMP", "C:\\users\\corvanta\\Temp"},
        {"TMP", "C:\\users\\corvanta\\Temp"},
        {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
        {"ProgramFiles", "C:\\Program Files"},
        {"PATH", "C:\\windows\\system32;C:\\windows"},  // stored as %SystemRoot%..., expanded
    };
    // windir and WINDIR both resolve, since names are matched without regard to case.
    for (const auto& c : cases) EXPECT_EQ(Var(c.name), c.value) << c.name;
    // Where Windows keeps them.
    std::string stored;
    // The system environment key holds TEMP as stored text; the folder it names exists too.
    ASSERT_TRUE(M().Registry().GetString(plat::kEnvironmentKey, "TEMP", stored));
    EXPECT_EQ(stored, "C:\\users\\corvanta\\Temp");
    EXPECT_TRUE(M().IsDirectory("C:\\users\\corvanta\\Temp"));
}

TEST_F(EnvironmentTest, TheUsersVariablesOverrideTheSystemsAndExtendPath) {
    // The user's TEMP is an expandable string, so %USERPROFILE% is expanded on reading. The user's
    // Path is appended to the system PATH after a semicolon. TMP, set only by the system, keeps
    // its value.
    ASSERT_TRUE(M().Registry().SetString(plat::kUserEnvironmentKey, "TEMP", "%USERPROFILE%\\Local\\Temp",
                                         plat::kRegExpandSz));
    ASSERT_TRUE(M().Registry().SetString(plat::kUserEnvironmentKey, "Path", "C:\\tools"));
    ASSERT_TRUE(M().Registry().SetString(plat::kUserEnvironmentKey, "OWN", "mine"));
    EXPECT_EQ(Var("TEMP"), "C:\\users\\corvanta\\Local\\Temp");
    EXPECT_EQ(Var("TMP"), "C:\\users\\corvanta\\Temp");
    EXPECT_EQ(Var("PATH"), "C:\\windows\\system32;C:\\windows;C:\\tools");
    // own finds OWN because lookup ignores case.
    EXPECT_EQ(Var("own"), "mine");
}

TEST_F(EnvironmentTest, TheMachinesVariablesFollowEveryChangeOfTheirKeys) {
    EXPECT_EQ(Var("OWN"), "<unset>");
    // A write to an unrelated key leaves the variables as they were.
    ASSERT_TRUE(M().Registry().SetString("HKEY_LOCAL_MACHINE\\Software\\Other", "x", "1"));
    EXPECT_EQ(Var("OWN"), "<unset>");
    ASSERT_TRUE(M().Registry().SetString(plat::kUserEnvironmentKey, "OWN", "first"));
    EXPECT_EQ(Var("OWN"), "first");
    // The key made anew, its generation counting from the start again.
    ASSERT_TRUE(M().Registry().DeleteKeyTree(plat::kUserEnvironmentKey));
    EXPECT_EQ(Var("OWN"), "<unset>");
    ASSERT_TRUE(M().Registry().SetString(plat::kUserEnvironmentKey, "OWN", "second"));
    EXPECT_EQ(Var("OWN"), "second");
    {
        // Another process's change.
        plat::SimRegistry other(M().Prefix());
        // A second registry object on the same prefix writes on its own; it is destroyed before
        // the read below.
        ASSERT_TRUE(other.SetString(plat::kEnvironmentKey, "OWN2", "third"));
    }
    EXPECT_EQ(Var("OWN2"), "third");
}

TEST_F(EnvironmentTest, GetEnvironmentVariableFollowsTheSizeProtocol) {
    ASSERT_TRUE(M().SetEnvironment("FIVE", "12345"));
    ASSERT_TRUE(M().SetEnvironment("EMPTY", ""));
    char buffer[8] = "zzzzzzz";
    // A buffer of 6 holds five characters and the NUL, so the call returns 5, the length without
    // the NUL. With 5 bytes it returns 6, the size needed including the NUL, and a null buffer of
    // size 0 gets the same 6.
    EXPECT_EQ(P().GetEnvironmentVariableA("five", buffer, 6), 5u);
    EXPECT_STREQ(buffer, "12345");
    EXPECT_EQ(P().GetEnvironmentVariableA("FIVE", buffer, 5), 6u);  // too small: the size needed
    EXPECT_EQ(P().GetEnvironmentVariableA("FIVE", nullptr, 0), 6u);
    // The last error is set to 99 first, so the test sees an empty variable reset it to 0. That is
    // how a caller tells an empty value from a missing one.
    P().SetLastError(99);
    EXPECT_EQ(P().GetEnvironmentVariableA("EMPTY", buffer, sizeof buffer), 0u);
    EXPECT_EQ(P().GetLastError(), 0u);
    EXPECT_EQ(P().GetEnvironmentVariableA("NOT_SET", buffer, sizeof buffer), 0u);
    EXPECT_EQ(P().GetLastError(), plat::kErrorEnvvarNotFound);
    ASSERT_TRUE(M().UnsetEnvironment("FIVE"));
    EXPECT_EQ(Var("FIVE"), "<unset>");
}

TEST_F(EnvironmentTest, BlocksSurviveTheTripToAChild) {
    plat::SimEnvironment block;
    block.Set("Plain", "value");
    block.Set("Tricky", "back\\slash\nnew line=equals");
    block.Set("Empty", "");
    block.Set("=C:", "C:\\odd");
    plat::SimEnvironment back;
    // The entries cover a backslash, a newline and an equals sign in a value, an empty value, and
    // a name starting with '='. All must come back unchanged through Serialize and Parse.
    ASSERT_TRUE(plat::SimEnvironment::Parse(block.Serialize(), back));
    EXPECT_EQ(back.Entries(), block.Entries());
    std::string value;
    EXPECT_TRUE(back.Get("TRICKY", value));
    EXPECT_EQ(value, "back\\slash\nnew line=equals");
    // A known name between percent signs is replaced, ignoring case; an unknown name and a lone
    // percent sign stay as written.
    EXPECT_EQ(block.Expand("%plain%-%missing%-100%"), "value-%missing%-100%");
}

TEST_F(EnvironmentTest, LauncherAssignmentsOverlayTheMachineBlock) {
    std::string out;
    // On the launcher's command line, NAME=value sets a variable, EMPTY= sets one to the empty
    // string, and --unset removes one, all before env runs.
    ASSERT_EQ(Shell(Winsim() + " NEW=fresh 'TEMP=C:\\elsewhere' EMPTY= --unset TMP env", &out), 0);
    // Each search starts with a newline, so only a name at the start of a line matches.
    EXPECT_NE(out.find("\nNEW=fresh\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nTEMP=C:\\elsewhere\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nEMPTY=\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nTMP="), std::string::npos) << out;
    EXPECT_NE(out.find("\nWINDIR=C:\\windows\n"), std::string::npos) << out;
    // The machine itself is unchanged.
    EXPECT_EQ(Var("TEMP"), "C:\\users\\corvanta\\Temp");
    EXPECT_EQ(Var("NEW"), "<unset>");
}

TEST_F(EnvironmentTest, ChildrenInheritTheirParentsBlock) {
    const std::string out = PrefixDir() + "/child-env.txt";
    const std::string dumper = EnvDumper(out);
    // Through the launcher: winsim A=1 runs dumpenv, which prints its block.
    ASSERT_EQ(Shell(Winsim() + " FROM_LAUNCHER=1 --unset TEMP '" + dumper + "'"), 0);
    std::string seen = ReadHost(out);
    EXPECT_NE(seen.find("FROM_LAUNCHER=1\n"), std::string::npos) << seen;
    // TEMP was removed for that run only.
    EXPECT_EQ(seen.find("\nTEMP="), std::string::npos) << seen;

    // Through CreateProcessA of this process, after a change of its own block.
    P().Kernel().SetVariable("FROM_PARENT", "yes");
    plat::ProcessInformation info;
    ASSERT_TRUE(P().CreateProcessA(dumper.c_str(), plat::StartupInfo(), info)) << P().GetLastError();
    EXPECT_EQ(P().WaitForSingleObject(info.process, plat::kInfinite), plat::kWaitObject0);
    P().CloseHandle(info.thread);
    P().CloseHandle(info.process);
    seen = ReadHost(out);
    EXPECT_NE(seen.find("FROM_PARENT=yes\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TEMP=C:\\users\\corvanta\\Temp\n"), std::string::npos) << seen;
    // Not the machine's: a later registry change is not seen by this process.
    ASSERT_TRUE(M().SetEnvironment("LATER", "x"));
    EXPECT_EQ(Var("LATER"), "<unset>");
    P().Kernel().UseMachineEnvironment();
    EXPECT_EQ(Var("LATER"), "x");
}

}  // namespace
