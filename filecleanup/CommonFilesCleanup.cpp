// The Visual Studio integration of Vaultline below the common program files
// directory: unregistered, deleted, and its emptied Corvanta folders removed.
#include "app/RunCommand.h"
#include "filecleanup/CFileCleanup.h"
#include "filecleanup/FolderListing.h"
#include "filecleanup/PathText.h"

namespace {

const char* const kVisualStudioKeys[3] = {
    "Software\\Microsoft\\VisualStudio\\7.1",
    "SOFTWARE\\Microsoft\\VisualStudio\\8.0",
    "SOFTWARE\\Microsoft\\VisualStudio\\9.0",
};

}  // namespace

// Sets CommonFilesDir from the CommonProgramFiles environment variable, with trailing backslashes
// removed. When the variable cannot be read, CommonFilesDir keeps whatever value it already had,
// and every path built below starts from that.
void CFileCleanup::CGetCommonProgramFilesDir() {
    std::string value;
    if (!filecleanup::ReadEnvironment("CommonProgramFiles", value)) return;
    CommonFilesDir = filecleanup::WithoutTrailingBackslashes(value);
    if (debug)
        log.WriteToLog(FormatText("DEBUG: Common Program Files directory is %s\n\n", {CommonFilesDir}));
}

void CFileCleanup::CCheckVisualStudioVersions() {
    // Each entry of kVisualStudioKeys sets the VsPresent flag at the same index, so the table, the
    // bound of 3 and VsPresent must change together.
    for (int i = 0; i < 3; ++i) {
        plat::UniqueRegKey key;
        // A key only has to open with read access; nothing is read from it.
        VsPresent[i] = plat::Sys().RegOpenKeyExA(plat::kHkeyLocalMachine, kVisualStudioKeys[i], 0,
                                                 plat::kKeyRead, key.put()) == plat::kErrorSuccess;
    }
}

void CFileCleanup::CCleanupCommonFiles() {
    CCheckVisualStudioVersions();
    // Going on needs all three keys to open; if any one is missing, nothing is unregistered or
    // removed.
    if (!VsPresent[0] || !VsPresent[1] || !VsPresent[2]) return;
    // Unregistering comes before the tree is deleted, because it runs regsvr32 on the DLL files
    // that are still on disk.
    CUnregisterVLVSIDlls();
    std::string p = CommonFilesDir + "\\Corvanta\\Vaultline";
    if (debug) log.WriteToLog(FormatText("DEBUG: Removing VL Common Files directory: %s\n\n", {p}));
    CDeleteDirectoryTree(p);
    if (!CPathExists(p)) return;
    if (debug) log.WriteToLog(FormatText("DEBUG: Removing Corvanta Common Files directory: %s\n\n", {p}));
    plat::Sys().RemoveDirectoryA(p.c_str());
    p = CommonFilesDir + "\\Corvanta";
    if (CPathExists(p)) {
        if (debug) log.WriteToLog(FormatText("DEBUG: Removing Corvanta Common Files directory: %s\n\n", {p}));
        plat::Sys().RemoveDirectoryA(p.c_str());
    }
}

void CFileCleanup::CUnregisterVLVSIDlls() {
    const std::string bin = CommonFilesDir + "\\Corvanta\\Vaultline\\VLVSI\\bin\\";
    // Only files matching *.dll directly in the bin folder are listed; subfolders are not
    // searched.
    for (const plat::FindData& entry : filecleanup::ListFolder(bin + "*.dll")) {
        const std::string fullPath = bin + entry.fileName;
        if (debug)
            log.WriteToLog(FormatText("DEBUG: Unregistering VL VS.NET integration DLL: %s\n\n", {fullPath}));
        CUnregisterDll(fullPath);
    }
}

// regsvr32 runs with /u to unregister and /s so that no dialog is shown.
void CFileCleanup::CUnregisterDll(const std::string& path) {
    // Quoted: the common files folder has a blank in its path.
    RunCommand(FormatText("regsvr32 /u /s \"%s\"", {path}), log);
}

void CFileCleanup::CDeleteDirectoryTree(const std::string& dir) {
    // The gate decides what of the tree may go (nothing of a folder that is
    // or leads to a system or user folder, nothing behind a link).
    std::string real;
    const CDeletionGate::Verdict verdict = SweepVerdict(dir, "CDeleteDirectoryTree: ", real);
    // Protected, Kept and Link verdicts, and a folder whose real place could not be resolved,
    // leave the whole tree in place. HoldsKept lets the contents be walked while the folder itself
    // stays.
    if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept) return;
    DeleteTree(dir, real, verdict == CDeletionGate::Verdict::HoldsKept);
}

// Each entry is judged at its real path (real plus the entry name), so entries below a resolved
// link are judged where they actually are. A HoldsKept subfolder recurses with holdsKept true and
// is not removed; a Remove subfolder is emptied first and then removed.
void CFileCleanup::DeleteTree(const std::string& dir, const std::string& real, bool holdsKept) {
    for (const plat::FindData& entry : filecleanup::ListFolder(dir + "\\*.*")) {
        if (filecleanup::IsDotEntry(entry)) continue;
        const std::string fullPath = dir + "\\" + entry.fileName;
        const std::string realPath = real + "\\" + entry.fileName;
        const CDeletionGate::Verdict verdict = gate.CheckEntry(entry, realPath);
        keepReports.Report(verdict, fullPath, "CDeleteDirectoryTree: ");
        if (verdict == CDeletionGate::Verdict::HoldsKept) {
            DeleteTree(fullPath, realPath, true);
            continue;
        }
        if (verdict != CDeletionGate::Verdict::Remove) continue;
        if (filecleanup::IsFolder(entry)) {
            DeleteTree(fullPath, realPath, false);
            if (debug) log.WriteToLog(FormatText("DEBUG: VLVSI - Removing directory %s\n\n", {fullPath}));
            plat::Sys().RemoveDirectoryA(
                fullPath.c_str());  // Ignoring errors on purpose: nothing is reported here
        } else {
            if (debug) log.WriteToLog(FormatText("DEBUG: VLVSI - Deleting file %s\n\n", {fullPath}));
            plat::Sys().DeleteFileA(
                fullPath.c_str());  // Ignoring errors on purpose: nothing is reported here
        }
    }
    // Example: with X\a\run.log kept, X is HoldsKept, a is HoldsKept and run.log is Kept. Only the
    // siblings of run.log go, and X and a stay.
    if (holdsKept) return;
    if (debug) log.WriteToLog(FormatText("DEBUG: VLVSI - Removing directory %s\n\n", {dir}));
    plat::Sys().RemoveDirectoryA(dir.c_str());  // Ignoring errors on purpose: a tree not emptied stays
}

bool CFileCleanup::CPathExists(const std::string& path) {
    // This is true when the listing of path yields any entry other than . or ..
    for (const plat::FindData& entry : filecleanup::ListFolder(path)) {
        if (!filecleanup::IsDotEntry(entry)) return true;
    }
    return false;
}
