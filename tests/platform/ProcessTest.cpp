// Processes: command line splitting, the program search, real children and
// their exit codes, the built-in programs.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/sim/SimEnvironment.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimRegistry.h"
#include "tests/platform/MachineFixture.h"

namespace {

// Fixture for starting machine programs through the platform's CreateProcessA; ArgsDumper and
// DumpedArgs share the host file PrefixDir()/args.txt, so each DumpedArgs call reads what the most
// recent dumper run wrote.
class ProcessTest : public MachineTest {
protected:
    // Runs a command line to its end: its exit code, or ~0u when it did not start.
    std::uint32_t Run(const std::string& commandLine, std::uint32_t* error = nullptr) {
        // ~0u marks a program that never started; the error is read only then, before any other
        // platform call can overwrite the last error.
        plat::ProcessInformation info;
        if (!P().CreateProcessA(commandLine.c_str(), plat::StartupInfo(), info)) {
            if (error != nullptr) *error = P().GetLastError();
            return ~0u;
        }
        plat::UniqueKernelHandle process(info.process);
        plat::UniqueKernelHandle thread(info.thread);
        EXPECT_EQ(P().WaitForSingleObject(info.process, plat::kInfinite), plat::kWaitObject0);
        // Preset to a value no test program exits with, so a GetExitCodeProcess that leaves it
        // untouched cannot pass for a real exit code.
        std::uint32_t code = 12345;
        EXPECT_TRUE(P().GetExitCodeProcess(info.process, code));
        return code;
    }
    // A machine program that writes its arguments, one a line, to a host file.
    void ArgsDumper(const std::string& windowsPath) {
        // Exit code 7 shows the dumper itself ran; the output is truncated on each run, so an
        // earlier run's arguments never linger.
        M().WriteProgram(windowsPath, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          PrefixDir() + "/args.txt'\nexit 7\n");
    }
    // Splits on '\n' only: "a\n\nb\n" gives {"a", "", "b"}, text after the last newline is
    // dropped, and an empty or missing file gives an empty vector.
    std::vector<std::string> DumpedArgs() {
        std::string text;
        Shell("cat '" + PrefixDir() + "/args.txt'", &text);
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

// Backslashes are literal unless they precede a quote: in a\\"b c" the two backslashes become one
// and the quote opens a quoted run, giving the single argument a\b c.
TEST(CommandLineTest, ArgumentsSplitByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
        {"\"C:\\dir with space\\\\\" next", {"C:\\dir with space\\", "next"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"\"\"", {""}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"in \"\"quotes\"\"\"", {"in \"quotes\""}},
        {"\t tabbed\t", {"tabbed"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::SplitArguments(c.line), c.args) << c.line;

    // QuoteArgument must round-trip through SplitArguments to exactly one argument, including the
    // empty string and a trailing backslash that a closing quote would otherwise escape.
    for (const std::string arg : {"plain", "with space", "quote\"inside", "trail\\", "trail space\\", "",
                                  "\\\\server\\share \"x\"\\"}) {
        EXPECT_EQ(plat::SplitArguments(plat::QuoteArgument(arg)), std::vector<std::string>{arg}) << arg;
    }

    std::string program, rest;
    // The program token loses its quotes and leading blanks, while the rest keeps its leading
    // blank.
    plat::SplitProgramToken("\"C:\\Program Files\\x.exe\" -a", program, rest);
    EXPECT_EQ(program, "C:\\Program Files\\x.exe");
    EXPECT_EQ(rest, " -a");
    plat::SplitProgramToken("  tool.exe arg", program, rest);
    EXPECT_EQ(program, "tool.exe");
    EXPECT_EQ(rest, " arg");
}

TEST_F(ProcessTest, AChildRunsWithItsArgumentsAndGivesItsExitCode) {
    M().WriteProgram("C:\\bin\\three.exe", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(Run("C:\\bin\\three.exe"), 3u);
    // Lookup ignores case and adds ".exe" when the name has no extension.
    EXPECT_EQ(Run("c:\\BIN\\THREE"), 3u);  // ".exe" may be left out, any case

    ArgsDumper("C:\\Program Files\\Tools\\args.exe");
    // th\"ree yields th"ree, and in "C:\end\\" the doubled backslash before the closing quote
    // collapses to one, giving C:\end\.
    EXPECT_EQ(Run("\"C:\\Program Files\\Tools\\args.exe\" one \"two words\" th\\\"ree \"C:\\end\\\\\""), 7u);
    EXPECT_EQ(DumpedArgs(), (std::vector<std::string>{"one", "two words", "th\"ree", "C:\\end\\"}));
    // Unquoted with blanks: tried at each blank, as Windows does.
    EXPECT_EQ(Run("C:\\Program Files\\Tools\\args.exe x"), 7u);
    EXPECT_EQ(DumpedArgs(), std::vector<std::string>{"x"});
}

TEST_F(ProcessTest, BareNamesAreSearchedInTheSystemFoldersAndPath) {
    ArgsDumper("C:\\windows\\system32\\insys.exe");
    // A bare name is found in system32 without a PATH entry, and the next run shows the Windows
    // folder is searched too.
    EXPECT_EQ(Run("insys a"), 7u);
    EXPECT_EQ(DumpedArgs(), std::vector<std::string>{"a"});
    ArgsDumper("C:\\windows\\inwin.exe");
    EXPECT_EQ(Run("INWIN.EXE b"), 7u);
    ArgsDumper("C:\\tools\\onpath.exe");
    std::uint32_t error = 0;
    // C:\tools is searched only once PATH names it; until then the start fails with file not
    // found.
    EXPECT_EQ(Run("onpath c", &error), ~0u);
    EXPECT_EQ(error, plat::kErrorFileNotFound);
    P().Kernel().SetVariable("PATH", "C:\\windows\\system32;C:\\tools");
    EXPECT_EQ(Run("onpath c"), 7u);
    EXPECT_EQ(DumpedArgs(), std::vector<std::string>{"c"});
    ArgsDumper("C:\\Program Files\\Quoted\\inquoted.exe");
    // A PATH entry may be quoted and padded with blanks, and a trailing empty entry does not stop
    // the search.
    P().Kernel().SetVariable("PATH", "C:\\nothing; \"C:\\Program Files\\Quoted\" ;");
    EXPECT_EQ(Run("inquoted d"), 7u);
    EXPECT_EQ(DumpedArgs(), std::vector<std::string>{"d"});

    plat::SimProgram program;
    // FindProgram returns 0 on success and resolves a built-in to its system32 path with no file
    // written there; the arguments keep their leading blank.
    ASSERT_EQ(
        plat::FindProgram(P().Kernel().Paths(), P().Kernel().Environment(), "REGEDIT.exe /e x", program), 0u);
    EXPECT_EQ(program.builtin, "regedit");
    EXPECT_EQ(program.windowsPath, "C:\\windows\\system32\\regedit.exe");
    EXPECT_EQ(program.arguments, " /e x");
    // A built-in named by a full path without ".exe" still resolves to the built-in.
    ASSERT_EQ(plat::FindProgram(P().Kernel().Paths(), P().Kernel().Environment(),
                                "C:\\windows\\regsvr32 /s a.dll", program),
              0u);
    EXPECT_EQ(program.builtin, "regsvr32");
}

TEST_F(ProcessTest, MissingProgramsAreNotStarted) {
    struct Case {
        const char* line;
        std::uint32_t error;
    } cases[] = {
        {"nosuchprogram", plat::kErrorFileNotFound},
        {"nosuchprogram.exe /x", plat::kErrorFileNotFound},
        {"C:\\windows\\missing.exe", plat::kErrorFileNotFound},
        {"C:\\no\\folder\\x.exe", plat::kErrorPathNotFound},
        {"", plat::kErrorFileNotFound},
    };
    // A missing folder in the path gives path not found, while a missing file in an existing
    // folder gives file not found.
    for (const auto& c : cases) {
        std::uint32_t error = 0;
        EXPECT_EQ(Run(c.line, &error), ~0u) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    // The file exists but has no run bit, so the start fails with 193 instead of file not found.
    M().WriteFile("C:\\data.exe", "not a program");  // no run bit
    std::uint32_t error = 0;
    EXPECT_EQ(Run("C:\\data.exe", &error), ~0u);
    EXPECT_EQ(error, 193u);  // ERROR_BAD_EXE_FORMAT
}

TEST_F(ProcessTest, BuiltinsRunAsChildrenWithTheirFullExitCode) {
    // msiexec with no command reports ERROR_INVALID_COMMAND_LINE, a code
    // beyond what a host exit status can hold.
    EXPECT_EQ(Run("msiexec"), 1639u);
    // The built-in is reached by its full system32 path in any case, still with the full 1639.
    EXPECT_EQ(Run("C:\\windows\\system32\\MSIEXEC.EXE"), 1639u);
    // reg writes into this machine's registry.
    EXPECT_EQ(Run("reg add HKLM\\SOFTWARE\\FromChild /v Name /d \"a value\" /f"), 0u);
    std::string value;
    ASSERT_TRUE(M().Registry().GetString("HKLM\\SOFTWARE\\FromChild", "Name", value));
    EXPECT_EQ(value, "a value");
}

TEST_F(ProcessTest, TheLauncherRunsMachineAndHostProgramsWithTheirExitCodes) {
    M().WriteProgram("C:\\bin\\nine.exe", "#!/bin/sh\nexit 9\n");
    std::string out;
    // 127 is the launcher's status for a program it cannot find, because C:\bin is not on the
    // search path.
    EXPECT_EQ(Shell(Winsim() + " nine.exe 2>&1", &out), 127);  // not on the search path
    EXPECT_NE(out.find("The system cannot find the file specified."), std::string::npos) << out;
    // A full machine path needs neither matching case nor ".exe".
    EXPECT_EQ(Shell(Winsim() + " 'C:\\BIN\\Nine'"), 9);
    // A host program named by its host path runs as Z:\... .
    EXPECT_EQ(Shell(Winsim() + " /bin/sh -c 'exit 5'"), 5);
    // A relative host path resolves against the host's current folder, here / .
    EXPECT_EQ(Shell("cd / && " + Winsim() + " ./bin/sh -c 'exit 6'"), 6);
    // The built-ins are reached with or without ".exe", in any case.
    EXPECT_EQ(Shell(Winsim() + " MSIEXEC.exe >/dev/null 2>&1"), 1639 & 0xFF);
}

// Started from the host, the launcher hands its UTF-8 words (arguments and
// NAME=VALUE assignments) to the machine in its code page 1252, as Windows
// gives a program its arguments; a character the code page lacks becomes
// '?'. What it prints of the machine's text is UTF-8 again.
TEST_F(ProcessTest, TheLauncherHandsHostTextToTheMachineInItsCodePage) {
    const std::string dump = PrefixDir() + "/args.txt";
    // The script also saves the environment block it receives, so the test can check how the NOTE
    // assignment arrived.
    M().WriteProgram("C:\\bin\\args.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                              dump + "'\nprintf '%s' \"$WINSIM_ENVIRONMENT\" > '" + dump +
                                              ".env'\nexit 7\n");
    // "Café", "Données", "Ærø €" and "Tōkyō" in UTF-8.
    EXPECT_EQ(Shell(Winsim() + " 'NOTE=Caf\xC3\xA9' 'C:\\bin\\args.exe' 'C:\\Donn\xC3\xA9"
                               "es' '\xC3\x86r\xC3\xB8 \xE2\x82\xAC' "
                               "'T\xC5\x8Dky\xC5\x8D'"),
              7);
    // In code page 1252, é becomes 0xE9, Æ 0xC6, ø 0xF8 and € 0x80, while ō has no code and
    // becomes '?'.
    EXPECT_EQ(DumpedArgs(), (std::vector<std::string>{"C:\\Donn\xE9"
                                                      "es",
                                                      "\xC6r\xF8 \x80", "T?ky?"}));
    std::string block;
    Shell("cat '" + dump + ".env'", &block);
    plat::SimEnvironment environment;
    // The NOTE assignment arrives re-encoded like the arguments, as "Caf" followed by 0xE9.
    ASSERT_TRUE(plat::SimEnvironment::Parse(block, environment));
    std::string note;
    ASSERT_TRUE(environment.Get("NOTE", note));
    EXPECT_EQ(note, "Caf\xE9");

    std::string out;
    // The built-in env prints the machine's 1252 value back as UTF-8.
    EXPECT_EQ(Shell(Winsim() + " 'NOTE=Caf\xC3\xA9' env", &out), 0);
    EXPECT_NE(out.find("NOTE=Caf\xC3\xA9\n"), std::string::npos) << out;
}

TEST_F(ProcessTest, WaitingWithATimeoutAndStillActive) {
    // exec makes sleep the started process itself, so killing its process id below ends it at
    // once.
    M().WriteProgram("C:\\slow.exe", "#!/bin/sh\nexec sleep 30\n");
    plat::ProcessInformation info;
    ASSERT_TRUE(P().CreateProcessA("C:\\slow.exe", plat::StartupInfo(), info));
    plat::UniqueKernelHandle process(info.process);
    plat::UniqueKernelHandle thread(info.thread);
    std::uint32_t code = 0;
    // A zero timeout returns at once with WAIT_TIMEOUT while the child runs.
    EXPECT_EQ(P().WaitForSingleObject(info.process, 0), 258u);  // WAIT_TIMEOUT
    EXPECT_TRUE(P().GetExitCodeProcess(info.process, code));
    EXPECT_EQ(code, plat::kStillActive);
    ::kill(static_cast<pid_t>(info.processId), SIGKILL);
    // The thread handle is signalled when the killed process ends, just like the process handle.
    EXPECT_EQ(P().WaitForSingleObject(info.thread, plat::kInfinite), plat::kWaitObject0);
    EXPECT_TRUE(P().GetExitCodeProcess(info.process, code));
    EXPECT_NE(code, plat::kStillActive);
    // GetExitCodeProcess accepts only a process handle; given the thread handle it fails.
    EXPECT_FALSE(P().GetExitCodeProcess(info.thread, code));
    // 0x4242 is not a handle any call here returned, so waiting fails with an invalid-handle error
    // and closing it fails too.
    EXPECT_EQ(P().WaitForSingleObject(0x4242, 0), plat::kWaitFailed);
    EXPECT_EQ(P().GetLastError(), plat::kErrorInvalidHandle);
    EXPECT_FALSE(P().CloseHandle(0x4242));
}

}  // namespace
