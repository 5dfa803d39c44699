// The win32 backend: every operation of plat::Platform is the real Windows
// call (kernel32, advapi32, msi, shell32, user32) with the arguments given.
//
// This header needs no Windows header; <windows.h> and the installer and
// shell headers are included by Win32Platform.cpp alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace plat {

class Win32Platform : public Platform {
public:
    Win32Platform();
    // Defined out of line because TextFile is incomplete here: destroying textFiles_ needs the
    // complete type, so the destructor of the map's unique_ptrs can only be generated where
    // TextFile is defined.
    ~Win32Platform() override;
    // Not copyable: each instance owns the files in textFiles_ and the database copies in
    // databaseCopies_, and a copy would close or delete them a second time.
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // The calling thread's last error, as in Windows. Read it right after the failing call,
    // because the next call may overwrite it; PreserveCopy reads it again after GetFileAttributesA
    // for that reason.
    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t code) override;

    bool CopyFileA(const char* existing, const char* target, bool failIfExists) override;
    bool DeleteFileA(const char* path) override;
    // With flags 0, an existing target fails with kErrorAlreadyExists or kErrorFileExists.
    // PreserveCopy treats either of these as nothing to copy.
    bool MoveFileExA(const char* existing, const char* target, std::uint32_t flags) override;
    bool RemoveDirectoryA(const char* path) override;
    bool CreateDirectoryA(const char* path) override;
    // Creates any missing parent folders as well. The result is a Windows error code, not a bool
    // like CreateDirectoryA's.
    int SHCreateDirectoryExA(const char* path) override;
    // kInvalidFileAttributes on failure. GetLastError then tells a path that is not there
    // (kErrorFileNotFound, kErrorPathNotFound) from one that could not be examined.
    std::uint32_t GetFileAttributesA(const char* path) override;
    bool SetFileAttributesA(const char* path, std::uint32_t attributes) override;
    // The handle goes to FindNextFileA and is released with FindClose, not CloseHandle.
    Handle FindFirstFileA(const char* pattern, FindData& data) override;
    bool FindNextFileA(Handle find, FindData& data) override;
    bool FindClose(Handle find) override;
    bool GetFinalPathNameA(const char* path, std::string& finalPath) override;

    // The handle returned is the key of the file's entry in textFiles_, which also holds its read
    // buffer. That is why the text calls below take this handle.
    Handle OpenTextFile(const char* path, TextOpen mode, bool exclusive) override;
    bool WriteTextFile(Handle file, const std::string& text) override;
    bool SeekTextFileToEnd(Handle file) override;
    bool ReadTextLine(Handle file, std::string& line, std::size_t maxChars) override;
    bool CloseTextFile(Handle file) override;

    // Windows rules: 0 when the variable is missing; the length without the terminator when it
    // fits; the size needed, terminator included, when it does not.
    std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer, std::uint32_t size) override;

    bool CreateProcessA(const char* commandLine, const StartupInfo& startup,
                        ProcessInformation& info) override;
    std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override;
    bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) override;
    bool CloseHandle(Handle object) override;

    std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) override;
    bool OpenProcessToken(std::uint32_t desiredAccess, Handle& token) override;
    // The luid found here is what AdjustTokenPrivileges takes, so this call comes first.
    bool LookupPrivilegeValueA(const char* name, Luid& luid) override;
    // Windows may return true without granting the privilege; GetLastError then tells whether
    // every privilege was assigned.
    bool AdjustTokenPrivileges(Handle token, bool disableAll, const Luid& luid,
                               std::uint32_t attributes) override;
    bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                 std::string& text) override;
    int MessageBoxA(const char* text, const char* caption, std::uint32_t type) override;
    void Sleep(std::uint32_t milliseconds) override;

    // The registry calls return their Windows error code and leave the thread's last error alone.
    // On failure *result holds no open key, which is why callers release their UniqueRegKey.
    std::int32_t RegOpenKeyExA(RegKey key, const char* subKey, std::uint32_t options,
                               std::uint32_t samDesired, RegKey* result) override;
    std::int32_t RegCreateKeyExA(RegKey key, const char* subKey, std::uint32_t samDesired,
                                 RegKey* result) override;
    // Called with null data, this only sets *dataSize. A value that grows before the second read
    // returns 234, as ReadAdministratorProjectList expects.
    std::int32_t RegQueryValueExA(RegKey key, const char* valueName, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* dataSize) override;
    std::int32_t RegSetValueExA(RegKey key, const char* valueName, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t dataSize) override;
    std::int32_t RegQueryInfoKeyA(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) override;
    std::int32_t RegEnumValueA(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameSize,
                               std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override;
    std::int32_t RegEnumKeyExA(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameSize) override;
    std::int32_t RegDeleteValueA(RegKey key, const char* valueName) override;
    // Windows deletes only a key that has no subkeys.
    std::int32_t RegDeleteKeyA(RegKey key, const char* subKey) override;
    std::int32_t RegCloseKey(RegKey key) override;

    // Call with index 0, 1, 2, … until the call stops returning success. productCode must hold a
    // product code plus its terminator.
    std::uint32_t MsiEnumProductsA(std::uint32_t index, char* productCode) override;
    std::uint32_t MsiGetProductInfoA(const char* product, const char* property, char* value,
                                     std::uint32_t* size) override;
    std::uint32_t MsiSetInternalUI(std::uint32_t level) override;
    std::uint32_t MsiOpenProductA(const char* product, MsiHandle* handle) override;
    std::uint32_t MsiGetPropertyA(MsiHandle install, const char* name, char* value,
                                  std::uint32_t* size) override;
    std::uint32_t MsiOpenPackageA(const char* packagePath, MsiHandle* handle) override;
    std::uint32_t MsiDoActionA(MsiHandle install, const char* action) override;
    std::uint32_t MsiGetTargetPathA(MsiHandle install, const char* folder, char* path,
                                    std::uint32_t* size) override;
    std::uint32_t MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MsiHandle* database) override;
    // A view is executed (record 0 means no parameters), fetched until no record is left, then
    // closed. Each fetched record is closed with MsiCloseHandle.
    std::uint32_t MsiDatabaseOpenViewA(MsiHandle database, const char* query, MsiHandle* view) override;
    std::uint32_t MsiViewExecute(MsiHandle view, MsiHandle record) override;
    std::uint32_t MsiViewFetch(MsiHandle view, MsiHandle* record) override;
    std::uint32_t MsiViewClose(MsiHandle view) override;
    MsiHandle MsiCreateRecord(std::uint32_t fields) override;
    std::uint32_t MsiRecordSetStringA(MsiHandle record, std::uint32_t field, const char* value) override;
    std::uint32_t MsiRecordGetStringA(MsiHandle record, std::uint32_t field, char* value,
                                      std::uint32_t* size) override;
    int MsiRecordGetInteger(MsiHandle record, std::uint32_t field) override;
    // For a database from MsiOpenDatabaseA, closing its handle also removes its entry in
    // databaseCopies_ and the copy file named there.
    std::uint32_t MsiCloseHandle(MsiHandle handle) override;
    std::uint32_t MsiEnableLogA(std::uint32_t logMode, const char* logFile,
                                std::uint32_t attributes) override;
    std::uint32_t MsiInstallProductA(const char* packagePath, const char* commandLine) override;
    int MsiQueryProductStateA(const char* product) override;

private:
    struct TextFile;
    // The open text files by the handle given out for them (the file's
    // kernel handle); each owns its handle and its read buffer.
    std::map<Handle, std::unique_ptr<TextFile>> textFiles_;
    // Databases opened from a private copy of their file (see
    // MsiOpenDatabaseA): the copy is deleted when the handle is closed.
    std::map<MsiHandle, std::string> databaseCopies_;
    bool underWine_ = false;
};

}  // namespace plat
