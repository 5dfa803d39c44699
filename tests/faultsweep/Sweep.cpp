/*
 * Builds a simulated Windows machine for one scenario once, copies it afresh for every run, and
 * runs the tool there under a time limit with fault rules armed, collecting its output, the
 * journal of injected faults, the call trace, its log file and a snapshot of files and registry
 * afterwards. ScenarioRunner keeps that template machine, its initial snapshot and facts about the
 * installed products; Run, CountOperations and RemovedByUninstalling each copy the template into
 * their own folder below root_, so they share only the template. The free functions choose what to
 * fault (LikelyCodes, CallsToFail, ArgumentsToFail, the depths) and compare snapshots (Lost,
 * PreservedDataLost, InstalledProducts). A scenario with a restart runs the tool a second time
 * from its RunOnce value, and the journal and trace are split between the two runs.
 */
#include "tests/faultsweep/Sweep.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/sim/SimFaults.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimPaths.h"
#include "platform/sim/SimRegistry.h"
#include "tests/support/Paths.h"
#include "tests/support/PreserveSetups.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace faultsweep {

namespace {

// A counting rule skips this many calls: far more than any run makes.
constexpr int kCountingSkip = 1000000000;
// Seconds one program of a run may take before it is taken as hung.
const char kTimeLimit[] = "120";

// rfind starting at 0 can only match at the start, so the text is never searched further; an empty
// prefix is always a match.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Records the key itself with a trailing backslash, so empty keys are seen and a key is never
// taken for a value of the same name, then every value as key\name; with withData it also stores
// "type:data", e.g. type 1 and data "a" give "1:a". Subkeys are walked depth first by their full
// path.
void WalkKey(plat::SimRegistry& registry, const std::string& key, Snapshot& snapshot, bool withData) {
    snapshot.values.insert(key + "\\");
    for (const plat::SimRegValue& value : registry.Values(key)) {
        snapshot.values.insert(key + "\\" + value.name);
        if (withData) snapshot.data[key + "\\" + value.name] = std::to_string(value.type) + ":" + value.data;
    }
    for (const std::string& sub : registry.SubKeys(key))
        WalkKey(registry, key + "\\" + sub, snapshot, withData);
}

// Splits a command line the way the tool's start-up does: blanks separate,
// double quotes group and are dropped.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    bool any = false;
    // Example: "C:\Program Files\t.exe" -c gives two parts, the quoted path without its quotes and
    // "-c".
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote marks the part as present, so "" yields an empty argument rather than
            // nothing.
            any = true;
        } else if (c == ' ' && !quoted) {
            // Runs of blanks give no empty parts, because any stays false until a character or
            // quote arrives.
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last part has no blank after it and is pushed here.
    if (any) parts.push_back(current);
    return parts;
}

}  // namespace

// Looks in stderr for the headers AddressSanitizer and LeakSanitizer print and for the "runtime
// error:" lines of the undefined-behaviour checks; a run showing any of them counts as failed even
// with exit code 0.
bool SanitizerReport(const std::string& err) {
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

toolrun::ProcessResult RunLimited(const std::string& prefix, const std::string& program,
                                  const std::vector<std::string>& args) {
    // timeout sends SIGKILL when kTimeLimit seconds pass, so a hung program cannot block the
    // sweep; WINSIM_PREFIX points the program at the copied machine.
    std::vector<std::string> all = {"-s", "KILL", kTimeLimit, program};
    all.insert(all.end(), args.begin(), args.end());
    return toolrun::RunProcess("/usr/bin/timeout", all, {"WINSIM_PREFIX=" + prefix});
}

// Programs the tool started may still be running after it exits; snapshots or copies taken before
// they end would race them. Polls every 2 ms and gives up with false after the same kTimeLimit
// seconds that timeout uses.
bool AwaitMachinePrograms(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(kTimeLimit));
    while (!plat::SimMachineProcesses(prefix).Running().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool OverTimeLimit(const toolrun::ProcessResult& run) {
    // timeout gives 124, or with -s KILL 137 (128 + 9), when the limit ended the program.
    return run.exitCode == 137 || run.exitCode == 124;
}

// Example: "the first run ended with exit code 137 (killed: over the time limit)", then the stderr
// text.
std::string Describe(const char* what, const toolrun::ProcessResult& run) {
    std::string text = std::string(what) + " ended with exit code " + std::to_string(run.exitCode);
    if (OverTimeLimit(run)) text += " (killed: over the time limit)";
    // Only the last 4000 bytes of stderr are kept, the end where a sanitizer report or a crash
    // message is written.
    const std::string tail = run.err.size() > 4000 ? run.err.substr(run.err.size() - 4000) : run.err;
    return text + "\n--- stderr ---\n" + tail;
}

// The variable holds comma-separated prefixes; unset or empty chooses every name. Example:
// "Reg,Msi" chooses "RegOpenKeyExA" and "MsiOpenPackageA" but not "CreateProcessA".
bool Chosen(const std::string& name, const char* variable) {
    const char* list = std::getenv(variable);
    if (list == nullptr || *list == '\0') return true;
    const std::string all = list;
    std::size_t start = 0;
    // The <= also visits the empty piece after a trailing comma; empty pieces are skipped in the
    // check below, so ",," does not choose everything.
    while (start <= all.size()) {
        std::size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string wanted = all.substr(start, end - start);
        // A name shorter than the prefix compares unequal, so it is not chosen.
        if (!wanted.empty() && name.compare(0, wanted.size(), wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The logon after the restart, for the tool's own RunOnce value only: the
// value is deleted and, when it names the tool, its arguments are returned.
// The launcher's own restart is not used because the fault rules would reach
// its own calls (its wait for the started program) as well.
bool TakeContinuation(const std::string& prefix, std::vector<std::string>& args) {
    plat::SimRegistry registry(prefix);
    std::string command;
    if (!registry.GetString(plat::kRunOnceKey, "CorvantaUninstallTool", command)) return false;
    // The value is deleted before it is checked, so a value that does not name the tool is gone
    // after this logon too.
    registry.DeleteValue(plat::kRunOnceKey, "CorvantaUninstallTool");
    std::vector<std::string> parts = SplitCommandLine(command);
    if (parts.empty()) return false;
    const std::string program = plat::ToLowerAscii(parts[0]);
    const std::string name = "corvantauninstalltool";
    // The program is compared by its lower-cased end with the tool's name, so a full path in any
    // case still matches.
    if (program.size() < name.size() ||
        program.compare(program.size() - name.size(), name.size(), name) != 0) {
        return false;  // the system could not start it
    }
    // The program itself is dropped; only its arguments are returned for the next RunLimited.
    args.assign(parts.begin() + 1, parts.end());
    return true;
}

// Failures these calls give as ordinary answers rather than errors: unknown product, unknown
// property or more data from MsiGetProductInfoA, code 2 from registry opens, registry queries and
// FindFirstFileA, code 203 from GetEnvironmentVariableA.
bool IsAnswer(const std::string& operation, std::uint32_t code) {
    return (operation == "MsiGetProductInfoA" && (code == 1605 || code == 1608 || code == 234)) ||
           ((operation == "RegOpenKeyExA" || operation == "RegQueryValueExA") && code == 2) ||
           (operation == "FindFirstFileA" && code == 2) ||
           (operation == "GetEnvironmentVariableA" && code == 203);
}

std::vector<std::size_t> CatalogueIndices() {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < scenarios::Catalogue().size(); ++i) indices.push_back(i);
    return indices;
}

// Every character that is not a letter or digit becomes '_', e.g. "two products, restart" gives
// "two_products__restart".
std::string ScenarioTestName(std::size_t index) {
    std::string name = scenarios::Catalogue().at(index).name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

bool FullSweep() {
    const char* full = std::getenv("FAULTSWEEP_FULL");
    // On only when the variable is set to something other than "" or "0".
    return full != nullptr && std::string(full) != "" && std::string(full) != "0";
}

// Lists every path below drive_c relative to it, folders with a trailing '/', and hashes the bytes
// of regular files with std::hash; symbolic links get no '/' and no hash. The registry is walked
// from HKEY_LOCAL_MACHINE and HKEY_USERS.
Snapshot TakeSnapshot(const std::string& prefix, bool withData) {
    Snapshot snapshot;
    const fs::path drive = fs::path(prefix) / "drive_c";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(drive, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string rel = fs::relative(it->path(), drive, ec).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        snapshot.files.insert(rel);
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            plat::ToLowerAscii(rel).rfind("windows/", 0) != 0) {
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            snapshot.digests[rel] = std::hash<std::string>()(bytes);
        }
    }
    plat::SimRegistry registry(prefix);
    WalkKey(registry, "HKEY_LOCAL_MACHINE", snapshot, withData);
    WalkKey(registry, "HKEY_USERS", snapshot, withData);
    return snapshot;
}

// An item is lost only when it was there at the start, the run without the sweep's faults kept it,
// the faulted run did not, and allowed does not name it; so what the tool removes in a normal run
// never counts. Items carry the prefixes "file " and "registry ", the same form allowed uses.
std::vector<std::string> Lost(const Snapshot& initial, const Snapshot& baseline, const Snapshot& faulted,
                              const std::set<std::string>& allowed) {
    std::vector<std::string> lost;
    for (const std::string& file : initial.files) {
        if (baseline.files.count(file) != 0 && faulted.files.count(file) == 0 &&
            allowed.count("file " + file) == 0)
            lost.push_back("file " + file);
    }
    for (const std::string& value : initial.values) {
        if (baseline.values.count(value) != 0 && faulted.values.count(value) == 0 &&
            allowed.count("registry " + value) == 0) {
            lost.push_back("registry " + value);
        }
    }
    return lost;
}

namespace {

bool IsExport(const std::string& lowerPath) {
    // The path is already lower case; at least one character must come before ".reg".
    return lowerPath.size() > 4 && lowerPath.compare(lowerPath.size() - 4, 4, ".reg") == 0;
}

// The registry key a preserved export holds, "" when the file is no export of the tool.
std::string ExportedKey(const std::string& lowerPath) {
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = lowerPath.substr(lowerPath.rfind('/') + 1);
    for (const scenarios::RegistryExport& e : scenarios::RegistryExports()) {
        if (plat::ToLowerAscii(e.file) == name) return plat::ToLowerAscii(e.key);
    }
    return std::string();
}

}  // namespace

// Only files with a digest count, so nothing below windows/; a file counts as preserved when the
// start did not have it and it lies below the tool's preserve folder or is a .reg file named like
// one of the known registry exports.
std::vector<std::string> PreservedFiles(const Snapshot& initial, const Snapshot& after) {
    std::vector<std::string> preserved;
    for (const auto& file : after.digests) {
        if (initial.files.count(file.first) != 0) continue;
        const std::string lower = plat::ToLowerAscii(file.first);
        if (lower.find("corvanta.preserve/") != std::string::npos ||
            (IsExport(lower) && !ExportedKey(lower).empty())) {
            preserved.push_back(file.first);
        }
    }
    return preserved;
}

// For each file the run without the sweep's faults preserved: the same path with the same digest
// is enough; a copy found anywhere with the same digest is enough too, since only the bytes
// matter; an export that was not written is enough only if every setting of its key that was there
// at the start is still in the registry.
std::vector<std::string> PreservedDataLost(const Snapshot& initial, const Snapshot& baseline,
                                           const Snapshot& faulted) {
    std::set<std::size_t> present;
    // Digests of every file the faulted run left, for the location-free check of copies.
    for (const auto& file : faulted.digests) present.insert(file.second);
    std::vector<std::string> lost;
    for (const std::string& path : PreservedFiles(initial, baseline)) {
        const std::size_t digest = baseline.digests.at(path);
        const auto kept = faulted.digests.find(path);
        if (kept != faulted.digests.end() && kept->second == digest) continue;
        const std::string lower = plat::ToLowerAscii(path);
        if (!IsExport(lower) || lower.find("corvanta.preserve/") != std::string::npos) {
            if (present.count(digest) == 0) lost.push_back("preserved " + path);
            continue;
        }
        // An export not written: its settings must still be in the registry
        // (the current user's below HKEY_USERS, where the machine keeps them).
        const std::string key = ExportedKey(lower);
        const std::string user = "hkey_current_user\\";
        const bool ofUser = key.rfind(user, 0) == 0;
        // Example: key "hkey_current_user\software\x" gives "\software\x\", found in
        // "hkey_users\s-1-5-21\software\x\v" for any user; a machine key must be a prefix of the
        // value instead.
        const std::string below = ofUser ? "\\" + key.substr(user.size()) + "\\" : key + "\\";
        for (const std::string& value : initial.values) {
            const std::string lowerValue = plat::ToLowerAscii(value);
            const bool under = ofUser ? lowerValue.rfind("hkey_users\\", 0) == 0 &&
                                            lowerValue.find(below) != std::string::npos
                                      : lowerValue.rfind(below, 0) == 0;
            // Each missing setting is listed on its own, so one export can give several losses.
            if (under && faulted.values.count(value) == 0) {
                lost.push_back("preserved " + path + " (its setting " + value + ")");
            }
        }
    }
    return lost;
}

// Collects product codes from registry entries below ...\CurrentVersion\Uninstall\{...},
// upper-cased with their braces; the set folds the many values of one product's key into one code.
std::set<std::string> InstalledProducts(const Snapshot& snapshot) {
    std::set<std::string> products;
    const std::string uninstall = "\\uninstall\\{";
    for (const std::string& value : snapshot.values) {
        const std::string lower = plat::ToLowerAscii(value);
        const std::size_t at = lower.find(uninstall);
        if (at == std::string::npos || lower.find("\\currentversion\\uninstall\\") == std::string::npos)
            continue;
        const std::size_t start = at + uninstall.size() - 1;
        const std::size_t end = value.find('}', start);
        if (end == std::string::npos) continue;
        std::string code = value.substr(start, end + 1 - start);
        for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        products.insert(code);
    }
    return products;
}

std::vector<std::uint32_t> LikelyCodes(const std::string& operation) {
    // 2 file not found, 3 path not found, 5 access denied, 32 sharing
    // violation, 112 disk full, 6 invalid handle, 13 invalid data, 234 more
    // data, 1018 key deleted, 1603 fatal install error, 1605 unknown product,
    // 1608 unknown property, 1612 install source absent, 1619 package not
    // opened, 1620 invalid package, 87 invalid parameter.
    if (StartsWith(operation, "Reg")) return {2, 5, 1018, 234, 6};
    if (operation == "MsiEnumProductsA") return {1603, 87, 5, 234};
    if (operation == "MsiGetProductInfoA") return {1603, 234, 1605, 1608};
    if (operation == "MsiOpenPackageA" || operation == "MsiOpenProductA" || operation == "MsiOpenDatabaseA") {
        return {1619, 1620, 110, 5, 1612};
    }
    if (operation == "MsiInstallProductA") return {1603, 1612, 1605, 1618, 3010};
    if (StartsWith(operation, "Msi")) return {1603, 13, 6, 234, 87};
    if (operation == "CreateProcessA" || operation == "WaitForSingleObject" ||
        operation == "GetExitCodeProcess" || operation == "CloseHandle") {
        return {2, 5, 6, 1450};
    }
    if (operation == "OpenProcessToken" || operation == "LookupPrivilegeValueA" ||
        operation == "AdjustTokenPrivileges" || operation == "ExitWindowsEx") {
        return {5, 1300, 6};
    }
    if (operation == "GetEnvironmentVariableA") return {203, 8};
    if (operation == "GetModuleFileNameA") return {122, 5};
    return {2, 3, 5, 32, 112};
}

// everyCallCodes at 99 is more than any list of LikelyCodes holds, so every code faults every
// call; the first two codes also fault the first 8 calls, a middle and the last one, and up to 25
// arguments are faulted.
Depth WholeDepth() {
    Depth depth;
    depth.everyCallCodes = 99;
    depth.nthCallCodes = 2;
    depth.firstCalls = 8;
    depth.middleAndLast = true;
    depth.arguments = 25;
    return depth;
}

Depth SubsetDepth(std::size_t scenarioIndex, int rotation) {
    Depth depth;
    // The double modulo keeps the result in 0..7 for a negative rotation, e.g. -3 gives 5; only
    // one scenario in eight gets the deeper settings, the rest keep a default Depth.
    if (static_cast<int>(scenarioIndex % 8) == ((rotation % 8) + 8) % 8) {
        depth.nthCallCodes = 1;
        depth.firstCalls = 3;
        depth.middleAndLast = true;
        depth.arguments = 4;
    }
    return depth;
}

// Picks count arguments spread evenly from first to last. Example: 10 arguments and count 4 give
// indices 0, 3, 6 and 9. Fewer than two arguments or a count of 0 give none; a count at or over
// the size gives them all.
std::vector<std::string> ArgumentsToFail(const std::vector<std::string>& arguments, std::size_t count) {
    std::vector<std::string> chosen;
    if (arguments.size() < 2 || count == 0) return chosen;
    if (count >= arguments.size()) return arguments;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = count == 1 ? 0 : i * (arguments.size() - 1) / (count - 1);
        // A pick whose text equals the one before is dropped, so equal neighbours are faulted
        // once.
        if (chosen.empty() || chosen.back() != arguments[at]) chosen.push_back(arguments[at]);
    }
    return chosen;
}

int Rotation() {
    const char* fixed = std::getenv("FAULTSWEEP_ROTATION");
    if (fixed != nullptr && *fixed != '\0') return std::atoi(fixed);
    // Without FAULTSWEEP_ROTATION the rotation is the day number since the epoch, so SubsetDepth
    // moves to the next eighth of the scenarios each day; a non-numeric value gives atoi's 0.
    return static_cast<int>(std::time(nullptr) / 86400);
}

// Gives the call numbers to fault for one code, 0 standing for every call. Example: 20 calls,
// firstCalls 8 and middleAndLast give 1 to 8, then (20 + 8 + 1) / 2 = 14 and 20, plus 0 when
// codeIndex is below everyCallCodes.
std::vector<int> CallsToFail(int calls, const Depth& depth, std::size_t codeIndex) {
    std::vector<int> which;
    if (codeIndex < depth.everyCallCodes) which.push_back(0);
    if (calls <= 0 || codeIndex >= depth.nthCallCodes) return which;
    for (int n = 1; n <= calls && n <= depth.firstCalls; ++n) which.push_back(n);
    if (depth.middleAndLast && calls > depth.firstCalls) {
        const int middle = (calls + depth.firstCalls + 1) / 2;
        // The middle is added only strictly between the first calls and the last; with 9 calls it
        // is 9, so only the last call is added.
        if (middle > depth.firstCalls && middle < calls) which.push_back(middle);
        which.push_back(calls);
    }
    return which;
}

// The log path is the first argument that is no switch; -r and -pd take a value that is skipped
// with them. Returns "" when every argument is a switch.
std::string LogPathOf(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-r" || a == "-pd") {
            ++i;
            continue;
        }
        if (a == "-c" || a == "-d" || a == "-v" || a == "-nr") continue;
        return a;
    }
    return std::string();
}

namespace {

void CopyMachine(const std::string& from, const std::string& to, std::error_code& ec) {
    // Ignoring errors on purpose: a program that runs on past the time limit
    // was reported by the run that started it.
    AwaitMachinePrograms(to);
    // The old folder is removed first because fs::copy into an existing folder would mix leftovers
    // of the previous run with the template.
    fs::remove_all(to, ec);
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
}

}  // namespace

// mkdtemp replaces the X's to give a folder of its own; any failure leaves error_ set and ready_
// false.
ScenarioRunner::ScenarioRunner(const scenarios::Setup& setup) : setup_(setup) {
    char name[] = "/tmp/faultsweep-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        error_ = "no temporary folder";
        return;
    }
    root_ = name;
    template_ = root_ + "/template";
    {
        toolrun::ToolMachine machine;
        if (!machine.Ready()) {
            error_ = "the machine could not be initialised";
            return;
        }
        if (!scenarios::PrepareMachine(machine.Prefix(), setup_, error_)) return;
        std::error_code ec;
        CopyMachine(machine.Prefix(), template_, ec);
        if (ec) {
            error_ = "copying the machine failed: " + ec.message();
            return;
        }
    }
    initial_ = TakeSnapshot(template_);
    {
        plat::SimPlatform sim(template_);
        // 39 bytes hold a braced product code of 38 characters and its terminating zero.
        char code[39] = {};
        // Products are enumerated by index until MsiEnumProductsA returns anything but 0.
        for (std::uint32_t i = 0; sim.MsiEnumProductsA(i, code) == 0; ++i) {
            char path[5000] = {};
            char product[1000] = {};
            std::uint32_t pathSize = sizeof path;
            std::uint32_t productSize = sizeof product;
            if (sim.MsiGetProductInfoA(code, "LocalPackage", path, &pathSize) == 0 &&
                sim.MsiGetProductInfoA(code, "InstalledProductName", product, &productSize) == 0) {
                // Names are keyed by the lower-cased cached package path, the form ScenarioFacts
                // uses.
                productNames_[plat::ToLowerAscii(path)] = product;
            }
            plat::MsiHandle database = 0;
            if (sim.MsiOpenDatabaseA(path, plat::kMsiDbOpenReadOnly, &database) == 0) {
                plat::MsiHandle view = 0;
                // Selecting from a package without a File table fails with the bad-query-syntax
                // code, which marks it; other failures mark nothing.
                if (sim.MsiDatabaseOpenViewA(database, "SELECT * FROM `File`", &view) ==
                    plat::kErrorBadQuerySyntax)
                    withoutFileTable_.insert(plat::ToLowerAscii(path));
                if (view != 0) sim.MsiCloseHandle(view);
                sim.MsiCloseHandle(database);
            }
        }
    }
    ready_ = true;
}

ScenarioRunner::~ScenarioRunner() {
    // Setting WINSIM_KEEP leaves every machine folder in place for inspection.
    if (root_.empty() || std::getenv("WINSIM_KEEP") != nullptr) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Returns "" and sets problem when the copy fails; otherwise the path of the new machine below
// root_.
std::string ScenarioRunner::FreshMachine(const std::string& name, std::string& problem) {
    const std::string prefix = root_ + "/" + name;
    std::error_code ec;
    CopyMachine(template_, prefix, ec);
    if (ec) {
        problem = "copying the machine failed: " + ec.message();
        return "";
    }
    return prefix;
}

// Runs the scenario on a fresh copy: arms the first-run faults and the given rules, runs the tool,
// disarms, runs the continuation after a restart, waits for started programs, then reads the log
// and takes the snapshot. result.ok is set only when every step got through.
RunResult ScenarioRunner::Run(const std::vector<plat::SimFaultRule>& rules, bool trace) {
    const std::string prefix = root_ + "/run";
    std::error_code ec;
    CopyMachine(template_, prefix, ec);
    RunResult result;
    if (ec) {
        result.problem = "copying the machine failed: " + ec.message();
        return result;
    }
    ++runs_;
    std::vector<plat::SimFaultRule> armed;
    // These rules belong to the scenario's first run only and are disarmed again once it has
    // ended.
    if (!scenarios::ArmFirstRunFaults(prefix, setup_, armed, result.problem)) return result;
    plat::SimFaults faults(prefix);
    std::vector<plat::SimFaultRule> all = rules;
    if (trace) {
        // A rule that never fires keeps the rules asked about every call to
        // the end, so that the trace holds every call.
        plat::SimFaultRule keep;
        keep.operation = "RegCreateKeyExA";
        keep.pattern = "*";
        keep.times = 1;
        // The skip is never reached, so the rule never fires.
        keep.skip = kCountingSkip;
        all.push_back(keep);
        if (!faults.StartTrace()) {
            result.problem = "the trace could not be started";
            return result;
        }
    }
    for (const plat::SimFaultRule& rule : all) {
        if (!faults.Add(rule)) {
            result.problem = "the fault rule for " + rule.operation + " was refused";
            return result;
        }
    }
    std::size_t journalSeen = 0;
    std::size_t traceSeen = 0;
    // Journal and trace keep growing over the machine's life; each program run gets only the
    // records added since the previous call, and min guards against a list shorter than what was
    // seen.
    auto finish = [&](ToolRun& run) {
        std::vector<plat::SimFaultRecord> journal = faults.Journal();
        std::vector<plat::SimFaultRecord> traced = faults.Trace();
        run.journal.assign(
            journal.begin() + static_cast<std::ptrdiff_t>(std::min(journalSeen, journal.size())),
            journal.end());
        run.trace.assign(traced.begin() + static_cast<std::ptrdiff_t>(std::min(traceSeen, traced.size())),
                         traced.end());
        journalSeen = journal.size();
        traceSeen = traced.size();
    };

    ToolRun first;
    first.args = setup_.toolArgs;
    const toolrun::ProcessResult firstRun = RunLimited(prefix, testing_paths::ToolPath(), first.args);
    first.out = firstRun.out;
    first.err = firstRun.err;
    finish(first);
    result.runs.push_back(first);
    // A nonzero exit or a sanitizer report stops here with the first run recorded and ok false.
    if (firstRun.exitCode != 0 || SanitizerReport(firstRun.err)) {
        result.problem = Describe("the first run", firstRun);
        return result;
    }
    scenarios::DisarmFaults(prefix, armed);
    if (setup_.restart) {
        if (!scenarios::PrepareRestart(prefix, setup_, result.problem)) return result;
        ToolRun next;
        // Without a RunOnce value naming the tool no continuation runs and only the first run is
        // recorded.
        if (TakeContinuation(prefix, next.args)) {
            const toolrun::ProcessResult nextRun = RunLimited(prefix, testing_paths::ToolPath(), next.args);
            next.out = nextRun.out;
            next.err = nextRun.err;
            finish(next);
            result.runs.push_back(next);
            if (nextRun.exitCode != 0 || SanitizerReport(nextRun.err)) {
                result.problem = Describe("the continuation run", nextRun);
                return result;
            }
        }
    }
    if (!AwaitMachinePrograms(prefix)) {
        result.problem = "a program the tool started runs on past the time limit";
        return result;
    }
    faults.StopTrace();
    faults.Clear();
    const std::string logPath = LogPathOf(setup_.toolArgs);
    // Only a log path with a ':' is taken as a Windows path on the machine; otherwise log stays
    // empty.
    if (logPath.find(':') != std::string::npos) {
        plat::SimMachine machine(prefix);
        if (fs::is_regular_file(machine.HostPath(logPath), ec)) machine.ReadFile(logPath, result.log);
    }
    result.after = TakeSnapshot(prefix);
    result.ok = true;
    return result;
}

// Uninstalls the given products with msiexec /x /qn in a copy of the template and returns every
// file and registry entry of the initial snapshot that went missing. Results are kept per product
// set, so each set is uninstalled once.
const std::set<std::string>& ScenarioRunner::RemovedByUninstalling(const std::set<std::string>& products) {
    const auto known = uninstalled_.find(products);
    if (known != uninstalled_.end()) return known->second;
    // The entry is made before the work, so a failed copy is remembered as an empty set too.
    std::set<std::string>& removed = uninstalled_[products];
    const std::string prefix = root_ + "/uninstall";
    std::error_code ec;
    CopyMachine(template_, prefix, ec);
    if (ec) return removed;
    for (const std::string& code : products) {
        toolrun::RunProcess(testing_paths::WinsimPath(), {"msiexec", "/x", code, "/qn"},
                            {"WINSIM_PREFIX=" + prefix});
    }
    const Snapshot after = TakeSnapshot(prefix);
    for (const std::string& file : initial_.files) {
        if (after.files.count(file) == 0) removed.insert("file " + file);
    }
    for (const std::string& value : initial_.values) {
        if (after.values.count(value) == 0) removed.insert("registry " + value);
    }
    fs::remove_all(prefix, ec);
    return removed;
}

// Counts how often the tool calls each operation and which arguments it passes, using one rule per
// operation that never fires, with code 0, on a copy of the template; the trace supplies the
// arguments. Returns false with problem set when the machine, the rules, the trace or the first
// run fail.
bool ScenarioRunner::CountOperations(std::vector<OperationUse>& uses, std::string& problem) {
    std::vector<plat::SimFaultRule> counting;
    for (const std::string& operation : plat::SimFaults::Operations()) {
        plat::SimFaultRule rule;
        rule.operation = operation;
        rule.pattern = "*";
        rule.code = 0;
        rule.times = 1;
        rule.skip = kCountingSkip;
        counting.push_back(rule);
    }
    const std::string prefix = root_ + "/count";
    std::error_code ec;
    CopyMachine(template_, prefix, ec);
    if (ec) {
        problem = "copying the machine failed: " + ec.message();
        return false;
    }
    std::vector<plat::SimFaultRule> armed;
    if (!scenarios::ArmFirstRunFaults(prefix, setup_, armed, problem)) return false;
    plat::SimFaults faults(prefix);
    for (const plat::SimFaultRule& rule : counting) {
        if (!faults.Add(rule)) {
            problem = "the counting rule for " + rule.operation + " was refused";
            return false;
        }
    }
    if (!faults.StartTrace()) {
        problem = "the trace could not be started";
        return false;
    }
    ++runs_;
    const toolrun::ProcessResult first = RunLimited(prefix, testing_paths::ToolPath(), setup_.toolArgs);
    // Only the exit code is checked here; sanitizer reports are not looked at.
    if (first.exitCode != 0) {
        problem = Describe("the counting run", first);
        return false;
    }
    scenarios::DisarmFaults(prefix, armed);
    std::vector<std::string> args;
    if (setup_.restart && scenarios::PrepareRestart(prefix, setup_, problem) &&
        TakeContinuation(prefix, args)) {
        // The continuation's result is not checked; only its calls count.
        RunLimited(prefix, testing_paths::ToolPath(), args);
    }
    AwaitMachinePrograms(prefix);
    faults.StopTrace();
    const std::vector<plat::SimFaultRecord> trace = faults.Trace();
    for (const plat::SimFaultRule& rule : faults.List()) {
        // The skip counts down at each call the rule sees, so the calls are what is gone from
        // kCountingSkip, e.g. 999999993 left means 7 calls.
        const int calls = kCountingSkip - rule.skip;
        // Rules with a code are not counting rules and are passed over, as are operations never
        // called.
        if (calls <= 0 || rule.code != 0) continue;
        OperationUse use;
        use.operation = rule.operation;
        use.calls = calls;
        std::set<std::string> seen;
        for (const plat::SimFaultRecord& call : trace) {
            // Arguments are kept once each, compared without case, in the order and spelling of
            // their first call.
            if (call.operation == rule.operation && seen.insert(plat::ToLowerAscii(call.argument)).second)
                use.arguments.push_back(call.argument);
        }
        uses.push_back(use);
    }
    fs::remove_all(prefix, ec);
    return true;
}

}  // namespace faultsweep
