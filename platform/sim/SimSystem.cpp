/*
 * Answers system queries from fixed tables in memory and keeps a pending restart request as a
 * small file in the prefix folder. SystemMessageText, LookupPrivilege and PrivilegeName each scan
 * their table in order and take the first match. WritePendingRestart, ReadPendingRestart and
 * ClearPendingRestart share the path built by RestartFile. A writer first fills a side file with a
 * ".new" suffix and then renames it over the request, so a reader finds either the earlier request
 * or a complete new one. Clearing removes both files.
 */
#include "platform/sim/SimSystem.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/sim/SimPaths.h"

namespace plat {
namespace {

// One entry of kMessages; codes in the table are unique, so the linear search in SystemMessageText
// finds at most one text per code.
struct MessageText {
    std::uint32_t code;
    const char* text;
};

// The system's texts, as FormatMessage gives them for the English locale.
const MessageText kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {110, "The system cannot open the device or file specified."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {998, "Invalid access to memory location."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1313, "A specified privilege does not exist."},
    {1314, "A required privilege is not held by the client."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1601,
     "The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not "
     "correctly installed. Contact your support personnel for assistance."},
    {1602, "User cancelled installation."},
    {1603, "Fatal error during installation."},
    {1604, "Installation suspended, incomplete."},
    {1605, "This action is only valid for products that are currently installed."},
    {1606, "Feature ID not registered."},
    {1607, "Component ID not registered."},
    {1608, "Unknown property."},
    {1609, "Handle is in an invalid state."},
    {1610, "The configuration data for this product is corrupt.  Contact your support personnel."},
    {1611, "Component qualifier not present."},
    {1612,
     "The installation source for this product is not available.  Verify that the source exists and that you "
     "can access it."},
    {1613,
     "This installation package cannot be installed by the Windows Installer service.  You must install a "
     "Windows service pack that contains a newer version of the Windows Installer service."},
    {1614, "Product is uninstalled."},
    {1615, "SQL query syntax invalid or unsupported."},
    {1616, "Record field does not exist."},
    {1617, "The device has been removed."},
    {1618,
     "Another installation is already in progress.  Complete that installation before proceeding with this "
     "install."},
    {1619,
     "This installation package could not be opened.  Verify that the package exists and that you can access "
     "it, or contact the application vendor to verify that this is a valid Windows Installer package."},
    {1620,
     "This installation package could not be opened.  Contact the application vendor to verify that this is "
     "a "
     "valid Windows Installer package."},
    {1621,
     "There was an error starting the Windows Installer service user interface.  Contact your support "
     "personnel."},
    {1622,
     "Error opening installation log file. Verify that the specified log file location exists and that you "
     "can "
     "write to it."},
    {1623, "The language of this installation package is not supported by your system."},
    {1624, "Error applying transforms.  Verify that the specified transform paths are valid."},
    {1625, "This installation is forbidden by system policy.  Contact your system administrator."},
    {1626, "Function could not be executed."},
    {1627, "Function failed during execution."},
    {1628, "Invalid or unknown table specified."},
    {1629, "Data supplied is of wrong type."},
    {1630, "Data of this type is not supported."},
    {1631, "The Windows Installer service failed to start.  Contact your support personnel."},
    {1632,
     "The Temp folder is on a drive that is full or is inaccessible. Free up space on the drive or verify "
     "that "
     "you have write permission on the Temp folder."},
    {1633, "This installation package is not supported by this processor type. Contact your product vendor."},
    {1634, "Component not used on this computer."},
    {1635,
     "This update package could not be opened.  Verify that the update package exists and that you can "
     "access "
     "it, or contact the application vendor to verify that this is a valid Windows Installer update "
     "package."},
    {1636,
     "This update package could not be opened.  Contact the application vendor to verify that this is a "
     "valid "
     "Windows Installer update package."},
    {1637,
     "This update package cannot be processed by the Windows Installer service.  You must install a Windows "
     "service pack that contains a newer version of the Windows Installer service."},
    {1638,
     "Another version of this product is already installed.  Installation of this version cannot continue.  "
     "To configure or remove the existing version of this product, use Add/Remove Programs on the Control "
     "Panel."},
    {1639,
     "Invalid command line argument.  Consult the Windows Installer SDK for detailed command line help."},
    {3010,
     "The requested operation is successful.  Changes will not be effective until the system is rebooted."},
};

// Pairs a privilege name with the low part of its LUID; the high part is always taken as zero by
// LookupPrivilege and PrivilegeName.
struct PrivilegeEntry {
    const char* name;
    std::uint32_t luid;
};

// Searched by name in LookupPrivilege and by number in PrivilegeName. SeShutdownPrivilege takes
// its number from the shared constant kShutdownPrivilegeLuid, so both lookups agree with other
// code that uses that constant.
const PrivilegeEntry kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", kShutdownPrivilegeLuid},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
};

// The request sits directly in the prefix folder, so a prefix has at most one pending restart;
// WritePendingRestart's side file is this path plus ".new".
std::string RestartFile(const std::string& prefix) {
    return prefix + "/winsim.restart";
}

}  // namespace

// Returns the table text followed by CRLF, e.g. code 5 gives "Access is denied.\r\n". Placeholders
// such as %1 are returned unchanged. For a code not in the table, text is left untouched and the
// result is false.
bool SystemMessageText(std::uint32_t code, std::string& text) {
    for (const auto& m : kMessages) {
        if (m.code == code) {
            text = std::string(m.text) + "\r\n";
            return true;
        }
    }
    return false;
}

// Names compare case-insensitively, so "sedebugprivilege" sets lowPart 20 and highPart 0. An
// unknown name returns false and leaves luid as it was.
bool LookupPrivilege(const std::string& name, Luid& luid) {
    for (const auto& p : kPrivileges) {
        if (EqualsNoCase(p.name, name)) {
            luid.lowPart = p.luid;
            luid.highPart = 0;
            return true;
        }
    }
    return false;
}

// Reverse of LookupPrivilege: lowPart 20 with highPart 0 gives "SeDebugPrivilege". A nonzero high
// part or an unlisted number gives the empty string, which callers must treat as not found.
std::string PrivilegeName(const Luid& luid) {
    if (luid.highPart == 0)
        for (const auto& p : kPrivileges)
            if (p.luid == luid.lowPart) return p.name;
    return "";
}

// Writes to the side file, then renames it over the request. A reader opening the request path
// never sees a half-written line, and an existing request is replaced in one step.
bool WritePendingRestart(const std::string& prefixHostPath, const SimRestart& restart) {
    const std::string file = RestartFile(prefixHostPath);
    const std::string temp = file + ".new";
    {
        // trunc discards whatever a writer that died earlier left in the side file.
        std::ofstream out(temp, std::ios::trunc);
        // The two fields are separated by whitespace in the order ReadPendingRestart extracts them
        // with >>.
        out << restart.flags << ' ' << restart.reason << '\n';
        // A file that failed to open also fails here, since the stream is already in a failed
        // state. On failure nothing is renamed and the old request stays. The inner scope closes
        // the file before the rename.
        if (!out.flush()) return false;
    }
    // Fails when the rename fails; the side file then remains until ClearPendingRestart removes
    // it.
    return std::rename(temp.c_str(), file.c_str()) == 0;
}

// A missing file and a file whose two fields do not parse both return false.
bool ReadPendingRestart(const std::string& prefixHostPath, SimRestart& restart) {
    std::ifstream in(RestartFile(prefixHostPath));
    SimRestart read;
    // Parsing into a local keeps restart unchanged when only the first field reads.
    if (!(in >> read.flags >> read.reason)) return false;
    restart = read;
    return true;
}

// True only when neither file exists afterwards; a file that was already absent counts as removed.
bool ClearPendingRestart(const std::string& prefixHostPath) {
    // A request whose writer ended before it was in place goes too.
    const std::string file = RestartFile(prefixHostPath);
    // errno is read immediately after this unlink and only when it failed, so ENOENT here means
    // the side file was absent, not some earlier error.
    const bool unfinished = ::unlink((file + ".new").c_str()) == 0 || errno == ENOENT;
    // Both unlinks always run, even when the first failed, so the request itself is still removed;
    // the result then still reports the failure of the side file.
    return (::unlink(file.c_str()) == 0 || errno == ENOENT) && unfinished;
}

}  // namespace plat
