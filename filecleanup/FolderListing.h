// Directory enumeration for the walks of the tool: every match of a pattern,
// collected before the caller changes anything in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace filecleanup {

// The matches of pattern in enumeration order ("." and ".." included when the
// system gives them); empty when nothing matches. When error is given it
// receives 0 for a listing read to its end, otherwise the code that ended it:
// 2 or 3 when nothing matches or the folder is not there, any other code when
// the folder could not be read in full.
std::vector<plat::FindData> ListFolder(const std::string& pattern, std::uint32_t* error = nullptr);

// "." or "..".
bool IsDotEntry(const plat::FindData& entry);
bool IsFolder(const plat::FindData& entry);
// A junction, mount point or symbolic link: no walk goes into one.
bool IsLink(const plat::FindData& entry);

}  // namespace filecleanup
