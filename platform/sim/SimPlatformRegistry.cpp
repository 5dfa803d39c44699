// The Reg* calls of the sim backend, with the results and error codes of the
// Windows calls they stand for, on the registry store of the prefix.
//
// Each call first asks the machine's fault rules, with the call's name and the
// full path of the key it works on (hive spelled out as the caller named it,
// e.g. "HKEY_CURRENT_USER\\Software\\X"; for value calls the key's path).
//
// Enumeration keeps a snapshot of the names (and values) in the key's handle:
// asking for index n+1 after index n costs no store access, not a new scan.
// A change made by this process, or a call at index 0 or out of sequence
// after a change by another process, takes a new snapshot when the store
// changed (a subkey deleted by this process is taken out of its parent's
// current snapshot instead), so index 0 always gives the first subkey that
// is left after a deletion. (A walk by growing index while another process
// changes the same key sees the key as it was when the walk began, as good
// as Windows promises.)
#include <algorithm>
#include <cstring>

#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimRegistry.h"

namespace plat {
namespace {

constexpr std::int32_t kErrorBadPathname = 161;
constexpr std::int32_t kErrorNoAccess = 998;
constexpr std::int32_t kErrorKeyDeleted = 1018;
constexpr std::int32_t kErrorCantWrite = 1013;  // ERROR_CANTWRITE: the store could not be written

constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;

constexpr std::size_t kMaxKeyNameLength = 255;

// The specific rights a requested access mask grants.
std::uint32_t GrantedAccess(std::uint32_t desired) {
    std::uint32_t granted = desired & 0xFFFF;
    if (desired & (kGenericAll | kMaximumAllowed)) granted |= kKeyAllAccess & 0xFFFF;
    if (desired & kGenericRead) granted |= kKeyRead & 0xFFFF;
    if (desired & kGenericWrite) granted |= kKeyWrite & 0xFFFF;
    return granted;
}

// A subkey path as given, without empty components; false when a name is too
// long (87) or the path starts with a backslash (161).
std::int32_t NormalizeSubKey(const char* subKey, std::string& normalized) {
    normalized.clear();
    if (!subKey || !*subKey) return kErrorSuccess;
    if (*subKey == '\\') return kErrorBadPathname;
    std::string part;
    const auto flush = [&]() {
        if (part.empty()) return true;
        if (part.size() > kMaxKeyNameLength) return false;
        if (!normalized.empty()) normalized += '\\';
        normalized += part;
        part.clear();
        return true;
    };
    for (const char* p = subKey; *p; ++p) {
        if (*p == '\\') {
            if (!flush()) return kErrorInvalidParameter;
        } else {
            part += *p;
        }
    }
    return flush() ? kErrorSuccess : kErrorInvalidParameter;
}

std::string Join(const std::string& base, const std::string& sub) {
    return sub.empty() ? base : base + "\\" + sub;
}

std::int32_t Code(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

}  // namespace

namespace {

// The open key or predefined root a handle stands for; nullptr for an unknown
// handle. A call that reaches a key only by its path below the handle
// (open, create, delete) needs no check that a root's own row is still there.
SimOpenKey* Resolve(SimRegistry& registry, RegKey key, bool byPathOnly = false) {
    SimOpenKey* open = registry.RootHandle(key, !byPathOnly);
    return open ? open : registry.FindHandle(key);
}

// The open key a call on a handle works on: the handle resolved, the fault
// rules asked with the key's path, the right the call needs checked (none
// when right is 0). nullptr with the call's result in result otherwise.
SimOpenKey* KeyFor(SimPlatform& platform, SimRegistry& registry, RegKey key, const char* call,
                   std::uint32_t right, std::int32_t& result) {
    SimOpenKey* open = Resolve(registry, key);
    std::uint32_t code = 0;
    if (!open) {
        result = Code(kErrorInvalidHandle);
    } else if (platform.Faulted(call, open->shownPath, code)) {
        result = Code(code);
    } else if (right != 0 && !(open->access & right)) {
        result = Code(kErrorAccessDenied);
    } else {
        return open;
    }
    return nullptr;
}

// Brings a snapshot of the key up to date for a call at index; false when
// the key is gone. The next index of a walk, with no change made by this
// process in between, uses the snapshot as it is; any other call first asks
// the store whether anything changed (in any process), and reads the key
// again when it did.
template <typename Item, typename Read>
bool Refresh(SimRegistry& registry, std::int64_t id, SimSnapshot<Item>& snapshot, std::uint32_t index,
             Read read) {
    const std::uint64_t local = registry.LocalChanges();
    if (snapshot.valid && index != 0 && index == snapshot.next && snapshot.local == local) {
        snapshot.next = index + 1;
        return true;
    }
    const std::uint64_t stamp = registry.ChangeStamp();
    if (!snapshot.valid || snapshot.stamp != stamp) {
        if (!registry.KeyAliveById(id)) return false;
        snapshot.items = read(id);
    }
    snapshot.stamp = stamp;
    snapshot.local = local;
    snapshot.next = index + 1;
    snapshot.valid = true;
    return true;
}

// Copies a name into a caller's buffer of *size characters (terminator
// included) as RegEnum*A do: 234 when it does not fit.
std::int32_t CopyName(const std::string& name, char* buffer, std::uint32_t* size) {
    if (name.size() >= *size) return Code(kErrorMoreData);
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<std::uint32_t>(name.size());
    return kErrorSuccess;
}

// The data part of RegQueryValueExA / RegEnumValueA: no buffer gives the
// size; a short buffer gives 234 and the size needed.
std::int32_t CopyData(const SimRegValue& value, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) {
    if (data && !dataSize) return Code(kErrorInvalidParameter);
    if (type) *type = value.type;
    if (!dataSize) return kErrorSuccess;
    const std::uint32_t needed = static_cast<std::uint32_t>(value.data.size());
    if (!data) {
        *dataSize = needed;
        return kErrorSuccess;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return Code(kErrorMoreData);
    }
    std::memcpy(data, value.data.data(), needed);
    *dataSize = needed;
    return kErrorSuccess;
}

}  // namespace

std::int32_t SimPlatform::RegOpenKeyExA(RegKey key, const char* subKey, std::uint32_t /*options*/,
                                        std::uint32_t samDesired, RegKey* result) {
    if (!result) return Code(kErrorInvalidParameter);
    SimRegistry& registry = Registry();
    SimOpenKey* parent = Resolve(registry, key, true);
    if (!parent) return Code(kErrorInvalidHandle);
    std::string sub;
    const std::int32_t bad = NormalizeSubKey(subKey, sub);
    const std::string shown = Join(parent->shownPath, sub);
    std::uint32_t code = 0;
    if (Faulted("RegOpenKeyExA", shown, code)) return Code(code);
    if (bad) return bad;
    const std::string path = Join(parent->path, sub);
    const std::int64_t id = registry.KeyId(path);
    if (id < 0) return kErrorCantWrite;
    if (id == 0) return Code(kErrorFileNotFound);
    SimOpenKey opened;
    opened.id = id;
    opened.path = path;
    opened.shownPath = shown;
    opened.access = GrantedAccess(samDesired);
    *result = registry.AddHandle(std::move(opened));
    return kErrorSuccess;
}

std::int32_t SimPlatform::RegCreateKeyExA(RegKey key, const char* subKey, std::uint32_t samDesired,
                                          RegKey* result) {
    if (!result) return Code(kErrorInvalidParameter);
    SimRegistry& registry = Registry();
    SimOpenKey* parent = Resolve(registry, key, true);
    if (!parent) return Code(kErrorInvalidHandle);
    std::string sub;
    const std::int32_t bad = NormalizeSubKey(subKey, sub);
    const std::string shown = Join(parent->shownPath, sub);
    std::uint32_t code = 0;
    if (Faulted("RegCreateKeyExA", shown, code)) return Code(code);
    if (bad) return bad;
    const std::string path = Join(parent->path, sub);
    std::int64_t id = registry.KeyId(path);
    if (id < 0) return kErrorCantWrite;
    if (id == 0) {
        if (!(parent->access & kKeyCreateSubKey)) return Code(kErrorAccessDenied);
        // A root stands for itself even when its row is gone: the key is made
        // with its parents.
        if (!parent->predefined && !registry.KeyAliveById(parent->id)) return kErrorKeyDeleted;
        id = registry.CreateKeyId(path);
        if (id <= 0) return kErrorCantWrite;
    }
    SimOpenKey opened;
    opened.id = id;
    opened.path = path;
    opened.shownPath = shown;
    opened.access = GrantedAccess(samDesired);
    *result = registry.AddHandle(std::move(opened));
    return kErrorSuccess;
}

std::int32_t SimPlatform::RegQueryValueExA(RegKey key, const char* valueName, std::uint32_t* type,
                                           std::uint8_t* data, std::uint32_t* dataSize) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegQueryValueExA", kKeyQueryValue, result);
    if (!open) return result;
    SimRegValue value;
    if (!registry.GetValueById(open->id, valueName ? valueName : "", value)) {
        return !registry.KeyAliveById(open->id) ? kErrorKeyDeleted : Code(kErrorFileNotFound);
    }
    return CopyData(value, type, data, dataSize);
}

std::int32_t SimPlatform::RegSetValueExA(RegKey key, const char* valueName, std::uint32_t type,
                                         const std::uint8_t* data, std::uint32_t dataSize) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegSetValueExA", kKeySetValue, result);
    if (!open) return result;
    if (!data && dataSize > 0) return kErrorNoAccess;
    SimRegValue value;
    value.name = valueName ? valueName : "";
    value.type = type;
    if (data) value.data.assign(reinterpret_cast<const char*>(data), dataSize);
    if (registry.SetValueById(open->id, value)) return kErrorSuccess;
    return !registry.KeyAliveById(open->id) ? kErrorKeyDeleted : kErrorCantWrite;
}

std::int32_t SimPlatform::RegQueryInfoKeyA(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegQueryInfoKeyA", kKeyQueryValue, result);
    if (!open) return result;
    std::uint32_t keyCount = 0;
    std::uint32_t valueCount = 0;
    if (!registry.CountsById(open->id, keyCount, valueCount)) return kErrorKeyDeleted;
    if (subKeys) *subKeys = keyCount;
    if (values) *values = valueCount;
    return kErrorSuccess;
}

std::int32_t SimPlatform::RegEnumValueA(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameSize,
                                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegEnumValueA", kKeyQueryValue, result);
    if (!open) return result;
    if (!name || !nameSize) return Code(kErrorInvalidParameter);
    if (!Refresh(registry, open->id, open->values, index,
                 [&registry](std::int64_t id) { return registry.ValuesById(id); })) {
        return kErrorKeyDeleted;
    }
    if (index >= open->values.items.size()) return Code(kErrorNoMoreItems);
    const SimRegValue& value = open->values.items[index];
    const std::int32_t nameResult = CopyName(value.name, name, nameSize);
    if (nameResult != kErrorSuccess) return nameResult;
    return CopyData(value, type, data, dataSize);
}

std::int32_t SimPlatform::RegEnumKeyExA(RegKey key, std::uint32_t index, char* name,
                                        std::uint32_t* nameSize) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegEnumKeyExA", kKeyEnumerateSubKeys, result);
    if (!open) return result;
    if (!name || !nameSize) return Code(kErrorInvalidParameter);
    if (!Refresh(registry, open->id, open->subKeys, index,
                 [&registry](std::int64_t id) { return registry.SubKeysById(id); })) {
        return kErrorKeyDeleted;
    }
    if (index >= open->subKeys.items.size()) return Code(kErrorNoMoreItems);
    return CopyName(open->subKeys.items[index], name, nameSize);
}

std::int32_t SimPlatform::RegDeleteValueA(RegKey key, const char* valueName) {
    SimRegistry& registry = Registry();
    std::int32_t result = 0;
    SimOpenKey* open = KeyFor(*this, registry, key, "RegDeleteValueA", kKeySetValue, result);
    if (!open) return result;
    return Code(registry.DeleteValueById(open->id, valueName ? valueName : ""));
}

std::int32_t SimPlatform::RegDeleteKeyA(RegKey key, const char* subKey) {
    SimRegistry& registry = Registry();
    SimOpenKey* parent = Resolve(registry, key, true);
    if (!parent) return Code(kErrorInvalidHandle);
    std::string sub;
    const std::int32_t bad = NormalizeSubKey(subKey, sub);
    const std::string shown = Join(parent->shownPath, sub);
    std::uint32_t code = 0;
    if (Faulted("RegDeleteKeyA", shown, code)) return Code(code);
    if (bad) return bad;
    // A predefined root itself is never deleted.
    if (sub.empty() && parent->predefined) return Code(kErrorAccessDenied);
    return Code(registry.DeleteLeafKey(Join(parent->path, sub)));
}

std::int32_t SimPlatform::RegCloseKey(RegKey key) {
    SimRegistry& registry = Registry();
    if (key >= kHkeyClassesRoot && key <= kHkeyUsers) return kErrorSuccess;  // predefined roots stay open
    SimOpenKey* open = registry.FindHandle(key);
    if (!open) return Code(kErrorInvalidHandle);
    std::uint32_t code = 0;
    if (Faulted("RegCloseKey", open->shownPath, code)) return Code(code);
    registry.RemoveHandle(key);
    return kErrorSuccess;
}

}  // namespace plat
