// The power cut: which calls count and in which order, what the call that
// meets the cut leaves (half a copy, no registry change), every program of
// the machine ending with it and nothing else, the machine staying off until
// its restart, and the launcher's powercut commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/Handles.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimPowerCut.h"
#include "platform/sim/SimRegistry.h"
#include "tests/platform/MachineFixture.h"
#include "tests/support/ToolRun.h"

namespace {

constexpr const char kExportKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software";
constexpr const char kExportFile[] = "C:\\export.reg";

class PowerCutTest : public MachineTest {
protected:
    // A program of the machine, in a process of its own: body runs on its
    // own platform after it joined the machine. Returns its process id.
    pid_t Program(const std::function<void(plat::SimPlatform&)>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            plat::SimPlatform own(PrefixDir());
            if (!own.JoinMachine()) ::_exit(90);
            body(own);
            ::_exit(0);
        }
        return pid;
    }
    // How the process ended: its exit code, or minus the signal that ended it.
    static int Ended(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1000;
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }
    int RunProgram(const std::function<void(plat::SimPlatform&)>& body) { return Ended(Program(body)); }

    // Starts regedit exporting the vendor key, waits for it and closes its
    // handles: CreateProcessA, WaitForSingleObject, (regedit's export),
    // GetExitCodeProcess and two CloseHandle.
    static void ExportThroughRegedit(plat::SimPlatform& p) {
        plat::ProcessInformation info;
        const std::string line = std::string("regedit.exe /e ") + kExportFile + " \"" + kExportKey + "\"";
        if (!p.CreateProcessA(line.c_str(), plat::StartupInfo(), info)) ::_exit(91);
        p.WaitForSingleObject(info.process, plat::kInfinite);
        std::uint32_t code = 0;
        p.GetExitCodeProcess(info.process, code);
        p.CloseHandle(info.thread);
        p.CloseHandle(info.process);
    }

    plat::SimPowerCutRecord Record() {
        plat::SimPowerCutRecord record;
        EXPECT_TRUE(M().PowerWasCut(&record));
        return record;
    }
};

// The calls a program makes in the order it makes them, with those of the
// program it starts after its wait; the test's own calls, a call refused for
// its arguments and a call failed by a fault rule as the documentation says.
TEST_F(PowerCutTest, TheCountTakesEveryCallOfTheMachinesProgramsOnceInAFixedOrder) {
    Put("C:\\data\\a.txt", "0123456789");
    ASSERT_TRUE(M().Registry().SetString(std::string(kExportKey) + "\\Lumo", "Lang", "en"));
    ASSERT_TRUE(M().AddFault("DeleteFileA", "*\\b.txt", plat::kErrorAccessDenied));
    const auto calls = [](plat::SimPlatform& p) {
        p.CopyFileA(nullptr, "C:\\data\\b.txt", false);            // refused for its argument: not counted
        p.CopyFileA("C:\\data\\a.txt", "C:\\data\\b.txt", false);  // 1 (one call for both paths)
        p.DeleteFileA("C:\\data\\b.txt");                          // 2 (failed by the fault rule)
        plat::RegKey key = 0;
        p.RegOpenKeyExA(plat::kHkeyLocalMachine, "SOFTWARE", 0, plat::kKeyRead, &key);  // 3
        p.RegCloseKey(key);                                                             // 4
        ExportThroughRegedit(p);  // 5 CreateProcessA, 6 wait, 7 regedit, 8 exit code, 9 and 10 close
    };
    ASSERT_TRUE(M().CountCalls());
    P().GetFileAttributesA("C:\\data\\a.txt");  // the test is no program of the machine: not counted
    ASSERT_EQ(RunProgram(calls), 0);
    EXPECT_EQ(M().CountedCalls(), 10);
    std::string listed;
    for (const plat::SimPowerCall& call : M().Platform().Kernel().Power().CallList())
        listed += std::to_string(call.call) + " " + call.operation + "\n";
    EXPECT_EQ(listed,
              "1 CopyFileA\n2 DeleteFileA\n3 RegOpenKeyExA\n4 RegCloseKey\n5 CreateProcessA\n"
              "6 WaitForSingleObject\n7 regedit\n8 GetExitCodeProcess\n9 CloseHandle\n10 CloseHandle\n");
    const std::string exported = Get(kExportFile);
    ASSERT_FALSE(exported.empty());

    // Cut at each of the calls around the started program: the same call
    // every time, and what the export left tells where the power went.
    struct Case {
        long call;
        const char* operation;
        std::string file;  // what C:\export.reg holds after the cut ("" absent)
    };
    const Case cases[] = {
        {5, "CreateProcessA", ""},
        {6, "WaitForSingleObject", ""},  // regedit never began
        {7, "regedit", exported.substr(0, exported.size() / 2)},
        {8, "GetExitCodeProcess", exported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(M().Remove(kExportFile));
        ASSERT_TRUE(M().CutPowerAt(c.call));
        EXPECT_EQ(RunProgram(calls), -SIGKILL);
        const plat::SimPowerCutRecord record = Record();
        EXPECT_EQ(record.call, c.call);
        EXPECT_EQ(record.operation, c.operation);
        std::string file;
        EXPECT_EQ(M().ReadFile(kExportFile, file), !c.file.empty());
        EXPECT_EQ(file, c.file);
        M().Reboot();
        EXPECT_FALSE(M().PowerWasCut());
    }
}

TEST_F(PowerCutTest, ACutAtACopyLeavesTheTargetWithTheFirstHalfOfItsBytes) {
    struct Case {
        const char* name;
        std::string source;
        const char* existing;  // the target before the copy (nullptr: none)
        bool failIfExists;
        const char* left;  // the target after the cut (nullptr: none)
    };
    const Case cases[] = {
        {"new target", "0123456789", nullptr, false, "01234"},
        {"target overwritten", "0123456789", "an older and longer text", false, "01234"},
        {"target kept", "0123456789", "older", true, "older"},  // the copy fails before any byte
        {"one byte", "x", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(M().Remove("C:\\src"));
        ASSERT_TRUE(M().Remove("C:\\dst"));
        Put("C:\\src\\f.bin", c.source);
        Put("C:\\src\\first.bin", "first");
        ASSERT_TRUE(M().MakeDirectory("C:\\dst"));
        if (c.existing != nullptr) Put("C:\\dst\\f.bin", c.existing);
        ASSERT_TRUE(M().CutPowerOn("CopyFileA", "C:\\dst\\f.*"));
        const bool failIfExists = c.failIfExists;
        EXPECT_EQ(RunProgram([failIfExists](plat::SimPlatform& p) {
                      p.CopyFileA("C:\\src\\first.bin", "C:\\dst\\first.bin", false);
                      p.CopyFileA("C:\\src\\f.bin", "C:\\dst\\f.bin", failIfExists);
                      p.DeleteFileA("C:\\src\\f.bin");  // never made
                  }),
                  -SIGKILL);
        EXPECT_EQ(Record().argument, "C:\\src\\f.bin -> C:\\dst\\f.bin");
        EXPECT_EQ(Get("C:\\dst\\first.bin"), "first");
        std::string left;
        EXPECT_EQ(M().ReadFile("C:\\dst\\f.bin", left), c.left != nullptr);
        if (c.left != nullptr) {
            EXPECT_EQ(left, c.left);
        }
        EXPECT_EQ(Get("C:\\src\\f.bin"), c.source);
        M().Reboot();
    }
}

TEST_F(PowerCutTest, ACutInARegistryChangeLosesItWhole) {
    const std::string vendor = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Lumo";
    struct Case {
        const char* operation;
        std::function<void(plat::SimPlatform&, plat::RegKey)> change;
        std::function<void()> check;
    };
    plat::SimRegistry& registry = M().Registry();
    const Case cases[] = {
        {"RegSetValueExA",
         [](plat::SimPlatform& p, plat::RegKey key) {
             const char data[] = "C:\\tool.exe -r";
             p.RegSetValueExA(key, "Continue", plat::kRegSz, reinterpret_cast<const std::uint8_t*>(data),
                              sizeof data);
         },
         [&] {
             plat::SimRegValue value;
             EXPECT_FALSE(registry.GetValue(vendor, "Continue", value));
         }},
        {"RegDeleteValueA", [](plat::SimPlatform& p, plat::RegKey key) { p.RegDeleteValueA(key, "Lang"); },
         [&] {
             std::string lang;
             EXPECT_TRUE(registry.GetString(vendor, "Lang", lang));
         }},
        {"RegDeleteKeyA", [](plat::SimPlatform& p, plat::RegKey key) { p.RegDeleteKeyA(key, "Sub"); },
         [&] { EXPECT_TRUE(registry.KeyExists(vendor + "\\Sub")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(registry.SetString(vendor, "Lang", "en"));
        ASSERT_TRUE(registry.CreateKey(vendor + "\\Sub"));
        ASSERT_TRUE(M().CutPowerOn(c.operation, "*\\Lumo*"));
        const auto change = c.change;
        EXPECT_EQ(RunProgram([change](plat::SimPlatform& p) {
                      plat::RegKey key = 0;
                      if (p.RegOpenKeyExA(plat::kHkeyLocalMachine, "SOFTWARE\\Corvanta Software\\Lumo", 0,
                                          plat::kKeyAllAccess, &key) != 0) {
                          ::_exit(92);
                      }
                      change(p, key);
                  }),
                  -SIGKILL);
        EXPECT_EQ(Record().operation, c.operation);
        c.check();
        M().Reboot();
        // The store is whole and takes changes again.
        EXPECT_TRUE(registry.SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\After", "v", "1"));
        EXPECT_TRUE(registry.DeleteKeyTree("HKEY_LOCAL_MACHINE\\SOFTWARE\\After"));
    }
}

// The launcher, a script it runs, regedit started by the script and an idle
// program of the machine all end with the cut; the test, which only looks at
// the machine, goes on.
TEST_F(PowerCutTest, TheCutEndsEveryProgramOfTheMachineAndNothingElse) {
    ASSERT_TRUE(M().Registry().SetString(std::string(kExportKey) + "\\Lumo", "Lang", "en"));
    M().WriteProgram("C:\\tools\\export.exe",
                     "#!/bin/sh\n\"$WINSIM_LAUNCHER\" regedit /e 'C:\\export.reg' '" +
                         std::string(kExportKey) + "'\necho after > '" + M().HostPath("C:\\after.txt") +
                         "'\n");
    int idle[2];
    ASSERT_EQ(::pipe(idle), 0);
    const pid_t bystander = Program([&idle](plat::SimPlatform&) {
        ::close(idle[1]);
        char byte;
        ssize_t ignored = ::read(idle[0], &byte, 1);  // until the test ends it
        (void)ignored;
    });
    ::close(idle[0]);
    ASSERT_TRUE(M().CutPowerOn("regedit", "*"));
    std::string out;
    Shell(Winsim() + " 'C:\\tools\\export.exe' 2>&1", &out);
    EXPECT_EQ(Ended(bystander), -SIGKILL);
    ::close(idle[1]);
    EXPECT_EQ(Record().program, "winsim");
    EXPECT_FALSE(M().Exists("C:\\after.txt")) << out;
    // Killed, each one is gone as soon as the host has taken it down.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!plat::SimMachineProcesses(PrefixDir()).Running().empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(plat::SimMachineProcesses(PrefixDir()).Running().empty());
}

TEST_F(PowerCutTest, TheMachineStaysOffUntilItsRestartWhichRunsRunOnceAtTheLogon) {
    const std::string ran = M().HostPath("C:\\ran.txt");
    M().WriteProgram("C:\\tools\\continue.exe", "#!/bin/sh\necho \"$*\" >> '" + ran + "'\n");
    ASSERT_TRUE(M().Registry().SetString(plat::kRunOnceKey, "Continue", "C:\\tools\\continue.exe -r"));
    ASSERT_TRUE(M().CutPowerAt(1));
    EXPECT_EQ(RunProgram([](plat::SimPlatform& p) { p.GetFileAttributesA("C:\\"); }), -SIGKILL);

    // Off: no program of the machine runs.
    std::string out;
    EXPECT_EQ(Shell(Winsim() + " 'C:\\tools\\continue.exe' off 2>&1", &out), 1);
    EXPECT_NE(out.find("power was cut"), std::string::npos) << out;
    EXPECT_EQ(RunProgram([](plat::SimPlatform&) {}), 90);
    EXPECT_FALSE(M().Exists("C:\\ran.txt"));
    // What a writer killed half way leaves of the machine's own files.
    const std::string unfinished = PrefixDir() + "/winsim.restart.new";
    std::ofstream(unfinished) << "6 2147680259\n";

    ASSERT_EQ(Shell(Winsim() + " reboot 2>&1", &out), 0);
    EXPECT_NE(out.find("power back after the cut at call 1 (GetFileAttributesA C:\\"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("restart (flags"), std::string::npos) << out;
    EXPECT_NE(out.find("ran Continue"), std::string::npos) << out;
    EXPECT_EQ(Get("C:\\ran.txt"), "-r\n");
    EXPECT_FALSE(M().PowerWasCut());
    EXPECT_EQ(M().Platform().Kernel().Power().Rule().kind, plat::SimPowerRule::Kind::kNone);  // used up
    EXPECT_FALSE(std::ifstream(unfinished).is_open());
    EXPECT_EQ(RunProgram([](plat::SimPlatform& p) { p.GetFileAttributesA("C:\\"); }), 0);
}

TEST_F(PowerCutTest, TheLauncherSetsListsAndClearsTheRule) {
    struct Case {
        const char* arguments;
        int status;
        const char* listed;  // "winsim powercut list" afterwards (nullptr: not looked at)
    };
    const Case cases[] = {
        {"at 12", 0, "at 12\ncalls 0\n"},
        {"on DeleteFileA 'C:\\data\\*'", 0, "on DeleteFileA C:\\data\\*\ncalls 0\n"},
        {"on regedit '*'", 0, nullptr},
        {"count", 0, "count\ncalls 0\n"},
        {"clear", 0, "calls 0\n"},
        {"at 0", 1, nullptr},
        {"at twelve", 1, nullptr},
        {"on DeleteFile x", 1, nullptr},
        {"on DeleteFileA", 1, nullptr},
        {"off", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Shell(Winsim() + " powercut " + c.arguments + " 2>/dev/null"), c.status);
        if (c.listed == nullptr) continue;
        std::string out;
        EXPECT_EQ(Shell(Winsim() + " powercut list", &out), 0);
        EXPECT_EQ(out, c.listed);
    }
    ASSERT_EQ(Shell(Winsim() + " powercut at 1"), 0);
    EXPECT_EQ(RunProgram([](plat::SimPlatform& p) { p.DeleteFileA("C:\\none"); }), -SIGKILL);
    std::string out;
    EXPECT_EQ(Shell(Winsim() + " powercut list", &out), 0);
    EXPECT_NE(out.find("cut at call 1: DeleteFileA C:\\none ("), std::string::npos) << out;
}

}  // namespace

namespace {

// The tool cut short by the power after it registered its continuation: the
// launcher that ran it ends too, and the restart runs the continuation at
// the logon as after any restart.
TEST(PowerCutToolTest, ACutAfterTheHandOverLeavesTheContinuationToTheRestart) {
    toolrun::ToolMachine machine;
    ASSERT_TRUE(machine.Ready());
    ASSERT_TRUE(machine.Install("vaultline"));
    ASSERT_TRUE(machine.Sim().MakeDirectory("C:\\logs"));
    ASSERT_TRUE(machine.Sim().CutPowerOn("ExitWindowsEx", "*"));
    const toolrun::ProcessResult cut = machine.RunTool({"C:\\logs\\u.txt", "-c"}, {"CORVANTA_RUN=1"});
    EXPECT_TRUE(cut.powerCut);
    EXPECT_EQ(cut.signal, SIGKILL);  // the launcher
    EXPECT_EQ(cut.exitCode, -1);
    std::string log;
    ASSERT_TRUE(machine.ReadFile("C:\\logs\\u.txt", log));
    EXPECT_NE(log.find("Rebooting machine now."), std::string::npos) << log;
    EXPECT_TRUE(machine.FileExists("C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt"));

    const toolrun::ProcessResult reboot = machine.Reboot();
    EXPECT_EQ(reboot.exitCode, 0) << reboot.err;
    EXPECT_FALSE(reboot.powerCut);
    EXPECT_NE(reboot.err.find("ran CorvantaUninstallTool"), std::string::npos) << reboot.err;
    ASSERT_TRUE(machine.ReadFile("C:\\logs\\u.txt", log));
    EXPECT_NE(log.find("Continuing processing following reboot."), std::string::npos) << log;
    EXPECT_FALSE(machine.FileExists("C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt"));
    EXPECT_TRUE(machine.Sim().Registry().Values(plat::kRunOnceKey).empty());
}

}  // namespace
