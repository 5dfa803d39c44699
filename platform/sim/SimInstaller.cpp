// The msi.dll calls of the simulated machine: handles, databases, views and
// records over libmsi; installed products read from the machine's registry;
// packages with their costing and target paths.
#include "platform/sim/SimInstaller.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/sim/SimMsiImpl.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimRegistry.h"

namespace plat {

using namespace simmsi;

namespace {

// MsiOpenDatabaseA returns this when the path cannot be mapped or is not a regular file;
// OpenPackage turns it into kErrorInstallPackageOpenFailed.
constexpr std::uint32_t kErrorOpenFailed = 110;
// MsiDoActionA's answer for any action other than CostInitialize, FileCost and CostFinalize.
constexpr std::uint32_t kErrorFunctionNotCalled = 1626;

// A code that is not a GUID packs to an empty string, leaving no product part in the key.
std::string ProductKey(const std::string& productCode) {
    return std::string(kInstallerUserDataKey) + "\\Products\\" + PackGuid(productCode) +
           "\\InstallProperties";
}

// A product counts as installed when its InstallProperties key exists, whatever values it holds.
bool ProductRegistered(SimRegistry& registry, const std::string& productCode) {
    return registry.KeyExists(ProductKey(productCode));
}

// MsiGetProductInfo property names and the InstallProperties values they read.
const std::map<std::string, std::string>& ProductInfoValues() {
    // Two property names can read one value: InstalledProductName and ProductName both read
    // DisplayName. Names are matched exactly as spelt here, case included.
    static const std::map<std::string, std::string> values = {
        {"InstalledProductName", "DisplayName"},
        {"VersionString", "DisplayVersion"},
        {"Publisher", "Publisher"},
        {"LocalPackage", "LocalPackage"},
        {"InstallLocation", "InstallLocation"},
        {"InstallSource", "InstallSource"},
        {"InstallDate", "InstallDate"},
        {"HelpLink", "HelpLink"},
        {"HelpTelephone", "HelpTelephone"},
        {"URLInfoAbout", "URLInfoAbout"},
        {"URLUpdateInfo", "URLUpdateInfo"},
        {"Language", "Language"},
        {"Version", "Version"},
        {"ProductID", "ProductID"},
        {"RegCompany", "RegCompany"},
        {"RegOwner", "RegOwner"},
        {"PackageCode", "PackageCode"},
        {"ProductName", "DisplayName"},
        {"PackageName", "PackageName"},
        {"Transforms", "Transforms"},
        {"AssignmentType", "AssignmentType"},
    };
    return values;
}

// Follows links and accepts only a regular file; Run uses it to tell a missing package from one
// without a product code.
bool FileExists(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- GUIDs ----------------------------------------------------------------

std::string PackGuid(const std::string& guid) {
    // Strips braces and dashes, uppercases, reverses the first three groups and swaps each pair of
    // the last sixteen digits. Example: {12345678-ABCD-EF01-2345-6789ABCDEF01} gives 87654321,
    // DCBA, 10FE, then 32547698BADCFE10.
    if (!IsGuid(guid)) return "";
    std::string hex;
    for (char c : guid)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    std::string packed;
    // rbegin()+k points at hex[31-k], so this range walks hex[7] down to hex[0].
    packed.append(hex.rbegin() + 24, hex.rbegin() + 32);  // first 8, reversed
    packed.append(hex.rbegin() + 20, hex.rbegin() + 24);  // next 4, reversed
    packed.append(hex.rbegin() + 16, hex.rbegin() + 20);  // next 4, reversed
    for (std::size_t i = 16; i < 32; i += 2) {
        packed += hex[i + 1];
        packed += hex[i];
    }
    return packed;
}

// Each step is its own inverse, so the same reversals and swaps restore GUID order before braces
// and dashes go back. Only exactly 32 hex digits, in either case, are accepted; the result is
// uppercase, anything else gives an empty string.
std::string UnpackGuid(const std::string& packed) {
    if (packed.size() != 32) return "";
    for (char c : packed)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    std::string p = UpperCase(packed);
    std::string hex;
    hex.append(p.rbegin() + 24, p.rbegin() + 32);
    hex.append(p.rbegin() + 20, p.rbegin() + 24);
    hex.append(p.rbegin() + 16, p.rbegin() + 20);
    for (std::size_t i = 16; i < 32; i += 2) {
        hex += p[i + 1];
        hex += p[i];
    }
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

namespace simmsi {

bool IsGuid(const std::string& text) {
    // 38 characters with braces at both ends, dashes at 9, 14, 19 and 24 and hex digits of either
    // case elsewhere; no other spelling passes.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // Compares upper-cased copies, byte by byte, using the C locale's toupper.
    return UpperCase(a) == UpperCase(b);
}

std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t* size) {
    // *size counts characters without the terminator. A null size is accepted only with a null
    // buffer; a null buffer just receives the length.
    if (!size) return buffer ? kErrorInvalidParameter : kErrorSuccess;
    std::uint32_t length = static_cast<std::uint32_t>(text.size());
    if (!buffer) {
        *size = length;
        return kErrorSuccess;
    }
    // Example with "abc": *size 3 leaves "ab" and a terminator, sets *size to 3 and returns
    // kErrorMoreData; *size 4 copies all and returns success with *size 3. A *size of 0 writes
    // nothing.
    if (length >= *size) {
        if (*size > 0) {
            std::memcpy(buffer, text.data(), *size - 1);
            buffer[*size - 1] = '\0';
        }
        *size = length;
        return kErrorMoreData;
    }
    std::memcpy(buffer, text.c_str(), length + 1);
    *size = length;
    return kErrorSuccess;
}

namespace {

// The '?' markers of a query, outside quoted names and strings.
std::size_t CountParameters(const std::string& query) {
    std::size_t count = 0;
    char quote = 0;
    // Backquoted names and single-quoted strings are skipped: "SELECT * FROM `T` WHERE `A`=? AND
    // `B`='?'" counts 1.
    for (char c : query) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '`') {
            quote = c;
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::string FieldText(const Field& field) {
    switch (field.kind) {
        case Field::Kind::Int:
            return std::to_string(field.number);
        case Field::Kind::Str:
            return field.text;
        case Field::Kind::Null:
            break;
    }
    // A null field, like an unknown kind, reads as an empty string.
    return "";
}

}  // namespace simmsi

// ---- The installer object -------------------------------------------------

MsiHandle SimInstaller::Impl::Add(Object object) {
    while (nextHandle == 0 || handles.count(nextHandle)) ++nextHandle;
    // The loop above never hands out 0 and skips handles still in use, so each live object has its
    // own nonzero handle.
    MsiHandle handle = nextHandle++;
    handles.emplace(handle, std::move(object));
    return handle;
}

std::string SimInstaller::Impl::PathOf(MsiHandle handle) {
    // Views and records carry the path of the database they came from; an unknown handle gives an
    // empty string, which is what the fault rules are matched against.
    auto it = handles.find(handle);
    if (it == handles.end()) return "";
    if (auto* d = std::get_if<Database>(&it->second)) return d->path;
    if (auto* v = std::get_if<View>(&it->second)) return v->path;
    if (auto* p = std::get_if<Package>(&it->second)) return p->path;
    if (auto* r = std::get_if<Record>(&it->second)) return r->path;
    return "";
}

const SimInstaller::Impl::ProductValues* SimInstaller::Impl::InstallProperties(
    const std::string& productCode) {
    SimRegistry& registry = machine.Registry();
    // Any registry change, by this process or another, moves the stamp and clears the whole cache.
    const std::uint64_t stamp = registry.ChangeStamp();
    if (stamp != installPropertiesStamp) {
        installProperties.clear();
        installPropertiesStamp = stamp;
    }
    auto known = installProperties.find(productCode);
    if (known == installProperties.end()) {
        std::optional<ProductValues> values;
        const std::int64_t id = registry.KeyId(ProductKey(productCode));
        // A missing product is cached too, as an empty optional, so repeated questions about it
        // skip the registry until it changes.
        if (id > 0) {
            values.emplace();
            for (SimRegValue& value : registry.ValuesById(id)) {
                const std::string name = SimRegistry::FoldName(value.name);
                // Values are keyed by SimRegistry::FoldName, so lookups must fold their names the
                // same way.
                values->emplace(name, std::move(value));
            }
        }
        known = installProperties.emplace(productCode, std::move(values)).first;
    }
    // The pointer stays valid only until a later call sees a new stamp and clears the cache.
    return known->second ? &*known->second : nullptr;
}

bool SimInstaller::Impl::Faulted(const char* operation, const std::string& mainArg, std::uint32_t& code) {
    return machine.Faulted(operation, mainArg, code);
}

bool SimInstaller::Impl::HostPath(const std::string& windowsPath, std::string& hostPath) {
    std::uint32_t error = 0;
    return machine.ToHostPath(windowsPath, hostPath, error);
}

namespace {

// What tells a changed file apart: device, inode, size and time stamp.
std::string FileStamp(const struct stat& st) {
    // A replaced file differs in inode, a rewritten one in size or in modification time down to
    // nanoseconds.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
           ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::uint32_t SimInstaller::Impl::ReadDatabaseFile(const std::string& hostPath, ReadDatabase*& read) {
    struct stat st;
    // Anything but a regular file also drops a cached read of that path.
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        databases.erase(hostPath);
        return kErrorOpenFailed;
    }
    const std::string stamp = FileStamp(st);
    auto cached = databases.find(hostPath);
    // Served from cache only when its stamp was trusted when read and still matches.
    if (cached != databases.end() && cached->second.stampTrusted && cached->second.file.stamp == stamp) {
        read = &cached->second;
        return kErrorSuccess;
    }
    ReadDatabase entry;
    entry.file = {hostPath, stamp};
    // Damaged content gives kErrorInstallPackageInvalid, any other failure kErrorFunctionFailed;
    // both drop the cached entry.
    switch (reader.ReadProperties(entry.file, entry.propertyTable, entry.properties)) {
        case ReadStatus::kOk:
            break;
        case ReadStatus::kDamaged:
            databases.erase(hostPath);
            return kErrorInstallPackageInvalid;
        default:
            databases.erase(hostPath);
            return kErrorFunctionFailed;
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ageNs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
                            (now.tv_nsec - st.st_mtim.tv_nsec);
    // A file modified at most 50 ms before it was read is not trusted: its next open reads it
    // again even when the stamp matches. Example: modified 10 ms ago gives ageNs 10,000,000, not
    // above 50,000,000, so untrusted.
    entry.stampTrusted = ageNs > 50LL * 1000 * 1000;
    read = &databases.insert_or_assign(hostPath, std::move(entry)).first->second;
    return kErrorSuccess;
}

void SimInstaller::Impl::ReadProductsAhead() {
    // Runs only with a product list in hand, and once per version of that list.
    if (!productsValid || readAheadStamp == productsStamp) return;
    readAheadStamp = productsStamp;
    std::vector<DatabaseFile> files;
    for (const std::string& code : productCodes) {
        const ProductValues* values = InstallProperties(code);
        if (!values) continue;
        auto local = values->find(SimRegistry::FoldName("LocalPackage"));
        std::string host;
        // LocalPackage is cut at the first NUL before the path is mapped.
        if (local == values->end() ||
            !HostPath(local->second.data.substr(0, local->second.data.find('\0')), host))
            continue;
        // A large package is left to the reader's own helper, which keeps it
        // open for the queries that follow its properties: a package read
        // ahead is opened again when its tables are read.
        constexpr off_t kReadAheadSize = 64 * 1024;
        struct stat st;
        // Only regular files of at most 64 KiB are read ahead.
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kReadAheadSize) continue;
        const std::string stamp = FileStamp(st);
        auto known = databases.find(host);
        // A package cached with a trusted, matching stamp needs no second read.
        if (known != databases.end() && known->second.stampTrusted && known->second.file.stamp == stamp)
            continue;
        files.push_back({host, stamp});
    }
    // A single file is left to be read when it is opened.
    if (files.size() > 1) reader.ReadPropertiesAhead(files);
}

bool SimInstaller::Impl::Check(const DatabaseFile& file, ReadStatus status) {
    // Drops the cached entry only if it still holds the same version of the file the failed read
    // used, so a newer read stays cached.
    if (status == ReadStatus::kDamaged) {
        auto known = databases.find(file.hostPath);
        if (known != databases.end() && known->second.file.stamp == file.stamp) databases.erase(known);
    }
    // Only kOk counts as success.
    return status == ReadStatus::kOk;
}

bool SimInstaller::Impl::ReadRows(const DatabaseFile& file, const std::string& query,
                                  std::vector<Row>& rows) {
    // Runs the query with no marker values.
    return Check(file, reader.Run(file, query, Parameters(), rows));
}

RowSource SimInstaller::Impl::RowsOf(const DatabaseFile& file) {
    // Captures this and a copy of file, so the Impl must outlive the returned source.
    return [this, file](const std::string& query, std::vector<Row>& rows) {
        return ReadRows(file, query, rows);
    };
}

std::uint32_t SimInstaller::Impl::OpenPackage(const std::string& packagePath, Package& package) {
    std::string host;
    // A path that cannot be mapped is reported like a package that cannot be opened.
    if (!HostPath(packagePath, host)) return kErrorInstallPackageOpenFailed;
    ReadDatabase* read = nullptr;
    const std::uint32_t result = ReadDatabaseFile(host, read);
    if (result == kErrorOpenFailed) return kErrorInstallPackageOpenFailed;
    // A database without a Property table is not a valid package.
    if (result != kErrorSuccess || !read->propertyTable) return kErrorInstallPackageInvalid;
    package.file = read->file;
    package.path = packagePath;
    // Machine properties first, then the package's own, which override them, then
    // OriginalDatabase, which always holds the path as given.
    AddMachineProperties(machine, package.properties);
    for (const auto& [name, value] : read->properties) package.properties[name] = value;
    package.properties["OriginalDatabase"] = packagePath;
    return kErrorSuccess;
}

namespace {
// libmsi reports every failed open and missing table as a glib warning on
// stderr; the calls' results already say it, and a program's console is no
// place for it.
void QuietLibmsiWarnings(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
}  // namespace

SimInstaller::SimInstaller(SimPlatform& machine) : impl_(std::make_unique<Impl>(machine)) {
    // The handler is set for warnings and messages each time a SimInstaller is made; other log
    // levels still go to glib's usual handling.
    g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      QuietLibmsiWarnings, nullptr);
}
SimInstaller::~SimInstaller() = default;

std::size_t SimInstaller::OpenHandleCount() const {
    // Counts every live handle, whatever its kind, records fetched from views included.
    return impl_->handles.size();
}

// ---- Products ---------------------------------------------------------------

std::uint32_t SimInstaller::MsiEnumProductsA(std::uint32_t index, char* productCode) {
    std::uint32_t code = 0;
    // Fault rules see the index as decimal text.
    if (impl_->Faulted("MsiEnumProductsA", std::to_string(index), code)) return code;
    if (!productCode) return kErrorInvalidParameter;
    // Enumerating by growing index lists the products once: the list is kept
    // while the registry is unchanged, by this process or any other.
    SimRegistry& registry = impl_->machine.Registry();
    const std::uint64_t stamp = registry.ChangeStamp();
    // The list is rebuilt when this process has none yet or the registry stamp has moved; subkeys
    // that do not unpack to a GUID are skipped.
    if (!impl_->productsValid || impl_->productsStamp != stamp) {
        impl_->productCodes.clear();
        for (const std::string& packed :
             registry.SubKeys(std::string(kInstallerUserDataKey) + "\\Products")) {
            std::string guid = UnpackGuid(packed);
            if (!guid.empty()) impl_->productCodes.push_back(guid);
        }
        impl_->productsValid = true;
        impl_->productsStamp = stamp;
    }
    const std::vector<std::string>& codes = impl_->productCodes;
    if (index >= codes.size()) return kErrorNoMoreItems;
    // Writes the 38-character code and its terminator: the caller's buffer must hold 39 bytes.
    std::memcpy(productCode, codes[index].c_str(), codes[index].size() + 1);
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiGetProductInfoA(const char* product, const char* property, char* value,
                                               std::uint32_t* size) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiGetProductInfoA", product ? product : "", code)) return code;
    if (!product || !property || !IsGuid(product)) return kErrorInvalidParameter;
    if (value && !size) return kErrorInvalidParameter;
    // An unknown product is reported before an unknown property name.
    const Impl::ProductValues* values = impl_->InstallProperties(product);
    if (!values) return kErrorUnknownProduct;
    auto it = ProductInfoValues().find(property);
    if (it == ProductInfoValues().end()) return kErrorUnknownProperty;
    std::string text;
    auto found = values->find(SimRegistry::FoldName(it->second));
    if (found != values->end()) {
        const SimRegValue& raw = found->second;
        // A DWORD is read little-endian: bytes 09 04 00 00 give 1033. Other types are cut at the
        // first NUL.
        if (raw.type == kRegDword && raw.data.size() >= 4) {
            std::uint32_t n = 0;
            for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(raw.data[i]);
            text = std::to_string(n);
        } else {
            text = raw.data.substr(0, raw.data.find('\0'));
        }
    }
    // A known property whose value is absent gives an empty string with success.
    return CopyOut(text, value, size);
}

std::uint32_t SimInstaller::MsiSetInternalUI(std::uint32_t level) {
    std::uint32_t code = 0;
    // This call returns a UI level, so an injected fault yields 0 rather than its code.
    if (impl_->Faulted("MsiSetInternalUI", std::to_string(level), code)) return 0;
    std::uint32_t previous = impl_->uiLevel;
    std::uint32_t base = level & 0x0F;
    // The low four bits are the base level and must not exceed 5; other bits must lie within
    // 0x1EF. Example: 0x22 is accepted, 0x12 refused because 0x10 is outside the mask.
    if (base > 5 || (level & ~0x1EFu) != 0) return 0;  // INSTALLUILEVEL_NOCHANGE: refused
    // A base of 0 changes nothing but still returns the previous level.
    if (base != 0) impl_->uiLevel = level;
    return previous;
}

std::uint32_t SimInstaller::MsiOpenProductA(const char* product, MsiHandle* handle) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiOpenProductA", product ? product : "", code)) return code;
    if (!product || !handle || !IsGuid(product)) return kErrorInvalidParameter;
    SimRegistry& registry = impl_->machine.Registry();
    if (!ProductRegistered(registry, product)) return kErrorUnknownProduct;
    std::string localPackage;
    registry.GetString(ProductKey(product), "LocalPackage", localPackage);
    // The GetString result is not checked: a missing LocalPackage value leaves the string empty
    // and takes this branch.
    if (localPackage.empty()) return kErrorInstallSourceAbsent;
    // The first product opened after the products were listed: the others'
    // packages are read ahead, as a walk over every product opens them all.
    impl_->ReadProductsAhead();
    Package package;
    std::uint32_t result = impl_->OpenPackage(localPackage, package);
    // A package that cannot be opened means the installed product's source is absent; a damaged
    // one passes its own error through.
    if (result == kErrorInstallPackageOpenFailed) return kErrorInstallSourceAbsent;
    if (result != kErrorSuccess) return result;
    *handle = impl_->Add(std::move(package));
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiGetPropertyA(MsiHandle install, const char* name, char* value,
                                            std::uint32_t* size) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiGetPropertyA", impl_->PathOf(install), code)) return code;
    Package* package = impl_->Get<Package>(install);
    if (!package) return kErrorInvalidHandle;
    if (!name || (value && !size)) return kErrorInvalidParameter;
    auto it = package->properties.find(name);
    // An unknown property gives an empty string with success.
    return CopyOut(it == package->properties.end() ? std::string() : it->second, value, size);
}

// ---- Packages -----------------------------------------------------------------

std::uint32_t SimInstaller::MsiOpenPackageA(const char* packagePath, MsiHandle* handle) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiOpenPackageA", packagePath ? packagePath : "", code)) return code;
    if (!packagePath || !handle) return kErrorInvalidParameter;
    Package package;
    std::uint32_t result = impl_->OpenPackage(packagePath, package);
    if (result != kErrorSuccess) return result;
    *handle = impl_->Add(std::move(package));
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiDoActionA(MsiHandle install, const char* action) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiDoActionA", impl_->PathOf(install), code)) return code;
    Package* package = impl_->Get<Package>(install);
    if (!package) return kErrorInvalidHandle;
    if (!action) return kErrorInvalidParameter;
    std::string name = action;
    // Only these three actions are modelled; FileCost and CostFinalize need CostInitialize first.
    if (name == "CostInitialize") {
        package->costInitialized = true;
        return kErrorSuccess;
    }
    if (name == "FileCost") return package->costInitialized ? kErrorSuccess : kErrorInstallFailure;
    if (name == "CostFinalize") {
        if (!package->costInitialized) return kErrorInstallFailure;
        // A second CostFinalize changes nothing.
        if (!package->costFinalized) {
            PackageModel model;
            std::vector<Row> rows;
            // If the Directory table cannot be read, directories resolve from an empty list; rows
            // with fewer than three fields are skipped.
            if (impl_->ReadRows(package->file,
                                "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
                                rows)) {
                for (const Row& row : rows)
                    if (row.size() >= 3)
                        model.directories.push_back(
                            {FieldText(row[0]), FieldText(row[1]), FieldText(row[2])});
            }
            package->targets = ResolveDirectories(model.directories, package->properties);
            // As on Windows, every directory key is now also a property.
            for (const auto& [key, path] : package->targets) package->properties[key] = path;
            package->costFinalized = true;
        }
        return kErrorSuccess;
    }
    return kErrorFunctionNotCalled;
}

std::uint32_t SimInstaller::MsiGetTargetPathA(MsiHandle install, const char* folder, char* path,
                                              std::uint32_t* size) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiGetTargetPathA", impl_->PathOf(install), code)) return code;
    Package* package = impl_->Get<Package>(install);
    if (!package) return kErrorInvalidHandle;
    if (!folder || (path && !size)) return kErrorInvalidParameter;
    // Before CostFinalize no folder is known, so every name gives kErrorDirectory.
    if (!package->costFinalized) return kErrorDirectory;
    auto it = package->targets.find(folder);
    if (it == package->targets.end()) return kErrorDirectory;
    return CopyOut(it->second, path, size);
}

// ---- Databases, views and records ---------------------------------------------

std::uint32_t SimInstaller::MsiOpenDatabaseA(const char* path, std::uintptr_t persist, MsiHandle* database) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiOpenDatabaseA", path ? path : "", code)) return code;
    if (!path || !database) return kErrorInvalidParameter;
    // Only read-only access is served: nothing of this machine writes a database.
    if (persist != kMsiDbOpenReadOnly) return kErrorInvalidParameter;
    std::string host;
    if (!impl_->HostPath(path, host)) return kErrorOpenFailed;
    Impl::ReadDatabase* read = nullptr;
    const std::uint32_t result = impl_->ReadDatabaseFile(host, read);
    // Unlike OpenPackage, errors are passed through unchanged and no Property table is required.
    if (result != kErrorSuccess) return result;
    Database db;
    db.file = read->file;
    db.path = path;
    *database = impl_->Add(std::move(db));
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiDatabaseOpenViewA(MsiHandle database, const char* query, MsiHandle* view) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiDatabaseOpenViewA", impl_->PathOf(database), code)) return code;
    // A database handle only: a package's database is not reachable this way.
    Database* d = impl_->Get<Database>(database);
    if (!d) return kErrorInvalidHandle;
    if (!query || !view) return kErrorInvalidParameter;
    View v;
    // Prepare checks the query against the file and fills the column types without reading rows.
    const ReadStatus status = impl_->reader.Prepare(d->file, query, v.types);
    if (!impl_->Check(d->file, status)) {
        // Damaged content also drops the cached read; any other failure counts as bad syntax.
        return status == ReadStatus::kDamaged ? kErrorFunctionFailed : kErrorBadQuerySyntax;
    }
    v.file = d->file;
    v.path = d->path;
    v.query = query;
    v.parameters = CountParameters(query);
    *view = impl_->Add(std::move(v));
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiViewExecute(MsiHandle view, MsiHandle record) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiViewExecute", impl_->PathOf(view), code)) return code;
    View* v = impl_->Get<View>(view);
    if (!v) return kErrorInvalidHandle;
    Record* r = nullptr;
    if (record != 0) {
        r = impl_->Get<Record>(record);
        if (!r) return kErrorInvalidHandle;
    }
    // Field 0 carries no marker value: a record made with 2 fields has 3 slots, gives 2 values,
    // and a query with 3 markers fails.
    const std::size_t given = r && !r->fields.empty() ? r->fields.size() - 1 : 0;
    // A query whose markers have no values fails here (libmsi would crash on it).
    if (given < v->parameters) return kErrorFunctionFailed;
    Parameters parameters;
    // Records whether a record was passed at all, even one with no fields.
    parameters.given = r != nullptr;
    for (std::size_t i = 1; i <= given; ++i) {
        Field f = r->fields[i];
        // A null marker value is passed as an empty string.
        if (f.kind == Field::Kind::Null && i <= v->parameters) f.kind = Field::Kind::Str;
        parameters.fields.push_back(std::move(f));
    }
    v->rows.clear();
    v->next = 0;
    // Rows and cursor are reset first, so a failed run leaves the view unexecuted and MsiViewFetch
    // fails.
    v->executed = impl_->Check(v->file, impl_->reader.Run(v->file, v->query, parameters, v->rows));
    return v->executed ? kErrorSuccess : kErrorFunctionFailed;
}

std::uint32_t SimInstaller::MsiViewFetch(MsiHandle view, MsiHandle* record) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiViewFetch", impl_->PathOf(view), code)) return code;
    View* v = impl_->Get<View>(view);
    if (!v) return kErrorInvalidHandle;
    if (!record) return kErrorInvalidParameter;
    if (!v->executed) return kErrorFunctionFailed;
    if (v->next >= v->rows.size()) return kErrorNoMoreItems;
    // Each fetch makes a new record handle, which stays open until MsiCloseHandle.
    const Row& row = v->rows[v->next++];
    Record r;
    // Field 0 stays null; row values fill fields 1 onwards.
    r.fields.resize(row.size() + 1);
    std::copy(row.begin(), row.end(), r.fields.begin() + 1);
    r.path = v->path;
    *record = impl_->Add(std::move(r));
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiViewClose(MsiHandle view) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiViewClose", impl_->PathOf(view), code)) return code;
    View* v = impl_->Get<View>(view);
    if (!v) return kErrorInvalidHandle;
    // The handle stays open; fetching fails until the view is executed again.
    v->executed = false;
    v->rows.clear();
    v->next = 0;
    return kErrorSuccess;
}

MsiHandle SimInstaller::MsiCreateRecord(std::uint32_t fields) {
    std::uint32_t code = 0;
    // An injected fault returns 0, no handle.
    if (impl_->Faulted("MsiCreateRecord", std::to_string(fields), code)) return 0;
    // Up to 65535 fields, plus the extra slot 0.
    if (fields > 65535) return 0;
    Record r;
    r.fields.resize(fields + 1);
    return impl_->Add(std::move(r));
}

std::uint32_t SimInstaller::MsiRecordSetStringA(MsiHandle record, std::uint32_t field, const char* value) {
    std::uint32_t code = 0;
    // Fault rules see the value being set, not a path.
    if (impl_->Faulted("MsiRecordSetStringA", value ? value : "", code)) return code;
    Record* r = impl_->Get<Record>(record);
    if (!r) return kErrorInvalidHandle;
    if (field >= r->fields.size()) return kErrorInvalidParameter;
    Field& f = r->fields[field];
    f = Field();
    // A null or empty value leaves the field null, so it reads back as an empty string.
    if (value && *value) {
        f.kind = Field::Kind::Str;
        f.text = value;
    }
    return kErrorSuccess;
}

std::uint32_t SimInstaller::MsiRecordGetStringA(MsiHandle record, std::uint32_t field, char* value,
                                                std::uint32_t* size) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiRecordGetStringA", impl_->PathOf(record), code)) return code;
    Record* r = impl_->Get<Record>(record);
    if (!r) return kErrorInvalidHandle;
    if (!size) return value ? kErrorInvalidParameter : kErrorSuccess;
    // A field beyond the record reads as an empty string, not an error.
    if (field >= r->fields.size()) return CopyOut("", value, size);
    return CopyOut(FieldText(r->fields[field]), value, size);
}

int SimInstaller::MsiRecordGetInteger(MsiHandle record, std::uint32_t field) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiRecordGetInteger", impl_->PathOf(record), code)) return kMsiNullInteger;
    Record* r = impl_->Get<Record>(record);
    if (!r || field >= r->fields.size()) return kMsiNullInteger;
    const Field& f = r->fields[field];
    if (f.kind == Field::Kind::Int) return f.number;
    if (f.kind == Field::Kind::Str) {
        // A string field reads as a number only when it is one in full.
        const std::string& t = f.text;
        // Example: "+42" gives 42, "4x" and "-" give kMsiNullInteger; an empty string also does,
        // as i then equals its size.
        std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
        // More than eleven characters, a sign and ten digits, cannot be an int.
        if (i == t.size() || t.size() > 11) return kMsiNullInteger;
        for (std::size_t k = i; k < t.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(t[k]))) return kMsiNullInteger;
        long long n = std::stoll(t);
        // Only values from -2147483647 to 2147483647 are returned.
        if (n < -2147483647LL || n > 2147483647LL) return kMsiNullInteger;
        return static_cast<int>(n);
    }
    return kMsiNullInteger;
}

std::uint32_t SimInstaller::MsiCloseHandle(MsiHandle handle) {
    std::uint32_t code = 0;
    // Faults are looked up even for handle 0, with an empty path.
    if (impl_->Faulted("MsiCloseHandle", impl_->PathOf(handle), code)) return code;
    // Closing handle 0 succeeds and does nothing.
    if (handle == 0) return kErrorSuccess;
    auto it = impl_->handles.find(handle);
    if (it == impl_->handles.end()) return kErrorInvalidHandle;
    impl_->handles.erase(it);
    return kErrorSuccess;
}

// ---- Install, uninstall, log ----------------------------------------------------

std::uint32_t SimInstaller::MsiEnableLogA(std::uint32_t logMode, const char* logFile,
                                          std::uint32_t attributes) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiEnableLogA", logFile ? logFile : "", code)) return code;
    // No file or a mode of 0 turns logging off; mode and append flag keep their last values.
    if (!logFile || !*logFile || logMode == 0) {
        impl_->logPath.clear();
        return kErrorSuccess;
    }
    std::string host;
    // The path is only mapped here; the log file is not opened.
    if (!impl_->HostPath(logFile, host)) return kErrorInvalidParameter;
    impl_->logPath = logFile;
    impl_->logMode = logMode;
    impl_->logAppend = (attributes & kInstallLogAttributesAppend) != 0;
    return kErrorSuccess;
}

// A power cut (SimPowerCut.h) meets an installation or removal at its start
// (here, and in InstallPackage and UninstallProduct for msiexec), before it
// changes anything, and the machine ends at once: the product is left as
// it was, never half removed or half registered. That is the end the Windows
// Installer documents for an installation it cannot complete: its rollback
// script returns the machine to the state before it (Rollback Installation),
// so a product being removed when the power went is still installed once
// the machine is back, and its removal can be run again.
std::uint32_t SimInstaller::MsiInstallProductA(const char* packagePath, const char* commandLine) {
    std::uint32_t code = 0;
    if (impl_->Faulted("MsiInstallProductA", packagePath ? packagePath : "", code)) {
        // 3010 is no failure: the work is done, and a restart asked for.
        if (code != kErrorSuccessRebootRequired) return code;
        const std::uint32_t done = Run(packagePath, commandLine);
        return done == kErrorSuccess ? kErrorSuccessRebootRequired : done;
    }
    return Run(packagePath, commandLine);
}

std::uint32_t SimInstaller::Run(const char* packagePath, const char* commandLine) {
    if (!packagePath) return kErrorInvalidParameter;
    std::map<std::string, std::string> properties =
        ParseCommandLineProperties(commandLine ? commandLine : "");
    auto remove = properties.find("REMOVE");
    // Only REMOVE=ALL, with ALL in any case, uninstalls; the property name itself must be
    // uppercase.
    if (remove != properties.end() && EqualsNoCase(remove->second, "ALL")) {
        std::string product = PackageProductCode(packagePath);
        // Without a product code, a missing package gives open-failed, an existing one invalid.
        if (product.empty()) {
            std::string host;
            if (!impl_->HostPath(packagePath, host) || !FileExists(host))
                return kErrorInstallPackageOpenFailed;
            return kErrorInstallPackageInvalid;
        }
        return impl_->Uninstall(product, properties);
    }
    return impl_->Install(packagePath, properties);
}

int SimInstaller::MsiQueryProductStateA(const char* product) {
    constexpr int kInstallStateUnknown = -1;
    constexpr int kInstallStateInvalidArg = -2;
    std::uint32_t code = 0;
    // Faults give the invalid-argument state, as the return value is a state, not an error code.
    if (impl_->Faulted("MsiQueryProductStateA", product ? product : "", code)) return kInstallStateInvalidArg;
    if (!product || !IsGuid(product)) return kInstallStateInvalidArg;
    return ProductRegistered(impl_->machine.Registry(), product) ? kInstallStateDefault
                                                                 : kInstallStateUnknown;
}

std::uint32_t SimInstaller::InstallPackage(const std::string& packagePath,
                                           const std::map<std::string, std::string>& properties) {
    std::uint32_t code = 0;
    // Shares MsiInstallProductA's fault rules, but any injected code, 3010 included, is returned
    // without running the install.
    if (impl_->Faulted("MsiInstallProductA", packagePath, code)) return code;
    return impl_->Install(packagePath, properties);
}

std::uint32_t SimInstaller::UninstallProduct(const std::string& productCode,
                                             const std::map<std::string, std::string>& properties) {
    std::uint32_t code = 0;
    // Fault rules see the product code here, not a package path.
    if (impl_->Faulted("MsiInstallProductA", productCode, code)) return code;
    return impl_->Uninstall(productCode, properties);
}

std::string SimInstaller::PackageProductCode(const std::string& packagePath) {
    Package package;
    // Opens the package without a handle; any open error gives an empty code.
    if (impl_->OpenPackage(packagePath, package) != kErrorSuccess) return "";
    auto it = package.properties.find("ProductCode");
    return it == package.properties.end() ? "" : it->second;
}

}  // namespace plat
