// The real Windows calls behind plat::Platform. This is the one file of the
// project that includes <windows.h> and the installer and shell headers; our
// own headers come first so that no Windows macro can reach them.
#include "platform/win32/Win32Platform.h"

#include <cstring>
#include <vector>

// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
// clang-format on

namespace plat {

namespace {

// Every Handle this file gives out carries the kernel HANDLE's own bits, so turning one back needs
// only a cast, with no lookup table.
HANDLE ToHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}
Handle FromHandle(HANDLE h) {
    return reinterpret_cast<Handle>(h);
}

// The predefined roots are spelled with the system's own values so that they
// stay right whatever the width of a pointer.
HKEY ToHkey(RegKey key) {
    // The four predefined roots map to the system's constants. Any other value is a key that
    // RegOpenKeyExA or RegCreateKeyExA below cast from HKEY to RegKey, so it is cast straight
    // back.
    switch (key) {
        case kHkeyClassesRoot:
            return HKEY_CLASSES_ROOT;
        case kHkeyCurrentUser:
            return HKEY_CURRENT_USER;
        case kHkeyLocalMachine:
            return HKEY_LOCAL_MACHINE;
        case kHkeyUsers:
            return HKEY_USERS;
        default:
            return reinterpret_cast<HKEY>(key);
    }
}

// Only the attributes, the size and the long name cross over; times and the short name are
// dropped. The size joins the two 32-bit halves: high 1 and low 5 give 4294967301.
void CopyFindData(const WIN32_FIND_DATAA& in, FindData& out) {
    out.attributes = in.dwFileAttributes;
    out.size = (static_cast<std::uint64_t>(in.nFileSizeHigh) << 32) | in.nFileSizeLow;
    out.fileName = in.cFileName;
}

// A DWORD in/out parameter next to our fixed-width one: copies in before the
// call and back after it; a null pointer stays null.
class DwordParam {
public:
    // The caller's value is read before the wrapped call, and a null pointer gives the call a null
    // pointer too.
    explicit DwordParam(std::uint32_t* p) : p_(p), v_(p ? *p : 0) {}
    // Runs when the wrapper function's scope ends, after the wrapped call has produced its return
    // value, so the value the call wrote reaches the caller.
    ~DwordParam() {
        if (p_) *p_ = static_cast<std::uint32_t>(v_);
    }
    // Copying is deleted so the write-back happens exactly once.
    DwordParam(const DwordParam&) = delete;
    DwordParam& operator=(const DwordParam&) = delete;
    DWORD* get() { return p_ ? &v_ : nullptr; }

private:
    // The caller's pointer, which may be null.
    std::uint32_t* p_;
    // The DWORD the Windows call actually sees.
    DWORD v_;
};

// Bytes asked of ReadFile each time TextFile's buffer runs dry.
constexpr std::size_t kReadChunk = 4096;

}  // namespace

// An open text file: its kernel handle, how it was opened and what has been
// read ahead of the caller.
struct Win32Platform::TextFile {
    // Closed by the destructor unless CloseTextFile has already taken it.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // WriteTextFile refuses Read handles, and ReadTextLine accepts only them.
    TextOpen mode = TextOpen::Read;
    // The bytes of the last read; pos indexes the next unread one.
    std::vector<char> buffer;
    std::size_t pos = 0;
    // Once set, Peek answers false without reading again.
    bool eof = false;

    // Lets erasing an entry from textFiles_ close the file.
    ~TextFile() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }

    // The next byte without taking it; false at the end of the file or on a
    // read error (GetLastError tells them apart).
    bool Peek(char& c) {
        // Refills only when every buffered byte has been taken.
        if (pos == buffer.size()) {
            if (eof) return false;
            buffer.resize(kReadChunk);
            DWORD got = 0;
            // A successful read of zero bytes is the end of a file, and it ends the file the same
            // way a failed read does.
            if (!::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
                got == 0) {
                eof = true;
                // Clearing keeps pos equal to size, so the next Peek goes straight to the eof
                // check.
                buffer.clear();
                pos = 0;
                return false;
            }
            // The buffer shrinks to what arrived, so pos never passes real data.
            buffer.resize(got);
            pos = 0;
        }
        c = buffer[pos];
        return true;
    }
    // Peek followed by taking the byte.
    bool Next(char& c) {
        if (!Peek(c)) return false;
        ++pos;
        return true;
    }
};

// Only Wine's ntdll exports wine_get_version. The flag is read only by MsiOpenDatabaseA's
// fallback.
Win32Platform::Win32Platform() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    underWine_ = ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Installer handles still open on private database copies are closed first, because the open
// database holds its file; then the temporary files are removed.
Win32Platform::~Win32Platform() {
    for (const auto& copy : databaseCopies_) {
        ::MsiCloseHandle(copy.first);
        ::DeleteFileA(copy.second.c_str());
    }
}

// ---- Errors ------------------------------------------------------------------

std::uint32_t Win32Platform::GetLastError() {
    // Passes the thread's last error through unchanged; the fixed-width type holds every DWORD.
    return ::GetLastError();
}
void Win32Platform::SetLastError(std::uint32_t code) {
    ::SetLastError(code);
}

// ---- Files and directories -----------------------------------------------------

bool Win32Platform::CopyFileA(const char* existing, const char* target, bool failIfExists) {
    // The bool argument becomes TRUE or FALSE, and the BOOL result becomes a bool.
    return ::CopyFileA(existing, target, failIfExists ? TRUE : FALSE) != FALSE;
}

bool Win32Platform::DeleteFileA(const char* path) {
    return ::DeleteFileA(path) != FALSE;
}

bool Win32Platform::MoveFileExA(const char* existing, const char* target, std::uint32_t flags) {
    return ::MoveFileExA(existing, target, flags) != FALSE;
}

bool Win32Platform::RemoveDirectoryA(const char* path) {
    return ::RemoveDirectoryA(path) != FALSE;
}

bool Win32Platform::CreateDirectoryA(const char* path) {
    return ::CreateDirectoryA(path, nullptr) != FALSE;
}

// Returns the system's error code rather than a bool; intermediate folders are created as well.
int Win32Platform::SHCreateDirectoryExA(const char* path) {
    return ::SHCreateDirectoryExA(nullptr, path, nullptr);
}

// INVALID_FILE_ATTRIBUTES comes back unchanged when the path cannot be read.
std::uint32_t Win32Platform::GetFileAttributesA(const char* path) {
    return ::GetFileAttributesA(path);
}

bool Win32Platform::SetFileAttributesA(const char* path, std::uint32_t attributes) {
    return ::SetFileAttributesA(path, attributes) != FALSE;
}

// On failure data is left untouched and kInvalidHandle is returned. A handle that succeeds must be
// given back through FindClose.
Handle Win32Platform::FindFirstFileA(const char* pattern, FindData& data) {
    WIN32_FIND_DATAA found;
    // Zeroing the structure keeps fields the call leaves alone from holding stack garbage.
    std::memset(&found, 0, sizeof found);
    HANDLE h = ::FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
    CopyFindData(found, data);
    return FromHandle(h);
}

bool Win32Platform::FindNextFileA(Handle find, FindData& data) {
    WIN32_FIND_DATAA found;
    std::memset(&found, 0, sizeof found);
    if (!::FindNextFileA(ToHandle(find), &found)) return false;
    CopyFindData(found, data);
    return true;
}

bool Win32Platform::FindClose(Handle find) {
    return ::FindClose(ToHandle(find)) != FALSE;
}

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a folder as well as a file.
bool Win32Platform::GetFinalPathNameA(const char* path, std::string& finalPath) {
    finalPath.clear();
    // No access is asked for: the handle only names the file or folder.
    HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Sized for a classic path; the second call handles longer ones.
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD length = ::GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Example: a 300-character path returns 301 on the first call; the buffer grows to 302 and the
    // call is made again.
    if (length >= buffer.size()) {
        // Too small: length is the size needed, terminator included.
        buffer.assign(length + 1, '\0');
        length = ::GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // Saved before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    // A result still too large means the path grew between the two calls; it is reported as
    // ERROR_BUFFER_OVERFLOW.
    if (length == 0 || length >= buffer.size()) {
        ::SetLastError(length == 0 ? error : ERROR_BUFFER_OVERFLOW);
        return false;
    }
    std::string text(buffer.data(), length);
    // "\\?\UNC\host\share\f" becomes "\\host\share\f", and "\\?\C:\a" becomes "C:\a", so callers
    // get ordinary DOS paths.
    if (text.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        text = "\\\\" + text.substr(8);
    } else if (text.compare(0, 4, "\\\\?\\") == 0) {
        text = text.substr(4);
    }
    finalPath = text;
    return true;
}

// ---- Text files ----------------------------------------------------------------

Handle Win32Platform::OpenTextFile(const char* path, TextOpen mode, bool exclusive) {
    // Reading opens only an existing file. Writing and appending open the file if it is there and
    // create it otherwise.
    const bool reading = mode == TextOpen::Read;
    const DWORD access = reading ? GENERIC_READ : GENERIC_WRITE;
    DWORD share = 0;
    // An exclusive open shares nothing, so other opens fail while it lasts. A reader lets others
    // only read; a writer lets them read and write.
    if (!exclusive) share = reading ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    const DWORD disposition = reading ? OPEN_EXISTING : OPEN_ALWAYS;
    HANDLE h = ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
    auto file = std::make_unique<TextFile>();
    file->handle = h;
    file->mode = mode;
    // The kernel handle's value is unique among open handles, so it serves as the key and as the
    // caller's Handle.
    const Handle id = FromHandle(h);
    // The map owns the TextFile; erasing its entry closes the handle.
    textFiles_[id] = std::move(file);
    // OPEN_ALWAYS leaves 183 behind when the file was there; the open
    // succeeded all the same.
    ::SetLastError(ERROR_SUCCESS);
    return id;
}

// Each "\n" becomes "\r\n" on disk: "a\nb" writes the four bytes a, CR, LF, b. The text goes out
// whole before true is returned.
bool Win32Platform::WriteTextFile(Handle file, const std::string& text) {
    auto it = textFiles_.find(file);
    if (it == textFiles_.end() || it->second->mode == TextOpen::Read) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    TextFile& f = *it->second;
    std::string out;
    // Assumes about one newline per 16 bytes; more newlines only make the string grow.
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // An appending handle seeks to the end before every write, so text that another sharer added
    // meanwhile is not overwritten. INVALID_SET_FILE_POINTER can also be a valid low position, so
    // only a set last error counts as failure.
    if (f.mode == TextOpen::Append &&
        ::SetFilePointer(f.handle, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        ::GetLastError() != NO_ERROR) {
        return false;
    }
    std::size_t done = 0;
    // WriteFile may write fewer bytes than asked for; the loop sends the rest.
    while (done < out.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(f.handle, out.data() + done, static_cast<DWORD>(out.size() - done), &wrote,
                         nullptr)) {
            return false;
        }
        // A write that succeeds with nothing written would loop forever, so it is failed as a full
        // disk.
        if (wrote == 0) {
            ::SetLastError(ERROR_HANDLE_DISK_FULL);
            return false;
        }
        done += wrote;
    }
    return true;
}

// Accepts a handle in any mode, unlike the read and write calls.
bool Win32Platform::SeekTextFileToEnd(Handle file) {
    auto it = textFiles_.find(file);
    if (it == textFiles_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return ::SetFilePointerEx(it->second->handle, zero, nullptr, FILE_END) != FALSE;
}

// Returns false with ERROR_HANDLE_EOF when no byte is left, or with the read error. A line ends at
// LF or CRLF, and a last line without either is still returned. Bytes past maxChars are taken but
// dropped: with maxChars 3, "abcdef\r\n" gives "abc", and the next call starts on the following
// line.
bool Win32Platform::ReadTextLine(Handle file, std::string& line, std::size_t maxChars) {
    line.clear();
    auto it = textFiles_.find(file);
    if (it == textFiles_.end() || it->second->mode != TextOpen::Read) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    TextFile& f = *it->second;
    char c = 0;
    // Peeking first tells "no more lines" apart from an empty line, which returns true with
    // nothing in line.
    if (!f.Peek(c)) {
        // A stop that leaves the last error at success is the end of the file, and is told as
        // such.
        if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    while (f.Next(c)) {
        if (c == '\n') break;
        if (c == '\r') {
            char n = 0;
            // A CR not followed by LF is kept in the line as data.
            if (f.Peek(n) && n == '\n') {
                f.Next(n);
                break;
            }
        }
        if (line.size() < maxChars) line += c;
    }
    return true;
}

// The handle is taken out of the record before erasing it, so the destructor does not close it; it
// is closed once here and that result is returned.
bool Win32Platform::CloseTextFile(Handle file) {
    auto it = textFiles_.find(file);
    if (it == textFiles_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    HANDLE h = it->second->handle;
    it->second->handle = INVALID_HANDLE_VALUE;
    textFiles_.erase(it);
    return ::CloseHandle(h) != FALSE;
}

// ---- Environment -----------------------------------------------------------------

std::uint32_t Win32Platform::GetEnvironmentVariableA(const char* name, char* buffer, std::uint32_t size) {
    // As on Windows: the length copied, the size needed when the buffer is too small, or 0 when
    // the variable is missing.
    return ::GetEnvironmentVariableA(name, buffer, size);
}

// ---- Processes -----------------------------------------------------------------

bool Win32Platform::CreateProcessA(const char* commandLine, const StartupInfo& startup,
                                   ProcessInformation& info) {
    // CreateProcessA may write into its command line: hand it a copy.
    std::vector<char> line(commandLine ? commandLine : "",
                           commandLine ? commandLine + std::strlen(commandLine) : nullptr);
    // The terminator is needed because the range copy above does not include it; a null command
    // line becomes an empty string.
    line.push_back('\0');
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = startup.flags;
    si.wShowWindow = startup.showWindow;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    // No handles are inherited. The child gets the caller's environment and current folder, and
    // the program is taken from the command line.
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return false;
    }
    // The caller owns both handles and must give each back through CloseHandle.
    info.process = FromHandle(pi.hProcess);
    info.thread = FromHandle(pi.hThread);
    info.processId = pi.dwProcessId;
    info.threadId = pi.dwThreadId;
    return true;
}

// Returns the WAIT_ codes as they are.
std::uint32_t Win32Platform::WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
    return ::WaitForSingleObject(ToHandle(object), milliseconds);
}

// exitCode is left as it was when the call fails.
bool Win32Platform::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(ToHandle(process), &code)) return false;
    exitCode = code;
    return true;
}

bool Win32Platform::CloseHandle(Handle object) {
    return ::CloseHandle(ToHandle(object)) != FALSE;
}

// ---- System ----------------------------------------------------------------------

std::uint32_t Win32Platform::GetModuleFileNameA(char* buffer, std::uint32_t size) {
    // A null module names the running executable.
    return ::GetModuleFileNameA(nullptr, buffer, size);
}

// Always the current process's token; the caller closes it through CloseHandle.
bool Win32Platform::OpenProcessToken(std::uint32_t desiredAccess, Handle& token) {
    HANDLE h = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), desiredAccess, &h)) return false;
    token = FromHandle(h);
    return true;
}

// A null system name looks the privilege up on the local machine.
bool Win32Platform::LookupPrivilegeValueA(const char* name, Luid& luid) {
    LUID value;
    std::memset(&value, 0, sizeof value);
    if (!::LookupPrivilegeValueA(nullptr, name, &value)) return false;
    luid.lowPart = value.LowPart;
    luid.highPart = value.HighPart;
    return true;
}

// Adjusts exactly one privilege and asks for no previous state back.
bool Win32Platform::AdjustTokenPrivileges(Handle token, bool disableAll, const Luid& luid,
                                          std::uint32_t attributes) {
    TOKEN_PRIVILEGES state;
    std::memset(&state, 0, sizeof state);
    state.PrivilegeCount = 1;
    state.Privileges[0].Luid.LowPart = luid.lowPart;
    state.Privileges[0].Luid.HighPart = luid.highPart;
    state.Privileges[0].Attributes = attributes;
    return ::AdjustTokenPrivileges(ToHandle(token), disableAll ? TRUE : FALSE, &state, 0, nullptr, nullptr) !=
           FALSE;
}

// Passes the flags and the reason straight to the system.
bool Win32Platform::ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    return ::ExitWindowsEx(flags, reason) != FALSE;
}

// Returns the number of characters, or 0 when no text was found. The thread's last error is the
// one FormatMessageA left.
std::uint32_t Win32Platform::FormatMessageA(std::uint32_t flags, std::uint32_t messageId,
                                            std::uint32_t languageId, std::string& text) {
    text.clear();
    // The interface has no argument list to give: a system text with inserts
    // keeps them as written instead of reading arguments that are not there.
    // The buffer is always the system's, freed here.
    const DWORD useFlags = flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    char* buffer = nullptr;
    const DWORD n = ::FormatMessageA(useFlags, nullptr, messageId, languageId,
                                     reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (buffer) {
        // Saved so LocalFree cannot change what the caller reads afterwards.
        const DWORD error = ::GetLastError();
        if (n > 0) text.assign(buffer, n);
        ::LocalFree(buffer);
        ::SetLastError(error);
    }
    return n;
}

// The box has no owner window.
int Win32Platform::MessageBoxA(const char* text, const char* caption, std::uint32_t type) {
    return ::MessageBoxA(nullptr, text, caption, type);
}

void Win32Platform::Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

// ---- Registry ----------------------------------------------------------------------

std::int32_t Win32Platform::RegOpenKeyExA(RegKey key, const char* subKey, std::uint32_t options,
                                          std::uint32_t samDesired, RegKey* result) {
    // On failure *result is 0. On success the HKEY travels as a RegKey and comes back through
    // ToHkey's default case.
    HKEY opened = nullptr;
    const LONG rc = ::RegOpenKeyExA(ToHkey(key), subKey, options, samDesired, &opened);
    if (result) *result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
    return rc;
}

std::int32_t Win32Platform::RegCreateKeyExA(RegKey key, const char* subKey, std::uint32_t samDesired,
                                            RegKey* result) {
    HKEY created = nullptr;
    // The key persists across restarts, and whether it was created or opened is not reported.
    const LONG rc = ::RegCreateKeyExA(ToHkey(key), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, samDesired,
                                      nullptr, &created, nullptr);
    if (result) *result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(created) : 0;
    return rc;
}

// Passing null data with a size pointer asks for the size needed, as the system call does.
std::int32_t Win32Platform::RegQueryValueExA(RegKey key, const char* valueName, std::uint32_t* type,
                                             std::uint8_t* data, std::uint32_t* dataSize) {
    DwordParam t(type);
    DwordParam s(dataSize);
    return ::RegQueryValueExA(ToHkey(key), valueName, nullptr, t.get(), data, s.get());
}

std::int32_t Win32Platform::RegSetValueExA(RegKey key, const char* valueName, std::uint32_t type,
                                           const std::uint8_t* data, std::uint32_t dataSize) {
    return ::RegSetValueExA(ToHkey(key), valueName, 0, type, data, dataSize);
}

// Only the counts of subkeys and values are asked for; every other output is null.
std::int32_t Win32Platform::RegQueryInfoKeyA(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
    DwordParam k(subKeys);
    DwordParam v(values);
    return ::RegQueryInfoKeyA(ToHkey(key), nullptr, nullptr, nullptr, k.get(), nullptr, nullptr, v.get(),
                              nullptr, nullptr, nullptr, nullptr);
}

// nameSize goes in as the buffer's capacity and comes back as the name's length.
std::int32_t Win32Platform::RegEnumValueA(RegKey key, std::uint32_t index, char* name,
                                          std::uint32_t* nameSize, std::uint32_t* type, std::uint8_t* data,
                                          std::uint32_t* dataSize) {
    DwordParam n(nameSize);
    DwordParam t(type);
    DwordParam s(dataSize);
    return ::RegEnumValueA(ToHkey(key), index, name, n.get(), nullptr, t.get(), data, s.get());
}

std::int32_t Win32Platform::RegEnumKeyExA(RegKey key, std::uint32_t index, char* name,
                                          std::uint32_t* nameSize) {
    DwordParam n(nameSize);
    return ::RegEnumKeyExA(ToHkey(key), index, name, n.get(), nullptr, nullptr, nullptr, nullptr);
}

std::int32_t Win32Platform::RegDeleteValueA(RegKey key, const char* valueName) {
    return ::RegDeleteValueA(ToHkey(key), valueName);
}

// As the system call does, this fails on a key that still has subkeys.
std::int32_t Win32Platform::RegDeleteKeyA(RegKey key, const char* subKey) {
    return ::RegDeleteKeyA(ToHkey(key), subKey);
}

std::int32_t Win32Platform::RegCloseKey(RegKey key) {
    // Predefined roots reach the system as their constants by way of ToHkey.
    return ::RegCloseKey(ToHkey(key));
}

// ---- Windows Installer ---------------------------------------------------------------

std::uint32_t Win32Platform::MsiEnumProductsA(std::uint32_t index, char* productCode) {
    return ::MsiEnumProductsA(index, productCode);
}

std::uint32_t Win32Platform::MsiGetProductInfoA(const char* product, const char* property, char* value,
                                                std::uint32_t* size) {
    DwordParam s(size);
    return ::MsiGetProductInfoA(product, property, value, s.get());
}

std::uint32_t Win32Platform::MsiSetInternalUI(std::uint32_t level) {
    // Returns the previous level. A null window leaves the installer's owner window as it was.
    return static_cast<std::uint32_t>(::MsiSetInternalUI(static_cast<INSTALLUILEVEL>(level), nullptr));
}

std::uint32_t Win32Platform::MsiOpenProductA(const char* product, MsiHandle* handle) {
    MSIHANDLE h = 0;
    const UINT rc = ::MsiOpenProductA(product, &h);
    // Written even on failure, in which case it is 0.
    if (handle) *handle = static_cast<MsiHandle>(h);
    return rc;
}

std::uint32_t Win32Platform::MsiGetPropertyA(MsiHandle install, const char* name, char* value,
                                             std::uint32_t* size) {
    DwordParam s(size);
    return ::MsiGetPropertyA(install, name, value, s.get());
}

std::uint32_t Win32Platform::MsiOpenPackageA(const char* packagePath, MsiHandle* handle) {
    MSIHANDLE h = 0;
    const UINT rc = ::MsiOpenPackageA(packagePath, &h);
    if (handle) *handle = static_cast<MsiHandle>(h);
    return rc;
}

std::uint32_t Win32Platform::MsiDoActionA(MsiHandle install, const char* action) {
    return ::MsiDoActionA(install, action);
}

std::uint32_t Win32Platform::MsiGetTargetPathA(MsiHandle install, const char* folder, char* path,
                                               std::uint32_t* size) {
    DwordParam s(size);
    return ::MsiGetTargetPathA(install, folder, path, s.get());
}

// persist is either one of the predefined open modes or the address of an output path, so it
// reaches the system as a string pointer.
std::uint32_t Win32Platform::MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MsiHandle* database) {
    MSIHANDLE h = 0;
    UINT rc = ::MsiOpenDatabaseA(path, reinterpret_cast<LPCSTR>(persist), &h);
    // Wine keeps the cached package of a product opened with MsiOpenProductA
    // locked, so a read-only open of that file fails (1627) while the
    // product is open; Windows opens it. Under Wine alone, a read-only open
    // that fails so reads a private copy of the file instead.
    if (rc == ERROR_FUNCTION_FAILED && underWine_ && persist == kMsiDbOpenReadOnly && path) {
        // Both buffers start zeroed; GetTempFileNameA needs up to MAX_PATH characters.
        char folder[MAX_PATH + 1] = {};
        char copy[MAX_PATH + 1] = {};
        // GetTempPathA returns the size needed when the buffer is too small, so n must also be
        // below the buffer's size.
        const DWORD n = ::GetTempPathA(sizeof folder, folder);
        // A unique value of 0 lets the system choose the name and create the empty file, so the
        // copy below must be allowed to overwrite it.
        if (n > 0 && n < sizeof folder && ::GetTempFileNameA(folder, "cvd", 0, copy) != 0) {
            MSIHANDLE fromCopy = 0;
            if (::CopyFileA(path, copy, FALSE) &&
                ::MsiOpenDatabaseA(copy, reinterpret_cast<LPCSTR>(persist), &fromCopy) == ERROR_SUCCESS) {
                h = fromCopy;
                rc = ERROR_SUCCESS;
                // Remembered so MsiCloseHandle or the destructor removes the copy once the handle
                // is closed.
                databaseCopies_[static_cast<MsiHandle>(h)] = copy;
            } else {
                ::DeleteFileA(copy);
                ::SetLastError(ERROR_FUNCTION_FAILED);
            }
        }
    }
    // Receives 0 when every attempt failed.
    if (database) *database = static_cast<MsiHandle>(h);
    return rc;
}

std::uint32_t Win32Platform::MsiDatabaseOpenViewA(MsiHandle database, const char* query, MsiHandle* view) {
    MSIHANDLE h = 0;
    const UINT rc = ::MsiDatabaseOpenViewA(database, query, &h);
    // Written even on failure, in which case it is 0.
    if (view) *view = static_cast<MsiHandle>(h);
    return rc;
}

std::uint32_t Win32Platform::MsiViewExecute(MsiHandle view, MsiHandle record) {
    return ::MsiViewExecute(view, record);
}

// Records are fetched one by one through view; rc tells when no row is left.
std::uint32_t Win32Platform::MsiViewFetch(MsiHandle view, MsiHandle* record) {
    MSIHANDLE h = 0;
    const UINT rc = ::MsiViewFetch(view, &h);
    if (record) *record = static_cast<MsiHandle>(h);
    return rc;
}

std::uint32_t Win32Platform::MsiViewClose(MsiHandle view) {
    return ::MsiViewClose(view);
}

MsiHandle Win32Platform::MsiCreateRecord(std::uint32_t fields) {
    // Returns 0 when the record cannot be made.
    return static_cast<MsiHandle>(::MsiCreateRecord(fields));
}

std::uint32_t Win32Platform::MsiRecordSetStringA(MsiHandle record, std::uint32_t field, const char* value) {
    return ::MsiRecordSetStringA(record, field, value);
}

std::uint32_t Win32Platform::MsiRecordGetStringA(MsiHandle record, std::uint32_t field, char* value,
                                                 std::uint32_t* size) {
    DwordParam s(size);
    return ::MsiRecordGetStringA(record, field, value, s.get());
}

int Win32Platform::MsiRecordGetInteger(MsiHandle record, std::uint32_t field) {
    return ::MsiRecordGetInteger(record, field);
}

// The handle is closed before its private copy is deleted, because an open database keeps its file
// in use.
std::uint32_t Win32Platform::MsiCloseHandle(MsiHandle handle) {
    const UINT rc = ::MsiCloseHandle(handle);
    auto copy = databaseCopies_.find(handle);
    if (copy != databaseCopies_.end()) {
        ::DeleteFileA(copy->second.c_str());
        databaseCopies_.erase(copy);
    }
    return rc;
}

std::uint32_t Win32Platform::MsiEnableLogA(std::uint32_t logMode, const char* logFile,
                                           std::uint32_t attributes) {
    return ::MsiEnableLogA(logMode, logFile, attributes);
}

std::uint32_t Win32Platform::MsiInstallProductA(const char* packagePath, const char* commandLine) {
    return ::MsiInstallProductA(packagePath, commandLine);
}

// INSTALLSTATE values fit in an int and some are negative.
int Win32Platform::MsiQueryProductStateA(const char* product) {
    return static_cast<int>(::MsiQueryProductStateA(product));
}

// ---- The backend of the program --------------------------------------------------------

namespace {
// Function-local statics build the real platform on first use. Returning the pointer by reference
// lets SetPlatform replace it.
Platform*& Current() {
    static Win32Platform real;
    static Platform* current = &real;
    return current;
}
}  // namespace

// Every caller goes through whatever platform is current at the time of the call.
Platform& Sys() {
    return *Current();
}

// Returns the platform that was current, so a caller can put it back afterwards.
Platform* SetPlatform(Platform* platform) {
    Platform* old = Current();
    Current() = platform;
    return old;
}

}  // namespace plat
