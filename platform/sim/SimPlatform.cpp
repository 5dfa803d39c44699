// SimPlatform: construction, the shared helpers (paths, fault rules) and the
// kernel-side calls. Each call first asks the machine's fault rules, then
// does the work through the kernel parts and sets the last error the way the
// Windows call does.
#include "platform/sim/SimPlatform.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimSystem.h"

namespace plat {
namespace {

// The Windows error FindNextFileA reports once every entry of a search has been handed out.
constexpr std::uint32_t kErrorNoMoreFiles = 18;

// Turns a null C string into "" so that callers may pass null operation names or captions;
// building a std::string from a null pointer is undefined.
std::string Text(const char* s) {
    return s != nullptr ? s : "";
}

}  // namespace

// Raises the open-file limit and trims the prefix before the kernel parts are built, so every part
// sees the same prefix and the raised limit.
SimPlatform::SimPlatform(const std::string& prefixHostPath) : prefix_(prefixHostPath) {
    // A Windows process may hold far more handles than the host's usual soft
    // limit of open files (1024); every installer database opened keeps a
    // file open, so the machine's processes run with the hard limit.
    struct rlimit limit;
    // Only a soft limit below the hard one is raised; a failing getrlimit or setrlimit leaves the
    // limit as it was and the construction goes on.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
    // The loop above keeps at least one character, so "/a/b//" becomes "/a/b" and "/" stays "/".
    // The kernel is made before the registry and the installer, and the installer gets this
    // platform itself.
    kernel_ = std::make_unique<SimKernel>(*this, prefix_);
    registry_ = std::make_unique<SimRegistry>(prefix_);
    installer_ = std::make_unique<SimInstaller>(*this);
}

// Resets the parts in the reverse of their construction order, so the installer, which holds this
// platform, goes first and the kernel goes last.
SimPlatform::~SimPlatform() {
    installer_.reset();
    registry_.reset();
    kernel_.reset();
}

// WINSIM_PREFIX wins when it is set and not empty; otherwise the prefix is $HOME/.winsim, or
// "/.winsim" when HOME is unset.
std::string SimPlatform::DefaultPrefix() {
    const char* p = std::getenv("WINSIM_PREFIX");
    if (p != nullptr && *p != '\0') return p;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.winsim";
}

// The accessors dereference without a check; the parts exist from the end of construction until
// the destructor resets them.
SimKernel& SimPlatform::Kernel() {
    return *kernel_;
}
SimRegistry& SimPlatform::Registry() {
    return *registry_;
}
SimInstaller& SimPlatform::Installer() {
    return *installer_;
}

// A power cut that is due fires before the fault rules are asked. code is set only when Take
// matches a rule for this operation and argument.
bool SimPlatform::Faulted(const char* operation, const std::string& mainArg, std::uint32_t& code) {
    if (PowerDue(operation, mainArg)) CutPower(operation, mainArg);
    return kernel_->Faults().Take(Text(operation), mainArg, code);
}

// The result is only that of the power join; the join of the process table is made first and its
// outcome is dropped.
bool SimPlatform::JoinMachine() {
    // Ignoring errors on purpose: a machine whose table cannot be written
    // still runs its programs; a power cut then ends only the cutting one.
    SimMachineProcesses(prefix_).Join();
    return kernel_->Power().Join();
}

// Not armed means never due. When armed but not yet due, each check lets the kernel release the
// programs it started. other carries the second path of two-path calls.
bool SimPlatform::PowerDue(const char* operation, const std::string& argument, const std::string* other) {
    SimPowerCut& power = kernel_->Power();
    if (!power.Armed()) return false;
    if (power.Due(Text(operation), argument, other)) return true;
    kernel_->ReleaseStartedPrograms();
    return false;
}

void SimPlatform::CutPower(const char* operation, const std::string& argument) {
    kernel_->Power().Cut(Text(operation), argument);
}

// Both path conversions go through the kernel's SimPaths, so they share its cached folder
// listings.
bool SimPlatform::ToHostPath(const std::string& windowsPath, std::string& hostPath, std::uint32_t& error) {
    return kernel_->Paths().ToHost(windowsPath, hostPath, error);
}

std::string SimPlatform::ToWindowsPath(const std::string& hostPath) {
    return kernel_->Paths().ToWindows(hostPath);
}

// The last error lives in the kernel and is shared by every call on this platform.
std::uint32_t SimPlatform::GetLastError() {
    return kernel_->lastError;
}
void SimPlatform::SetLastError(std::uint32_t code) {
    kernel_->lastError = code;
}

// ---- helpers of the calls below ----

namespace {

// The full Windows form of a path argument for the fault rules (as given
// when it cannot be made full).
std::string FullPath(SimKernel& kernel, const std::string& path) {
    // The Normalize error is dropped: a path that cannot be made full is matched by the fault
    // rules exactly as the caller wrote it.
    std::string full;
    std::uint32_t error = 0;
    return kernel.Paths().Normalize(path, full, error) ? full : path;
}

// The same for an enumeration pattern: the folder made full, the name kept.
std::string FullPattern(SimKernel& kernel, const std::string& pattern) {
    // Example: "C:\dir\*.txt" cuts at the last backslash; "C:\dir\" normalizes to "C:\dir", a
    // backslash is added back and the result is "C:\dir\*.txt". A pattern with no separator is
    // taken relative to the current directory.
    const std::size_t cut = pattern.find_last_of("\\/");
    if (cut == std::string::npos) return FullPath(kernel, ".") + "\\" + pattern;
    std::string folder = FullPath(kernel, pattern.substr(0, cut + 1));
    // A drive root already normalizes to "C:\", so it gets no second backslash.
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder + pattern.substr(cut + 1);
}

// On success the last error is left as it was; only a failure stores its code.
bool Result(SimKernel& kernel, std::uint32_t error) {
    if (error == kErrorSuccess) return true;
    kernel.lastError = error;
    return false;
}

}  // namespace

// Normalizing costs a lookup, so it is skipped when neither the fault rules nor the power cut is
// armed.
bool SimPlatform::PathFaulted(const char* operation, const char* path, std::uint32_t& code) {
    // The full form of the path is made only when a rule could match it.
    if (!kernel_->Faults().Armed() && !kernel_->Power().Armed()) return false;
    return Faulted(operation, FullPath(*kernel_, path), code);
}

// ---- files and directories ----

bool SimPlatform::CopyFileA(const char* existing, const char* target, bool failIfExists) {
    // Null arguments fail before any power or fault check, so no rule ever sees them.
    if (existing == nullptr || target == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    // One call, matched by either path: by the power cut here, by the fault
    // rules below.
    if (kernel_->Power().Armed()) {
        // Both paths are made full. The source is the main argument of PowerDue and the target is
        // the other one, so a cut rule may name either.
        const std::string from = FullPath(*kernel_, existing);
        const std::string to = FullPath(*kernel_, target);
        if (PowerDue("CopyFileA", from, &to)) {
            // The power goes while the bytes are copied: the target keeps
            // only the first half of them.
            // Ignoring errors on purpose: a copy that fails leaves no target.
            kernel_->Files().Copy(existing, target, failIfExists, true);
            // The cut is reported under "source -> target" once the half copy is done.
            CutPower("CopyFileA", from + " -> " + to);
        }
    }
    // The source is asked first. Because of the short-circuit, the target is asked only when the
    // source matched no rule, so at most one rule is taken per call.
    std::uint32_t code = 0;
    if (kernel_->Faults().Armed() &&
        (kernel_->Faults().Take("CopyFileA", FullPath(*kernel_, existing), code) ||
         kernel_->Faults().Take("CopyFileA", FullPath(*kernel_, target), code))) {
        return Result(*kernel_, code);
    }
    // The real copy runs only when no fault matched; its error code becomes the result.
    return Result(*kernel_, kernel_->Files().Copy(existing, target, failIfExists));
}

bool SimPlatform::DeleteFileA(const char* path) {
    // Every path call below follows the same order: null check, fault rules on the full path, then
    // the file system part.
    if (path == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("DeleteFileA", path, code)) return Result(*kernel_, code);
    return Result(*kernel_, kernel_->Files().Delete(path));
}

bool SimPlatform::MoveFileExA(const char* existing, const char* target, std::uint32_t flags) {
    if (existing == nullptr || target == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    // One call, matched by either path, as CopyFileA. A move is whole or not
    // at all: the power going leaves nothing moved.
    if (kernel_->Power().Armed()) {
        const std::string from = FullPath(*kernel_, existing);
        const std::string to = FullPath(*kernel_, target);
        // Unlike CopyFileA, nothing is done on the host before the cut.
        if (PowerDue("MoveFileExA", from, &to)) CutPower("MoveFileExA", from + " -> " + to);
    }
    std::uint32_t code = 0;
    if (kernel_->Faults().Armed() &&
        (kernel_->Faults().Take("MoveFileExA", FullPath(*kernel_, existing), code) ||
         kernel_->Faults().Take("MoveFileExA", FullPath(*kernel_, target), code))) {
        return Result(*kernel_, code);
    }
    // Only the replace-existing flag reaches the move; other flags have no effect here.
    return Result(*kernel_, kernel_->Files().Move(existing, target, (flags & kMoveFileReplaceExisting) != 0));
}

bool SimPlatform::RemoveDirectoryA(const char* path) {
    if (path == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("RemoveDirectoryA", path, code)) return Result(*kernel_, code);
    return Result(*kernel_, kernel_->Files().RemoveDirectory(path));
}

bool SimPlatform::CreateDirectoryA(const char* path) {
    if (path == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("CreateDirectoryA", path, code)) return Result(*kernel_, code);
    return Result(*kernel_, kernel_->Files().CreateDirectory(path));
}

// Returns the error code itself instead of setting the last error, both for faults and for real
// failures.
int SimPlatform::SHCreateDirectoryExA(const char* path) {
    if (path == nullptr) return static_cast<int>(kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("SHCreateDirectoryExA", path, code)) return static_cast<int>(code);
    return static_cast<int>(kernel_->Files().CreateDirectoryTree(path));
}

// Failure shows as kInvalidFileAttributes with the last error set; on success the last error is
// left untouched.
std::uint32_t SimPlatform::GetFileAttributesA(const char* path) {
    if (path == nullptr) {
        kernel_->lastError = kErrorInvalidParameter;
        return kInvalidFileAttributes;
    }
    std::uint32_t code = 0;
    if (PathFaulted("GetFileAttributesA", path, code)) {
        kernel_->lastError = code;
        return kInvalidFileAttributes;
    }
    std::uint32_t attributes = kInvalidFileAttributes;
    const std::uint32_t error = kernel_->Files().GetAttributes(path, attributes);
    if (error != kErrorSuccess) {
        kernel_->lastError = error;
        return kInvalidFileAttributes;
    }
    return attributes;
}

bool SimPlatform::SetFileAttributesA(const char* path, std::uint32_t attributes) {
    if (path == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("SetFileAttributesA", path, code)) return Result(*kernel_, code);
    return Result(*kernel_, kernel_->Files().SetAttributes(path, attributes));
}

Handle SimPlatform::FindFirstFileA(const char* pattern, FindData& data) {
    if (pattern == nullptr) {
        kernel_->lastError = kErrorInvalidParameter;
        return kInvalidHandle;
    }
    // Fault rules see the full pattern, but Find gets the pattern as the caller gave it.
    const std::string full = FullPattern(*kernel_, pattern);
    std::uint32_t code = 0;
    if (Faulted("FindFirstFileA", full, code)) {
        kernel_->lastError = code;
        return kInvalidHandle;
    }
    auto find = std::make_unique<SimFindObject>();
    // A failed Find returns before the object gets a handle, so the object is freed with the
    // unique_ptr.
    const std::uint32_t error = kernel_->Files().Find(pattern, find->entries);
    if (error != kErrorSuccess) {
        kernel_->lastError = error;
        return kInvalidHandle;
    }
    // The full pattern is kept so that FindNextFileA and FindClose can be matched by the same
    // fault rules.
    find->pattern = full;
    // The first entry is returned here, so a successful Find has at least one entry; the cursor
    // then starts at 1.
    data = find->entries[0];
    find->next = 1;
    return kernel_->Add(std::move(find));
}

// Example: with 3 entries, FindFirstFileA returns entry 0, two FindNextFileA calls return 1 and 2,
// and the third fails with 18. Fault rules are asked before that end check.
bool SimPlatform::FindNextFileA(Handle handle, FindData& data) {
    SimFindObject* find = kernel_->Get<SimFindObject>(handle);
    if (find == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("FindNextFileA", find->pattern, code)) return Result(*kernel_, code);
    if (find->next >= find->entries.size()) return Result(*kernel_, kErrorNoMoreFiles);
    data = find->entries[find->next++];
    return true;
}

bool SimPlatform::FindClose(Handle handle) {
    SimFindObject* find = kernel_->Get<SimFindObject>(handle);
    if (find == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    // A faulted close returns before Remove, so the handle stays open and can be closed again.
    if (Faulted("FindClose", find->pattern, code)) return Result(*kernel_, code);
    kernel_->Remove(handle);
    return true;
}

bool SimPlatform::GetFinalPathNameA(const char* path, std::string& finalPath) {
    // The output is cleared first, so every failure leaves it empty.
    finalPath.clear();
    if (path == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (PathFaulted("GetFinalPathNameA", path, code)) return Result(*kernel_, code);
    return Result(*kernel_, kernel_->Files().FinalPath(path, finalPath));
}

// ---- text files ----

Handle SimPlatform::OpenTextFile(const char* path, TextOpen mode, bool exclusive) {
    if (path == nullptr) {
        kernel_->lastError = kErrorInvalidParameter;
        return kInvalidHandle;
    }
    std::uint32_t code = 0;
    if (PathFaulted("OpenTextFile", path, code)) {
        kernel_->lastError = code;
        return kInvalidHandle;
    }
    auto file = std::make_unique<SimTextFileObject>();
    // The text file resolves its path through the kernel's SimPaths; only a file that opened gets
    // a handle.
    const std::uint32_t error = file->file.Open(kernel_->Paths(), path, mode, exclusive);
    if (error != kErrorSuccess) {
        kernel_->lastError = error;
        return kInvalidHandle;
    }
    return kernel_->Add(std::move(file));
}

bool SimPlatform::WriteTextFile(Handle handle, const std::string& text) {
    SimTextFileObject* file = kernel_->Get<SimTextFileObject>(handle);
    if (file == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    // The text file calls are matched by the fault rules against the path the file was opened
    // with, not against the handle.
    if (Faulted("WriteTextFile", file->file.Path(), code)) return Result(*kernel_, code);
    return Result(*kernel_, file->file.Write(text));
}

bool SimPlatform::SeekTextFileToEnd(Handle handle) {
    SimTextFileObject* file = kernel_->Get<SimTextFileObject>(handle);
    if (file == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("SeekTextFileToEnd", file->file.Path(), code)) return Result(*kernel_, code);
    return Result(*kernel_, file->file.SeekToEnd());
}

bool SimPlatform::ReadTextLine(Handle handle, std::string& line, std::size_t maxChars) {
    // The line is cleared before the handle check, so a failed read never leaves old text behind.
    line.clear();
    SimTextFileObject* file = kernel_->Get<SimTextFileObject>(handle);
    if (file == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("ReadTextLine", file->file.Path(), code)) return Result(*kernel_, code);
    return Result(*kernel_, file->file.ReadLine(line, maxChars));
}

bool SimPlatform::CloseTextFile(Handle handle) {
    SimTextFileObject* file = kernel_->Get<SimTextFileObject>(handle);
    if (file == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("CloseTextFile", file->file.Path(), code)) return Result(*kernel_, code);
    // A close that fails still frees the handle; only a faulted close keeps it.
    const std::uint32_t error = file->file.Close();
    kernel_->Remove(handle);
    return Result(*kernel_, error);
}

// ---- environment ----

std::uint32_t SimPlatform::GetEnvironmentVariableA(const char* name, char* buffer, std::uint32_t size) {
    if (name == nullptr) {
        kernel_->lastError = kErrorInvalidParameter;
        return 0;
    }
    std::uint32_t code = 0;
    if (Faulted("GetEnvironmentVariableA", name, code)) {
        kernel_->lastError = code;
        return 0;
    }
    std::string value;
    if (!kernel_->Environment().Get(name, value)) {
        kernel_->lastError = kErrorEnvvarNotFound;
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(value.size());
    // Too small or no buffer returns the size needed with the terminator and sets no error.
    // Example: value "abc" with size 3 returns 4; with size 4 the 4 bytes are copied and 3 is
    // returned.
    if (buffer == nullptr || size <= length) return length + 1;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    // An empty value returns 0, as a failure does, so the last error is cleared to tell them
    // apart.
    if (length == 0) kernel_->lastError = kErrorSuccess;
    return length;
}

// ---- processes ----

bool SimPlatform::CreateProcessA(const char* commandLine, const StartupInfo& startup,
                                 ProcessInformation& info) {
    (void)startup;  // no windows to show
    if (commandLine == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    // Fault rules match the whole command line, not just the program name.
    if (Faulted("CreateProcessA", commandLine, code)) return Result(*kernel_, code);

    std::shared_ptr<SimChild> child;
    const std::uint32_t error = kernel_->StartProcess(commandLine, child);
    if (error != kErrorSuccess) return Result(*kernel_, error);

    // The process and thread handles are two objects that share one child; the thread one is
    // flagged, so GetExitCodeProcess rejects it. The thread id is the process id.
    auto process = std::make_unique<SimProcessObject>();
    process->child = child;
    process->commandLine = commandLine;
    auto thread = std::make_unique<SimProcessObject>();
    thread->child = child;
    thread->commandLine = commandLine;
    thread->thread = true;
    info.processId = static_cast<std::uint32_t>(child->Pid());
    info.threadId = info.processId;
    info.process = kernel_->Add(std::move(process));
    info.thread = kernel_->Add(std::move(thread));
    return true;
}

std::uint32_t SimPlatform::WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
    // Both process and thread handles can be waited on. A failed wait from the child is reported
    // as an invalid handle.
    SimProcessObject* process = kernel_->Get<SimProcessObject>(object);
    if (process == nullptr) {
        kernel_->lastError = kErrorInvalidHandle;
        return kWaitFailed;
    }
    std::uint32_t code = 0;
    if (Faulted("WaitForSingleObject", process->commandLine, code)) {
        kernel_->lastError = code;
        return kWaitFailed;
    }
    const std::uint32_t result = process->child->Wait(milliseconds);
    if (result == kWaitFailed) kernel_->lastError = kErrorInvalidHandle;
    return result;
}

bool SimPlatform::GetExitCodeProcess(Handle processHandle, std::uint32_t& exitCode) {
    SimProcessObject* process = kernel_->Get<SimProcessObject>(processHandle);
    if (process == nullptr || process->thread) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("GetExitCodeProcess", process->commandLine, code)) return Result(*kernel_, code);
    // The exit code is whatever the child reports at that moment; this call does no waiting.
    exitCode = process->child->ExitCode();
    return true;
}

bool SimPlatform::CloseHandle(Handle object) {
    // Only process, thread and token handles close here; search handles need FindClose and text
    // files need CloseTextFile. A token's fault rules see "" as their argument.
    SimProcessObject* process = kernel_->Get<SimProcessObject>(object);
    SimTokenObject* token = kernel_->Get<SimTokenObject>(object);
    if (process == nullptr && token == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("CloseHandle", process != nullptr ? process->commandLine : "", code)) {
        return Result(*kernel_, code);
    }
    kernel_->Remove(object);
    return true;
}

// ---- system ----

std::uint32_t SimPlatform::GetModuleFileNameA(char* buffer, std::uint32_t size) {
    // A module path set in the kernel takes precedence; otherwise the host executable is mapped to
    // its Windows form.
    const std::string path =
        kernel_->modulePath.empty() ? kernel_->Paths().ToWindows(SelfExecutable()) : kernel_->modulePath;
    std::uint32_t code = 0;
    if (Faulted("GetModuleFileNameA", path, code)) {
        kernel_->lastError = code;
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        kernel_->lastError = kErrorInsufficientBuffer;
        return 0;
    }
    // Example: a 10-character path with size 10 gets 9 characters and a terminator and returns 10
    // with the insufficient-buffer error; with size 11 it is copied whole and 10 is returned.
    if (path.size() >= size) {
        // Windows: truncated, terminated, the buffer size returned.
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        kernel_->lastError = kErrorInsufficientBuffer;
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<std::uint32_t>(path.size());
}

bool SimPlatform::OpenProcessToken(std::uint32_t desiredAccess, Handle& token) {
    std::uint32_t code = 0;
    if (Faulted("OpenProcessToken", "", code)) return Result(*kernel_, code);
    auto object = std::make_unique<SimTokenObject>();
    // A token only records the access asked for; AdjustTokenPrivileges checks it.
    object->access = desiredAccess;
    token = kernel_->Add(std::move(object));
    return true;
}

bool SimPlatform::LookupPrivilegeValueA(const char* name, Luid& luid) {
    if (name == nullptr) return Result(*kernel_, kErrorInvalidParameter);
    std::uint32_t code = 0;
    if (Faulted("LookupPrivilegeValueA", name, code)) return Result(*kernel_, code);
    if (!LookupPrivilege(name, luid)) return Result(*kernel_, kErrorNoSuchPrivilege);
    return true;
}

bool SimPlatform::AdjustTokenPrivileges(Handle tokenHandle, bool disableAll, const Luid& luid,
                                        std::uint32_t attributes) {
    SimTokenObject* token = kernel_->Get<SimTokenObject>(tokenHandle);
    if (token == nullptr) return Result(*kernel_, kErrorInvalidHandle);
    // The access check comes before the fault rules, so a token opened without adjust rights is
    // denied even when a rule is armed.
    if ((token->access & kTokenAdjustPrivileges) == 0) return Result(*kernel_, kErrorAccessDenied);
    const std::string name = PrivilegeName(luid);
    std::uint32_t code = 0;
    if (Faulted("AdjustTokenPrivileges", name, code)) {
        // A privilege that is not granted is no failure of the call itself.
        if (code == kErrorNotAllAssigned) {
            kernel_->lastError = code;
            return true;
        }
        return Result(*kernel_, code);
    }
    // Disabling everything clears the shutdown privilege whatever luid is passed.
    if (disableAll) {
        kernel_->shutdownPrivilegeEnabled = false;
    } else {
        if (name.empty()) {
            kernel_->lastError = kErrorNotAllAssigned;
            return true;
        }
        // Only the shutdown privilege is tracked; any other known privilege succeeds without
        // effect.
        if (luid.lowPart == kShutdownPrivilegeLuid && luid.highPart == 0) {
            kernel_->shutdownPrivilegeEnabled = (attributes & kSePrivilegeEnabled) != 0;
        }
    }
    kernel_->lastError = kErrorSuccess;
    return true;
}

bool SimPlatform::ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    std::uint32_t code = 0;
    if (Faulted("ExitWindowsEx", "", code)) return Result(*kernel_, code);
    // A shutdown needs an earlier AdjustTokenPrivileges that enabled the shutdown privilege. The
    // restart is only recorded under the prefix.
    if (!kernel_->shutdownPrivilegeEnabled) return Result(*kernel_, kErrorPrivilegeNotHeld);
    SimRestart restart;
    restart.flags = flags;
    restart.reason = reason;
    if (!WritePendingRestart(prefix_, restart)) return Result(*kernel_, kErrorAccessDenied);
    return true;
}

std::uint32_t SimPlatform::FormatMessageA(std::uint32_t flags, std::uint32_t messageId,
                                          std::uint32_t languageId, std::string& text) {
    (void)languageId;  // the machine speaks English only
    text.clear();
    std::uint32_t code = 0;
    if (Faulted("FormatMessageA", std::to_string(messageId), code)) {
        kernel_->lastError = code;
        return 0;
    }
    // Only system messages are supported; the returned length is that of the text, which stays
    // empty on every failure.
    if ((flags & kFormatMessageFromSystem) == 0) {
        kernel_->lastError = kErrorInvalidParameter;
        return 0;
    }
    if (!SystemMessageText(messageId, text)) {
        kernel_->lastError = kErrorMrMidNotFound;
        return 0;
    }
    return static_cast<std::uint32_t>(text.size());
}

void SimPlatform::Sleep(std::uint32_t milliseconds) {
    // The machine does not pass time: what a wait would wait for (another
    // installation ending, say) is for the fault rules to decide.
    (void)milliseconds;
}

int SimPlatform::MessageBoxA(const char* text, const char* caption, std::uint32_t type) {
    (void)type;  // there is one button to press, and nobody to press it
    std::uint32_t code = 0;
    // Fault rules match by caption. The box is written to stderr as "caption: text", always ending
    // in a newline, and reports the OK button as pressed.
    if (Faulted("MessageBoxA", Text(caption), code)) {
        kernel_->lastError = code;
        return 0;
    }
    std::string shown = Text(caption) + ": " + Text(text);
    if (shown.empty() || shown.back() != '\n') shown += '\n';
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace plat
