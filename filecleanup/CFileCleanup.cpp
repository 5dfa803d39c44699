/*
 * Drives the cleanup of one product. The constructor reads WINDIR and the common files directory,
 * then loads the deletion gate. CRunFileCleanup reads the package's Component rows, then its File
 * rows. It then gathers the remaining suite products' cached packages and checks what they share.
 * Only when all of these succeed does it delete unshared files, sweep directories and run the
 * registry cleanup.
 */
#include "filecleanup/CFileCleanup.h"

#include "filecleanup/PathText.h"
#include "regcleanup/CRemoveRegKeys.h"

namespace {
const char kLeftInstalledText[] =
    "A product this run was removing is still installed: the product folders and the common files "
    "integration are not swept.\n\n";
}  // namespace

CFileCleanup::CFileCleanup(ToolLog& log, bool clean, bool debug, const std::string& tempPackageDir)
    : log(log), clean(clean), debug(debug), tempPackageDir(tempPackageDir) {
    std::string windir;
    filecleanup::ReadEnvironment("WINDIR", windir);
    WinDir = filecleanup::LowerCase(windir);
    CGetCommonProgramFilesDir();
    if (debug) log.WriteToLog(FormatText("DEBUG: WINDIR is %s\n\n", {WinDir}));
    // The gate is given WinDir before Load, so reading WINDIR must come first.
    gate.SetWinDir(WinDir);
    gate.Load();
}

CFileCleanup::~CFileCleanup() = default;

void CFileCleanup::CRunFileCleanup(const std::string& packagePath) {
    PackagePath = packagePath;
    log.Write(ToolLog::FormatMessageId(39));
    // File rows take their directory key from their component, so components are read first.
    if (CCreateFileObjectsFromMsiDataBase(PackagePath, "Component")) {
        CCreateFileObjectsFromMsiDataBase(PackagePath, "File");
        if (CGetInstalledCorvantaProductsCachedDatabases() && CCheckForSharedFiles()) {
            if (debug) {
                CWriteSharedFileList();
                CWriteUnsharedFileList();
            }
            CRemoveUnsharedFiles();
            // Both sweeps remove what a remaining product may still use: not
            // while a product of this run stays installed.
            const bool leftInstalled = !ProductsLeftInstalled.empty();
            if (leftInstalled) log.WriteToLog(kLeftInstalledText);
            if (OtherSuiteProducts && !leftInstalled) CCleanupDCProductDirs();
            // Only empty folders go, so this sweep runs even while a product stays installed.
            CRemoveEmptyDirectories(InstallDir);
            if (!leftInstalled) CCleanupCommonFiles();
            CCleanupRegistry();
        }
    }
    log.Write(ToolLog::FormatMessageId(53));
}

void CFileCleanup::CCleanupRegistry() {
    CRemoveRegKeys remover(clean, debug);
    remover.RemoveRegistry(std::string(PackagePath), CachedDatabases, log);
}
