// Directory enumeration for the walks of the tool: every match of a pattern,
// collected before the caller changes anything in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace filecleanup {

// How a listing ended, when it did not end at its last entry.
struct ListingEnd {
    std::uint32_t first = 0;  // FindFirstFileA's code: 2 nothing matches, 3 no such folder, ...
    std::uint32_t cut = 0;    // the code that cut the listing short after its first entry
};

// The matches of pattern in enumeration order ("." and ".." included when the
// system gives them); empty when nothing matches. end, when given, tells how
// the listing ended (both codes 0 when it was read to its end).
std::vector<plat::FindData> ListFolder(const std::string& pattern, ListingEnd* end = nullptr);

// "." or "..".
bool IsDotEntry(const plat::FindData& entry);
bool IsFolder(const plat::FindData& entry);
// A junction, mount point or symbolic link: no walk goes into one.
bool IsLink(const plat::FindData& entry);

}  // namespace filecleanup
