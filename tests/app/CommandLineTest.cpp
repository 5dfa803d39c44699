// The pure parts of the run driver: argument parsing, log path validation,
// the continuation command line, the DataFile count line, the open-failure
// messages and the text formatting of the tool log.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/RebootContinuation.h"
#include "app/ToolLog.h"

namespace {

// One parse case: the name that SCOPED_TRACE shows on a failure, the arguments as the program
// would get them, and the options the parser must return.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    RunOptions expected;
};

// Fills a RunOptions field by field. The two -pd parameters come last: pd sets preservePathGiven,
// and pdPath is the text that followed -pd. Naming each case's nine values in this fixed order
// keeps the table below to one call per row.
RunOptions Options(std::string logPath, bool clean, bool continuation, std::string dataFile, bool debug,
                   bool verbose, bool noReboot, bool pd, std::string pdPath) {
    RunOptions o;
    o.logPath = std::move(logPath);
    o.clean = clean;
    o.continuation = continuation;
    o.dataFileArg = std::move(dataFile);
    o.debug = debug;
    o.verbose = verbose;
    o.noReboot = noReboot;
    o.preservePathGiven = pd;
    o.preservePathArg = std::move(pdPath);
    return o;
}

// The cases pin down the grammar. The first argument that is not an option becomes the log path,
// and later ones are dropped. Repeating a flag changes nothing. -r and -pd take the next argument
// even when it looks like an option: with "-r" then "-c", the data file is "-c" and clean stays
// false. As the last argument, -r or -pd still sets its flag, with an empty value. Names are
// case-sensitive: in {"-C", "-D", "-nr"}, "-C" is the log path, "-D" is a second path and is
// dropped, and only noReboot is set.
TEST(CommandLine, ParsesEveryOptionInAnyOrder) {
    const ParseCase cases[] = {
        {"nothing", {}, Options("", false, false, "", false, false, false, false, "")},
        {"log only", {"C:\\l.txt"}, Options("C:\\l.txt", false, false, "", false, false, false, false, "")},
        {"all flags",
         {"-c", "-d", "C:\\l.txt", "-v", "-nr"},
         Options("C:\\l.txt", true, false, "", true, true, true, false, "")},
        {"-c twice",
         {"C:\\l.txt", "-c", "-c"},
         Options("C:\\l.txt", true, false, "", false, false, false, false, "")},
        {"second log path ignored",
         {"C:\\a.txt", "C:\\b.txt"},
         Options("C:\\a.txt", false, false, "", false, false, false, false, "")},
        {"-r takes next",
         {"-r", "C:\\d.txt", "C:\\l.txt"},
         Options("C:\\l.txt", false, true, "C:\\d.txt", false, false, false, false, "")},
        {"-r value that looks like an option",
         {"C:\\l.txt", "-r", "-c"},
         Options("C:\\l.txt", false, true, "-c", false, false, false, false, "")},
        {"-r last",
         {"C:\\l.txt", "-r"},
         Options("C:\\l.txt", false, true, "", false, false, false, false, "")},
        {"-pd takes next",
         {"-pd", "E:\\keep", "C:\\l.txt"},
         Options("C:\\l.txt", false, false, "", false, false, false, true, "E:\\keep")},
        {"-pd value never the log path",
         {"-pd", "C:\\keep"},
         Options("", false, false, "", false, false, false, true, "C:\\keep")},
        {"-pd last",
         {"C:\\l.txt", "-pd"},
         Options("C:\\l.txt", false, false, "", false, false, false, true, "")},
        {"case-sensitive names",
         {"-C", "-D", "-nr"},
         Options("-C", false, false, "", false, false, true, false, "")},
        {"continuation line",
         {"C:\\logs\\u.txt", "-c", "-r", "C:\\T\\CorvantaUninstallTool.txt", "-d"},
         Options("C:\\logs\\u.txt", true, true, "C:\\T\\CorvantaUninstallTool.txt", true, false, false, false,
                 "")},
    };
    // Each field is checked on its own, so a failure names both the case and the field that
    // differs.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOptions got = ParseCommandLine(c.args);
        EXPECT_EQ(got.logPath, c.expected.logPath);
        EXPECT_EQ(got.clean, c.expected.clean);
        EXPECT_EQ(got.continuation, c.expected.continuation);
        EXPECT_EQ(got.dataFileArg, c.expected.dataFileArg);
        EXPECT_EQ(got.debug, c.expected.debug);
        EXPECT_EQ(got.verbose, c.expected.verbose);
        EXPECT_EQ(got.noReboot, c.expected.noReboot);
        EXPECT_EQ(got.preservePathGiven, c.expected.preservePathGiven);
        EXPECT_EQ(got.preservePathArg, c.expected.preservePathArg);
    }
}

// A colon anywhere is enough: "x:y" and "-C:" pass. A UNC path, a bare file name and the empty
// string have no colon, so they fail.
TEST(CommandLine, LogPathNeedsAColon) {
    const struct {
        const char* path;
        bool valid;
    } cases[] = {
        {"", false},        {"\\\\server\\share\\log.txt", false},
        {"log.txt", false}, {"C:\\logs\\u.txt", true},
        {"C:", true},       {"x:y", true},
        {"-C:", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidLogPath(c.path), c.valid) << c.path;
}

// The expected strings show the layout: the program, then the quoted log path, a blank, "-c" or
// nothing, " -r ", the quoted data file, a blank, and "-d" or nothing. With clean false, two
// blanks therefore sit before -r. A trailing blank remains when debug is false.
TEST(RunOnceCommandLine, CarriesLogPathDataFileAndFlags) {
    const struct {
        const char* program;
        bool clean;
        bool debug;
        const char* expected;
    } cases[] = {
        {"C:\\tools\\CorvantaUninstallTool.exe", true, true,
         "C:\\tools\\CorvantaUninstallTool.exe \"C:\\logs\\u.txt\" -c -r "
         "\"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" -d"},
        {"C:\\tools\\CorvantaUninstallTool.exe", false, false,
         "C:\\tools\\CorvantaUninstallTool.exe \"C:\\logs\\u.txt\"  -r "
         "\"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" "},
        {"C:\\tools\\CorvantaUninstallTool.exe", true, false,
         "C:\\tools\\CorvantaUninstallTool.exe \"C:\\logs\\u.txt\" -c -r "
         "\"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" "},
        {"C:\\tools\\CorvantaUninstallTool.exe", false, true,
         "C:\\tools\\CorvantaUninstallTool.exe \"C:\\logs\\u.txt\"  -r "
         "\"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" -d"},
        // A program path with a blank is quoted so the continuation run still
        // sees the log path as its first argument.
        {"C:\\Program Files\\Tool\\CorvantaUninstallTool.exe", false, false,
         "\"C:\\Program Files\\Tool\\CorvantaUninstallTool.exe\" \"C:\\logs\\u.txt\"  -r "
         "\"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" "},
        {"", false, false, " \"C:\\logs\\u.txt\"  -r \"C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt\" "},
    };
    // Only the program and the two flags vary between rows. The log path and the data file path
    // are the same in every call, so any difference must come from quoting or from the flags.
    for (const auto& c : cases) {
        EXPECT_EQ(BuildRunOnceCommandLine(c.program, "C:\\logs\\u.txt", c.clean,
                                          "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt", c.debug),
                  c.expected);
    }
}

// atoi-like conversion: leading blanks and tabs are skipped, one sign is read, and reading stops
// at the first non-digit. So "\t7x" gives 7, "2 3" gives 2, and text with no digits gives 0. A
// number too large for an int comes back as 2147483647.
TEST(DataFileCountLine, ConvertsLikeAtoi) {
    const struct {
        const char* line;
        int value;
    } cases[] = {
        {"3", 3},    {"0", 0},   {"", 0},   {"abc", 0}, {"  12", 12},
        {"\t7x", 7}, {"-2", -2}, {"+4", 4}, {"2 3", 2}, {"99999999999999", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCountLine(c.line), c.value) << '"' << c.line << '"';
}

// Codes map to message classes, and some classes take two codes: 2 and 6 both read "File not
// found", 3 and 123 both read invalid characters, and 39 and 112 both read disk full. Any other
// code, 0 included, prints its number, as with 1392 and 206.
TEST(DataFileOpenFailure, MessageFollowsTheErrorClass) {
    const std::string p = "C:\\T\\CorvantaUninstallTool.txt";
    const struct {
        std::uint32_t code;
        std::string expected;
    } cases[] = {
        {2, "File open failed for " + p + ". File not found\n\n"},
        {6, "File open failed for " + p + ". File not found\n\n"},
        {3, "File open failed for " + p + ". Path contains invalid characters\n\n"},
        {123, "File open failed for " + p + ". Path contains invalid characters\n\n"},
        {4, "File open failed for " + p + ". Permitted number of open files was exceeded\n\n"},
        {5, "File open failed for " + p + ". Access is denied (file could not be accessed)\n\n"},
        {32, "File open failed for " + p + ". SHARE.EXE was not loaded, or a shared region was locked.\n\n"},
        {33, "File open failed for " + p +
                 ". There was an attempt to lock a region that was already locked.\n\n"},
        {38, "File open failed for " + p + ". The end of file was reached.\n\n"},
        {39, "File open failed for " + p + ". The disk is full.\n\n"},
        {112, "File open failed for " + p + ". The disk is full.\n\n"},
        {0, "File open failed for " + p + ". Error code was 0\n\n"},
        {1392, "File open failed for " + p + ". Error code was 1392\n\n"},
        {206, "File open failed for " + p + ". Error code was 206\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(DataFileOpenFailureMessage(p, c.code), c.expected) << c.code;
}

// The path is inserted as text and never used as a format, so %s and %i in it appear unchanged.
TEST(DataFileOpenFailure, PathWithPerCentSignStaysAsItIs) {
    EXPECT_EQ(DataFileOpenFailureMessage("C:\\100%s\\%i.txt", 2),
              "File open failed for C:\\100%s\\%i.txt. File not found\n\n");
}

// Arguments are inserted as they are: "A%sB" stays literal. %% gives %. A conversion with no
// argument left gives nothing. A trailing % or an unknown conversion such as %x is kept, and its
// argument is not consumed.
TEST(FormatText, SubstitutesWithoutReadingArgumentsAsFormats) {
    const struct {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    } cases[] = {
        {"Product Name: %s\nVersion: %s\n", {"A%sB", "1.0"}, "Product Name: A%sB\nVersion: 1.0\n"},
        {"Copy failed. Error code is %i\n\n", {5}, "Copy failed. Error code is 5\n\n"},
        {"%i and %d", {-3, 12}, "-3 and 12"},
        // %i and %d take a 32-bit int, as on Windows, whatever the caller's
        // type: a code with its top bit set prints negative.
        {"Copy failed. Error code is %i\n\n", {0x80070005u}, "Copy failed. Error code is -2147024891\n\n"},
        {"%i", {static_cast<long>(0x80070005u)}, "-2147024891"},
        {"%d", {0xFFFFFFFFul}, "-1"},
        {"%i", {0x7FFFFFFF}, "2147483647"},
        {"100%% done", {}, "100% done"},
        {"missing: [%s]", {}, "missing: []"},
        {"trailing %", {}, "trailing %"},
        {"unknown %x kept", {"a"}, "unknown %x kept"},
    };
    for (const auto& c : cases) {
        std::string got;
        // FormatText takes a braced list, so each argument count needs its own call. No case has
        // more than two arguments.
        switch (c.args.size()) {
            case 0:
                got = FormatText(c.format);
                break;
            case 1:
                got = FormatText(c.format, {c.args[0]});
                break;
            default:
                got = FormatText(c.format, {c.args[0], c.args[1]});
                break;
        }
        EXPECT_EQ(got, c.expected) << c.format;
    }
}

// The message table is read through FormatMessageId, which fills in each entry's conversions in
// order from the given arguments.
TEST(MessageTable, FormatsEntriesAndKnowsOnlyItsIds) {
    EXPECT_EQ(ToolLog::FormatMessageId(46, {"Zel Corvanta Vaultline", 1603}),
              "Uninstall failed. Product: Zel Corvanta Vaultline\nError Code: 1603\n\n");
    // The three messages with %i, given a code as their callers give it (a long).
    const long accessDenied = static_cast<long>(0x80070005u);
    EXPECT_EQ(ToolLog::FormatMessageId(29, {accessDenied}), "Copy failed. Error code is -2147024891\n\n");
    EXPECT_EQ(ToolLog::FormatMessageId(36, {accessDenied}),
              "GetModuleFileName failed, error code is -2147024891\n\n");
    EXPECT_EQ(ToolLog::FormatMessageId(46, {"Zel Corvanta Vaultline", accessDenied}),
              "Uninstall failed. Product: Zel Corvanta Vaultline\nError Code: -2147024891\n\n");
    // Message 7 places both strings as they are. Their own "\r\n" stays inside the output, before
    // the message's own line breaks.
    EXPECT_EQ(ToolLog::FormatMessageId(7, {"CRemoveUnsharedFiles: ", "Access is denied.\r\n", ""}),
              "Error in function CRemoveUnsharedFiles: \nError message: Access is denied.\r\n\n\n");
    // An id with no entry yields an empty string, not a null pointer, so callers can format it
    // without a check.
    for (int id : {0, 1, 4, 18, 24, 27, 43, 44, 56, 58}) EXPECT_STREQ(ToolLog::MessageText(id), "") << id;
}

}  // namespace
