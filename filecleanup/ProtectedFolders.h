// The folders no sweep of the file cleanup may empty or remove: drive roots,
// the Windows folder, the Program Files and common files folders, the
// profiles folder, every user profile with its Known Folders, ProgramData and
// the Public profile. A folder is protected when it is one of them or holds
// one of them.
//
// The list comes from the machine itself: the environment of the run, the
// profile list in HKEY_LOCAL_MACHINE and the current user's shell folders.
// When one of these cannot be read (for another reason than its absence) the
// list is incomplete, and every folder counts as protected: a folder missing
// from the list could be a user's.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

class CProtectedFolders {
public:
    // Collects the folders of the machine the backend runs on.
    void Load();
    // False when a source of the list could not be read: a variable, key or
    // value that failed for another reason than not being there, or an
    // enumeration that ended with an error.
    bool Complete() const { return complete_; }
    // Adds one folder (tests and callers with a folder of their own).
    void Add(const std::string& folder);

    // True when folder is a drive root, is one of the collected folders or
    // holds one of them. A folder that is not an absolute path counts as
    // protected too: a sweep never works on a path it cannot place. Every
    // folder does while the list is incomplete.
    bool IsProtected(const std::string& folder) const;

    // The folders collected, normalised (lower case, "\\" separators, no
    // trailing backslash).
    const std::vector<std::string>& Folders() const { return folders_; }

    // Normalised form of an absolute path: lower case, "/" taken as "\\",
    // "." and ".." resolved, repeated and trailing separators and the
    // trailing dots and blanks of each name dropped (the system ignores
    // them). The root is "x:", "\\\\server\\share" or "\\" (root of the
    // current drive). Empty when the path is not absolute.
    static std::string Normalize(const std::string& path);

private:
    void AddEnvironment(const char* name);
    void AddProfile(const std::string& profile);
    void LoadProfileList();
    void LoadShellFolders(const char* key);
    // A variable's value; false when it is not set or cannot be read (then
    // the list is incomplete).
    bool Variable(const char* name, std::string& value);
    // Replaces every %NAME% by the variable's value; a name that is not set
    // is left as written.
    std::string Expand(const std::string& text);
    // A string value (REG_SZ or REG_EXPAND_SZ, expanded) of an open key;
    // false when it is not there or not a string. A value that cannot be
    // read, or one the caller knows is there (listed) and is gone, makes the
    // list incomplete.
    bool QueryPath(plat::RegKey key, const char* name, std::string& value, bool listed = false);

    std::vector<std::string> folders_;
    bool complete_ = true;
};
