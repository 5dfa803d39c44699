#include "regcleanup/CRemoveRegKeys.h"

#include <cstring>

#include "regcleanup/TextCompare.h"

namespace {

constexpr std::uint32_t kFieldBufferSize = 260;
constexpr std::size_t kQueryMaxChars = 259;
constexpr std::uint32_t kMbIconError = 0x10;
constexpr std::uint32_t kErrorInvalidData = 13;

}  // namespace

CRemoveRegKeys::CRemoveRegKeys(bool clean, bool debug) : clean(clean), debug(debug) {}

CRemoveRegKeys::CRemoveRegKeys(bool clean, bool debug, ToolLog& log)
    : log(&log), clean(clean), debug(debug) {}

CRemoveRegKeys::~CRemoveRegKeys() = default;

bool CRemoveRegKeys::RemoveRegistry(const std::string& packagePath,
                                    const std::map<std::string, std::string>& cachedDatabases, ToolLog& log) {
    fieldSize = kFieldBufferSize;
    allUsers = "ALLUSERS";
    this->cachedDatabases = &cachedDatabases;
    this->log = &log;

    if (!CRemoveRegistryEntries(packagePath, "Property")) return false;
    if (!CRemoveRegistryEntries(packagePath, "Registry")) return false;

    if (!cachedDatabases.empty()) {
        bool allRead = true;
        for (const auto& database : cachedDatabases) {
            if (!CCheckForSharedRegistries(database.first, "Registry")) allRead = false;
        }
        if (!allRead) return false;
        CDeleteUnsharedKeys();
    } else {
        // No suite product is left: the vendor's trees go as a whole, and the
        // package's own entries are not needed.
        CDeleteVendorTrees();
    }
    return true;
}

bool CRemoveRegKeys::CRemoveRegistryEntries(const std::string& databasePath, const std::string& tableName) {
    RowHandler handler = &CRemoveRegKeys::IgnoreRow;
    if (tableName == "Property") {
        handler = &CRemoveRegKeys::HandlePropertyRow;
    } else if (tableName == "Registry") {
        handler = &CRemoveRegKeys::HandleRegistryRow;
    }
    // The package's own Registry table read in part ends the walk and counts
    // as read: the rows read are deleted, the others stay. Its Property table
    // is read in full or not at all, as a missing ALLUSERS row moves every
    // Root -1 entry to the wrong hive.
    const PartialRead partial = tableName == "Registry" ? PartialRead::Ends : PartialRead::Fails;
    return ReadTable(databasePath, tableName, "CRemoveRegistryEntries: ", "CRemoveRegistryEntries: ", handler,
                     partial);
}

bool CRemoveRegKeys::CCheckForSharedRegistries(const std::string& databasePath,
                                               const std::string& tableName) {
    return ReadTable(databasePath, tableName, "CCheckForSharedRegistries: ", "CCheckForSharedRegistries:",
                     &CRemoveRegKeys::HandleSharedRow, PartialRead::Fails);
}

bool CRemoveRegKeys::ReadTable(const std::string& databasePath, const std::string& tableName,
                               const char* openPrefix, const char* viewPrefix, RowHandler handler,
                               PartialRead partial) {
    plat::Platform& sys = plat::Sys();

    std::uint32_t result =
        sys.MsiOpenDatabaseA(databasePath.c_str(), plat::kMsiDbOpenReadOnly, database.put());
    if (result != plat::kErrorSuccess) {
        database.release();
        ReportTableError(result, openPrefix);
        return false;
    }

    queryText = FormatText("SELECT * from %s", {tableName});
    if (queryText.size() > kQueryMaxChars) queryText.resize(kQueryMaxChars);
    result = sys.MsiDatabaseOpenViewA(database.get(), queryText.c_str(), view.put());
    if (result == plat::kErrorSuccess) {
        result = sys.MsiViewExecute(view.get(), 0);
    } else {
        view.release();
    }
    if (result != plat::kErrorSuccess) {
        view.reset();
        database.reset();
        ReportTableError(result, viewPrefix);
        return false;
    }

    // The rows are read to the end of the table: a fetch that fails before
    // it (any result but the end of the rows), or a row whose fields cannot
    // be read, leaves the table read in part. A remaining product's table
    // read in part could delete a value it shares, and a Property table one
    // of the wrong hive: such a table counts as not read, as when its view
    // cannot be executed (PartialRead::Fails). With PartialRead::Ends the
    // walk ends there and the rows read in full stand.
    rowError = 0;
    while ((result = sys.MsiViewFetch(view.get(), record.put())) == plat::kErrorSuccess) {
        const RowAction action = (this->*handler)();
        if (rowError != 0 || action == RowAction::Stop) break;
    }
    // A failed fetch hands back no record.
    if (record.get() != 0) record.reset();

    sys.MsiViewClose(view.get());
    view.reset();
    database.reset();
    const std::uint32_t failure = rowError != 0 ? rowError
                                  : result != plat::kErrorNoMoreItems && result != plat::kErrorSuccess
                                      ? result
                                      : 0;
    if (failure != 0 && partial == PartialRead::Fails) {
        ReportTableError(failure, viewPrefix);
        return false;
    }
    return true;
}

void CRemoveRegKeys::ReportTableError(std::uint32_t result, const char* prefix) {
    lastResult = result;
    const std::string errorText = ToolLog::GetSystemErrorText(lastResult);
    const std::string boxText = ToolLog::FormatMessageId(6, {errorText});
    plat::Sys().MessageBoxA(boxText.c_str(), "Error Message", plat::kMbOk | kMbIconError);
    WriteToLog(ToolLog::FormatMessageId(41, {prefix, errorText}));
}

std::string CRemoveRegKeys::ReadStringField(std::uint32_t field) {
    fieldSize = kFieldBufferSize;
    std::memset(fieldText, 0, sizeof fieldText);
    // A longer field arrives cut to the buffer; any other failure is one.
    const std::uint32_t result = plat::Sys().MsiRecordGetStringA(record.get(), field, fieldText, &fieldSize);
    if (result != plat::kErrorSuccess && result != plat::kErrorMoreData && rowError == 0) rowError = result;
    fieldText[kFieldBufferSize - 1] = '\0';
    return std::string(fieldText);
}

CRemoveRegKeys::RowAction CRemoveRegKeys::HandlePropertyRow() {
    if (!EqualsNoCase(ReadStringField(1), allUsers)) return RowAction::Continue;
    allUsers = ReadStringField(2);
    return RowAction::Stop;
}

CRemoveRegKeys::RowAction CRemoveRegKeys::HandleRegistryRow() {
    CRegEntry entry;
    entry.id = ReadStringField(1);
    entry.hive = HiveFromRoot(plat::Sys().MsiRecordGetInteger(record.get(), 2), allUsers);
    entry.key = ReadStringField(3);
    entry.name = ReadStringField(4);
    currentHive = entry.hive;
    // A row not read in full is not kept: an empty key or name could name
    // another value.
    if (rowError != 0) return RowAction::Stop;
    const std::string id = entry.id;
    entries[id] = std::move(entry);
    return RowAction::Continue;
}

CRemoveRegKeys::RowAction CRemoveRegKeys::HandleSharedRow() {
    const auto found = entries.find(ReadStringField(1));
    if (found == entries.end()) return RowAction::Continue;

    // The Root of a remaining product's row cannot be missing: one that
    // cannot be read would make the entry look unshared.
    const int root = plat::Sys().MsiRecordGetInteger(record.get(), 2);
    if (root == plat::kMsiNullInteger && rowError == 0) rowError = kErrorInvalidData;
    currentHive = HiveFromRoot(root, allUsers);
    const std::string key = ReadStringField(3);
    const std::string name = ReadStringField(4);
    const CRegEntry& entry = found->second;
    if (currentHive == entry.hive && EqualsNoCase(key, entry.key) && EqualsNoCase(name, entry.name)) {
        sharedEntries[found->first] = std::move(found->second);
        entries.erase(found);
    }
    return RowAction::Continue;
}

CRemoveRegKeys::RowAction CRemoveRegKeys::IgnoreRow() {
    return RowAction::Continue;
}
