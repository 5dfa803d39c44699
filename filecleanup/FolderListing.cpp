/*
 * Lists every entry matching a search pattern into a vector before returning, and tests entries by
 * name or attribute bit. ListFolder opens the search with FindFirstFileA and calls FindNextFileA
 * on the same handle until that call fails.
 */
#include "filecleanup/FolderListing.h"

#include "platform/Handles.h"

namespace filecleanup {

namespace {
constexpr std::uint32_t kErrorNoMoreFiles = 18;
}  // namespace

std::vector<plat::FindData> ListFolder(const std::string& pattern, ListingEnd* end) {
    std::vector<plat::FindData> matches;
    plat::FindData data;
    plat::UniqueFind find(plat::Sys().FindFirstFileA(pattern.c_str(), data));
    if (!find) {
        // Only first is written here; cut keeps whatever the caller's struct already held.
        if (end != nullptr) end->first = plat::Sys().GetLastError();
        return matches;
    }
    do {
        matches.push_back(data);
        data = plat::FindData();
    } while (plat::Sys().FindNextFileA(find.get(), data));
    if (end != nullptr) {
        const std::uint32_t last = plat::Sys().GetLastError();
        // The usual end-of-listing code becomes success, so cut is nonzero only for another
        // failure.
        end->cut = last == kErrorNoMoreFiles ? plat::kErrorSuccess : last;
    }
    return matches;
}

bool IsDotEntry(const plat::FindData& entry) {
    return entry.fileName == "." || entry.fileName == "..";
}

bool IsFolder(const plat::FindData& entry) {
    return (entry.attributes & plat::kFileAttributeDirectory) != 0;
}

bool IsLink(const plat::FindData& entry) {
    return (entry.attributes & plat::kFileAttributeReparsePoint) != 0;
}

}  // namespace filecleanup
