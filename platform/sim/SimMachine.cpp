/*
 * Implements SimMachine: it lays out a prefix folder as a fresh simulated C: drive and registry,
 * reads and writes files by Windows path through the platform's path mapping, and passes
 * environment, fault and power-cut settings on to the registry and the kernel. Init only adds what
 * is missing, so running it again keeps any earlier changes. Reboot is Restart followed by Logon.
 * Restart kills the other processes in the process table, empties the table, brings the power back
 * and drops any pending restart request. Logon then runs the RunOnce commands of HKLM and then of
 * HKCU, one at a time, with the machine's environment.
 */
#include "platform/sim/SimMachine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/sim/SimEnvironment.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimPaths.h"
#include "platform/sim/SimRegistry.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The per-user RunOnce key, which Logon reads after kRunOnceKey.
constexpr const char* kRunOnceUserKey =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The folders of a fresh C: drive.
const char* const kFolders[] = {
    "C:\\windows",
    "C:\\windows\\system32",
    "C:\\windows\\Installer",
    "C:\\windows\\temp",
    "C:\\Program Files",
    "C:\\Program Files\\Common Files",
    "C:\\ProgramData",
    "C:\\users\\Public",
    "C:\\users\\corvanta",
    "C:\\users\\corvanta\\Temp",
    "C:\\users\\corvanta\\AppData\\Roaming",
    "C:\\users\\corvanta\\AppData\\Local",
    "C:\\users\\corvanta\\Desktop",
    "C:\\users\\corvanta\\Documents",
};

// Where the built-in programs are found (their files only mark the place: the
// launcher runs them).
const char* const kBuiltinFiles[] = {
    "C:\\windows\\system32\\reg.exe",      "C:\\windows\\system32\\regedit.exe", "C:\\windows\\regedit.exe",
    "C:\\windows\\system32\\regsvr32.exe", "C:\\windows\\system32\\msiexec.exe",
};

// One machine environment variable together with the registry type it is stored with; kRegExpandSz
// values keep their %NAME% references in the registry.
struct EnvironmentSeed {
    const char* name;
    const char* value;
    std::uint32_t type;
};

// Init writes only the names the Environment key does not hold yet, so a variable a test has
// changed survives a later Init.
const EnvironmentSeed kEnvironment[] = {
    {"ALLUSERSPROFILE", "C:\\ProgramData", kRegSz},
    {"APPDATA", "C:\\users\\corvanta\\AppData\\Roaming", kRegSz},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files", kRegSz},
    {"COMPUTERNAME", "CORVANTA-PC", kRegSz},
    {"ComSpec", "%SystemRoot%\\system32\\cmd.exe", kRegExpandSz},
    {"LOCALAPPDATA", "C:\\users\\corvanta\\AppData\\Local", kRegSz},
    {"OS", "Windows_NT", kRegSz},
    {"PATH", "%SystemRoot%\\system32;%SystemRoot%", kRegExpandSz},
    {"PATHEXT", ".COM;.EXE;.BAT;.CMD", kRegSz},
    {"ProgramData", "C:\\ProgramData", kRegSz},
    {"ProgramFiles", "C:\\Program Files", kRegSz},
    {"SystemDrive", "C:", kRegSz},
    {"SystemRoot", "C:\\windows", kRegSz},
    {"TEMP", "C:\\users\\corvanta\\Temp", kRegSz},
    {"TMP", "C:\\users\\corvanta\\Temp", kRegSz},
    {"USERNAME", "corvanta", kRegSz},
    {"USERPROFILE", "C:\\users\\corvanta", kRegSz},
    {"WINDIR", "C:\\windows", kRegSz},
};

// Init calls CreateKey on each of these keys even when it already exists, so a CreateKey that
// returns false for an existing key would make Init fail.
const char* const kStandardKeys[] = {
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes",
    "HKEY_USERS\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion",
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "HKEY_CURRENT_USER\\Environment",
    kEnvironmentKey,
};

// Runs in the member initializer, before SimPlatform is built on the path; a failure is swallowed
// here and shows up in Init when drive_c cannot be created.
std::string OpenPrefix(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return path;
}

// Removes only trailing NUL bytes from registry string data, e.g. "cmd /c x\0" becomes "cmd /c x";
// NULs inside the string stay.
std::string Strip(std::string data) {
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

}  // namespace

// prefix_ is declared before platform_, so it is initialized first and platform_ receives the
// folder OpenPrefix has just created.
SimMachine::SimMachine(const std::string& prefixHostPath)
    : prefix_(OpenPrefix(prefixHostPath)), platform_(std::make_unique<SimPlatform>(prefix_)) {}

SimMachine::~SimMachine() = default;

SimRegistry& SimMachine::Registry() {
    return platform_->Registry();
}

// The steps run in order: folders, built-in program files, registry keys, fixed values,
// environment. The first failure stops Init and, when error is non-null, stores its reason there.
bool SimMachine::Init(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    std::error_code ec;
    // drive_c is created with host calls; the folders after it go through MakeDirectory and the
    // Windows-path mapping.
    fs::create_directories(prefix_ + "/drive_c", ec);
    if (ec) return fail("cannot create " + prefix_ + "/drive_c: " + ec.message());
    for (const char* folder : kFolders) {
        if (!MakeDirectory(folder)) return fail(std::string("cannot create ") + folder);
    }
    for (const char* file : kBuiltinFiles) {
        // A built-in program file is written only when missing; it is a shell script that exits 0,
        // made executable by WriteProgram.
        if (!Exists(file) &&
            !WriteProgram(file, "#!/bin/sh\n# a built-in program of the machine\nexit 0\n")) {
            return fail(std::string("cannot create ") + file);
        }
    }

    SimRegistry& registry = Registry();
    for (const char* key : kStandardKeys) {
        if (!registry.CreateKey(key)) return fail(std::string("cannot create the registry key ") + key);
    }
    const std::string profileKey =
        std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
        kSimUserSid;
    const std::string versionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    // Each entry is (key, (value name, data)); the data is written with SetString's default type.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> facts = {
        {profileKey, {"ProfileImagePath", kSimUserProfile}},
        {versionKey, {"ProgramFilesDir", "C:\\Program Files"}},
        {versionKey, {"CommonFilesDir", "C:\\Program Files\\Common Files"}},
    };
    for (const auto& f : facts) {
        SimRegValue existing;
        // A value already present is kept whatever its type or data; SetString runs only when
        // GetValue finds nothing.
        if (!registry.GetValue(f.first, f.second.first, existing) &&
            !registry.SetString(f.first, f.second.first, f.second.second)) {
            return fail("cannot write the registry value " + f.second.first);
        }
    }
    for (const auto& seed : kEnvironment) {
        SimRegValue existing;
        if (registry.GetValue(kEnvironmentKey, seed.name, existing)) continue;
        if (!registry.SetString(kEnvironmentKey, seed.name, seed.value, seed.type)) {
            return fail(std::string("cannot write the environment variable ") + seed.name);
        }
    }
    return true;
}

std::string SimMachine::HostPath(const std::string& windowsPath) {
    std::string host;
    std::uint32_t error = 0;
    // ToHostPath's error code is thrown away: any failure becomes "", which every caller below
    // treats as failure.
    return platform_->ToHostPath(windowsPath, host, error) ? host : "";
}

bool SimMachine::WriteFile(const std::string& windowsPath, const std::string& content) {
    const std::string host = HostPath(windowsPath);
    if (host.empty()) return false;
    std::error_code ec;
    // A failure here is ignored on purpose; the open that follows then fails and the flush returns
    // false.
    fs::create_directories(fs::path(host).parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream converts to false if the open or any write failed, so a missing folder or a full
    // disk both return false.
    return static_cast<bool>(out.flush());
}

bool SimMachine::WriteProgram(const std::string& windowsPath, const std::string& script) {
    if (!WriteFile(windowsPath, script)) return false;
    // The host path is looked up again and given mode 0755 (rwx for the owner, r-x for everyone
    // else).
    return ::chmod(HostPath(windowsPath).c_str(), 0755) == 0;
}

bool SimMachine::ReadFile(const std::string& windowsPath, std::string& content) {
    const std::string host = HostPath(windowsPath);
    if (host.empty()) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    // The whole file is read in binary mode, so bytes such as "\r\n" come back unchanged.
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool SimMachine::Exists(const std::string& windowsPath) {
    const std::string host = HostPath(windowsPath);
    struct stat st;
    return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

bool SimMachine::IsDirectory(const std::string& windowsPath) {
    const std::string host = HostPath(windowsPath);
    struct stat st;
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SimMachine::MakeDirectory(const std::string& windowsPath) {
    // One level at a time, so that each new name is matched against what exists.
    std::string full;
    std::uint32_t error = 0;
    if (!platform_->Kernel().Paths().Normalize(windowsPath, full, error)) return false;
    // Position 3 skips the drive root "C:\". Example with "C:\x\y" (size 6): at pos 3 the first
    // backslash is at 4, giving "C:\x"; at pos 5 no backslash is found, so end is 6, giving
    // "C:\x\y"; pos 7 then ends the loop.
    std::size_t pos = 3;
    while (pos <= full.size()) {
        std::size_t end = full.find('\\', pos);
        if (end == std::string::npos) end = full.size();
        const std::string host = HostPath(full.substr(0, end));
        pos = end + 1;
        if (host.empty()) return false;
        struct stat st;
        if (::stat(host.c_str(), &st) == 0) {
            // An existing file where a folder is needed makes the whole call fail; an existing
            // folder is simply passed over.
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // The mode is 0777 before the process umask applies; a failure at any level stops the
        // loop, leaving the levels made so far in place.
        if (::mkdir(host.c_str(), 0777) != 0) return false;
    }
    return IsDirectory(full);
}

bool SimMachine::Remove(const std::string& windowsPath) {
    const std::string host = HostPath(windowsPath);
    // An empty or unmappable path and the host root are refused; a path that does not exist gives
    // no error from remove_all, so it returns true.
    if (host.empty() || host == "/") return false;
    std::error_code ec;
    fs::remove_all(host, ec);
    return !ec;
}

bool SimMachine::SetReadOnly(const std::string& windowsPath, bool readOnly) {
    // Goes through the kernel's file layer rather than the host; a result of 0 counts as success.
    return platform_->Kernel().Files().SetAttributes(
               windowsPath, readOnly ? kFileAttributeReadonly : kFileAttributeNormal) == 0;
}

std::vector<std::string> SimMachine::List(const std::string& windowsFolder) {
    std::vector<std::string> names;
    const std::string host = HostPath(windowsFolder);
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields an empty list instead of an error.
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        // Host names are stored as UTF-8 and converted to the ANSI form the simulated programs
        // see.
        names.push_back(Utf8ToAnsi(it->path().filename().string()));
    }
    std::sort(names.begin(), names.end(), LessNoCase);
    return names;
}

bool SimMachine::SetEnvironment(const std::string& name, const std::string& value) {
    return Registry().SetString(kEnvironmentKey, name, value);
}

bool SimMachine::UnsetEnvironment(const std::string& name) {
    return Registry().DeleteValue(kEnvironmentKey, name);
}

// Builds a new environment from the registry on each call instead of using the kernel's cached
// one, so a value just set is seen at once.
bool SimMachine::GetEnvironment(const std::string& name, std::string& value) {
    return SimEnvironment::FromRegistry(Registry()).Get(name, value);
}

bool SimMachine::AddFault(const std::string& operation, const std::string& pattern, std::uint32_t code,
                          int times) {
    SimFaultRule rule;
    rule.operation = operation;
    rule.pattern = pattern;
    rule.code = code;
    rule.times = times;
    return platform_->Kernel().Faults().Add(rule);
}

bool SimMachine::ClearFaults() {
    return platform_->Kernel().Faults().Clear();
}

std::vector<SimFaultRule> SimMachine::Faults() {
    return platform_->Kernel().Faults().List();
}

bool SimMachine::CutPowerAt(long call) {
    SimPowerRule rule;
    rule.kind = SimPowerRule::Kind::kAtCall;
    rule.call = call;
    return platform_->Kernel().Power().Set(rule);
}

bool SimMachine::CutPowerOn(const std::string& operation, const std::string& pattern) {
    SimPowerRule rule;
    rule.kind = SimPowerRule::Kind::kOnCall;
    rule.operation = operation;
    rule.pattern = pattern;
    return platform_->Kernel().Power().Set(rule);
}

bool SimMachine::CountCalls() {
    SimPowerRule rule;
    rule.kind = SimPowerRule::Kind::kCount;
    return platform_->Kernel().Power().Set(rule);
}

bool SimMachine::ClearPowerCut() {
    return platform_->Kernel().Power().Clear();
}

long SimMachine::CountedCalls() {
    return platform_->Kernel().Power().Calls();
}

bool SimMachine::PowerWasCut(SimPowerCutRecord* record) {
    return platform_->Kernel().Power().WasCut(record);
}

bool SimMachine::PendingRestart(SimRestart& restart) {
    // Reads the request from the prefix on disk, so a request written by any program of the
    // machine is found.
    return ReadPendingRestart(prefix_, restart);
}

namespace {

void Note(std::vector<std::string>* report, const std::string& line) {
    // A null report means nothing is recorded.
    if (report != nullptr) report->push_back(line);
}

}  // namespace

int SimMachine::Reboot(std::vector<std::string>* report) {
    Restart(report);
    return Logon(report);
}

void SimMachine::Restart(std::vector<std::string>* report) {
    // Every program of the machine ends with the restart (after a power cut
    // none is left; one that was starting when the power went ends at its
    // start or at its first call while the power is off).
    SimMachineProcesses processes(prefix_);
    // Other programs are killed before the table is emptied and the power restored, so none of
    // them can still write after the restart.
    const int ended = processes.EndOthers();
    if (ended > 0) Note(report, "ended " + std::to_string(ended) + " running program(s)");
    // Ignoring errors on purpose: a table that cannot be emptied only holds
    // processes that have ended.
    processes.Clear();
    SimPowerCut& power = platform_->Kernel().Power();
    SimPowerCutRecord cut;
    // The cut record is read before Restore, because Restore removes it.
    if (power.WasCut(&cut)) {
        Note(report, "power back after the cut at call " + std::to_string(cut.call) + " (" + cut.operation +
                         " " + cut.argument + " in " + cut.program + ", process " +
                         std::to_string(cut.process) + ")");
    }
    // Ignoring errors on purpose: a record that cannot be removed is read
    // again at the next restart.
    power.Restore();
    SimRestart pending;
    if (ReadPendingRestart(prefix_, pending)) {
        // The fixed text plus two hex numbers of at most 8 digits each fits in 64 bytes.
        char line[64];
        std::snprintf(line, sizeof line, "restart (flags 0x%X, reason 0x%08X)", pending.flags,
                      pending.reason);
        Note(report, line);
    }
    // Also a request whose writer ended before it was in place: no request.
    ClearPendingRestart(prefix_);
}

int SimMachine::Logon(std::vector<std::string>* report) {
    // The logon: the programs start with the machine's environment.
    SimKernel& kernel = platform_->Kernel();
    // Drops the process's own block so that Environment returns the machine's. A copy is taken
    // because the returned reference is valid only until the next call.
    kernel.UseMachineEnvironment();
    const SimEnvironment environment = kernel.Environment();

    int started = 0;
    // HKLM's RunOnce commands run first, then HKCU's.
    for (const char* key : {kRunOnceKey, kRunOnceUserKey}) {
        for (const SimRegValue& listed : Registry().Values(key)) {
            // The power went while a command ran: nothing more starts.
            if (kernel.Power().WasCut()) return started;
            // A command run before may have removed or changed a later value.
            SimRegValue value;
            if (!Registry().GetValue(key, listed.name, value)) continue;
            // Values that are not strings are skipped and left in the registry.
            if (value.type != kRegSz && value.type != kRegExpandSz) continue;
            std::string command = Strip(value.data);
            if (value.type == kRegExpandSz) command = environment.Expand(command);
            // An ordinary value is deleted before its command runs, so a power cut during the
            // command leaves it gone. A "!" value is deleted only after its command has run and
            // only while the power is on, so a cut makes it run again at the next logon.
            const bool deleteAfter = !value.name.empty() && value.name[0] == '!';
            if (!deleteAfter) Registry().DeleteValue(key, value.name);

            // The logon is the machine's own work: the fault rules do not reach it.
            std::uint32_t exitCode = 0;
            // RunProcess bypasses the fault rules and waits for the command to end; a failed start
            // is reported and not counted in started.
            const std::uint32_t error = kernel.RunProcess(command, exitCode);
            if (error != kErrorSuccess) {
                Note(report,
                     "cannot run " + value.name + ": " + command + " (error " + std::to_string(error) + ")");
            } else {
                ++started;
                Note(report,
                     "ran " + value.name + ": " + command + " (exit code " + std::to_string(exitCode) + ")");
            }
            // A "!" value is also deleted when its command could not be started, as long as the
            // power was not cut.
            if (deleteAfter && !kernel.Power().WasCut()) Registry().DeleteValue(key, value.name);
        }
    }
    // Counts only the commands that started; their exit codes do not matter.
    return started;
}

}  // namespace plat
