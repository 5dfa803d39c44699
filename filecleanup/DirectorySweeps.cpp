// The sweeps below the installation directory, and the keep rule every
// removal of the file cleanup asks first. What a sweep may remove at all is
// the gate's to say (DeletionGate.h): a sweep never enters a link, and
// leaves what the gate keeps with the folders that hold it.
#include <vector>

#include "app/RunCommand.h"
#include "filecleanup/CFileCleanup.h"
#include "filecleanup/FolderListing.h"
#include "filecleanup/PathText.h"

namespace {

// Product directory words, matched case-sensitively anywhere in the path.
const char* const kProductDirectoryWords[] = {"Vaultline", "Tracklight",    "Specwright",
                                              "Overlook",  "Corvanta Test", "LumoWord"};

}  // namespace

// Returns true when the path must stay: either its spelt or its real path holds the Windows
// folder, and it is not a suite control. Otherwise it returns false, and a suite control is first
// unregistered with regsvr32, so callers then delete an already unregistered control.
bool CFileCleanup::CCheckFileBeforeDelete(const std::string& path, const std::string& realPath) {
    if (debug) log.WriteToLog(FormatText("DEBUG: Checking file %s\n", {path}));
    if (gate.InWindowsFolder(path) || (!realPath.empty() && gate.InWindowsFolder(realPath))) {
        log.WriteToLog(FormatText("File %s is in WINDIR. Preserving this file.\n", {path}));
        return true;
    }
    if (CDeletionGate::IsSuiteControl(path)) {
        // Quoted: a path with a blank ("c:\program files\...") is one argument.
        const std::string commandLine = FormatText("regsvr32.exe /u /s \"%s\"", {filecleanup::LowerCase(path)});
        if (debug) {
            log.WriteToLog(
                FormatText("DEBUG: Preparing to launch regsvr32.exe with the following cmd line:\n%s\n\n",
                           {commandLine}));
        }
        RunCommand(commandLine, log);
    }
    return false;
}

// DeleteFileA does not remove a read-only file, so the read-only bit is replaced by the normal
// attribute first.
void CFileCleanup::CClearReadOnly(const std::string& path) {
    if (plat::Sys().GetFileAttributesA(path.c_str()) & plat::kFileAttributeReadonly) {
        plat::Sys().SetFileAttributesA(path.c_str(), plat::kFileAttributeNormal);
    }
}

// Returns Protected without checking anything further when the folder cannot be resolved; real
// then holds whatever Resolve left in it.
CDeletionGate::Verdict CFileCleanup::SweepVerdict(const std::string& folder, const char* functionName,
                                                  std::string& real) {
    std::uint32_t error = 0;
    if (!gate.Resolve(folder, real, error)) {
        keepReports.ReportUnresolved(folder, error, functionName);
        return CDeletionGate::Verdict::Protected;
    }
    // Judged both as spelt and by where it leads: either may be a system folder.
    CDeletionGate::Verdict verdict = gate.Check(real, true);
    // Example: C:\Foo is a junction to D:\data. If D:\data reads Remove, C:\Foo is also checked as
    // spelt, and a Protected or Kept result there wins. HoldsKept or Link from the spelt form does
    // not replace the verdict.
    if (verdict == CDeletionGate::Verdict::Remove || verdict == CDeletionGate::Verdict::HoldsKept) {
        const CDeletionGate::Verdict spelt = gate.Check(folder, true);
        if (spelt == CDeletionGate::Verdict::Protected || spelt == CDeletionGate::Verdict::Kept)
            verdict = spelt;
    }
    // The verdict is reported under the sweep's function name, so each sweep logs at most one
    // protected and one kept path.
    keepReports.Report(verdict, folder, functionName);
    return verdict;
}

void CFileCleanup::CRemoveCorvantaFilesAndDirectories(const std::string& dir) {
    const char* const name = "CRemoveCorvantaFilesAndDirectories: ";
    std::string real;
    const CDeletionGate::Verdict verdict = SweepVerdict(dir, name, real);
    if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept) return;
    RemoveBelow(dir, real, name);
}

void CFileCleanup::RemoveBelow(const std::string& dir, const std::string& real, const char* functionName) {
    const std::string d = filecleanup::WithBackslash(dir);
    const std::string r = filecleanup::WithBackslash(real);
    for (const plat::FindData& entry : filecleanup::ListFolder(d + "*.*")) {
        if (filecleanup::IsDotEntry(entry)) continue;
        const std::string fullPath = d + entry.fileName;
        const std::string realPath = r + entry.fileName;
        const CDeletionGate::Verdict verdict = gate.CheckEntry(entry, realPath);
        keepReports.Report(verdict, fullPath, functionName);
        if (verdict == CDeletionGate::Verdict::HoldsKept) {
            RemoveBelow(fullPath, realPath, functionName);
            continue;
        }
        if (verdict != CDeletionGate::Verdict::Remove) continue;
        if (filecleanup::IsFolder(entry)) {
            // A subfolder is emptied before RemoveDirectoryA is called on it, since that call
            // cannot remove a folder that still has contents.
            RemoveBelow(fullPath, realPath, functionName);
            if (CCheckFileBeforeDelete(fullPath, realPath)) continue;
            if (!plat::Sys().RemoveDirectoryA(fullPath.c_str())) {
                const std::uint32_t code = plat::Sys().GetLastError();
                // A folder that still holds something (for example, files the Windows-folder rule
                // preserved) fails with dir-not-empty and stays without a log entry.
                if (code != 0 && code != plat::kErrorDirNotEmpty) {
                    log.LogError(ToolLog::FormatMessageId(13, {fullPath, ToolLog::GetSystemErrorText(code)}),
                                 "CRemoveCorvantaFilesAndDirectories: ", ToolLog::FormatMessageId(12, {d}));
                }
            }
        } else {
            CClearReadOnly(fullPath);
            if (CCheckFileBeforeDelete(fullPath, realPath)) continue;
            if (!plat::Sys().DeleteFileA(fullPath.c_str())) {
                const std::uint32_t code = plat::Sys().GetLastError();
                // Every failed file deletion is logged, whatever the code.
                log.LogError(ToolLog::FormatMessageId(42, {fullPath, ToolLog::GetSystemErrorText(code)}),
                             "CRemoveCorvantaFilesAndDirectories: ", "");
            }
        }
    }
}

void CFileCleanup::CRemoveEmptyDirectories(const std::string& dir) {
    const char* const name = "CRemoveEmptyDirectories: ";
    std::string real;
    const CDeletionGate::Verdict verdict = SweepVerdict(dir, name, real);
    if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept) return;
    RemoveEmptyBelow(dir, real, name);
}

// Visits folders only and never deletes a file. Each folder is tried after its subfolders, so a
// chain of empty folders goes from the bottom up, and one that still holds files stays quietly.
void CFileCleanup::RemoveEmptyBelow(const std::string& dir, const std::string& real,
                                    const char* functionName) {
    const std::string d = filecleanup::WithBackslash(dir);
    const std::string r = filecleanup::WithBackslash(real);
    for (const plat::FindData& entry : filecleanup::ListFolder(d + "*.*")) {
        if (!filecleanup::IsFolder(entry) || filecleanup::IsDotEntry(entry)) continue;
        const std::string fullPath = d + entry.fileName;
        const std::string realPath = r + entry.fileName;
        const CDeletionGate::Verdict verdict = gate.CheckEntry(entry, realPath);
        keepReports.Report(verdict, fullPath, functionName);
        if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept)
            continue;
        RemoveEmptyBelow(fullPath, realPath, functionName);
        // A folder holding kept data has been cleaned below but is itself left in place.
        if (verdict == CDeletionGate::Verdict::HoldsKept) continue;
        if (CCheckFileBeforeDelete(fullPath, realPath)) continue;
        if (!plat::Sys().RemoveDirectoryA(fullPath.c_str())) {
            const std::uint32_t code = plat::Sys().GetLastError();
            if (code != 0 && code != plat::kErrorDirNotEmpty) {
                log.LogError(ToolLog::FormatMessageId(13, {fullPath, ToolLog::GetSystemErrorText(code)}),
                             "CRemoveEmptyDirectories: ", ToolLog::FormatMessageId(12, {d}));
            }
        }
    }
}

// Only the direct subfolders of InstallDir whose full path contains a product word are handed to
// CRemoveCorvantaFilesAndDirectories. That function empties them but does not remove them. Because
// the full path includes InstallDir, an InstallDir that itself contains a word makes every
// subfolder match.
void CFileCleanup::CCleanupDCProductDirs() {
    const char* const name = "CCleanupDCProductDirs: ";
    std::string real;
    const CDeletionGate::Verdict verdict = SweepVerdict(InstallDir, name, real);
    if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept) return;
    const std::string d = filecleanup::WithBackslash(InstallDir);
    for (const plat::FindData& entry : filecleanup::ListFolder(d + "*.*")) {
        if (!filecleanup::IsFolder(entry) || filecleanup::IsDotEntry(entry)) continue;
        const std::string fullPath = d + entry.fileName;
        log.WriteToLog(FormatText("Path found in CCleanupDCProductDirs: %s\n\n", {fullPath}));
        // A link is reported and skipped here; the sweep would otherwise resolve it and empty the
        // place it leads to.
        if (filecleanup::IsLink(entry)) {
            keepReports.Report(CDeletionGate::Verdict::Link, fullPath, name);
            continue;
        }
        for (const char* word : kProductDirectoryWords) {
            if (fullPath.find(word) != std::string::npos) {
                CRemoveCorvantaFilesAndDirectories(fullPath);
                // A folder matching several words is swept only once.
                break;
            }
        }
    }
}
