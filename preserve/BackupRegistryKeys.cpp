// Exports the products' registry keys with the system's registry editor
// before the uninstall and the registry cleanup remove them. The .reg files
// go straight into the -pd directory, beside Corvanta.Preserve.
//
// An export of a key that is there must leave its file behind: when the
// editor could not be started or wrote nothing, the settings would be lost
// with the uninstall, so the failure is reported like a failed copy.
#include <cstdint>
#include <string>
#include <vector>

#include "app/RunCommand.h"
#include "platform/Handles.h"
#include "preserve/PreservePaths.h"
#include "products/CCorvantaProducts.h"

namespace {

enum class Needs { Tracklight, Vaultline, Qualvane, Pilotron, Specwright };

struct RegistryExport {
    Needs needs;
    const char* file;  // in the -pd directory
    plat::RegKey root;
    const char* key;  // below the root
};

// In the order they run.
const RegistryExport kExports[] = {
    {Needs::Tracklight, "tl_core_hkcu.reg", plat::kHkeyCurrentUser,
     "SOFTWARE\\Corvanta Software\\Tracklight"},
    {Needs::Tracklight, "tl_core_hklm.reg", plat::kHkeyLocalMachine,
     "SOFTWARE\\Corvanta Software\\Tracklight"},
    {Needs::Tracklight, "tl_email_hkcu.reg", plat::kHkeyCurrentUser, "SOFTWARE\\Corvanta Software\\Email"},
    {Needs::Tracklight, "tl_email_hklm.reg", plat::kHkeyLocalMachine, "SOFTWARE\\Corvanta Software\\Email"},
    {Needs::Tracklight, "tl_intsvr_hkcu.reg", plat::kHkeyCurrentUser,
     "SOFTWARE\\Corvanta Software\\Tracklight\\Common\\TLIntSvr"},
    {Needs::Vaultline, "vl_tolvi_hklm.reg", plat::kHkeyLocalMachine, "SOFTWARE\\Tolvi"},
    {Needs::Vaultline, "vl_tolvi_hkcu.reg", plat::kHkeyCurrentUser, "SOFTWARE\\Tolvi"},
    {Needs::Qualvane, "qv_hklm.reg", plat::kHkeyLocalMachine, "SOFTWARE\\Corvanta Test\\8\\Qualvane"},
    {Needs::Pilotron, "pilotron_hklm.reg", plat::kHkeyLocalMachine, "SOFTWARE\\Corvanta Test\\8\\Pilotron"},
    {Needs::Specwright, "sw_addins_hkcu.reg", plat::kHkeyCurrentUser,
     "SOFTWARE\\Corvanta Software\\Specwright\\4.0\\AddIns"},
    {Needs::Specwright, "sw_preferences_hkcu.reg", plat::kHkeyCurrentUser,
     "SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Preferences"},
    {Needs::Specwright, "sw_projects_hkcu.reg", plat::kHkeyCurrentUser,
     "SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Projects"},
};

const char* RootName(plat::RegKey root) {
    return root == plat::kHkeyCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Whether the key is there to export; a key that cannot be opened for
// another reason than its absence may be there.
bool MayExist(const RegistryExport& row) {
    plat::UniqueRegKey key;
    const std::int32_t result = plat::Sys().RegOpenKeyExA(row.root, row.key, 0, plat::kKeyRead, key.put());
    if (result != static_cast<std::int32_t>(plat::kErrorSuccess)) key.release();  // nothing was opened
    return result != static_cast<std::int32_t>(plat::kErrorFileNotFound);
}

const char kExportNotWrittenText[] = "The registry editor did not write the export of the key.\n";

}  // namespace

namespace preserve {

std::vector<std::string> RegistryExportFiles() {
    std::vector<std::string> files;
    for (const RegistryExport& row : kExports) files.push_back(row.file);
    return files;
}

}  // namespace preserve

void CCorvantaProducts::BackupRegistryKeys() {
    const std::string& directory = preservePath;
    if (debug) log.WriteToLog("DEBUG: Entered BackupRegistryKeys()\n\n");
    for (const RegistryExport& row : kExports) {
        bool present = false;
        switch (row.needs) {
            case Needs::Tracklight:
                present = hasTracklight;
                break;
            case Needs::Vaultline:
                present = hasVaultline;
                break;
            case Needs::Qualvane:
                present = hasQualvane;
                break;
            case Needs::Pilotron:
                present = hasPilotron;
                break;
            case Needs::Specwright:
                present = hasSpecwright;
                break;
        }
        if (!present) continue;
        const std::string file = directory + "\\" + row.file;
        const std::string key = std::string(RootName(row.root)) + "\\" + row.key;
        const std::string commandLine = FormatText("regedit.exe /e:a \"%s\" \"%s\"", {file, key});
        if (debug) {
            log.WriteToLog(
                FormatText("DEBUG: Preparing to launch regedit.exe with the following cmd line:\n%s\n\n",
                           {commandLine}));
        }
        const bool keyThere = MayExist(row);
        // The exit code is of no interest: only the file tells whether the
        // settings were saved.
        RunCommand(commandLine, log);
        if (keyThere && plat::Sys().GetFileAttributesA(file.c_str()) == plat::kInvalidFileAttributes) {
            ReportPreservationFailure("BackupRegistryKeys: ", kExportNotWrittenText, key + "\t" + file);
        }
    }
}
