// The Windows Installer calls of the sim backend: all of them are served by
// the machine's SimInstaller.
#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimPlatform.h"

namespace plat {

// Each method here passes its arguments on unchanged, null pointers included, to the method of the
// same name on the SimInstaller that Installer() returns, and returns that result as it is.
// Argument checks, error codes and handle numbers therefore all come from SimInstaller.
std::uint32_t SimPlatform::MsiEnumProductsA(std::uint32_t index, char* productCode) {
    return Installer().MsiEnumProductsA(index, productCode);
}

// value and size go through untouched, so the buffer-size rules are SimInstaller's, including what
// lands in *size when the buffer is short.
std::uint32_t SimPlatform::MsiGetProductInfoA(const char* product, const char* property, char* value,
                                              std::uint32_t* size) {
    return Installer().MsiGetProductInfoA(product, property, value, size);
}

std::uint32_t SimPlatform::MsiSetInternalUI(std::uint32_t level) {
    return Installer().MsiSetInternalUI(level);
}

std::uint32_t SimPlatform::MsiOpenProductA(const char* product, MsiHandle* handle) {
    return Installer().MsiOpenProductA(product, handle);
}

std::uint32_t SimPlatform::MsiGetPropertyA(MsiHandle install, const char* name, char* value,
                                           std::uint32_t* size) {
    return Installer().MsiGetPropertyA(install, name, value, size);
}

// packagePath is passed on as the caller wrote it. No Windows-to-host path translation happens at
// this layer.
std::uint32_t SimPlatform::MsiOpenPackageA(const char* packagePath, MsiHandle* handle) {
    return Installer().MsiOpenPackageA(packagePath, handle);
}

std::uint32_t SimPlatform::MsiDoActionA(MsiHandle install, const char* action) {
    return Installer().MsiDoActionA(install, action);
}

std::uint32_t SimPlatform::MsiGetTargetPathA(MsiHandle install, const char* folder, char* path,
                                             std::uint32_t* size) {
    return Installer().MsiGetTargetPathA(install, folder, path, size);
}

// persist reaches SimInstaller as the same integer the caller gave, and nothing here reads it.
std::uint32_t SimPlatform::MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MsiHandle* database) {
    return Installer().MsiOpenDatabaseA(path, persist, database);
}

std::uint32_t SimPlatform::MsiDatabaseOpenViewA(MsiHandle database, const char* query, MsiHandle* view) {
    return Installer().MsiDatabaseOpenViewA(database, query, view);
}

std::uint32_t SimPlatform::MsiViewExecute(MsiHandle view, MsiHandle record) {
    return Installer().MsiViewExecute(view, record);
}

std::uint32_t SimPlatform::MsiViewFetch(MsiHandle view, MsiHandle* record) {
    return Installer().MsiViewFetch(view, record);
}

std::uint32_t SimPlatform::MsiViewClose(MsiHandle view) {
    return Installer().MsiViewClose(view);
}

// Unlike most calls here, this one returns a handle, not an error code. Whatever SimInstaller
// returns for a failed create reaches the caller directly.
MsiHandle SimPlatform::MsiCreateRecord(std::uint32_t fields) {
    return Installer().MsiCreateRecord(fields);
}

std::uint32_t SimPlatform::MsiRecordSetStringA(MsiHandle record, std::uint32_t field, const char* value) {
    return Installer().MsiRecordSetStringA(record, field, value);
}

std::uint32_t SimPlatform::MsiRecordGetStringA(MsiHandle record, std::uint32_t field, char* value,
                                               std::uint32_t* size) {
    return Installer().MsiRecordGetStringA(record, field, value, size);
}

// The int result is returned as is, and no separate error code is set here.
int SimPlatform::MsiRecordGetInteger(MsiHandle record, std::uint32_t field) {
    return Installer().MsiRecordGetInteger(record, field);
}

// Handles from the open, view, fetch and create calls above are all MsiHandle values, and each one
// is closed through this single forward.
std::uint32_t SimPlatform::MsiCloseHandle(MsiHandle handle) {
    return Installer().MsiCloseHandle(handle);
}

std::uint32_t SimPlatform::MsiEnableLogA(std::uint32_t logMode, const char* logFile,
                                         std::uint32_t attributes) {
    return Installer().MsiEnableLogA(logMode, logFile, attributes);
}

// packagePath and commandLine are passed on as given, so any parsing of the command line happens
// in SimInstaller.
std::uint32_t SimPlatform::MsiInstallProductA(const char* packagePath, const char* commandLine) {
    return Installer().MsiInstallProductA(packagePath, commandLine);
}

// The int product state comes back from SimInstaller unchanged.
int SimPlatform::MsiQueryProductStateA(const char* product) {
    return Installer().MsiQueryProductStateA(product);
}

}  // namespace plat
