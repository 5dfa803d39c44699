// What the cleanup may remove: the one place that holds every rule of what
// it keeps. Every removal of files and folders (the unshared files, the
// three sweeps below the installation folder, the common files tree and the
// walk of the package folder) asks it before it removes anything.
//
// The cleanup keeps:
//   - the folders no sweep may empty or remove (ProtectedFolders.h): drive
//     roots, the Windows, program and common files folders, every user
//     profile with its Known Folders, ProgramData, and any folder that holds
//     one of them;
//   - everything whose path holds the Windows folder (the rule of
//     CCheckFileBeforeDelete), except the suite's two controls, which are
//     unregistered and removed;
//   - the user data the run preserved (the preserve folder with everything
//     below it, the registry exports), the package folder with the package
//     copies and the data file until the walk that empties it, the log file
//     of the run, and the folders that hold any of these;
//   - links: a junction, mount point or symbolic link is never entered by a
//     walk and stays as it is, and nothing it leads to is removed.
//
// A path is judged by where it really is: a folder that is a link, or lies
// below one, by the place it leads to (Resolve).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ToolLog.h"
#include "filecleanup/ProtectedFolders.h"
#include "platform/Platform.h"

class CDeletionGate {
public:
    enum class Verdict {
        Remove,     // nothing keeps it
        Protected,  // a system or user folder, or one that holds one (or the folders are not all known)
        Kept,       // preserved data, the package folder, the log file, or below one of them
        HoldsKept,  // a folder that holds kept data: what else it holds may go, the folder stays
        Link,       // a junction or link met by a walk: not entered, not removed
    };

    // Collects the protected folders of the machine and the Windows folder
    // (WINDIR, lower case).
    void Load();
    // Keeps a folder with everything below it, or one file. Both are taken
    // by their normal form and, when they exist, by where they really are.
    void KeepFolder(const std::string& folder);
    void KeepFile(const std::string& file);
    // Keeps everything: what the run must keep is not known.
    void KeepEverything() { keepEverything_ = true; }
    // Stops keeping a folder given to KeepFolder (the package folder, when
    // the walk that empties it begins).
    void ReleaseFolder(const std::string& folder);

    // Where a folder about to be walked really is, links resolved: true with
    // real set (the folder as given when it does not exist); false with the
    // system's code when it exists but cannot be resolved.
    bool Resolve(const std::string& folder, std::string& real, std::uint32_t& error) const;

    // The verdict on a path, given where it really is. The protected folders
    // are a rule for folders only: a file is never one.
    Verdict Check(const std::string& realPath, bool folder) const;
    // The verdict on an entry a walk met in a folder, given where the entry
    // really is (the folder's real path and the entry's name).
    Verdict CheckEntry(const plat::FindData& entry, const std::string& realPath) const;
    // The rule of CCheckFileBeforeDelete: the lower-cased path holds the
    // Windows folder anywhere and names neither of the suite's two controls.
    bool InWindowsFolder(const std::string& path) const;
    // The path names one of the suite's two controls (vmtrak32.ocx, bzqlink.dll).
    static bool IsSuiteControl(const std::string& path);

    const CProtectedFolders& ProtectedFolders() const { return protected_; }
    // Adds a protected folder (tests).
    void AddProtected(const std::string& folder) { protected_.Add(folder); }
    const std::string& WinDir() const { return winDir_; }
    void SetWinDir(const std::string& winDir);

private:
    void Keep(std::vector<std::string>& list, const std::string& path);

    CProtectedFolders protected_;
    std::string winDir_;
    std::vector<std::string> keptFolders_;  // normal forms
    std::vector<std::string> keptFiles_;    // normal forms
    bool keepEverything_ = false;
};

// The reports of what the gate kept, for one cleanup: a protected or kept
// path once per sweep (function name), a link once, an unresolved folder
// once.
class CKeepReports {
public:
    CKeepReports(ToolLog& log, const CDeletionGate& gate) : log_(log), gate_(gate) {}
    // Reports why path stays; nothing for Remove and HoldsKept.
    void Report(CDeletionGate::Verdict verdict, const std::string& path, const char* functionName);
    // A folder whose real place could not be told (error from Resolve).
    void ReportUnresolved(const std::string& folder, std::uint32_t error, const char* functionName);

private:
    ToolLog& log_;
    const CDeletionGate& gate_;
    std::map<std::string, bool> reported_;  // function name and kind -> reported
    std::set<std::string> links_;           // links reported
};
