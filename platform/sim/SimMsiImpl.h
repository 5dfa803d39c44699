// Inside the simulated Windows Installer: the objects behind the handles, the
// package model read from a database's tables, and helpers shared by the
// call layer (SimInstaller.cpp) and the install engine (SimMsiInstall.cpp).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimMsiReader.h"
#include "platform/sim/SimRegistry.h"

namespace plat {
namespace simmsi {

// A record owns fields 0..count, field 0 included as on Windows. A fetched
// record knows its database, which the fault rules match its reads against.
struct Record {
    std::vector<Field> fields;
    std::string path;
};

struct Database {
    DatabaseFile file;
    std::string path;  // the Windows path it was opened with
};
struct View {
    DatabaseFile file;
    std::string path;
    std::string query;
    std::vector<char> types;     // column type letters ('s', 'i', 'v', ...)
    std::size_t parameters = 0;  // '?' markers of the query
    bool executed = false;
    std::vector<Row> rows;  // of the last execution
    std::size_t next = 0;   // the row the next fetch gives
};
struct Package {
    DatabaseFile file;
    std::string path;
    std::map<std::string, std::string> properties;
    bool costInitialized = false;
    bool costFinalized = false;
    std::map<std::string, std::string> targets;  // resolved once at CostFinalize
};
using Object = std::variant<Database, View, Record, Package>;

// ---- Reading a database ----
// Gives the rows of a query; false when it cannot be made or run (for
// instance the table is missing).
using RowSource = std::function<bool(const std::string& query, std::vector<Row>& rows)>;
std::string FieldText(const Field& field);

// ---- The package model ----
struct DirectoryRow {
    std::string key, parent, defaultDir;
};
struct ComponentRow {
    std::string key, componentId, directory, keyPath;
    int attributes = 0;
};
struct FileRow {
    std::string key, component, fileName;
    std::uint64_t size = 0;
    int sequence = 0;
};
struct RegistryRow {
    std::string key;
    int root = 0;
    std::string path, name, value, component;
    bool nameNull = true, valueNull = true;
};
struct MediaRow {
    int diskId = 0, lastSequence = 0;
    std::string cabinet;
};
struct CustomActionRow {
    std::string action;
    int type = 0;
    std::string source, target;
};
struct SequenceRow {
    std::string action, condition;
    int sequence = 0;
};
struct PackageModel {
    std::map<std::string, std::string> properties;
    std::vector<DirectoryRow> directories;
    std::vector<ComponentRow> components;
    std::vector<FileRow> files;
    std::vector<RegistryRow> registry;
    std::vector<MediaRow> media;
    std::vector<CustomActionRow> customActions;
    std::vector<SequenceRow> executeSequence;
};
bool ReadPackageModel(const RowSource& rows, PackageModel& model);

// The files of a cabinet by their names (the File keys in a package).
bool ExtractCabinet(const std::string& cabinet, std::map<std::string, std::string>& files);

// The long name of a "short|long" file or directory name.
std::string LongName(const std::string& name);
// The target part of a DefaultDir ("target:source"), long form.
std::string TargetName(const std::string& defaultDir);
// Resolves every Directory key to a path ending in a backslash. A key set as
// a property takes that value; TARGETDIR defaults to ROOTDRIVE.
std::map<std::string, std::string> ResolveDirectories(const std::vector<DirectoryRow>& rows,
                                                      const std::map<std::string, std::string>& properties);
// The properties the installer sets itself at package open: the standard
// folders from the machine's environment, ROOTDRIVE and the like.
void AddMachineProperties(SimPlatform& machine, std::map<std::string, std::string>& properties);
// Replaces [Property], [#file], [$component], [\x] and [~] references.
std::string FormatText(const std::string& text, const std::map<std::string, std::string>& properties,
                       const std::map<std::string, std::string>& filePaths,
                       const std::map<std::string, std::string>& componentDirs);

// ---- Small helpers ----
bool IsGuid(const std::string& text);
std::string UpperCase(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);
// Copies text into a Windows buffer with the size protocol.
std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t* size);
// Splits "A=1 B=\"two words\"" into properties.
std::map<std::string, std::string> ParseCommandLineProperties(const std::string& commandLine);

}  // namespace simmsi

struct SimInstaller::Impl {
    explicit Impl(SimPlatform& m) : machine(m) {}
    SimPlatform& machine;
    std::map<MsiHandle, simmsi::Object> handles;
    MsiHandle nextHandle = 1;
    std::uint32_t uiLevel = 1;  // INSTALLUILEVEL_DEFAULT until changed
    std::string logPath;        // Windows path; "" = no installer log
    std::uint32_t logMode = 0;
    bool logAppend = false;
    // Database files read before, by host path: their stamp and properties.
    // An entry serves every later opening while the file is unchanged, so a
    // package's properties are read once however often the tool opens it.
    struct ReadDatabase {
        simmsi::DatabaseFile file;
        std::map<std::string, std::string> properties;
        bool propertyTable = false;
        // False while the time stamp is too recent to tell a later change
        // by (the file system's clock is coarse): the entry is not reused.
        bool stampTrusted = false;
    };
    std::map<std::string, ReadDatabase> databases;
    simmsi::MsiReader reader;
    // The InstallProperties values of products (by folded name) as last
    // read, kept while the registry is unchanged; none for a product that
    // is not registered.
    using ProductValues = std::map<std::string, SimRegValue>;
    std::map<std::string, std::optional<ProductValues>> installProperties;
    std::uint64_t installPropertiesStamp = 0;
    const ProductValues* InstallProperties(const std::string& productCode);
    // The installed products as MsiEnumProductsA last listed them.
    std::vector<std::string> productCodes;
    bool productsValid = false;
    std::uint64_t productsStamp = 0;
    // Has the packages of the listed products not read yet read ahead, once
    // per listing (their properties, for the MsiOpenProductA calls to come).
    void ReadProductsAhead();
    std::uint64_t readAheadStamp = 0;

    MsiHandle Add(simmsi::Object object);
    template <typename T>
    T* Get(MsiHandle handle) {
        auto it = handles.find(handle);
        return it == handles.end() ? nullptr : std::get_if<T>(&it->second);
    }
    // The path a handle's database or package was opened from ("" when unknown).
    std::string PathOf(MsiHandle handle);
    bool Faulted(const char* operation, const std::string& mainArg, std::uint32_t& code);
    bool HostPath(const std::string& windowsPath, std::string& hostPath);
    // The entry of a file in `databases`, made anew when the file changed.
    // 110 for a missing file, 1620 for a file that brought the reader down,
    // 1627 for a file that is not an installation database.
    std::uint32_t ReadDatabaseFile(const std::string& hostPath, ReadDatabase*& read);
    // The rows of a query on a file; false when it cannot be made or run.
    // A file that brings the reader down is forgotten, so that its next
    // opening fails.
    bool ReadRows(const simmsi::DatabaseFile& file, const std::string& query, std::vector<simmsi::Row>& rows);
    simmsi::RowSource RowsOf(const simmsi::DatabaseFile& file);
    // Notes what a read of the file ended with; false for anything but kOk.
    bool Check(const simmsi::DatabaseFile& file, simmsi::ReadStatus status);
    std::uint32_t OpenPackage(const std::string& packagePath, simmsi::Package& package);

    // The install engine (SimMsiInstall.cpp).
    std::uint32_t Install(const std::string& packagePath,
                          const std::map<std::string, std::string>& properties);
    std::uint32_t Uninstall(const std::string& productCode,
                            const std::map<std::string, std::string>& properties);
};

}  // namespace plat
