/*
 * Builds the list of folders a sweep must not empty or remove, and answers whether a folder is one
 * of them or holds one. Load resets the state, then gathers paths from environment variables, the
 * machine's profile list key and the current user's shell folder keys; every path passes through
 * Add, which normalises it and drops duplicates. A source that fails for a reason other than being
 * absent clears complete_, and nothing sets it back before the next Load, so one failure makes
 * IsProtected answer true for every folder.
 */
#include "filecleanup/ProtectedFolders.h"

#include <cstdint>
#include <vector>

#include "filecleanup/PathText.h"
#include "platform/Handles.h"
#include "platform/Platform.h"

namespace {

const char kProfileListKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kUserShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The Known Folders of a profile, as the system lays them out.
const char* const kProfileFolders[] = {
    "Desktop",          "Documents",
    "Downloads",        "Music",
    "Pictures",         "Videos",
    "AppData\\Roaming", "AppData\\Local",
    "Favorites",        "AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
};

}  // namespace

bool CProtectedFolders::Variable(const char* name, std::string& value) {
    // An empty value also reads as nothing: only a code says it failed.
    plat::Sys().SetLastError(plat::kErrorSuccess);
    if (filecleanup::ReadEnvironment(name, value)) return true;
    // Clearing the code first keeps a code left by an earlier call from being read as this read's
    // failure.
    const std::uint32_t error = plat::Sys().GetLastError();
    // Not-found means unset and leaves the list complete; any other code marks it incomplete.
    if (error != plat::kErrorSuccess && error != plat::kErrorEnvvarNotFound) complete_ = false;
    return false;
}

std::string CProtectedFolders::Expand(const std::string& text) {
    std::string out;
    std::string::size_type pos = 0;
    // Example: with A unset, "%A%B%" keeps "%A%", resumes after its closing sign, finds no partner
    // for the next one and appends "B%" unchanged; inserted values are never scanned again.
    while (pos < text.size()) {
        const std::string::size_type open = text.find('%', pos);
        if (open == std::string::npos) break;
        const std::string::size_type close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out += text.substr(pos, open - pos);
        std::string value;
        const std::string name = text.substr(open + 1, close - open - 1);
        if (!name.empty() && Variable(name.c_str(), value)) {
            out += value;
        } else {
            out += text.substr(open, close - open + 1);
        }
        pos = close + 1;
    }
    out += text.substr(pos);
    return out;
}

bool CProtectedFolders::QueryPath(plat::RegKey key, const char* name, std::string& value, bool listed) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first call only asks for type and size; a value that exists but is not a string is
    // rejected without touching complete_.
    std::int32_t result = plat::Sys().RegQueryValueExA(key, name, &type, nullptr, &size);
    if (result == 0 && type != plat::kRegSz && type != plat::kRegExpandSz) return false;
    // The extra zeroed byte keeps the copy terminated even when the stored string has no
    // terminator of its own.
    std::vector<std::uint8_t> data(size + 1, 0);
    if (result == 0) result = plat::Sys().RegQueryValueExA(key, name, &type, data.data(), &size);
    if (result != 0) {
        // A missing value is an ordinary absence unless the caller listed it; any other failure,
        // including a failing second read, marks the list incomplete.
        if (listed || result != static_cast<std::int32_t>(plat::kErrorFileNotFound)) complete_ = false;
        return false;
    }
    value.assign(reinterpret_cast<const char*>(data.data()));
    value = Expand(value);
    return true;
}

std::string CProtectedFolders::Normalize(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    // Device and long-path prefixes name the same folders.
    if (p.compare(0, 4, "\\\\?\\") == 0 || p.compare(0, 4, "\\\\.\\") == 0) {
        p = p.substr(4);
        if (filecleanup::LowerCase(p.substr(0, 4)) == "unc\\") p = "\\\\" + p.substr(4);
    }
    p = filecleanup::LowerCase(p);

    std::string root;
    std::string::size_type rest = 0;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z'))) {
        if (p.size() > 2 && p[2] != '\\') return std::string();  // "c:foo" is relative
        root = p.substr(0, 2);
        rest = 2;
    } else if (p.compare(0, 2, "\\\\") == 0) {
        // \\server\share
        const std::string::size_type server = p.find('\\', 2);
        // A UNC path needs both a server and a share name: \\srv and \\srv\\x come back empty.
        if (server == std::string::npos || server == 2) return std::string();
        std::string::size_type share = p.find('\\', server + 1);
        if (share == std::string::npos) share = p.size();
        if (share == server + 1) return std::string();
        root = p.substr(0, share);
        rest = share;
    } else if (!p.empty() && p[0] == '\\') {
        root = "\\";
        rest = 0;
    } else {
        return std::string();
    }

    std::vector<std::string> names;
    std::string::size_type pos = rest;
    // The scan runs up to pos == size so a last name without a trailing separator is still read;
    // ".." never climbs above the root because popping an empty list is skipped.
    while (pos <= p.size()) {
        std::string::size_type end = p.find('\\', pos);
        if (end == std::string::npos) end = p.size();
        std::string name = p.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) continue;
        names.push_back(name);
    }
    std::string out = root == "\\" ? std::string() : root;
    for (const std::string& name : names) out += "\\" + name;
    return out.empty() ? std::string("\\") : out;
}

void CProtectedFolders::Add(const std::string& folder) {
    const std::string n = Normalize(folder);
    if (n.empty()) return;
    for (const std::string& f : folders_) {
        if (f == n) return;
    }
    folders_.push_back(n);
}

bool CProtectedFolders::IsProtected(const std::string& folder) const {
    if (!complete_) return true;
    const std::string n = Normalize(folder);
    if (n.empty()) return true;
    // A root: "x:", "\\server\share" or "\".
    if (n == "\\" || (n.size() == 2 && n[1] == ':')) return true;
    // A UNC path with nothing after its share name is a root: no backslash follows the one after
    // the server.
    if (n.compare(0, 2, "\\\\") == 0 && n.find('\\', n.find('\\', 2) + 1) == std::string::npos) return true;
    for (const std::string& f : folders_) {
        if (f == n) return true;
        if (f.size() > n.size() && f.compare(0, n.size(), n) == 0 && f[n.size()] == '\\') return true;
    }
    return false;
}

void CProtectedFolders::AddEnvironment(const char* name) {
    std::string value;
    if (Variable(name, value)) Add(value);
}

void CProtectedFolders::AddProfile(const std::string& profile) {
    // A profile path that does not normalise is skipped together with its Known Folders, which
    // would be relative too.
    if (Normalize(profile).empty()) return;
    Add(profile);
    const std::string base = filecleanup::WithBackslash(profile);
    for (const char* sub : kProfileFolders) Add(base + sub);
}

void CProtectedFolders::LoadProfileList() {
    plat::UniqueRegKey list;
    const std::int32_t opened =
        plat::Sys().RegOpenKeyExA(plat::kHkeyLocalMachine, kProfileListKey, 0, plat::kKeyRead, list.put());
    if (opened != 0) {
        list.release();
        // A missing profile list leaves the list complete; any other failure to open it marks it
        // incomplete.
        if (opened != static_cast<std::int32_t>(plat::kErrorFileNotFound)) complete_ = false;
        return;
    }
    // The profiles folders: the one the list names, and the folder of each profile.
    std::vector<std::string> profileFolders;
    std::string value;
    // ProfilesDirectory is set aside so that its Public and Default profiles are added after the
    // loop, with the parent of each profile.
    if (QueryPath(list.get(), "ProfilesDirectory", value)) profileFolders.push_back(value);
    if (QueryPath(list.get(), "ProgramData", value)) Add(value);
    if (QueryPath(list.get(), "Public", value)) AddProfile(value);
    if (QueryPath(list.get(), "Default", value)) AddProfile(value);
    for (std::uint32_t index = 0;; ++index) {
        char name[260] = {0};
        std::uint32_t size = sizeof(name);
        const std::int32_t listed = plat::Sys().RegEnumKeyExA(list.get(), index, name, &size);
        if (listed != 0) {
            // Enumeration ends normally with the no-more-items code; any other code stops it early
            // and marks the list incomplete.
            if (listed != static_cast<std::int32_t>(plat::kErrorNoMoreItems)) complete_ = false;
            break;
        }
        plat::UniqueRegKey profile;
        if (plat::Sys().RegOpenKeyExA(list.get(), name, 0, plat::kKeyRead, profile.put()) != 0) {
            profile.release();
            complete_ = false;  // a profile listed but not readable
            continue;
        }
        if (!QueryPath(profile.get(), "ProfileImagePath", value)) continue;
        AddProfile(value);
        const std::string folder = filecleanup::WithoutTrailingBackslashes(value);
        // The parent of each profile path is a profiles folder too: a profile at C:\Users\bob
        // gives C:\Users, and Add drops the repeats.
        const std::string::size_type slash = folder.find_last_of("\\/");
        if (slash != std::string::npos) profileFolders.push_back(folder.substr(0, slash));
    }
    // Every profiles folder holds the Public and the Default profile.
    for (const std::string& folder : profileFolders) {
        Add(folder);
        AddProfile(folder + "\\Public");
        AddProfile(folder + "\\Default");
    }
}

void CProtectedFolders::LoadShellFolders(const char* key) {
    plat::UniqueRegKey folders;
    const std::int32_t opened =
        plat::Sys().RegOpenKeyExA(plat::kHkeyCurrentUser, key, 0, plat::kKeyRead, folders.put());
    if (opened != 0) {
        folders.release();
        if (opened != static_cast<std::int32_t>(plat::kErrorFileNotFound)) complete_ = false;
        return;
    }
    for (std::uint32_t index = 0;; ++index) {
        char name[1000] = {0};
        std::uint32_t size = sizeof(name);
        const std::int32_t listed =
            plat::Sys().RegEnumValueA(folders.get(), index, name, &size, nullptr, nullptr, nullptr);
        if (listed != 0) {
            if (listed != static_cast<std::int32_t>(plat::kErrorNoMoreItems)) complete_ = false;
            break;
        }
        std::string value;
        // Names come from the enumeration, so they are passed as listed: one that is gone when
        // read marks the list incomplete, while non-string values are skipped.
        if (QueryPath(folders.get(), name, value, true)) Add(value);
    }
}

void CProtectedFolders::Load() {
    // Resetting both members lets Load run again; afterwards only failures change complete_.
    folders_.clear();
    complete_ = true;
    // The Windows folder, Program Files and the common files folders.
    for (const char* name : {"WINDIR", "SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                             "CommonProgramFiles", "CommonProgramFiles(x86)", "CommonProgramW6432"}) {
        AddEnvironment(name);
    }
    // The profiles of every user, ProgramData and the Public profile.
    LoadProfileList();
    for (const char* name : {"ProgramData", "ALLUSERSPROFILE", "PUBLIC"}) AddEnvironment(name);
    // The current user: the profile and the Known Folders wherever they were moved.
    std::string profile;
    // USERPROFILE goes through AddProfile so its Known Folders in their default places are added;
    // the shell folder keys read last add them wherever they were moved.
    if (Variable("USERPROFILE", profile)) AddProfile(profile);
    for (const char* name : {"APPDATA", "LOCALAPPDATA"}) AddEnvironment(name);
    LoadShellFolders(kShellFoldersKey);
    LoadShellFolders(kUserShellFoldersKey);
}
