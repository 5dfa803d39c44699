// The registry programs built into the simulated machine: reg.exe, regedit.exe
// and regsvr32.exe, each working on the machine's registry store.
//
// reg:      REG ADD|QUERY|DELETE|EXPORT|IMPORT with the switches of reg.exe;
//           0 on success, 1 on failure with "ERROR: ..." on standard error.
//           A question (overwrite, delete) without /f (/y for EXPORT) is read
//           from standard input; any answer but Yes cancels with exit code 1.
// regedit:  /e FILE [KEY] exports in the Unicode form, /e:a (or /a) FILE [KEY]
//           in the ANSI form, /s FILE and FILE import. It exits with 0 as the
//           registry editor does; a failure is written to standard error
//           (unless /s).
// regsvr32: [/u] [/s] FILE. A file that is not there fails with exit code 3
//           (the message box text goes to standard error unless /s). Otherwise
//           the registration is recorded as the value named by the file's
//           lower-cased full Windows path, data "registered", under
//           HKEY_LOCAL_MACHINE\SOFTWARE\WinSim\Regsvr32; /u removes that value.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/sim/SimBuiltins.h"
#include "platform/sim/SimPaths.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimPowerCut.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimRegFile.h"
#include "platform/sim/SimRegistry.h"

namespace plat {
namespace {

// Each module regsvr32 registers becomes a value under this key; registering sets that value and
// /u deletes it.
const char* const kRegsvr32Key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WinSim\\Regsvr32";
// Printed on standard output after any reg operation that succeeds; the error texts below go to
// standard error.
const char* const kDone = "The operation completed successfully.\n";
const char* const kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";
const char* const kCanceled = "The operation was canceled by the user.\n";

// Folds only the ASCII letters A to Z and leaves every other byte as it is, so the
// case-insensitive comparisons of switches, answers and type names cover ASCII only.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Used to make the operation name and the /t type name case-insensitive, e.g. "query" becomes
// "QUERY".
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// "/x" or "-x" compared case-insensitively.
bool IsSwitch(const std::string& arg, const char* name) {
    // The whole text after the first character must equal the name, so "/V" matches "v" but "/ve"
    // does not; a lone "/" or "-" is never a switch.
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && Lower(arg.substr(1)) == name;
}

// Any argument of two or more characters that starts with "/" or "-": reg rejects those it does
// not know, while regedit and regsvr32 skip them.
bool LooksLikeSwitch(const std::string& arg) {
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-');
}

// What the program prints is the machine's text; run from the host (winsim
// reg ... in a terminal) it is shown in the host's UTF-8.
std::string Shown(const std::string& text) {
    return StartedByTheMachine() ? text : AnsiToUtf8(text);
}
void Out(const std::string& text) {
    std::fputs(Shown(text).c_str(), stdout);
}
void Err(const std::string& text) {
    std::fputs(Shown(text).c_str(), stderr);
}

// A yes/no question on the console; true for "y" or "yes".
bool Confirm(const std::string& question) {
    // Standard output is flushed so the question shows before the read blocks; when standard input
    // is at its end, getline fails and the answer counts as No.
    Out(question);
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    answer = Lower(answer);
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    return answer == "y" || answer == "yes";
}

// False when stat fails, and isFile is then left unchanged; true for a directory too, with isFile
// false, which lets callers tell a folder from a file.
bool HostFileExists(const std::string& hostPath, bool& isFile) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) return false;
    isFile = S_ISREG(st.st_mode);
    return true;
}

// ---- reg -----------------------------------------------------------------------

int Usage(const std::string& operation) {
    // Always returns 1, so a caller can end with "return Usage(...)" and report the failure exit
    // code in one step.
    Err("ERROR: Invalid syntax.\nType \"REG " + operation + " /?\" for usage.\n");
    return 1;
}

int BadKey(const std::string& operation) {
    Err("ERROR: Invalid key name.\nType \"REG " + operation + " /?\" for usage.\n");
    return 1;
}

// The key argument in its long form ("HKLM\\x" -> "HKEY_LOCAL_MACHINE\\x").
bool KeyArgument(const std::string& arg, std::string& longPath) {
    // A key that begins with two backslashes names a remote machine and is refused. The path must
    // pass both LongHivePath and CanonicalPath; the canonical form only serves as a check and is
    // then thrown away.
    if (arg.empty() || arg.compare(0, 2, "\\\\") == 0) return false;  // no remote machines here
    std::string canonical;
    return SimRegistry::LongHivePath(arg, longPath) && SimRegistry::CanonicalPath(arg, canonical);
}

// Any type outside the seven listed prints as "REG_UNKNOWN", a name that TypeFromName never
// accepts.
const char* TypeName(std::uint32_t type) {
    switch (type) {
        case kRegNone:
            return "REG_NONE";
        case kRegSz:
            return "REG_SZ";
        case kRegExpandSz:
            return "REG_EXPAND_SZ";
        case kRegBinary:
            return "REG_BINARY";
        case kRegDword:
            return "REG_DWORD";
        case kRegMultiSz:
            return "REG_MULTI_SZ";
        case kRegQword:
            return "REG_QWORD";
        default:
            return "REG_UNKNOWN";
    }
}

// Accepts any letter case, e.g. "reg_dword" gives kRegDword; only the seven types that TypeName
// names can be chosen.
bool TypeFromName(const std::string& name, std::uint32_t& type) {
    const std::string upper = Upper(name);
    for (std::uint32_t candidate :
         {kRegSz, kRegMultiSz, kRegExpandSz, kRegDword, kRegQword, kRegBinary, kRegNone}) {
        if (upper == TypeName(candidate)) {
            type = candidate;
            return true;
        }
    }
    return false;
}

// Walks from index count-1 down to 0, shifting left each time, so byte 0 ends up least
// significant; bytes past the end of the data count as zero. Example: 01 02 00 00 with count 4
// gives 0x201.
std::uint64_t LittleEndian(const std::string& bytes, std::size_t count) {
    std::uint64_t number = 0;
    for (std::size_t i = count; i-- > 0;) {
        number = (number << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
    }
    return number;
}

// The data column of REG QUERY.
std::string ShownData(const SimRegValue& value) {
    // 32 characters are enough for "0x" plus the 16 hex digits of a QWORD and its terminator.
    char text[32];
    switch (value.type) {
        case kRegSz:
        case kRegExpandSz:
            // The string is shown up to its first NUL; data with no NUL is shown whole.
            return value.data.substr(0, value.data.find('\0'));
        case kRegMultiSz: {
            std::string out;
            std::string data = value.data;
            while (!data.empty() && data.back() == '\0') data.pop_back();
            for (char c : data) out += c == '\0' ? std::string("\\0") : std::string(1, c);
            return out;
        }
        case kRegDword:
            // A DWORD whose data is not exactly 4 bytes (and a QWORD not exactly 8) falls through
            // to the hex dump below.
            if (value.data.size() != 4) break;
            std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(LittleEndian(value.data, 4)));
            return text;
        case kRegQword:
            if (value.data.size() != 8) break;
            std::snprintf(text, sizeof text, "0x%llx",
                          static_cast<unsigned long long>(LittleEndian(value.data, 8)));
            return text;
        default:
            break;
    }
    // The fallback for REG_BINARY, REG_NONE, unknown types and wrongly sized numbers: each byte as
    // two upper-case hex digits with no separator, e.g. 0A FF gives "0AFF".
    std::string out;
    for (char c : value.data) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += text;
    }
    return out;
}

// Four spaces separate the columns, and a value with an empty name is shown as "(Default)", as
// reg.exe prints it.
std::string ValueLine(const SimRegValue& value) {
    return "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    " +
           TypeName(value.type) + "    " + ShownData(value) + "\n";
}

// The data of REG ADD /d for a type; false when it does not fit the type.
bool ParseData(std::uint32_t type, const std::string& text, const std::string& separator, std::string& data) {
    // data is cleared first because every branch below appends to it; on a false return, callers
    // do not use what was built.
    data.clear();
    switch (type) {
        case kRegSz:
        case kRegExpandSz:
            // String types are stored with their terminating NUL, so "abc" takes 4 bytes.
            data = text + '\0';
            return true;
        case kRegMultiSz: {
            std::size_t start = 0;
            // Empty text skips the loop and stores a single NUL. With the default separator, the
            // two characters backslash-zero, "a\0b" becomes a NUL b NUL NUL. An empty separator
            // keeps the whole text as one item, and an empty item in front of a separator (a
            // leading or doubled separator) is a syntax error.
            while (!text.empty() && start <= text.size()) {
                const std::size_t next = separator.empty() ? std::string::npos : text.find(separator, start);
                const std::string item =
                    text.substr(start, next == std::string::npos ? std::string::npos : next - start);
                if (item.empty() && next != std::string::npos) return false;  // two separators in a row
                data += item + '\0';
                if (next == std::string::npos) break;
                start = next + separator.size();
            }
            data += '\0';
            return true;
        }
        case kRegDword:
        case kRegQword: {
            // Missing /d data means 0. The hex form needs more than two characters, so "0x" alone
            // is read as decimal and fails on the "x".
            const std::string digits = text.empty() ? "0" : text;
            const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
            std::uint64_t number = 0;
            const std::uint64_t limit = type == kRegDword ? 0xFFFFFFFFull : ~0ull;
            for (std::size_t i = hex ? 2 : 0; i < digits.size(); ++i) {
                const char c = digits[i];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) return false;
                const std::uint64_t base = hex ? 16 : 10;
                // Checks that number*base+digit still fits within the limit before computing it.
                // Example for a DWORD: "4294967295" passes, since 429496729 <= (4294967295-5)/10;
                // "4294967296" fails, since 429496729 > (4294967295-6)/10 = 429496728.
                if (number > (limit - static_cast<std::uint64_t>(digit)) / base) return false;
                number = number * base + static_cast<std::uint64_t>(digit);
            }
            const std::size_t size = type == kRegDword ? 4 : 8;
            // The number is stored little-endian in 4 bytes for a DWORD and 8 for a QWORD.
            for (std::size_t i = 0; i < size; ++i) data += static_cast<char>((number >> (8 * i)) & 0xFF);
            return true;
        }
        default: {  // REG_BINARY, REG_NONE: hex digits, two per byte
            // An odd count of digits gets a leading zero, so "abc" becomes the bytes 0A BC; empty
            // text gives no bytes.
            std::string digits = text.size() % 2 ? "0" + text : text;
            for (std::size_t i = 0; i < digits.size(); i += 2) {
                int byte = 0;
                for (std::size_t j = i; j < i + 2; ++j) {
                    const char c = digits[j];
                    int digit = -1;
                    if (c >= '0' && c <= '9') digit = c - '0';
                    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                    if (digit < 0) return false;
                    byte = byte * 16 + digit;
                }
                data += static_cast<char>(byte);
            }
            return true;
        }
    }
}

// What ParseRegArgs collects for one operation; each operation then refuses the switches that are
// not its own. The has* flags let a repeated switch be told apart from an empty argument.
struct RegArgs {
    std::string key;
    std::vector<std::string> positional;  // after the key
    bool hasValue = false;                // /v
    std::string valueName;
    bool defaultValue = false;  // /ve
    bool allValues = false;     // /va
    bool hasType = false;
    std::string typeName;
    bool hasData = false;
    std::string data;
    bool hasSeparator = false;
    std::string separator = "\\0";
    bool force = false;      // /f
    bool recursive = false;  // /s (QUERY)
    bool overwrite = false;  // /y (EXPORT)
};

// Reads the switches of one operation; false on a syntax error.
bool ParseRegArgs(const std::string& operation, const std::vector<std::string>& args, RegArgs& out) {
    // Starts at 1 because args[0] is the operation. /s takes an argument (the separator) only for
    // ADD; for the other operations it is the recursive flag below.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesOne = IsSwitch(arg, "v") || IsSwitch(arg, "t") || IsSwitch(arg, "d") ||
                              (IsSwitch(arg, "s") && operation == "ADD");
        if (takesOne) {
            if (i + 1 >= args.size()) return false;
            const std::string& next = args[++i];
            if (IsSwitch(arg, "v")) {
                // A switch given twice is a syntax error, and so is a switch that needs an
                // argument but comes last.
                if (out.hasValue) return false;
                out.hasValue = true;
                out.valueName = next;
            } else if (IsSwitch(arg, "t")) {
                if (out.hasType) return false;
                out.hasType = true;
                out.typeName = next;
            } else if (IsSwitch(arg, "d")) {
                if (out.hasData) return false;
                out.hasData = true;
                out.data = next;
            } else {
                // An empty separator is refused, because the default separator is only replaced by
                // a non-empty one.
                if (out.hasSeparator || next.empty()) return false;
                out.hasSeparator = true;
                out.separator = next;
            }
        } else if (IsSwitch(arg, "ve")) {
            out.defaultValue = true;
        } else if (IsSwitch(arg, "va")) {
            out.allValues = true;
        } else if (IsSwitch(arg, "f")) {
            out.force = true;
        } else if (IsSwitch(arg, "s")) {
            out.recursive = true;
        } else if (IsSwitch(arg, "y")) {
            out.overwrite = true;
        } else if (IsSwitch(arg, "reg:32") || IsSwitch(arg, "reg:64")) {
            // Both registry views are accepted and ignored.
            continue;  // one registry view only in this machine
        } else if (LooksLikeSwitch(arg)) {
            return false;
        } else if (out.key.empty() && operation != "IMPORT") {
            out.key = arg;
        } else {
            out.positional.push_back(arg);
        }
    }
    // At most one of /v, /ve and /va may be given.
    const int valueChoices = (out.hasValue ? 1 : 0) + (out.defaultValue ? 1 : 0) + (out.allValues ? 1 : 0);
    return valueChoices <= 1;
}

// Windows path -> host path for the file of EXPORT/IMPORT.
bool HostFile(SimPlatform& machine, const std::string& windowsPath, std::string& hostPath) {
    // The error code from ToHostPath is not used; callers print one fixed message for any failure.
    std::uint32_t error = 0;
    return machine.ToHostPath(windowsPath, hostPath, error);
}

int RegAdd(SimPlatform& machine, const RegArgs& a) {
    std::string key;
    // ADD refuses /va, /s as recursion, /y and any argument after the key.
    if (a.allValues || a.recursive || a.overwrite || !a.positional.empty()) return Usage("ADD");
    if (!KeyArgument(a.key, key)) return BadKey("ADD");
    SimRegistry& registry = machine.Registry();
    const bool setsValue = a.hasValue || a.defaultValue;
    // Without /v or /ve, ADD only creates the key, so /t, /d and a separator are syntax errors
    // here.
    if (!setsValue) {
        if (a.hasType || a.hasData || a.hasSeparator) return Usage("ADD");
        if (!registry.CreateKey(key)) {
            Err("ERROR: Access is denied.\n");
            return 1;
        }
        Out(kDone);
        return 0;
    }
    SimRegValue value;
    value.name = a.hasValue ? a.valueName : "";
    // REG_SZ unless /t names another type; without /d the data parses from empty text (e.g. an
    // empty string, or 0 for a DWORD).
    value.type = kRegSz;
    if (a.hasType && !TypeFromName(a.typeName, value.type)) {
        Err("ERROR: Invalid type.\nType \"REG ADD /?\" for usage.\n");
        return 1;
    }
    // A separator is allowed only with REG_MULTI_SZ.
    if (a.hasSeparator && value.type != kRegMultiSz) return Usage("ADD");
    if (!ParseData(value.type, a.data, a.separator, value.data)) return Usage("ADD");
    SimRegValue existing;
    // The overwrite question is asked only when the value already exists and /f is absent; any
    // answer but Yes ends with exit code 1.
    if (!a.force && registry.GetValue(key, value.name, existing) &&
        !Confirm("Value " + (value.name.empty() ? std::string("(Default)") : value.name) +
                 " exists, overwrite(Yes/No)? ")) {
        Out(kCanceled);
        return 1;
    }
    if (!registry.SetValue(key, value)) {
        Err("ERROR: Access is denied.\n");
        return 1;
    }
    Out(kDone);
    return 0;
}

// One key of REG QUERY: the key line and its (matching) values; the number
// of values shown. A key without matching values shows nothing, unless
// every key is to be listed (REG QUERY /s without /v or /ve).
std::size_t QueryKey(SimRegistry& registry, const std::string& shown, const RegArgs& a, bool always) {
    // With /v, names are matched after FoldName; with /ve, only the unnamed value matches;
    // otherwise every value matches.
    std::vector<SimRegValue> shownValues;
    for (const SimRegValue& value : registry.Values(shown)) {
        const bool match = a.hasValue
                               ? SimRegistry::FoldName(value.name) == SimRegistry::FoldName(a.valueName)
                           : a.defaultValue ? value.name.empty()
                                            : true;
        if (match) shownValues.push_back(value);
    }
    // Returns the count of values shown, so a key listed only because always is set prints its
    // line and a blank line but adds 0.
    if (shownValues.empty() && !always) return 0;
    Out(shown + "\n");
    for (const SimRegValue& value : shownValues) Out(ValueLine(value));
    Out("\n");
    return shownValues.size();
}

std::size_t QueryTree(SimRegistry& registry, const std::string& shown, const RegArgs& a) {
    // REG QUERY /s without /v or /ve lists every key of the tree, including keys that have no
    // values.
    const bool everyKey = !a.hasValue && !a.defaultValue;
    std::size_t found = QueryKey(registry, shown, a, everyKey);
    for (const std::string& name : registry.SubKeys(shown))
        found += QueryTree(registry, shown + "\\" + name, a);
    return found;
}

int RegQuery(SimPlatform& machine, const RegArgs& a) {
    std::string key;
    if (a.allValues || a.force || a.hasType || a.hasData || a.overwrite || !a.positional.empty()) {
        return Usage("QUERY");
    }
    if (!KeyArgument(a.key, key)) return BadKey("QUERY");
    SimRegistry& registry = machine.Registry();
    std::string shown;
    // A key that ShownPath cannot resolve is reported as not found with exit code 1; the shown
    // path is then used for every line printed.
    if (!registry.ShownPath(key, shown)) {
        Err(kNotFound);
        return 1;
    }
    const bool valueQuery = a.hasValue || a.defaultValue;
    // Every successful query output begins with a blank line.
    Out("\n");
    if (a.recursive) {
        const std::size_t found = QueryTree(registry, shown, a);
        if (valueQuery) {
            // The match count is printed only for a value search with /s.
            Out("End of search: " + std::to_string(found) + " match(es) found.\n");
        }
        return 0;
    }
    if (valueQuery) {
        SimRegValue value;
        if (!registry.GetValue(shown, a.hasValue ? a.valueName : "", value)) {
            // /ve on a key that has no unnamed value still succeeds and prints "(value not set)".
            if (a.defaultValue) {
                // The default value always exists for reg.exe; unset it shows so.
                Out(shown + "\n    (Default)    REG_SZ    (value not set)\n\n");
                return 0;
            }
            Err(kNotFound);
            return 1;
        }
        Out(shown + "\n" + ValueLine(value) + "\n");
        return 0;
    }
    // A plain query prints the key's values (nothing when it has none), then the full path of each
    // subkey, one per line.
    QueryKey(registry, shown, a, false);
    for (const std::string& name : registry.SubKeys(shown)) Out(shown + "\\" + name + "\n");
    return 0;
}

int RegDelete(SimPlatform& machine, const RegArgs& a) {
    std::string key;
    if (a.hasType || a.hasData || a.recursive || a.overwrite || !a.positional.empty()) return Usage("DELETE");
    if (!KeyArgument(a.key, key)) return BadKey("DELETE");
    SimRegistry& registry = machine.Registry();
    // The key must exist before any question is asked.
    if (!registry.KeyExists(key)) {
        Err(kNotFound);
        return 1;
    }
    if (a.hasValue || a.defaultValue) {
        const std::string name = a.hasValue ? a.valueName : "";
        SimRegValue existing;
        if (!registry.GetValue(key, name, existing)) {
            Err(kNotFound);
            return 1;
        }
        if (!a.force && !Confirm("Delete the registry value " +
                                 (name.empty() ? std::string("(Default)") : name) + " (Yes/No)? ")) {
            Out(kCanceled);
            return 1;
        }
        if (!registry.DeleteValue(key, name)) {
            Err("ERROR: Access is denied.\n");
            return 1;
        }
        Out(kDone);
        return 0;
    }
    if (a.allValues) {
        if (!a.force && !Confirm("Delete all values under the registry key " + key + " (Yes/No)? ")) {
            Out(kCanceled);
            return 1;
        }
        // Every value is attempted even after a failure, because the delete comes before "&& ok";
        // the operation succeeds only when all deletes and the batch's Commit succeed.
        SimRegistry::Batch batch(registry);
        bool ok = true;
        for (const SimRegValue& value : registry.Values(key))
            ok = registry.DeleteValue(key, value.name) && ok;
        if (!ok || !batch.Commit()) {
            Err("ERROR: Access is denied.\n");
            return 1;
        }
        Out(kDone);
        return 0;
    }
    // A key path with no backslash is a whole hive, which is always refused.
    if (key.find('\\') == std::string::npos) {  // a whole hive
        Err("ERROR: Access is denied.\n");
        return 1;
    }
    if (!a.force && !Confirm("Permanently delete the registry key " + key + " (Yes/No)? ")) {
        Out(kCanceled);
        return 1;
    }
    if (!registry.DeleteKeyTree(key)) {
        Err("ERROR: Access is denied.\n");
        return 1;
    }
    Out(kDone);
    return 0;
}

int RegExport(SimPlatform& machine, const RegArgs& a) {
    std::string key;
    // EXPORT needs exactly one argument after the key, the file; /y, not /f, skips the overwrite
    // question.
    if (a.hasValue || a.defaultValue || a.allValues || a.hasType || a.hasData || a.force || a.recursive ||
        a.positional.size() != 1) {
        return Usage("EXPORT");
    }
    if (!KeyArgument(a.key, key)) return BadKey("EXPORT");
    SimRegistry& registry = machine.Registry();
    if (!registry.KeyExists(key)) {
        Err(kNotFound);
        return 1;
    }
    std::string host;
    if (!HostFile(machine, a.positional[0], host)) {
        Err("ERROR: The system was unable to find the specified path.\n");
        return 1;
    }
    bool isFile = false;
    // The question is asked when anything already exists at the host path, a folder included, and
    // /y is absent.
    if (HostFileExists(host, isFile) && !a.overwrite &&
        !Confirm("File " + a.positional[0] + " already exists. Overwrite (Yes/No)? ")) {
        Out(kCanceled);
        return 1;
    }
    std::string error;
    // REG EXPORT always writes the Unicode form; only regedit /e:a or /a gives ANSI.
    if (!ExportRegFile(registry, key, host, RegFileEncoding::Unicode, error)) {
        Err("ERROR: Error opening the file. There may be a disk or file system error.\n");
        return 1;
    }
    Out(kDone);
    return 0;
}

int RegImport(SimPlatform& machine, const RegArgs& a) {
    if (a.hasValue || a.defaultValue || a.allValues || a.hasType || a.hasData || a.force || a.recursive ||
        a.overwrite || a.positional.size() != 1) {
        return Usage("IMPORT");
    }
    std::string host;
    bool isFile = false;
    // The file must map to a host path and be an existing regular file; a folder fails here.
    if (!HostFile(machine, a.positional[0], host) || !HostFileExists(host, isFile) || !isFile) {
        Err("ERROR: Error opening the file. There may be a disk or file system error.\n");
        return 1;
    }
    std::string error;
    if (!ImportRegFile(machine.Registry(), host, error)) {
        Err("ERROR: Error accessing the registry.\n");
        return 1;
    }
    Out(kDone);
    return 0;
}

// ---- regsvr32 ------------------------------------------------------------------

// What the program's message box says, on standard error: there is no window
// system in this machine.
void Box(const char* caption, const std::string& text) {
    // Prints caption, colon and text as one line, e.g. "RegSvr32: ... succeeded.".
    Err(std::string(caption) + ": " + text + "\n");
}

// The file as LoadLibrary finds it: as given (relative to the current
// directory), else in the system folder for a bare name.
bool FindModule(SimPlatform& machine, const std::string& file, std::string& hostPath) {
    // The name is first tried as given; only a bare name with no "\\", "/" or ":" falls back to
    // the system folder, e.g. "x.dll" becomes C:\windows\system32\x.dll.
    std::uint32_t error = 0;
    bool isFile = false;
    if (machine.ToHostPath(file, hostPath, error) && HostFileExists(hostPath, isFile) && isFile) return true;
    if (file.find('\\') != std::string::npos || file.find('/') != std::string::npos ||
        file.find(':') != std::string::npos)
        return false;
    return machine.ToHostPath("C:\\windows\\system32\\" + file, hostPath, error) &&
           HostFileExists(hostPath, isFile) && isFile;
}

}  // namespace

int RegBuiltin(SimPlatform& machine, const std::vector<std::string>& args) {
    if (args.empty()) {
        Err("ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
        return 1;
    }
    // The operation is case-insensitive; "/?" or "-?" prints the short help and exits with 0.
    const std::string operation = Upper(args[0]);
    if (operation == "/?" || operation == "-?") {
        Out("REG Operation [Parameter List]\n\n  Operation  [ QUERY   | ADD    | DELETE  |\n"
            "               EXPORT  | IMPORT ]\n\nReturn Code: (Except for REG COMPARE)\n\n"
            "  0 - Successful\n  1 - Failed\n");
        return 0;
    }
    RegArgs parsed;
    const bool known = operation == "ADD" || operation == "QUERY" || operation == "DELETE" ||
                       operation == "EXPORT" || operation == "IMPORT";
    if (!known) {
        Err("ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
        return 1;
    }
    // Switches are checked before dispatch. IMPORT is sent on before the key check because it
    // takes no key.
    if (!ParseRegArgs(operation, args, parsed)) return Usage(operation);
    if (operation == "IMPORT") return RegImport(machine, parsed);
    if (parsed.key.empty()) return Usage(operation);
    if (operation == "ADD") return RegAdd(machine, parsed);
    if (operation == "QUERY") return RegQuery(machine, parsed);
    if (operation == "DELETE") return RegDelete(machine, parsed);
    // EXPORT is the only known operation left at this point.
    return RegExport(machine, parsed);
}

int RegeditBuiltin(SimPlatform& machine, const std::vector<std::string>& args) {
    // /s makes it silent; /e exports in Unicode, and /e:a or /a exports in ANSI; without either it
    // imports.
    bool silent = false;
    bool exporting = false;
    RegFileEncoding encoding = RegFileEncoding::Unicode;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (IsSwitch(arg, "s")) {
            silent = true;
        } else if (IsSwitch(arg, "e")) {
            exporting = true;
        } else if (IsSwitch(arg, "e:a") || IsSwitch(arg, "a")) {
            exporting = true;
            encoding = RegFileEncoding::Ansi;
        } else if (LooksLikeSwitch(arg) && arg.find('\\') == std::string::npos) {
            continue;  // the editor's other switches (/m, /v, ...) change nothing here
        } else {
            files.push_back(arg);
        }
    }
    // Every failure still exits with 0; only the message depends on silent.
    const auto fail = [&](const std::string& text) {
        if (!silent) Err("regedit: " + text + "\n");
        return 0;
    };
    if (files.empty()) return fail("no file given");
    std::string host;
    std::uint32_t error = 0;
    // Only the first file is used; on export the second argument is the key, and any further
    // arguments are ignored.
    if (!machine.ToHostPath(files[0], host, error)) return fail("Cannot open " + files[0] + ".");
    std::string message;
    // The export or import is one step of the machine for the power cut
    // (SimPowerCut.h): an export cut short leaves its file with the first
    // half of its bytes; an import cut short changes nothing (one transaction).
    const std::string file = machine.ToWindowsPath(host);
    // Whether the power cut falls on this step is decided once, before the registry is touched,
    // and keyed by the file's Windows path.
    const bool cut = machine.PowerDue("regedit", file);
    if (exporting) {
        const std::string key = files.size() > 1 ? files[1] : std::string();
        const bool exported = ExportRegFile(machine.Registry(), key, host, encoding, message);
        if (cut) {
            // Ignoring errors on purpose: nothing stops the power going.
            if (exported) CutShort(host);
            machine.CutPower("regedit", file);
        }
        if (!exported) return fail("Cannot export " + files[0] + ": " + message);
        return 0;
    }
    // On import, the cut comes before ImportRegFile, so a cut import does not reach the registry.
    if (cut) machine.CutPower("regedit", file);
    if (!ImportRegFile(machine.Registry(), host, message)) {
        return fail("Cannot import " + files[0] + ": " + message);
    }
    return 0;
}

int Regsvr32Builtin(SimPlatform& machine, const std::vector<std::string>& args) {
    bool silent = false;
    bool unregister = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (IsSwitch(arg, "s")) {
            silent = true;
        } else if (IsSwitch(arg, "u")) {
            unregister = true;
        } else if (LooksLikeSwitch(arg) && arg.find('\\') == std::string::npos) {
            continue;  // /i, /n, /c: nothing to do in this machine
        } else {
            files.push_back(arg);
        }
    }
    const char* const caption = "RegSvr32";
    if (files.empty()) {
        if (!silent) Box(caption, "To register a module, you must provide a binary name.");
        return 1;
    }
    int result = 0;
    // Each file is handled on its own. result keeps the code of the last failure (3 when the
    // module is not found, 5 when its registration fails), and a later success does not reset it.
    for (const std::string& file : files) {
        std::string host;
        if (!FindModule(machine, file, host)) {
            if (!silent) {
                const std::string text =
                    "The module \"" + file +
                    "\" failed to load.\n\nMake sure the binary is stored at the specified "
                    "path or debug it to check for problems with the binary or dependent "
                    ".DLL files.\n\nThe specified module could not be found.";
                Box(caption, text);
            }
            result = 3;
            continue;
        }
        // The value name is the lower-cased Windows path of the file found, so "X.DLL" and "x.dll"
        // give the same name when they resolve to the same file.
        const std::string name = Lower(machine.ToWindowsPath(host));
        // Each module is one step of the machine for the power cut: cut
        // short, its registration does not change.
        if (machine.PowerDue("regsvr32", name)) machine.CutPower("regsvr32", name);
        SimRegistry& registry = machine.Registry();
        bool ok = false;
        if (unregister) {
            // Unregistering what was never registered succeeds, as the entry point does.
            const std::int64_t id = registry.KeyId(kRegsvr32Key);
            // An id above 0 deletes the value; an id of 0 skips the delete and counts as not
            // found, which succeeds; a negative id fails.
            const std::uint32_t code = id > 0 ? registry.DeleteValueById(id, name) : kErrorFileNotFound;
            ok = id >= 0 && (code == kErrorSuccess || code == kErrorFileNotFound);
        } else {
            // Sets the value to "registered" whether or not it was there before.
            ok = registry.SetString(kRegsvr32Key, name, "registered");
        }
        if (!ok) {
            if (!silent) {
                const std::string text =
                    std::string(unregister ? "DllUnregisterServer" : "DllRegisterServer") + " in " + file +
                    " failed.";
                Box(caption, text);
            }
            result = 5;
            continue;
        }
        if (!silent) {
            const std::string text = std::string(unregister ? "DllUnregisterServer" : "DllRegisterServer") +
                                     " in " + file + " succeeded.";
            Box(caption, text);
        }
    }
    // 0 only when every file was found and its registration or unregistration succeeded.
    return result;
}

}  // namespace plat
