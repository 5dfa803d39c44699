/*
 * Checks, for every fault in a run's journal, that the tool reported it as its call site requires.
 * CheckReports builds a Fault for each journal record, holding the calls that process made before
 * and after it in the trace. It then walks kSites: the first row whose operation matches (or is
 * "*") and whose applies test holds is the call site. That row's report function gives the
 * Required texts, each to be found in the log, the console, both, or the message-box stream. An
 * empty list marks a silent site, where instead no new report may name the fault's code text
 * together with its argument. Logs are normalised to "\n" line ends before any search, and "\x01"
 * in a wanted text matches any stretch within one line.
 */
#include "tests/faultsweep/ReportExpectations.h"

#include <algorithm>
#include <set>

#include "platform/sim/SimPaths.h"
#include "platform/sim/SimSystem.h"
#include "tests/support/PreserveSetups.h"

namespace faultsweep {

// Asks the platform for the code's text and falls back on the tool's own line when there is none
// or it is empty. For example, a code without a text, 12345, gives "Unknown error (code
// 12345).\r\n".
std::string SystemText(std::uint32_t code) {
    std::string text;
    if (plat::SystemMessageText(code, text) && !text.empty()) return text;
    // The tool's own text for a code the system has none for.
    return "Unknown error (code " + std::to_string(code) + ").\r\n";
}

namespace {

// Every comparison in this file goes through this ASCII lower-casing, so paths, keys and markers
// from call records match whatever their case.
std::string Lower(const std::string& text) {
    return plat::ToLowerAscii(text);
}

bool SameText(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// Case-blind suffix test: "...\SharedDLLs" ends with "\shareddlls". A tail longer than the text
// gives false rather than an out-of-range compare.
bool EndsWith(const std::string& text, const std::string& tail) {
    const std::string t = Lower(text);
    const std::string e = Lower(tail);
    return t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
}

// Case-blind substring test; an empty part is found in any text.
bool Contains(const std::string& text, const std::string& part) {
    return Lower(text).find(Lower(part)) != std::string::npos;
}

// The folder part of a path, with its backslash, and the name after it.
std::string FolderWithBackslash(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    // With no backslash the folder is empty: "C:\Tools\a.txt" gives "C:\Tools\", while "a.txt"
    // gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    // Keeps what follows the last backslash, or the whole path when there is none:
    // "C:\Tools\a.txt" gives "a.txt".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Strips every trailing backslash, so "C:\App\\" gives "C:\App" and a lone "\" gives the empty
// string.
std::string WithoutTrailingBackslashes(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// ---- The reports' layouts (the log, console and message boxes) ----

// LogError: message 7, "Error in function %s\nError message: %s\n%s\n".
std::string ErrorReport(const std::string& function, const std::string& error, const std::string& detail) {
    // The error text goes in as given, so a code text that ends in its own line end leaves an
    // empty line before the detail. Error "Denied.\n" with detail "C:\x" gives "...Error message:
    // Denied.\n\nC:\x\n"; ReportAround counts on that shape.
    return "Error in function " + function + "\nError message: " + error + "\n" + detail + "\n";
}
// The same under any function, for a path however its drive is spelt ("\x" on the current drive).
std::string AnyFunction(const std::string& error, const std::string& path) {
    // Drops a two-character drive prefix so the path matches however the tool spelt its drive:
    // "C:\Temp\x.txt" leaves "\Temp\x.txt". A path without a colon in second place stays whole.
    const std::string tail = path.size() > 2 && path[1] == ':' ? path.substr(2) : path;
    // The "Error in function" line is left out, and the "\x01" before the path lets Holds accept
    // any text ahead of it on that line, such as a drive or a folder.
    return "Error message: " + error + "\n\x01" + tail + "\n";
}
// Message 41, "%s %s\n\n", of the registry cleanup.
std::string Line41(const std::string& prefix, const std::string& text) {
    // The prefix keeps its own trailing blank. Line41("CRemoveRegistryEntries: ", t) therefore
    // puts two blanks between colon and text, while a prefix without the blank gives one.
    return prefix + " " + text + "\n\n";
}

// Detail lines of message 7 for the three steps of reading a package table: opening the database,
// opening a view and executing it.
const char kOpenDatabaseDetail[] =
    "Error Opening the Database, please make sure this Database is not being used by another application";
const char kOpenViewDetail[] =
    "Error using MsiDatabaseOpenView, make sure this database is not being used by another application";
const char kExecuteDetail[] =
    "Error using MsiViewExecute, make sure this database is not being used by another application";
// Detail of the reports about the list of installed suite products and their cached packages.
const char kCachedListDetail[] = "Error while generating the list of cached MSIs...";

// Maps the failed step to its detail. Any operation other than the two named, MsiViewExecute among
// them, gets the execute detail.
std::string TableDetail(const std::string& operation) {
    if (operation == "MsiOpenDatabaseA") return kOpenDatabaseDetail;
    if (operation == "MsiDatabaseOpenViewA") return kOpenViewDetail;
    return kExecuteDetail;
}

// The DataFile's open-failure message by the class of the code.
std::string DataFileOpenFailure(const std::string& path, std::uint32_t code) {
    // Every message starts with the path and ends with an empty line. The switch picks the wording
    // by the code, and some codes share one text (2 and 6, 3 and 123, 39 and 112).
    const std::string head = "File open failed for " + path + ". ";
    switch (code) {
        case 2:
        case 6:
            return head + "File not found\n\n";
        case 3:
        case 123:
            return head + "Path contains invalid characters\n\n";
        case 4:
            return head + "Permitted number of open files was exceeded\n\n";
        case 5:
            return head + "Access is denied (file could not be accessed)\n\n";
        case 32:
            return head + "SHARE.EXE was not loaded, or a shared region was locked.\n\n";
        case 33:
            return head + "There was an attempt to lock a region that was already locked.\n\n";
        case 38:
            return head + "The end of file was reached.\n\n";
        case 39:
        case 112:
            return head + "The disk is full.\n\n";
        default:
            // A code not listed is spelt as a number: code 87 gives "...Error code was 87" and an
            // empty line. The code's system text is never used here.
            return head + "Error code was " + std::to_string(code) + "\n\n";
    }
}

// The names of the products a log lists for uninstall, in order.
std::vector<std::string> ListedProductNames(const std::string& log) {
    std::vector<std::string> names;
    const std::string heading = "The following products will be uninstalled from this system:\n\n";
    // With no heading the result is empty. Otherwise the list runs from the heading to the first "
    // following uninstall of products." after it, or to the log's end when that closing text is
    // missing.
    const std::size_t start = log.find(heading);
    if (start == std::string::npos) return names;
    const std::size_t end = log.find(" following uninstall of products.", start);
    const std::string list = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string marker = "Product Name: ";
    // Each "Product Name: " marker gives one name. Searching on from one past the marker finds the
    // next, so markers within the list are never skipped.
    for (std::size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
        const std::size_t lineEnd = list.find('\n', at);
        // When the last name has no line end, lineEnd is npos and the length wraps to a huge
        // value, which substr clamps to the rest of the list.
        names.push_back(list.substr(at + marker.size(), lineEnd - at - marker.size()));
    }
    return names;
}

// ---- One injected fault and the calls of its process before it ----

struct Fault {
    // The journal entry of the injected fault; its operation, argument and failure code are read
    // through the accessors below.
    const plat::SimFaultRecord* record = nullptr;
    // Points at CheckReports's normalised copy of the log, read when a product's name must come
    // from the listed uninstall order.
    const std::string* log = nullptr;  // the run's log, normalised
    // The tool run whose journal holds the fault; its args give the options the accessors look up.
    const ToolRun* run = nullptr;
    // Facts of the run without the sweep's faults: the paths it preserved, product names by cached
    // package, and packages lacking a File table.
    const ScenarioFacts* facts = nullptr;
    // Filled from the run's trace in trace order. The tests below mostly walk it from the newest
    // end.
    std::vector<const plat::SimFaultRecord*> before;  // same process, earlier calls, in order
    std::vector<const plat::SimFaultRecord*> after;   // same process, later calls, in order
    // True only when the faulted process's program name starts with "CorvantaUninst"; calls of
    // other programs go to the table's first row.
    bool tool = false;                                // the tool's own process

    const std::string& Operation() const { return record->operation; }
    const std::string& Argument() const { return record->argument; }
    std::uint32_t Code() const { return record->code; }

    // A continuation run is told by "-r" anywhere on its command line. Its value is the DataFile
    // path the continuation reads (see the DataFile rows).
    bool Continuation() const {
        return std::find(run->args.begin(), run->args.end(), "-r") != run->args.end();
    }
    // Returns the word after the option's first occurrence. An option that stands last, or is
    // absent, gives the empty string.
    std::string OptionValue(const std::string& option) const {
        const std::vector<std::string>& a = run->args;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == option) return i + 1 < a.size() ? a[i + 1] : std::string();
        }
        return std::string();
    }
    bool HasOption(const std::string& option) const {
        return std::find(run->args.begin(), run->args.end(), option) != run->args.end();
    }
    // The log path as the tool takes it from its command line.
    std::string LogPath() const {
        const std::vector<std::string>& a = run->args;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "-r" || a[i] == "-pd") {
                // Steps over the option's value, so the DataFile path or the -pd drive is never
                // taken for the log.
                ++i;
                continue;
            }
            if (a[i] != "-c" && a[i] != "-d" && a[i] != "-v" && a[i] != "-nr") return a[i];
        }
        return std::string();
    }
    // The TempPackageDir as the tool spells it; TEMP lies on C:.
    std::string TempPackageDir() const {
        // With -pd, the folder goes under its value: -pd "D:" gives "D:\CorvantaSDLC_Temp".
        // Without it, the fixed C: spelling is used.
        if (HasOption("-pd")) return OptionValue("-pd") + "\\CorvantaSDLC_Temp";
        return "C:\\CorvantaSDLC_Temp";
    }

    // The cleanup has begun: the SharedDLLs search opened its key.
    bool InCleanup() const {
        // Any earlier call of the process counts, so once that key was opened every later call of
        // the process is in the cleanup.
        for (const plat::SimFaultRecord* call : before) {
            if (call->operation == "RegOpenKeyExA" && EndsWith(call->argument, "\\SharedDLLs")) return true;
        }
        return false;
    }
    // The product's file cleanup under way: it opened its package copy.
    std::size_t SectionStart() const {
        // Scans from the newest call back, so the section is that of the last package opened. With
        // none the result is before.size(), which every caller reads as no section.
        for (std::size_t i = before.size(); i-- > 0;) {
            if (before[i]->operation == "MsiOpenPackageA") return i;
        }
        return before.size();
    }
    // Within a product's section: its package copy opened, and no cleanup
    // object made since (a new one reads the profile list for the folders
    // it must never empty).
    bool InSection() const {
        const std::size_t start = SectionStart();
        // There is no section before the cleanup began, or before any package copy was opened.
        if (!InCleanup() || start >= before.size()) return false;
        // A profile-list opening after the package opening means a new cleanup object was made,
        // which ends the section.
        for (std::size_t i = start + 1; i < before.size(); ++i) {
            if (before[i]->operation == "RegOpenKeyExA" && EndsWith(before[i]->argument, "\\ProfileList"))
                return false;
        }
        return true;
    }
    // The argument of the section's MsiOpenPackageA, that is the package copy's path; empty
    // outside a section.
    std::string PackageCopy() const {
        const std::size_t start = SectionStart();
        return start < before.size() ? before[start]->argument : std::string();
    }
    // The openings of the package copy since the section began, this call included.
    int PackageCopyOpenings() const {
        int n = 0;
        const std::string copy = PackageCopy();
        // Starts at the MsiOpenPackageA itself, which adds nothing since only MsiOpenDatabaseA
        // calls are counted.
        for (std::size_t i = SectionStart(); i < before.size(); ++i) {
            if (before[i]->operation == "MsiOpenDatabaseA" && SameText(before[i]->argument, copy)) ++n;
        }
        // Counting the current call makes the number that of the opening under way. A view on the
        // copy after two openings gives 2, and a third MsiOpenDatabaseA on it gives 3. The rows
        // use 1 and 2 for the file model and 3 and 4 for the registry removal.
        if (Operation() == "MsiOpenDatabaseA" && SameText(Argument(), copy)) ++n;
        return n;
    }
    // The openings of this call's database (its argument) since the section
    // began, this call included when it is one.
    int ArgumentOpenings() const {
        // This call counts as one whenever it is an opening, since its own argument is the
        // database. An MsiDatabaseOpenViewA after two openings of its database gives 2.
        int n = Operation() == "MsiOpenDatabaseA" ? 1 : 0;
        for (std::size_t i = SectionStart(); i < before.size(); ++i) {
            if (before[i]->operation == "MsiOpenDatabaseA" && SameText(before[i]->argument, Argument())) ++n;
        }
        return n;
    }
    // No view was asked for on this call's database since it was last opened.
    bool FirstViewOfOpening() const {
        // Walks back over the process's calls on the same argument, not limited to the section;
        // the newer of an opening or a view decides. With neither, the answer is false.
        for (std::size_t i = before.size(); i-- > 0;) {
            if (!SameText(before[i]->argument, Argument())) continue;
            if (before[i]->operation == "MsiOpenDatabaseA") return true;
            if (before[i]->operation == "MsiDatabaseOpenViewA") return false;
        }
        return false;
    }
    // The common files step of the section has begun (it asks for Visual Studio first).
    bool InCommonFilesStep() const {
        for (std::size_t i = SectionStart(); i < before.size(); ++i) {
            // Any Visual Studio key opened since the package opening marks the step as begun.
            if (before[i]->operation == "RegOpenKeyExA" && Contains(before[i]->argument, "\\VisualStudio\\"))
                return true;
        }
        return false;
    }
    // The section's installation folder: the first folder its sweeps list.
    std::string InstallDir() const {
        // The first listing since the section began whose pattern ends in "\*.*" names the folder:
        // "C:\Prog\App\*.*" gives "C:\Prog\App". Empty when no such listing happened.
        for (std::size_t i = SectionStart(); i < before.size(); ++i) {
            if (before[i]->operation == "FindFirstFileA" && EndsWith(before[i]->argument, "\\*.*")) {
                // Cuts the four characters of "\*.*".
                return before[i]->argument.substr(0, before[i]->argument.size() - 4);
            }
        }
        return std::string();
    }
    // Counts listings of exactly that folder's "\*.*" pattern since the section began. One means
    // the first sweep; two or more mean the second, as the RemoveDirectoryA rows read it.
    int InstallDirListings() const {
        const std::string pattern = InstallDir() + "\\*.*";
        int n = 0;
        for (std::size_t i = SectionStart(); i < before.size(); ++i) {
            if (before[i]->operation == "FindFirstFileA" && SameText(before[i]->argument, pattern)) ++n;
        }
        return n;
    }
    // The last earlier call of the process on the same argument among these operations.
    const plat::SimFaultRecord* LastOnArgument(const std::vector<std::string>& operations) const {
        // Newest first, so the result is the most recent matching call; nullptr when there is
        // none.
        for (std::size_t i = before.size(); i-- > 0;) {
            if (SameText(before[i]->argument, Argument()) &&
                std::find(operations.begin(), operations.end(), before[i]->operation) != operations.end())
                return before[i];
        }
        return nullptr;
    }
    // The process's earlier call just before this one, log writes aside.
    const plat::SimFaultRecord* Previous(std::size_t back = 1) const {
        // Counts non-write calls back from the newest: 1 gives the call just before, 2 the one
        // before that. The result is nullptr when the process made fewer such calls.
        for (std::size_t i = before.size(); i-- > 0;) {
            if (before[i]->operation == "WriteTextFile") continue;
            if (--back == 0) return before[i];
        }
        return nullptr;
    }
    // With sameArgument set, the earlier call must also be on this call's argument, compared
    // without case.
    bool PreviousIs(const std::string& operation, bool sameArgument, std::size_t back = 1) const {
        const plat::SimFaultRecord* p = Previous(back);
        return p != nullptr && p->operation == operation &&
               (!sameArgument || SameText(p->argument, Argument()));
    }
    // A later call of the process to the same operation on the same argument.
    bool CalledAgain() const {
        // Any later call of the process counts, not only the next one.
        for (const plat::SimFaultRecord* call : after) {
            if (call->operation == Operation() && SameText(call->argument, Argument())) return true;
        }
        return false;
    }
    // The paths the cleanup keeps are looked up one after the other, the
    // preserve folder first: this call is one of such a run of look-ups.
    bool InKeepSetUp() const {
        // The preserve folder's own look-up starts such a run.
        if (EndsWith(Argument(), "\\Corvanta.Preserve")) return true;
        // Otherwise walks back over look-ups only, log writes aside. Any other operation met
        // before the preserve folder's look-up ends the run, and the answer is false.
        for (std::size_t i = before.size(); i-- > 0;) {
            if (before[i]->operation == "WriteTextFile") continue;
            if (before[i]->operation != "GetFinalPathNameA") return false;
            if (EndsWith(before[i]->argument, "\\Corvanta.Preserve")) return true;
        }
        return false;
    }
    // Tells the run record by its file name alone, in any folder.
    bool IsRunRecord() const { return EndsWith(Argument(), "\\CorvantaUninstallTool.run.txt"); }
    // The openings of the run record by the process before this call.
    int RunRecordOpenings() const {
        int n = 0;
        for (const plat::SimFaultRecord* call : before) {
            // Adds the comparison's truth as 0 or 1. The current call is not counted, so the
            // process's first opening sees 0.
            n += call->operation == "OpenTextFile" && SameText(call->argument, Argument());
        }
        return n;
    }
    // The run record beside the DataFile, as the tool spells it.
    std::string RunRecord() const {
        // A first run keeps the record in its package folder; a continuation looks beside its -r
        // value. For example, -r "C:\CorvantaSDLC_Temp\CorvantaUninstallTool.txt" gives
        // "C:\CorvantaSDLC_Temp\CorvantaUninstallTool.run.txt".
        if (!Continuation()) return TempPackageDir() + "\\CorvantaUninstallTool.run.txt";
        return FolderWithBackslash(OptionValue("-r")) + "CorvantaUninstallTool.run.txt";
    }
};

// The line that follows a failed DataFile or run-record write, owed in both the log and the
// console.
const char kDataFileFailed[] =
    "Attempt to write data file failed. The tool will be unable to clean up the machine following a reboot. "
    "You "
    "will have to manually clean up left behind files and registry entries.\n\n";

// Where a required report must stand.
enum class Where { Log, Console, Both, Box };

// One report a fault owes: its text, which may hold one "\x01" gap, and the place CheckReports
// searches.
struct Required {
    // Log and Console search the run's log and its out stream, Both needs the two, and Box
    // searches the run's err stream.
    Where where;
    std::string text;
    bool anyCase = false;   // registry key names compare without regard to case
    // An optional report is never listed as missing, yet it still counts in the report total.
    bool optional = false;  // where the machine's state decides whether it is owed
};

using Reports = std::vector<Required>;

// The registry export (file name) of a key the tool exports, "" for another key.
std::string ExportOfKey(const std::string& key) {
    // Looks the key up, without case, in the scenarios' list of exported keys and gives that
    // export's file name.
    for (const scenarios::RegistryExport& e : scenarios::RegistryExports()) {
        if (SameText(e.key, key)) return e.file;
    }
    return std::string();
}

// The export a registry editor command line writes ("" when it is none).
std::string ExportOfCommand(const std::string& commandLine) {
    // rfind from position 0 can only match at the start, so this is a starts-with test: the
    // command must begin with "regedit.exe /e:a ".
    if (Lower(commandLine).rfind("regedit.exe /e:a ", 0) != 0) return std::string();
    // Works on the lower-cased copy for finding, then cuts the original text, since lower-casing
    // keeps positions.
    const std::size_t end = Lower(commandLine).find(".reg\"");
    if (end == std::string::npos) return std::string();
    const std::size_t start = commandLine.rfind('\\', end);
    // The file name runs from the last backslash before the first ".reg"" through "reg": a command
    // holding "C:\T\Keys.reg" gives "Keys.reg". With no such backslash the result is empty.
    return start == std::string::npos ? std::string() : commandLine.substr(start + 1, end + 4 - start - 1);
}

// Whether the run without the sweep's faults wrote that export.
bool ExportWritten(const Fault& f, const std::string& file) {
    // Matches the file name as a whole last path part against every path the run without faults
    // preserved.
    for (const std::string& path : f.facts->preserved) {
        if (EndsWith(path, "\\" + file)) return true;
    }
    return false;
}

const char kExportNotWritten[] = "The registry editor did not write the export of the key.\n";

// The report of an export the registry editor did not write.
Reports ExportNotWritten(const std::string& file) {
    // Owed in both places. "\x01" lets any folder stand before the file name on the last line.
    return {{Where::Both, "Error in function BackupRegistryKeys: \nError message: " +
                              std::string(kExportNotWritten) + "\n\x01" + file + "\n"}};
}

// One row of the table: the operation, how its call site is told apart
// (with what happens there), and the report (none for a
// silent site).
struct Site {
    // Rows are tried in table order, and the first with a matching operation, or "*", whose
    // applies holds takes the fault. A narrow row must therefore stand above a broader row for the
    // same operation.
    const char* operation;  // "*": any
    // Names the call site in every problem CheckReports writes for the row.
    const char* where;
    // Tells the site apart from the fault's record and the calls around it.
    bool (*applies)(const Fault&);
    // Gives the reports owed, built with the given code text. An empty list makes the fault silent
    // at this site.
    Reports (*report)(const Fault&, const std::string& systemText);
};

// A row with this test takes every fault of its operation that reaches it, so any row below it for
// the same operation is never reached.
bool Always(const Fault&) {
    return true;
}

// An empty report list: CheckReports then checks that no new report names the fault.
Reports Silent(const Fault&, const std::string&) {
    return {};
}

// clang-format off
const Site kSites[] = {
    // ---- Programs the tool starts (regedit, regsvr32): their calls are their own.
    {"*", "a call of a program the tool started (its result is not used)",
     [](const Fault& f) { return !f.tool; }, Silent},

    // ---- the log file.
    {"OpenTextFile", "the log file (message 37 on the console only)",
     [](const Fault& f) { return SameText(f.Argument(), f.LogPath()); },
     [](const Fault& f, const std::string& t) {
         // Strips the line ends the code text brings, so the text sits on one line before the path
         // in parentheses.
         std::string text = t;
         while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
         // Console only, since the log that failed to open cannot hold it.
         return Reports{{Where::Console, "File open failed. Error message is " + text + " (" + f.LogPath() +
                                             ")\n\nPress Enter to continue"}};
     }},
    // ---- the run record in the package folder. The first opening of the record in a process
    // reads it (the first run looks for a run cut short, the continuation for what its first run
    // recorded); every later one appends a step.
    {"OpenTextFile", "the run record looked for by a first run (unreadable: no run to finish, silently)",
     [](const Fault& f) { return !f.Continuation() && f.IsRunRecord() && f.RunRecordOpenings() == 0; }, Silent},
    {"OpenTextFile", "the run record read by the continuation (none written is silent; any other failure is "
                     "reported with LogError, and nothing is removed that could be preserved data)",
     [](const Fault& f) { return f.Continuation() && f.IsRunRecord() && f.RunRecordOpenings() == 0; },
     [](const Fault& f, const std::string& t) {
         // None written says nothing (the same rule may have failed the first run's writing of it,
         // which was reported).
         const bool none = f.Code() == 2 || f.Code() == 3;
         // Owed in both places, with the record's path as detail. It is marked optional for codes
         // 2 and 3, so with those codes a missing report is no problem; any other code must
         // produce it.
         return Reports{{Where::Both, ErrorReport("ReadRunRecord: ", t, f.RunRecord()), false, none}};
     }},
    {"CloseTextFile", "the run record closed after it was read (not examined)",
     [](const Fault& f) { return f.IsRunRecord() && f.RunRecordOpenings() <= 1; }, Silent},
    {"*", "a step appended to the run record (LogError; the run goes on without it, and without the "
          "continuation when the record must name the preserve folder or a product left installed)",
     [](const Fault& f) {
         // Takes whatever the rows above left of the run record: any write, an opening after the
         // process's first, and a close after its second opening.
         return (f.Operation() == "OpenTextFile" || f.Operation() == "WriteTextFile" ||
                 f.Operation() == "CloseTextFile") &&
                f.IsRunRecord();
     },
     [](const Fault& f, const std::string& t) {
         // The function is left open. The DataFile line after it is optional: it may or may not
         // follow.
         return Reports{{Where::Both, AnyFunction(t, f.RunRecord())}, {Where::Both, kDataFileFailed, false, true}};
     }},
    // ---- the DataFile.
    {"OpenTextFile", "the DataFile read by the continuation run (open-failure message, log only; "
                     "the input file cannot be opened)",
     [](const Fault& f) { return f.Continuation() && SameText(f.Argument(), f.OptionValue("-r")); },
     [](const Fault& f, const std::string&) {
         // The open-failure text goes to the log only and the "Cannot open input file" line to
         // both. The code picks the wording; the lambda ignores the system text.
         return Reports{{Where::Log, DataFileOpenFailure(f.OptionValue("-r"), f.Code())},
                        {Where::Both, "Cannot open input file. User will have to complete the cleanup of the "
                                      "machine manually.\n\n"}};
     }},
    {"OpenTextFile", "the DataFile written by the first run (open-failure message, log only; "
                     "the data file was not written)",
     [](const Fault& f) { return !f.Continuation() && EndsWith(f.Argument(), "\\CorvantaUninstallTool.txt"); },
     [](const Fault& f, const std::string&) {
         // The path is spelt from the package folder, as the tool names the DataFile it writes.
         return Reports{{Where::Log, DataFileOpenFailure(f.TempPackageDir() + "\\CorvantaUninstallTool.txt",
                                                         f.Code())},
                        {Where::Both, "Attempt to write data file failed. The tool will be unable to clean up the "
                                      "machine following a reboot. You will have to manually clean up left behind "
                                      "files and registry entries.\n\n"}};
     }},
    // ---- the debug file lists (whether to report is left open; the tool reports with LogError).
    {"OpenTextFile", "unshared_files.txt, the shared list first, then the unshared list (whether to report is open; "
                     "the tool reports with LogError)",
     [](const Fault& f) { return EndsWith(f.Argument(), "\\unshared_files.txt"); },
     [](const Fault& f, const std::string& t) {
         // Counts earlier openings of this list file since the section began; with no section,
         // none are counted.
         int earlier = 0;
         for (std::size_t i = f.SectionStart(); i < f.before.size(); ++i) {
             if (f.before[i]->operation == "OpenTextFile" && SameText(f.before[i]->argument, f.Argument())) ++earlier;
         }
         // An even count means the shared list, an odd one the unshared list. No earlier opening
         // gives CWriteSharedFileList; one gives CWriteUnsharedFileList.
         const char* function = earlier % 2 == 0 ? "CWriteSharedFileList: " : "CWriteUnsharedFileList: ";
         return Reports{{Where::Both, ErrorReport(function, t, f.TempPackageDir() + "\\unshared_files.txt")}};
     }},
    {"WriteTextFile", "a text file written (the callers do not test a write)", Always, Silent},
    {"SeekTextFileToEnd", "the log of a continuation run (not tested)", Always, Silent},
    {"ReadTextLine", "the DataFile read (reading past the end gives empty lines)", Always, Silent},
    {"CloseTextFile", "a text file closed (not tested)", Always, Silent},
    {"FormatMessageA", "the system's text of a code (a code without a text is the tool's own text)",
     Always, Silent},

    // ---- RunOnce and the restart.
    {"GetModuleFileNameA", "the program path of the RunOnce value (message 36)", Always,
     [](const Fault& f, const std::string&) {
         // The code is written as a number, not as its system text.
         return Reports{{Where::Both, "GetModuleFileName failed, error code is " + std::to_string(f.Code()) + "\n\n"}};
     }},
    {"RegSetValueExA", "the RunOnce value (the result is not tested)", Always, Silent},
    {"OpenProcessToken", "the restart (no restart, no message)", Always, Silent},
    {"LookupPrivilegeValueA", "the restart", Always, Silent},
    {"AdjustTokenPrivileges", "the restart", Always, Silent},
    {"ExitWindowsEx", "the restart", Always, Silent},

    // ---- the command runner.
    {"CreateProcessA", "the registry editor of an export the run without the fault wrote (not written: "
                       "reported like a failed copy)",
     [](const Fault& f) { return !ExportOfCommand(f.Argument()).empty(); },
     [](const Fault& f, const std::string&) {
         // Owed only when the run without faults wrote that export; otherwise the row is silent
         // for this fault.
         const std::string file = ExportOfCommand(f.Argument());
         return ExportWritten(f, file) ? ExportNotWritten(file) : Reports{};
     }},
    {"CreateProcessA", "a command that cannot be started (result 0, no message)", Always, Silent},
    {"WaitForSingleObject", "the wait for a command (not tested)", Always, Silent},
    {"GetExitCodeProcess", "an exit code that cannot be read (message 23 with the code)", Always,
     [](const Fault& f, const std::string&) {
         // Message 23 carries the code as a number, after an empty line.
         return Reports{{Where::Both, "\n\nError attempting to launch command. Error code " +
                                          std::to_string(f.Code()) + "\n\n"}};
     }},
    {"CloseHandle", "a process handle closed (not tested)", Always, Silent},

    // ---- package copies and uninstall.
    {"GetEnvironmentVariableA", "TEMP, TMP, WINDIR, CommonProgramFiles and the protected folders' variables "
                                "(an unset variable is an empty value)",
     Always, Silent},
    {"SHCreateDirectoryExA", "the package folder and the preserve folders (not tested)", Always,
     Silent},
    {"CreateDirectoryA", "a preserve folder (not tested)", Always, Silent},
    {"CopyFileA", "a cached package copied into the package folder (message 29, log only)",
     [](const Fault& f) {
         // A .msi copied out of the installer's cache or into the package folder, told by the
         // folder names in its argument.
         return EndsWith(f.Argument(), ".msi") &&
                (Contains(f.Argument(), "\\Installer\\") || Contains(f.Argument(), "\\CorvantaSDLC_Temp\\"));
     },
     [](const Fault& f, const std::string&) {
         // Log only, with the code as a number.
         return Reports{{Where::Log, "Copy failed. Error code is " + std::to_string(f.Code()) + "\n\n"}};
     }},
    {"CopyFileA", "a file whose bytes the run without the fault preserved (LogError under the copying "
                  "operation, with the source; the run stops before the uninstall)",
     [](const Fault& f) { return f.facts->preservedSources.count(Lower(f.Argument())) != 0; },
     [](const Fault& f, const std::string& t) { return Reports{{Where::Both, AnyFunction(t, f.Argument())}}; }},
    {"CopyFileA", "a file to preserve that is not there, or a copy that must not replace what is there (silent)",
     Always, Silent},
    {"MoveFileExA", "a preserved file moved into place whole from beside it (LogError under the copying "
                    "operation, with the source the copy read; the run stops before the uninstall)",
     Always,
     [](const Fault& f, const std::string& t) {
         std::string source;
         // Walks back to the most recent CopyFileA whose argument is not the temporary
         // "~CorvantaCopy.tmp" and takes that argument as the source; the loop stops once one is
         // found. With none, the source stays empty and the pattern asks only for the error line
         // and a line after it.
         for (std::size_t i = f.before.size(); i-- > 0 && source.empty();) {
             const plat::SimFaultRecord* call = f.before[i];
             if (call->operation == "CopyFileA" && !EndsWith(call->argument, "\\~CorvantaCopy.tmp"))
                 source = call->argument;
         }
         return Reports{{Where::Both, AnyFunction(t, source)}};
     }},
    {"GetFileAttributesA", "the source of a preservation copy that failed: not there is silent, not known to be "
                           "there or not is reported (LogError, with the source)",
     [](const Fault& f) {
         const plat::SimFaultRecord* copy = f.LastOnArgument({"CopyFileA"});
         // Taken when the two calls before this one, log writes aside, are both CopyFileA, and the
         // older one is the last copy on this call's argument. A newer copy on the same argument
         // would make LastOnArgument return it, and the test would fail.
         return f.PreviousIs("CopyFileA", false) && copy != nullptr && copy == f.Previous(2);
     },
     [](const Fault& f, const std::string& t) {
         // Codes 2 and 3 return no report, so the fault counts as silent here.
         if (f.Code() == 2 || f.Code() == 3) return Reports{};
         return Reports{{Where::Both, AnyFunction(t, f.Argument())}};
     }},
    {"GetFileAttributesA", "a registry export after the registry editor ended: one the run without the fault "
                           "wrote is reported as not written",
     [](const Fault& f) { return !f.InCleanup() && EndsWith(f.Argument(), ".reg"); },
     [](const Fault& f, const std::string&) {
         // The export's file name is the last part of the checked path; the report is owed only
         // when the run without faults wrote it.
         const std::string file = NameOf(f.Argument());
         return ExportWritten(f, file) ? ExportNotWritten(file) : Reports{};
     }},
    {"RegOpenKeyExA", "a key to export, asked whether it is there: not there (2) is silent; otherwise it may "
                      "be, and an export the registry editor does not write is reported",
     [](const Fault& f) { return !f.InCleanup() && !ExportOfKey(f.Argument()).empty(); },
     [](const Fault& f, const std::string&) {
         const std::string file = ExportOfKey(f.Argument());
         // Code 2 owes nothing, and neither does any code when the run without faults wrote that
         // export. In the remaining cases the export is reported as not written.
         if (f.Code() == 2 || ExportWritten(f, file)) return Reports{};
         return ExportNotWritten(file);
     }},
    {"*", "the Administrator's project list, there or possibly there but not read (LogError; 2: not there)",
     [](const Fault& f) {
         // Before the cleanup, both the key's opening and its value's read are matched by the
         // ProjectList part of the argument.
         return (f.Operation() == "RegOpenKeyExA" || f.Operation() == "RegQueryValueExA") && !f.InCleanup() &&
                Contains(f.Argument(), "\\Corvanta Administrator\\ProjectList");
     },
     [](const Fault& f, const std::string& t) {
         if (f.Code() == 2) return Reports{};
         // Any code but 2 gives LogError with the fixed value path as detail, however the argument
         // was spelt.
         return Reports{{Where::Both, ErrorReport("ReadAdministratorProjectList: ", t,
                                                  "HKEY_CURRENT_USER\\Software\\Corvanta Software\\Corvanta "
                                                  "Administrator\\ProjectList\\Data List")}};
     }},
    {"*", "a folder the preservation reads, there but not read in full (LogError with the folder; "
          "nothing there or nothing matching is silent)",
     [](const Fault& f) {
         // Listings made before the cleanup, outside the package folder.
         return (f.Operation() == "FindFirstFileA" || f.Operation() == "FindNextFileA") && !f.InCleanup() &&
                !Contains(f.Argument(), "\\CorvantaSDLC_Temp");
     },
     [](const Fault& f, const std::string& t) {
         const std::string folder = WithoutTrailingBackslashes(FolderWithBackslash(f.Argument()));
         // Nothing matches a pattern (2); the folder is not there (3), or is, and could not be read
         // (what the machine holds decides: the report may be owed).
         if (f.Operation() == "FindFirstFileA" && f.Code() == 2 && !EndsWith(f.Argument(), "\\*.*")) {
             // FindFirstFileA failing with 2 on a pattern other than "\*.*" is silent.
             return Reports{};
         }
         if (f.Operation() == "FindFirstFileA" && (f.Code() == 2 || f.Code() == 3)) {
             // FindFirstFileA failing with 3, or with 2 on "\*.*", owes the report only
             // optionally.
             return Reports{{Where::Both, AnyFunction(t, folder), false, true}};
         }
         // Every other failure, each FindNextFileA failure among them, owes the report.
         return Reports{{Where::Both, AnyFunction(t, folder)}};
     }},
    {"DeleteFileA", "what is left of a preservation copy that failed (nothing to remove, most often)",
     [](const Fault& f) {
         // Before the cleanup, a delete inside a preserve folder or of the temporary copy file.
         return !f.InCleanup() &&
                (Contains(f.Argument(), "\\Corvanta.Preserve\\") || EndsWith(f.Argument(), "\\~CorvantaCopy.tmp"));
     },
     Silent},
    {"GetFinalPathNameA", "a path that is not there (nothing to lead elsewhere)",
     [](const Fault& f) { return f.Code() == 2 || f.Code() == 3; }, Silent},
    {"GetFinalPathNameA", "a path the cleanup keeps, known by its spelling as well (silent)",
     [](const Fault& f) { return f.InKeepSetUp(); }, Silent},
    {"GetFinalPathNameA", "a folder a removal is about to walk, or the folder of unshared files: where it leads "
                          "cannot be told, so nothing in it is removed (LogError)",
     Always,
     [](const Fault&, const std::string& t) {
         // The "\x01" gap stands for the folder, which this row does not spell.
         return Reports{{Where::Both, "Error message: " + t + "\nWhere the folder \x01 really leads could not be told; "
                                      "it is left untouched.\n"}};
     }},
    {"MsiEnableLogA", "the installer log of an uninstall (not tested)", Always, Silent},
    {"MsiInstallProductA", "an uninstall answering 3010 (success)",
     [](const Fault& f) { return f.Code() == 3010; }, Silent},
    {"MsiInstallProductA", "an uninstall finding another installation under way, tried again (a line saying so)",
     [](const Fault& f) { return f.Code() == 1618 && f.CalledAgain(); },
     [](const Fault&, const std::string&) {
         // Taken only for 1618 when the process calls the same uninstall again later. "\x01"
         // stands for the product.
         return Reports{{Where::Both, "Another installation is in progress. The uninstall of \x01 is tried again in "
                                      "30 seconds.\n\n"}};
     }},
    {"MsiQueryProductStateA", "a product's state after the uninstall, not known: it counts as still installed "
                              "and is left out of the cleanup (a line naming it)",
     Always,
     [](const Fault&, const std::string&) {
         // Every failed state query owes this line; "\x01" stands for the product.
         return Reports{{Where::Both, "Product \x01 is still installed. It is left out of the cleanup: its files, "
                                      "folders and registry values stay.\n\n"}};
     }},
    {"MsiInstallProductA", "a failed uninstall (message 46 with the product and the code)", Always,
     [](const Fault& f, const std::string&) {
         // The product by its cached package; without one (its query failed), by its place in the list.
         const auto name = f.facts->productNames.find(Lower(f.Argument()));
         // facts->productNames is keyed by the lower-cased package path. Without a match, the name
         // starts as "?".
         std::string product = name == f.facts->productNames.end() ? "?" : name->second;
         if (name == f.facts->productNames.end()) {
             std::size_t earlier = 0;
             // Falls back on the order of uninstalls: the count of the process's earlier
             // MsiInstallProductA calls indexes the names the log lists, so two earlier calls pick
             // the third name. Past the list's end the name stays "?".
             for (const plat::SimFaultRecord* call : f.before) earlier += call->operation == "MsiInstallProductA";
             const std::vector<std::string> names = ListedProductNames(*f.log);
             if (earlier < names.size()) product = names[earlier];
         }
         return Reports{{Where::Both, "Uninstall failed. Product: " + product + "\nError Code: " +
                                          std::to_string(f.Code()) + "\n\n"}};
     }},

    // ---- discovery, before the cleanup; every failure there is silent.
    {"MsiEnumProductsA", "the product enumeration of discovery (ends the enumeration)",
     [](const Fault& f) { return !f.InCleanup(); }, Silent},
    {"MsiGetProductInfoA", "a Team product's install location, after its product handle was closed (a location "
                           "that cannot be read leaves its user data behind: LogError, and the run stops before "
                           "the uninstall; none there, 1605 or 1608, is silent)",
     [](const Fault& f) {
         // Before the cleanup, the call just before this one, log writes aside, closed a product
         // handle, and the call before that read this product's info.
         return !f.InCleanup() && f.PreviousIs("MsiCloseHandle", false) && f.PreviousIs("MsiGetProductInfoA", true, 2);
     },
     [](const Fault& f, const std::string& t) {
         // 1605 and 1608 owe nothing; any other code gives LogError with the product as detail.
         if (f.Code() == 1605 || f.Code() == 1608) return Reports{};
         return Reports{{Where::Both, ErrorReport("RecordInstallLocation: ", t, f.Argument())}};
     }},
    {"MsiGetProductInfoA", "a product property of discovery or of the package saving",
     [](const Fault& f) { return !f.InCleanup(); }, Silent},
    {"MsiOpenDatabaseA", "the internal name of discovery", [](const Fault& f) { return !f.InCleanup(); },
     Silent},
    {"MsiDatabaseOpenViewA", "the internal name of discovery",
     [](const Fault& f) { return !f.InCleanup(); }, Silent},
    {"MsiViewExecute", "the internal name of discovery", [](const Fault& f) { return !f.InCleanup(); },
     Silent},
    {"MsiOpenProductA", "a product still installed whose Publisher is not the suite's, opened for its "
                        "identification (1605 is a product gone meanwhile: none; any other failure leaves it "
                        "unknown: the product's cleanup stops, reported with LogError)",
     [](const Fault& f) { return f.InCleanup(); },
     [](const Fault& f, const std::string& t) {
         // 1605 owes nothing; any other failure in the cleanup gives the cached-list report.
         if (f.Code() == 1605) return Reports{};
         return Reports{{Where::Both, ErrorReport("CGetInstalledCorvantaProductsCachedDatabases: ", t,
                                                  kCachedListDetail)}};
     }},
    {"MsiOpenProductA", "a product opened by discovery", Always, Silent},
    {"MsiGetPropertyA", "the identification of a product still installed answering 234 (the tool reads it "
                        "again with room for the whole value)",
     [](const Fault& f) {
         // Silent when the very next call of the process, log writes included, is the same read on
         // the same argument.
         return f.InCleanup() && f.Code() == 234 && !f.after.empty() &&
                f.after.front()->operation == "MsiGetPropertyA" && SameText(f.after.front()->argument, f.Argument());
     },
     Silent},
    {"MsiGetPropertyA", "the identification of a product still installed (unknown whether it is a suite "
                        "product: the product's cleanup stops, reported with LogError)",
     [](const Fault& f) { return f.InCleanup(); },
     [](const Fault&, const std::string& t) {
         // Any other failure in the cleanup owes the cached-list report; failures outside it fall
         // to the next row.
         return Reports{{Where::Both, ErrorReport("CGetInstalledCorvantaProductsCachedDatabases: ", t,
                                                  kCachedListDetail)}};
     }},
    {"MsiGetPropertyA", "the identification property of discovery", Always, Silent},
    {"MsiSetInternalUI", "the installer's user interface (not examined)", Always, Silent},
    {"MsiCreateRecord", "the query's parameter record", Always, Silent},
    {"MsiRecordSetStringA", "the query's parameter", Always, Silent},

    // ---- the installation database file model.
    {"MsiEnumProductsA", "the suite products still installed, a failure other than the end of the list ("
                         "a remaining product not seen would make its files look unshared: the product's cleanup "
                         "stops, reported with LogError)",
     Always,
     [](const Fault&, const std::string& t) {
         // Reached only in the cleanup, since the discovery row above takes every enumeration
         // before it.
         return Reports{{Where::Both, ErrorReport("CGetInstalledCorvantaProductsCachedDatabases: ", t,
                                                  kCachedListDetail)}};
     }},
    {"MsiGetProductInfoA", "the Publisher of a product still installed saying it has none, is gone or has a longer "
                           "name (not a suite product, no report)",
     [](const Fault& f) {
         // The Publisher read is told by the enumeration call just before it, log writes aside;
         // 1605, 1608 and 234 owe nothing there.
         return f.PreviousIs("MsiEnumProductsA", false) &&
                (f.Code() == 1605 || f.Code() == 1608 || f.Code() == 234);
     },
     Silent},
    {"MsiGetProductInfoA", "the Publisher of a product still installed, any other failure (unknown "
                           "whether it is a suite product: the product's cleanup stops, reported with LogError)",
     [](const Fault& f) { return f.PreviousIs("MsiEnumProductsA", false); },
     [](const Fault&, const std::string& t) {
         // Any other code after an enumeration owes the cached-list report.
         return Reports{{Where::Both, ErrorReport("CGetInstalledCorvantaProductsCachedDatabases: ", t,
                                                  kCachedListDetail)}};
     }},
    {"MsiGetProductInfoA", "the LocalPackage of a suite product still installed, first asked with room for 260 and "
                           "answering 234 (the tool asks again with room for the whole path)",
     [](const Fault& f) {
         // Silent when the very next call of the process repeats the read on the same argument.
         return f.Code() == 234 && !f.after.empty() && f.after.front()->operation == "MsiGetProductInfoA" &&
                SameText(f.after.front()->argument, f.Argument());
     },
     Silent},
    {"MsiGetProductInfoA", "the LocalPackage of a suite product still installed (LogError)", Always,
     [](const Fault&, const std::string& t) {
         // Every MsiGetProductInfoA failure the rows above left reaches here and owes the report.
         return Reports{{Where::Both, ErrorReport("CGetInstalledCorvantaProductsCachedDatabases: ", t,
                                                  kCachedListDetail)}};
     }},
    {"MsiOpenPackageA", "the package copy (LogError, empty detail)", Always,
     [](const Fault&, const std::string& t) {
         // The detail is empty, so the report ends with an empty line after the error text.
         return Reports{{Where::Both, ErrorReport("CResolveFileInstallLocation: ", t, "")}};
     }},
    {"MsiDoActionA", "the costing of the package (not examined)", Always, Silent},
    {"MsiGetTargetPathA", "a directory of the package copy (LogError)", Always,
     [](const Fault&, const std::string& t) {
         return Reports{{Where::Both, ErrorReport("CResolveFileInstallLocation: ", t,
                                                  "An unknown error occurred while using MsiGetTargetPath.")}};
     }},
    // The package copy is opened four times in a product's section: Component and File for the file model,
    // then Property and Registry for the registry removal.
    {"*", "the package copy's Component or File table, openings 1 and 2 of the section (LogError)",
     [](const Fault& f) {
         // An opening, view or execute on the package copy inside a section, at opening 1 or 2 as
         // PackageCopyOpenings counts it.
         return (f.Operation() == "MsiOpenDatabaseA" || f.Operation() == "MsiDatabaseOpenViewA" ||
                 f.Operation() == "MsiViewExecute") &&
                f.InSection() && SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() <= 2;
     },
     [](const Fault& f, const std::string& t) {
         // The detail follows the failed step: opening, view or execute.
         return Reports{{Where::Both, ErrorReport("CCreateFileObjectsFromMsiDataBase: ", t, TableDetail(f.Operation()))}};
     }},
    {"*", "the package copy's Property or Registry table, openings 3 and 4 (the error box and "
          "message 41, log only)",
     [](const Fault& f) {
         // The same steps on the copy, past opening 2.
         return (f.Operation() == "MsiOpenDatabaseA" || f.Operation() == "MsiDatabaseOpenViewA" ||
                 f.Operation() == "MsiViewExecute") &&
                f.InSection() && SameText(f.Argument(), f.PackageCopy());
     },
     [](const Fault&, const std::string& t) {
         // Two reports: the box text in the err stream, and message 41 in the log alone.
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CRemoveRegistryEntries: ", t)}};
     }},
    {"*", "a remaining product's Registry table, once the package copy's Property table was opened ("
          "the error box and message 41, log only)",
     [](const Fault& f) {
         // Another database's step in a section once the copy reached its third opening; the
         // copy's own steps were taken above.
         return (f.Operation() == "MsiOpenDatabaseA" || f.Operation() == "MsiDatabaseOpenViewA" ||
                 f.Operation() == "MsiViewExecute") &&
                f.InSection() && f.PackageCopyOpenings() >= 3;
     },
     [](const Fault& f, const std::string& t) {
         // Opening a database gives the prefix a trailing blank and a view or execute does not, so
         // message 41 shows two blanks or one after the colon.
         const char* prefix = f.Operation() == "MsiOpenDatabaseA" ? "CCheckForSharedRegistries: "
                                                                  : "CCheckForSharedRegistries:";
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41(prefix, t)}};
     }},
    {"MsiDatabaseOpenViewA", "the File table of a remaining product whose package has none (its catalogue of "
                             "tables, read next, says so: a table that is not there reads as empty, silently)",
     [](const Fault& f) {
         // Silent only when all of these hold: before the copy's third opening, on a package
         // listed without a File table, at that package's second opening, and on that opening's
         // first view.
         return f.InSection() && f.PackageCopyOpenings() < 3 && !SameText(f.Argument(), f.PackageCopy()) &&
                f.facts->withoutFileTable.count(Lower(f.Argument())) != 0 && f.ArgumentOpenings() == 2 &&
                f.FirstViewOfOpening();
     },
     Silent},
    {"*", "a remaining product's Component or File table, or its catalogue of tables (LogError)",
     [](const Fault& f) {
         // What remains of these steps in a section: another product's database before the copy's
         // third opening.
         return (f.Operation() == "MsiOpenDatabaseA" || f.Operation() == "MsiDatabaseOpenViewA" ||
                 f.Operation() == "MsiViewExecute") &&
                f.InSection();
     },
     [](const Fault& f, const std::string& t) {
         // The function name carries no colon here.
         return Reports{{Where::Both, ErrorReport("CCreateCompAndDirObjects", t, TableDetail(f.Operation()))}};
     }},
    {"MsiViewFetch", "a remaining product's Component or File table, a failure other than the end of the rows "
                     "(a table read in part would make files look unshared: the product's cleanup stops, "
                     "reported with LogError)",
     [](const Fault& f) {
         // Another database's fetch before the copy's third opening. Code 259, which the rows
         // treat as the end of the rows, falls through.
         return f.InSection() && !SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() < 3 &&
                f.Code() != 259;
     },
     [](const Fault&, const std::string& t) {
         return Reports{{Where::Both, ErrorReport("CCreateCompAndDirObjects", t,
                                                  "An error occurred while fetching the records of the table.")}};
     }},
    // In the registry removal a table read in part (its rows or their fields) could delete a value a remaining
    // product shares, or, the package's Property table, one of the wrong hive: it counts as a table whose view
    // cannot be executed. The package's own Registry table read in part ends the walk: the rows read stand.
    {"MsiViewFetch", "the package copy's Registry table, opening 4, a failure other than the end of the rows (the "
                     "walk ends there; the rows read are deleted, silently)",
     [](const Fault& f) {
         // Every fetch failure on the copy from its fourth opening on is silent, whatever its
         // code.
         return f.InSection() && SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() >= 4;
     },
     Silent},
    {"MsiViewFetch", "the package copy's Property table, a failure other than the end of the rows "
                     "(a table read in part: the error box and message 41)",
     [](const Fault& f) {
         // Fetches on the copy at its third opening with a code other than 259; later openings
         // were taken above.
         return f.InSection() && SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() >= 3 &&
                f.Code() != 259;
     },
     [](const Fault&, const std::string& t) {
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CRemoveRegistryEntries: ", t)}};
     }},
    {"MsiViewFetch", "a remaining product's Registry table, a failure other than the end of the rows (a "
                     "table read in part: the error box and message 41)",
     [](const Fault& f) { return f.InSection() && f.PackageCopyOpenings() >= 3 && f.Code() != 259; },
     [](const Fault&, const std::string& t) {
         // Other databases from the copy's third opening on, with a code other than 259.
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CCheckForSharedRegistries:", t)}};
     }},
    {"MsiViewFetch", "a row of the package's own Component or File table or of discovery (a failed "
                     "fetch ends the walk)",
     Always, Silent},
    {"MsiRecordGetStringA", "a field of the package's own Component or File table or of discovery ("
                            "silent; a File row read in part is left out, its file stays)",
     [](const Fault& f) {
         // Outside a section, or on the copy at opening 1 or 2.
         return !f.InSection() || (SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() <= 2);
     },
     Silent},
    {"MsiRecordGetStringA", "a field longer than the buffer in the registry removal (it arrives cut)",
     [](const Fault& f) { return f.PackageCopyOpenings() >= 3 && f.Code() == 234; }, Silent},
    {"MsiRecordGetStringA", "a field of the package copy's Registry table (the walk ends at its row, which is "
                            "left out; the rows before it are deleted, silently)",
     [](const Fault& f) { return SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() >= 4; },
     Silent},
    {"MsiRecordGetStringA", "a field of the package copy's Property table (a table read in "
                            "part: the error box and message 41)",
     [](const Fault& f) { return SameText(f.Argument(), f.PackageCopy()); },
     [](const Fault&, const std::string& t) {
         // Reached by the copy's fields only at opening 3 with a code other than 234.
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CRemoveRegistryEntries: ", t)}};
     }},
    {"MsiRecordGetStringA", "a field of a remaining product's Registry table (a table read in part: the "
                            "error box and message 41)",
     [](const Fault& f) { return f.PackageCopyOpenings() >= 3; },
     [](const Fault&, const std::string& t) {
         // Another database's fields from the copy's third opening on, with codes other than 234.
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CCheckForSharedRegistries:", t)}};
     }},
    {"MsiRecordGetStringA", "a field of a remaining product's Component or File table answering 234 (the tool reads "
                            "it again with room for the whole value)",
     [](const Fault& f) {
         // Silent when the very next call, log writes included, rereads the same argument.
         return f.Code() == 234 && !f.after.empty() && f.after.front()->operation == "MsiRecordGetStringA" &&
                SameText(f.after.front()->argument, f.Argument());
     },
     Silent},
    {"MsiRecordGetStringA", "a field of a remaining product's Component or File table (a row read in part "
                            "would make files look unshared: the product's cleanup stops, reported with LogError)",
     Always,
     [](const Fault&, const std::string& t) {
         // The remaining field failures: other products' tables before the copy's third opening.
         return Reports{{Where::Both, ErrorReport("CCreateCompAndDirObjects", t,
                                                  "An error occurred while reading the records of the table.")}};
     }},
    {"MsiRecordGetInteger", "the Root of a remaining product's Registry row (a row read in part: the error "
                            "box and message 41 with the text of 13, invalid data)",
     [](const Fault& f) {
         // In a section, on another database, from the copy's third opening on.
         return f.InSection() && !SameText(f.Argument(), f.PackageCopy()) && f.PackageCopyOpenings() >= 3;
     },
     [](const Fault&, const std::string&) {
         // The report carries the system text of code 13, whatever code the fault had.
         const std::string t = SystemText(13);
         return Reports{{Where::Box, "Error Message: A problem was found during execution of this program, the "
                                     "associated error is: " + t},
                        {Where::Log, Line41("CCheckForSharedRegistries:", t)}};
     }},
    {"MsiRecordGetInteger", "the Root of the package's own Registry row (no hive; its deletion fails and "
                            "is reported there)",
     Always, Silent},
    {"MsiViewClose", "a view closed (not examined)", Always, Silent},
    {"MsiCloseHandle", "a handle closed (not examined)", Always, Silent},

    // ---- the removals. A file the unshared removal deletes was looked for by its path
    // first; one the recursive removal deletes had its attributes read first.
    {"DeleteFileA", "a package copy or the DataFile (a failed delete is not reported)",
     [](const Fault& f) { return Contains(f.Argument(), "\\CorvantaSDLC_Temp\\"); }, Silent},
    {"RemoveDirectoryA", "a folder of the package folder (not tested)",
     [](const Fault& f) { return Contains(f.Argument(), "\\CorvantaSDLC_Temp\\"); }, Silent},
    {"DeleteFileA", "an unshared file of the package (message 40 on the console and LogError with "
                    "message 11)",
     [](const Fault& f) {
         const plat::SimFaultRecord* last = f.LastOnArgument({"FindFirstFileA", "GetFileAttributesA"});
         // The last look at this path, between a search and an attributes read, was a search; that
         // marks the unshared removal's delete.
         return f.InSection() && last != nullptr && last->operation == "FindFirstFileA";
     },
     [](const Fault& f, const std::string& t) {
         const std::string dir = FolderWithBackslash(f.Argument());
         const std::string name = NameOf(f.Argument());
         // The console line names the file. The LogError joins folder and name, a tab and the code
         // text, with an empty detail.
         return Reports{{Where::Console, "Delete file " + name + " failed\n"},
                        {Where::Both, ErrorReport("CRemoveUnsharedFiles: ", "Error deleting " + dir + name + "\t" + t,
                                                  "")}};
     }},
    {"DeleteFileA", "a file of the recursive removal (LogError with message 42)",
     [](const Fault& f) {
         const plat::SimFaultRecord* last = f.LastOnArgument({"FindFirstFileA", "GetFileAttributesA"});
         // The last look at the path was an attributes read, outside the common files step.
         return f.InSection() && !f.InCommonFilesStep() && last != nullptr && last->operation == "GetFileAttributesA";
     },
     [](const Fault& f, const std::string& t) {
         // The error part ends with an extra line end after the code text.
         return Reports{{Where::Both, ErrorReport("CRemoveCorvantaFilesAndDirectories: ",
                                                  "Deleting file: " + f.Argument() + "\t" + t + "\n", "")}};
     }},
    {"DeleteFileA", "a file of the Visual Studio integration (not reported)", Always, Silent},
    {"RemoveDirectoryA", "a directory that is not empty (left without a report)",
     [](const Fault& f) { return f.Code() == 145 || f.Code() == 0; }, Silent},
    {"RemoveDirectoryA", "the installation folder itself, with -c and no suite product left (LogError, "
                         "message 12)",
     [](const Fault& f) {
         // The removed folder is the section's installation folder itself, compared without case
         // or trailing backslashes.
         return f.InSection() && !f.InCommonFilesStep() && !f.InstallDir().empty() &&
                SameText(WithoutTrailingBackslashes(f.Argument()), WithoutTrailingBackslashes(f.InstallDir()));
     },
     [](const Fault& f, const std::string& t) {
         // The detail names the installation folder without trailing backslashes; the function
         // name has no trailing blank.
         return Reports{{Where::Both, ErrorReport("CRemoveUnsharedFiles:", t,
                                                  "Error deleting directory: " +
                                                      WithoutTrailingBackslashes(f.InstallDir()))}};
     }},
    {"RemoveDirectoryA", "a folder below the installation folder, in the first sweep of the section: the recursive "
                         "removal (LogError, messages 13 and 12)",
     [](const Fault& f) {
         // A folder strictly below the installation folder (its path starts with that folder plus
         // a backslash), when the folder has been listed only once. For example, "C:\P\App\Bin"
         // after one listing of "C:\P\App\*.*".
         return f.InSection() && !f.InCommonFilesStep() && !f.InstallDir().empty() &&
                Lower(f.Argument()).rfind(Lower(f.InstallDir()) + "\\", 0) == 0 && f.InstallDirListings() == 1;
     },
     [](const Fault& f, const std::string& t) {
         // The detail names the parent folder, with its trailing backslash.
         return Reports{{Where::Both, ErrorReport("CRemoveCorvantaFilesAndDirectories: ",
                                                  "Error deleting directory: " + f.Argument() + "\t" + t,
                                                  "Error deleting directory: " + FolderWithBackslash(f.Argument()))}};
     }},
    {"RemoveDirectoryA", "a folder below the installation folder, in the second sweep: the empty-directory removal "
                         "(LogError, messages 13 and 12)",
     [](const Fault& f) {
         // The same folder test, from the second listing on.
         return f.InSection() && !f.InCommonFilesStep() && !f.InstallDir().empty() &&
                Lower(f.Argument()).rfind(Lower(f.InstallDir()) + "\\", 0) == 0 && f.InstallDirListings() >= 2;
     },
     [](const Fault& f, const std::string& t) {
         return Reports{{Where::Both, ErrorReport("CRemoveEmptyDirectories: ",
                                                  "Error deleting directory: " + f.Argument() + "\t" + t,
                                                  "Error deleting directory: " + FolderWithBackslash(f.Argument()))}};
     }},
    {"RemoveDirectoryA", "a folder of the Visual Studio integration (not reported)", Always, Silent},
    {"FindFirstFileA", "an enumeration (nothing found, silently)", Always, Silent},
    {"FindNextFileA", "an enumeration (it ends there, silently)", Always, Silent},
    {"FindClose", "an enumeration closed (not examined)", Always, Silent},
    {"GetFileAttributesA", "the read-only bit (all bits set, harmless)", Always, Silent},
    {"SetFileAttributesA", "the read-only bit cleared (not examined)", Always, Silent},
    {"MessageBoxA", "the error box (the log line stands all the same)", Always, Silent},

    // ---- the registry removals and the other registry reads.
    {"RegOpenKeyExA", "a vendor key that cannot be opened, after its deletion failed (message 41 "
                      "with two blanks; 2 is a key already gone)",
     [](const Fault& f) { return f.InSection() && f.PreviousIs("RegDeleteKeyA", true); },
     [](const Fault& f, const std::string& t) {
         // Code 2 owes nothing; otherwise message 41 goes to the log only.
         if (f.Code() == 2) return Reports{};
         return Reports{{Where::Log, Line41("CDeleteCorvantaSoftwareAndTolviKeys: ", t)}};
     }},
    {"RegOpenKeyExA", "the profile list, read for the folders a sweep must never empty (the tool's own guard: "
                      "a folder not known is not guarded, silently)",
     [](const Fault& f) { return Contains(f.Argument(), "\\ProfileList"); }, Silent},
    {"RegOpenKeyExA", "the Visual Studio keys (the flag stays false)",
     [](const Fault& f) { return Contains(f.Argument(), "\\VisualStudio\\"); }, Silent},
    {"RegOpenKeyExA", "the key of a package entry no remaining product shares, in the registry removal "
                      "(message 41; 2 is a key already gone)",
     [](const Fault& f) { return f.InSection() && f.InCommonFilesStep(); },
     [](const Fault& f, const std::string& t) {
         if (f.Code() == 2) return Reports{};
         // Code 2 owes nothing. The report compares without case, so the key's spelling in the log
         // is free.
         return Reports{{Where::Log, Line41("CDeleteUnsharedKeys:", "RegOpenKeyEx result = " + t +
                                                                        " The key is: " + f.Argument()),
                         true}};
     }},
    {"RegOpenKeyExA", "RunOnce, the Uninstall keys, the project list, SharedDLLs, the profiles and shell "
                      "folders (silent)",
     Always, Silent},
    {"RegDeleteValueA", "a SharedDLLs value (the result is not examined)",
     [](const Fault& f) { return EndsWith(f.Argument(), "\\SharedDLLs"); }, Silent},
    {"RegDeleteValueA", "a package entry's value (message 41 with two blanks; 2 is a value already gone)",
     Always,
     [](const Fault& f, const std::string& t) {
         // Code 2 owes nothing; the report compares without case.
         if (f.Code() == 2) return Reports{};
         // The value's name is not in the argument: it stands between the key and the tab.
         return Reports{{Where::Log, "CDeleteUnsharedKeys:  Error removing: " + f.Argument() + "\\\x01\t" + t + "\n\n",
                         true}};
     }},
    {"RegQueryValueExA", "a value read (not found, silently)", Always, Silent},
    {"RegQueryInfoKeyA", "the number of SharedDLLs values (none)", Always, Silent},
    {"RegEnumValueA", "a SharedDLLs value name (passed over)", Always, Silent},
    {"RegEnumKeyExA", "a subkey of a vendor key (ends the walk)", Always, Silent},
    {"RegDeleteKeyA", "a vendor key (a failed deletion is not reported)", Always, Silent},
    {"RegCloseKey", "a key closed (not examined)", Always, Silent},
    {"RegCreateKeyExA", "a key created (not used by the tool)", Always, Silent},
};
// clang-format on

std::string Normalised(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

// text contains wanted; "\x01" in wanted stands for any text within one line.
bool Holds(const std::string& text, const std::string& wanted, bool anyCase) {
    // With anyCase, both sides are lower-cased before the search.
    const std::string t = anyCase ? Lower(text) : text;
    const std::string w = anyCase ? Lower(wanted) : wanted;
    // Only the first "\x01" is a gap; any further one must match as a plain character.
    const std::size_t gap = w.find('\x01');
    if (gap == std::string::npos) return t.find(w) != std::string::npos;
    const std::string head = w.substr(0, gap);
    const std::string tail = w.substr(gap + 1);
    // Wherever the head stands, the nearest tail after it must start before the next line end, or
    // exactly at it; otherwise the next head is tried. For example, "A\x01B" holds in "A x B" but
    // not in "A\nB".
    for (std::size_t at = t.find(head); at != std::string::npos; at = t.find(head, at + 1)) {
        const std::size_t end = t.find(tail, at + head.size());
        if (end != std::string::npos && t.find('\n', at + head.size()) >= end) return true;
    }
    return false;
}

// The report holding position at: for a line of message 7 ("Error message:
// ...") the whole report from "Error in function" to its detail (the error
// text brings its own line end); otherwise the line itself (message 41 and
// the other one-line reports).
std::string ReportAround(const std::string& text, std::size_t at) {
    // The start of the line holding pos: just after the previous line feed, or 0.
    auto lineStart = [&text](std::size_t pos) {
        const std::size_t nl = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
        return nl == std::string::npos ? 0 : nl + 1;
    };
    // The position after the line feed at or after pos, or the text's end.
    auto nextLine = [&text](std::size_t pos) {
        const std::size_t nl = text.find('\n', pos);
        return nl == std::string::npos ? text.size() : nl + 1;
    };
    std::size_t start = lineStart(at);
    std::size_t end = nextLine(at);
    // A message 7 line widens the span back one line, to "Error in function", and forward two
    // lines. For "Error in function F: \nError message: Denied.\n\nC:\x\n", that covers the empty
    // line the error text leaves and the detail line.
    if (text.compare(start, 15, "Error message: ") == 0) {
        if (start > 0) start = lineStart(start - 1);
        end = nextLine(nextLine(end));
    }
    return text.substr(start, end - start);
}

// Whether name stands whole in text at position at: what follows it ends
// the path (or is a last backslash at the end of the line).
bool WholeAt(const std::string& text, std::size_t at, std::size_t length) {
    const std::size_t end = at + length;
    // True at the text's end or before a line end, tab, blank or quote. A backslash counts only
    // when it is last on its line, so "c:\a\b" stands whole before "\" plus a line end, but not in
    // "c:\a\bc" or "c:\a\b\x".
    if (end >= text.size()) return true;
    const char c = text[end];
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == '"') return true;
    return c == '\\' && (end + 1 >= text.size() || text[end + 1] == '\n' || text[end + 1] == '\r');
}

// A report naming the fault: a line with the code's text and, around it,
// the fault's argument (a path or key; a listing's pattern without its
// wildcard part) standing whole. A report the run without the fault makes
// as well was not made by the fault.
std::string Named(const std::string& text, const std::string& baseline, const std::string& systemText,
                  const std::string& argument) {
    // The code text without its line end is what a report line must hold.
    std::string code = systemText;
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    std::string name = argument;
    // A listing pattern is cut to its folder: "C:\Docs\*.*" becomes "C:\Docs\", and then "c:\docs"
    // on the next line.
    if (name.find('*') != std::string::npos) name = FolderWithBackslash(name);
    name = Lower(WithoutTrailingBackslashes(name));
    // With an empty code text, or an argument without a backslash such as a bare name or number,
    // nothing is looked for and the result is empty.
    if (code.empty() || name.find('\\') == std::string::npos) return std::string();
    for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
        const std::string around = ReportAround(text, at);
        // A report found word for word in the baseline text was made without the fault, so it is
        // passed over.
        if (baseline.find(around) != std::string::npos) continue;
        const std::string lower = Lower(around);
        // Searches the lower-cased report for the argument, accepting only a place where it stands
        // whole.
        for (std::size_t hit = lower.find(name); hit != std::string::npos; hit = lower.find(name, hit + 1)) {
            if (WholeAt(lower, hit, name.size())) return around;
        }
    }
    return std::string();
}

}  // namespace

// Gives the product codes the log lists for uninstall, in order, after normalising its line ends.
// The bounds match ListedProductNames: no heading, no codes.
std::vector<std::string> ListedProducts(const std::string& log) {
    std::vector<std::string> codes;
    const std::string text = Normalised(log);
    const std::string heading = "The following products will be uninstalled from this system:\n\n";
    const std::size_t start = text.find(heading);
    if (start == std::string::npos) return codes;
    const std::size_t end = text.find(" following uninstall of products.", start);
    const std::string list = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string marker = "Product Code: ";
    for (std::size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
        const std::size_t lineEnd = list.find('\n', at);
        codes.push_back(list.substr(at + marker.size(), lineEnd - at - marker.size()));
    }
    return codes;
}

// Returns the counts of faults, silent faults and reports checked, with one problem text for each
// fault that does not match its site.
ReportCheck CheckReports(const RunResult& run, const ScenarioFacts& facts) {
    ReportCheck check;
    const std::string log = Normalised(run.log);
    const std::string baselineLog = Normalised(facts.baselineLog);
    // Codes whose system text the run's own FormatMessageA faults took away.
    std::set<std::uint32_t> untold;
    for (const ToolRun& r : run.runs) {
        for (const plat::SimFaultRecord& record : r.journal) {
            if (record.operation == "FormatMessageA") {
                // The FormatMessageA record's argument is the code in decimal. Such a fault makes
                // the tool print its own fallback text for that code.
                untold.insert(static_cast<std::uint32_t>(std::strtoul(record.argument.c_str(), nullptr, 10)));
            }
        }
    }
    for (std::size_t index = 0; index < run.runs.size(); ++index) {
        const ToolRun& r = run.runs[index];
        // A later run that could not move to the end of the log wrote over
        // this run's text.
        bool overwritten = false;
        // Any SeekTextFileToEnd fault in any later run counts, in whichever process it fell.
        for (std::size_t later = index + 1; later < run.runs.size(); ++later) {
            for (const plat::SimFaultRecord& record : run.runs[later].journal) {
                overwritten = overwritten || record.operation == "SeekTextFileToEnd";
            }
        }
        for (const plat::SimFaultRecord& record : r.journal) {
            // Every journal record is counted, including those that end as problems or are skipped
            // below.
            ++check.faults;
            Fault fault;
            fault.record = &record;
            fault.run = &r;
            fault.facts = &facts;
            fault.log = &log;
            // rfind from 0 is a starts-with test on the program name.
            fault.tool = record.program.rfind("CorvantaUninst", 0) == 0;
            bool seen = false;
            // Splits the process's traced calls at the faulted one by sequence number; calls of
            // other processes are ignored.
            for (const plat::SimFaultRecord& call : r.trace) {
                if (call.process != record.process) continue;
                if (call.sequence == record.sequence) {
                    seen = true;
                } else {
                    (seen ? fault.after : fault.before).push_back(&call);
                }
            }
            // The heading of every problem line for this fault.
            const std::string what = record.operation + " on \"" + record.argument + "\" failing with " +
                                     std::to_string(record.code) + " (call " +
                                     std::to_string(record.sequence) + " of process " +
                                     std::to_string(record.process) + ")";
            // A journal record missing from the trace cannot be placed, so it becomes a problem
            // and no site is looked up.
            if (!seen) {
                check.problems.push_back(what + ": the call is missing from the trace");
                continue;
            }
            const Site* site = nullptr;
            // The first matching row wins; see Site.
            for (const Site& s : kSites) {
                if ((std::string(s.operation) == "*" || s.operation == record.operation) &&
                    s.applies(fault)) {
                    site = &s;
                    break;
                }
            }
            if (site == nullptr) {
                check.problems.push_back(what + ": no call site of the table takes it");
                continue;
            }
            // The system text comes first. When the run faulted that code's lookup, the fallback
            // text is accepted too.
            std::vector<std::string> texts = {SystemText(record.code)};
            if (untold.count(record.code) != 0) {
                texts.push_back("Unknown error (code " + std::to_string(record.code) + ").\r\n");
            }
            // An empty list makes the fault silent, whether it comes from Silent or from a report
            // function that owes nothing for this code.
            const Reports silent = site->report(fault, texts[0]);
            if (silent.empty()) {
                // Silent: no report may name the code with the argument, unless a later call on the same
                // argument (which may fail in turn) can have made it.
                bool laterCall = false;
                // A later call of the process on the same argument, of any operation, could have
                // made the same report. Such a fault is neither checked nor counted as silent.
                for (const plat::SimFaultRecord* call : fault.after) {
                    laterCall = laterCall || SameText(call->argument, record.argument);
                }
                if (laterCall) continue;
                ++check.silent;
                for (const std::string& text : texts) {
                    // The log is checked against the baseline log first, then the console against
                    // the baseline console; the first naming found becomes the problem.
                    std::string named = Named(log, baselineLog, text, record.argument);
                    if (named.empty()) named = Named(r.out, facts.baselineConsole, text, record.argument);
                    if (!named.empty()) {
                        check.problems.push_back(what + " at " + site->where +
                                                 ": reported although the failure is silent there:\n" +
                                                 named);
                        break;
                    }
                }
                continue;
            }
            // What the tool could not write to its log: nothing when the
            // process could not open it, the report itself when a later
            // write of the process failed.
            bool logLost = overwritten;
            // A fault of the same process on the log path loses it: any failed opening, or a
            // failed write after this fault. The fault under check is among these records, so a
            // failed log opening excuses its own log reports.
            for (const plat::SimFaultRecord& other : r.journal) {
                if (other.process != record.process || !SameText(other.argument, fault.LogPath())) continue;
                logLost = logLost || other.operation == "OpenTextFile" ||
                          (other.operation == "WriteTextFile" && other.sequence > record.sequence);
            }
            std::string missing;
            // Each accepted code text is tried in turn. The first under which every required
            // report is found ends the search.
            for (const std::string& text : texts) {
                missing.clear();
                for (const Required& required : site->report(fault, text)) {
                    const bool inLog = Holds(log, required.text, required.anyCase);
                    const bool inConsole = Holds(r.out, required.text, required.anyCase);
                    bool found = false;
                    switch (required.where) {
                        case Where::Log:
                            // A lost log accepts any log report as present.
                            found = inLog || logLost;
                            break;
                        case Where::Console:
                            found = inConsole;
                            break;
                        case Where::Both:
                            // Both still needs the console, even when the log was lost.
                            found = (inLog || logLost) && inConsole;
                            break;
                        case Where::Box:
                            // Box texts are looked for in the run's err stream.
                            found = Holds(r.err, required.text, required.anyCase);
                            break;
                    }
                    // Missing optional reports are never listed; each missing required one names
                    // its place.
                    if (!found && !required.optional) {
                        const char* place = required.where == Where::Log       ? "the log"
                                            : required.where == Where::Console ? "the console"
                                            : required.where == Where::Box     ? "the message boxes"
                                                                               : "the console and the log";
                        missing += std::string("\n  ") + place + " lacks: " + required.text;
                    }
                }
                if (missing.empty()) break;
            }
            if (missing.empty()) {
                // The report count comes from the system text's list, optional entries included.
                check.reports += site->report(fault, texts[0]).size();
            } else {
                // Every missing report of the fault goes into one problem, under its site's
                // description.
                check.problems.push_back(what + " at " + site->where + ":" + missing);
            }
        }
    }
    return check;
}

}  // namespace faultsweep
