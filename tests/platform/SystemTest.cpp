// System calls: the program's own path, the shutdown privilege and the
// restart request, system message texts, the message box.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/Handles.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimSystem.h"
#include "tests/platform/MachineFixture.h"
#include "tests/support/Paths.h"

namespace {

class SystemTest : public MachineTest {
protected:
    // The steps the tool takes before asking for a restart; the last error after them.
    std::uint32_t EnableShutdownPrivilege() {
        plat::Handle token = 0;
        EXPECT_TRUE(P().OpenProcessToken(plat::kTokenAdjustPrivileges | plat::kTokenQuery, token));
        // From here on, owner holds the token handle for the rest of the helper's scope.
        plat::UniqueKernelHandle owner(token);
        plat::Luid luid;
        EXPECT_TRUE(P().LookupPrivilegeValueA("SeShutdownPrivilege", luid));
        EXPECT_TRUE(P().AdjustTokenPrivileges(token, false, luid, plat::kSePrivilegeEnabled));
        return P().GetLastError();
    }
};

TEST_F(SystemTest, ModuleFileNameIsTheProgramsWindowsPath) {
    char buffer[261];
    // The size passed in is 261 bytes, so a full path plus its terminator fits. The returned count
    // excludes the terminator and must equal the converted path's length.
    const std::uint32_t n = P().GetModuleFileNameA(buffer, sizeof buffer);
    const std::string expected = P().ToWindowsPath(plat::SelfExecutable());
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(expected.compare(0, 3, "Z:\\"), 0) << expected;  // the test program lives off the drives
    char small[5];
    // A 5-byte buffer gets 4 characters plus a terminator, and the call returns the buffer size,
    // 5, rather than the path length; the next two checks trace this.
    EXPECT_EQ(P().GetModuleFileNameA(small, sizeof small), 5u);
    EXPECT_EQ(std::string(small), expected.substr(0, 4));
    EXPECT_EQ(P().GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
}

TEST_F(SystemTest, RestartNeedsTheShutdownPrivilegeAndIsRecorded) {
    plat::SimRestart restart;
    EXPECT_FALSE(M().PendingRestart(restart));
    EXPECT_FALSE(P().ExitWindowsEx(plat::kEwxReboot | plat::kEwxForce, 0x80030003u));
    EXPECT_EQ(P().GetLastError(), 1314u);  // ERROR_PRIVILEGE_NOT_HELD
    EXPECT_FALSE(M().PendingRestart(restart));

    EXPECT_EQ(EnableShutdownPrivilege(), 0u);
    EXPECT_TRUE(P().ExitWindowsEx(plat::kEwxReboot | plat::kEwxForce, 0x80030003u));
    ASSERT_TRUE(M().PendingRestart(restart));
    EXPECT_EQ(restart.flags, plat::kEwxReboot | plat::kEwxForce);
    // The reason code is recorded exactly as it was passed, without being interpreted.
    EXPECT_EQ(restart.reason, 0x80030003u);

    plat::Luid luid;
    // An unknown privilege name fails and sets 1313 as the last error.
    EXPECT_FALSE(P().LookupPrivilegeValueA("SeNoSuchPrivilege", luid));
    EXPECT_EQ(P().GetLastError(), 1313u);
    plat::Handle token = 0;
    ASSERT_TRUE(P().OpenProcessToken(plat::kTokenQuery, token));
    plat::UniqueKernelHandle owner(token);
    // Privilege names are matched without regard to case: the lower-case name still resolves.
    ASSERT_TRUE(P().LookupPrivilegeValueA("seshutdownprivilege", luid));
    EXPECT_FALSE(P().AdjustTokenPrivileges(token, false, luid, plat::kSePrivilegeEnabled));
    EXPECT_EQ(P().GetLastError(), plat::kErrorAccessDenied);  // opened without TOKEN_ADJUST_PRIVILEGES
}

TEST_F(SystemTest, AFaultRuleDeniesTheShutdownPrivilege) {
    // The rule matches AdjustTokenPrivileges calls for this privilege name and makes them report
    // kErrorNotAllAssigned. ExitWindowsEx then fails, because the privilege was never enabled.
    ASSERT_TRUE(M().AddFault("AdjustTokenPrivileges", "SeShutdownPrivilege", plat::kErrorNotAllAssigned));
    EXPECT_EQ(EnableShutdownPrivilege(), plat::kErrorNotAllAssigned);
    EXPECT_FALSE(P().ExitWindowsEx(plat::kEwxReboot, 0));
    plat::SimRestart restart;
    EXPECT_FALSE(M().PendingRestart(restart));
}

TEST_F(SystemTest, FormatMessageGivesTheSystemTexts) {
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {80, "The file exists.\r\n"},
        {145, "The directory is not empty.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {1300, "Not all privileges or groups referenced are assigned to the caller.\r\n"},
        {1603, "Fatal error during installation.\r\n"},
        {1605, "This action is only valid for products that are currently installed.\r\n"},
        {3010,
         "The requested operation is successful.  Changes will not be effective until the system is "
         "rebooted.\r\n"},
    };
    const std::uint32_t flags = plat::kFormatMessageFromSystem | plat::kFormatMessageAllocateBuffer |
                                plat::kFormatMessageIgnoreInserts;
    for (const auto& c : cases) {
        std::string text;
        // The count excludes the terminator. For example, code 5 gives "Access is denied.\r\n",
        // which is 19 characters, so the call returns 19.
        EXPECT_EQ(P().FormatMessageA(flags, c.code, 0x400, text), std::string(c.text).size()) << c.code;
        EXPECT_EQ(text, c.text) << c.code;
    }
    // Every code the tool can meet has a text ending in CR LF.
    std::vector<std::uint32_t> codes = {0,  2,   3,   5,   6,   32,  33,  38,  39,   80,
                                        87, 112, 123, 145, 183, 206, 234, 259, 1300, 3010};
    // This adds the 39 codes from 1601 to 1639 inclusive to the list.
    for (std::uint32_t c = 1601; c <= 1639; ++c) codes.push_back(c);
    for (std::uint32_t code : codes) {
        std::string text;
        // Requiring more than 2 characters ensures the substr on the next line has a CR LF to
        // check, beyond just an empty text.
        EXPECT_GT(P().FormatMessageA(flags, code, 0x400, text), 2u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
    }
    std::string text = "previous";
    // An unknown code returns 0, sets 317 and empties the output, which replaces the "previous"
    // contents.
    EXPECT_EQ(P().FormatMessageA(flags, 31337, 0x400, text), 0u);
    EXPECT_EQ(P().GetLastError(), 317u);  // ERROR_MR_MID_NOT_FOUND
    EXPECT_EQ(text, "");
}

// The codes the machine's calls return: those its host errors map to, and
// every error constant (kError...) its sources and the platform interface
// declare, which is how each of its calls names what it returns.
std::map<std::uint32_t, std::string> CodesOfTheMachine() {
    std::map<std::uint32_t, std::string> codes;
    // Several errno values can map to the same code. Because emplace never replaces an existing
    // key, the first errno label is kept.
    for (int error = 0; error < 256; ++error) {
        codes.emplace(plat::ErrnoToWin32(error), "errno " + std::to_string(error));
    }
    namespace fs = std::filesystem;
    // The sources are read from disk at test time. The files scanned are Platform.h plus every .h
    // and .cpp file anywhere below sim.
    const std::string root = testing_paths::SourceDir() + "/platform";
    std::vector<fs::path> files = {root + "/Platform.h"};
    for (const auto& entry : fs::recursive_directory_iterator(root + "/sim")) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".h" || ext == ".cpp") files.push_back(entry.path());
    }
    // The pattern matches lines like "constexpr uint32_t kErrorX = 12;" with a decimal value.
    // Constants written in hex or declared with other types are not picked up.
    const std::regex constant(R"(constexpr\s+(?:std::)?u?int32_t\s+(kError\w*)\s*=\s*(\d+)u?\s*;)");
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
            // Group 2 holds only digits, so stoul gets a plain decimal number. A code already
            // labelled by an errno keeps that label.
            codes.emplace(static_cast<std::uint32_t>(std::stoul((*it)[2].str())),
                          (*it)[1].str() + " (" + file.filename().string() + ")");
        }
    }
    return codes;
}

TEST_F(SystemTest, EveryCodeTheMachinesCallsReturnHasItsSystemText) {
    const std::map<std::uint32_t, std::string> codes = CodesOfTheMachine();
    // The installer's code for a file it cannot open, and others only one call returns.
    for (std::uint32_t known : {2u, 110u, 161u, 1018u, 1013u, 1615u, 1626u}) {
        // These codes come from a single call each, so finding them shows the regex walk over the
        // sources is working.
        EXPECT_EQ(codes.count(known), 1u) << known << " not found: the walk over the sources missed it";
    }
    const std::uint32_t flags = plat::kFormatMessageFromSystem | plat::kFormatMessageAllocateBuffer |
                                plat::kFormatMessageIgnoreInserts;
    for (const auto& code : codes) {
        std::string text;
        EXPECT_GT(P().FormatMessageA(flags, code.first, 0x400, text), 2u) << code.first << " " << code.second;
        // EXPECT_GT does not stop the test, so the guard keeps substr in range when the text is
        // shorter than 2 characters.
        EXPECT_EQ(text.substr(text.size() < 2 ? 0 : text.size() - 2), "\r\n") << code.first;
    }
    std::string text;
    // Code 110 is checked word for word, on top of the general CR LF check above.
    P().FormatMessageA(flags, 110, 0x400, text);
    EXPECT_EQ(text, "The system cannot open the device or file specified.\r\n");
}

TEST_F(SystemTest, MessageBoxWritesToStandardErrorAndIsDismissed) {
    ::testing::internal::CaptureStderr();
    // The box does not wait for input: it writes "caption: text" to standard error and returns
    // kIdOk at once.
    EXPECT_EQ(P().MessageBoxA("Cannot read the database.\n", "Error Message", plat::kMbOk), plat::kIdOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error Message: Cannot read the database.\n");
}

}  // namespace
