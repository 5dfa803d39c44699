// The preserve directory and the copy operations every preservation set is
// built from. A source that is not there, or a copy the operation must not
// replace, only means that nothing is copied. Any other failure means user
// data that would be lost with the uninstall: it is reported, and the first
// run stops before it removes anything (PreservationFailed).
//
// No walk of the preservation enters a junction or link, and none copies the
// preserve folder into itself, however its path is spelt.
#include <string>
#include <vector>

#include "filecleanup/DeletionGate.h"
#include "filecleanup/FolderListing.h"
#include "filecleanup/ProtectedFolders.h"
#include "platform/Handles.h"
#include "platform/Platform.h"
#include "preserve/PreservePaths.h"
#include "products/CCorvantaProducts.h"

namespace preserve {

const char kPartialCopyName[] = "~CorvantaCopy.tmp";

std::string PreserveRoot(const std::string& preservePath) {
    return preservePath + "\\Corvanta.Preserve";
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string result;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type hit = text.find(from, start);
        if (hit == std::string::npos) break;
        result.append(text, start, hit - start);
        result += to;
        start = hit + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string FolderWithSeparator(const std::string& path) {
    const std::string::size_type slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool SamePath(const std::string& a, const std::string& b) {
    const std::string na = CProtectedFolders::Normalize(a);
    const std::string nb = CProtectedFolders::Normalize(b);
    if (na.empty() || nb.empty()) return false;
    if (na == nb) return true;
    // "\x" is x at the root of the current drive: the same as "c:\x" there.
    auto tail = [](const std::string& n) { return n.size() > 2 && n[1] == ':' ? n.substr(2) : n; };
    return (na[0] == '\\' || nb[0] == '\\') && na.compare(0, 2, "\\\\") != 0 &&
           nb.compare(0, 2, "\\\\") != 0 && tail(na) == tail(nb);
}

}  // namespace preserve

void CCorvantaProducts::ReportPreservationFailure(const char* operation, const std::string& errorText,
                                                  const std::string& path) {
    preservationFailed = true;
    log.LogError(errorText, operation, path);
}

void CCorvantaProducts::PreserveCopy(const char* operation, const std::string& source,
                                     const std::string& destination, bool replace) {
    plat::Platform& sys = plat::Sys();
    // What is there already stays when the step must not replace it: a
    // copy of an earlier run, or the source itself when the destination
    // names it.
    if (preserve::SamePath(source, destination)) return;
    if (!replace && sys.GetFileAttributesA(destination.c_str()) != plat::kInvalidFileAttributes) return;
    // The bytes go to a file beside the destination and are moved into
    // place whole: a copy cut short (the power goes) never passes for the
    // preserved file, which a later run would keep.
    const std::string part = preserve::FolderWithSeparator(destination) + preserve::kPartialCopyName;
    if (sys.CopyFileA(source.c_str(), part.c_str(), false)) {
        if (sys.MoveFileExA(part.c_str(), destination.c_str(),
                            replace ? plat::kMoveFileReplaceExisting : 0)) {
            return;
        }
        const std::uint32_t code = sys.GetLastError();
        sys.DeleteFileA(part.c_str());  // Ignoring errors on purpose: the report below is the one that counts
        if (!replace && (code == plat::kErrorAlreadyExists || code == plat::kErrorFileExists)) return;
        ReportPreservationFailure(operation, ToolLog::GetSystemErrorText(code), source);
        return;
    }
    std::uint32_t reported = sys.GetLastError();
    const std::uint32_t attributes = sys.GetFileAttributesA(source.c_str());
    if (attributes == plat::kInvalidFileAttributes) {
        // Not there: nothing to lose. Not known to be there or not: the
        // failure to tell is what is reported.
        reported = sys.GetLastError();
        if (reported == plat::kErrorFileNotFound || reported == plat::kErrorPathNotFound) return;
    } else if (attributes & plat::kFileAttributeDirectory) {
        return;  // a folder is no file to copy
    }
    ReportPreservationFailure(operation, ToolLog::GetSystemErrorText(reported), source);
    sys.DeleteFileA(part.c_str());  // Ignoring errors on purpose: most failed copies wrote nothing
}

std::vector<plat::FindData> CCorvantaProducts::ListForPreservation(const char* operation,
                                                                   const std::string& pattern) {
    filecleanup::ListingEnd end;
    std::vector<plat::FindData> entries = filecleanup::ListFolder(pattern, &end);
    const std::string folder = preserve::FolderOf(pattern);
    std::uint32_t error = end.cut != plat::kErrorSuccess ? end.cut : end.first;
    // A folder that is not there, or holds nothing that matches, has
    // nothing to preserve. But a folder that is there is no missing path,
    // and "*.*" always finds "." in it: one that is there and lists nothing
    // could not be read.
    if (end.first == plat::kErrorPathNotFound || end.first == plat::kErrorFileNotFound) {
        const bool everything = pattern.size() >= 4 && pattern.compare(pattern.size() - 4, 4, "*.*") == 0;
        const std::uint32_t attributes = plat::Sys().GetFileAttributesA(folder.c_str());
        const bool there = attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeDirectory);
        if (!there || (end.first == plat::kErrorFileNotFound && !everything)) error = plat::kErrorSuccess;
    }
    if (error != plat::kErrorSuccess) {
        ReportPreservationFailure(operation, ToolLog::GetSystemErrorText(error), folder);
    }
    return entries;
}

bool CCorvantaProducts::IsRegistryExport(const std::string& path) const {
    for (const std::string& name : preserve::RegistryExportFiles()) {
        if (preserve::SamePath(path, preservePath + "\\" + name)) return true;
    }
    return false;
}

// Copies the tree below source into destination without replacing existing
// files. `skip` is the top destination of the whole copy: when it lies inside
// the source tree, walking into it would copy the copy again and again until
// the paths grow too long, so it is left out, and so are the preserve folder,
// the package folder and the registry exports (which a run finishing one cut
// short finds there already).
void CCorvantaProducts::CopyTree(const std::string& source, const std::string& destination,
                                 const std::string& skip) {
    plat::Platform& sys = plat::Sys();
    // Ignoring errors on purpose: a folder that cannot be made fails its copies, which are reported.
    sys.CreateDirectoryA(destination.c_str());
    const std::string root = preserve::PreserveRoot(preservePath);
    for (const plat::FindData& data : ListForPreservation("CopyDirectoryTree: ", source + "\\*.*")) {
        if (filecleanup::IsDotEntry(data) || filecleanup::IsLink(data)) continue;
        const std::string entry = source + "\\" + data.fileName;
        const std::string target = destination + "\\" + data.fileName;
        if (filecleanup::IsFolder(data)) {
            if (preserve::SamePath(entry, skip) || preserve::SamePath(entry, root) ||
                preserve::SamePath(entry, tempPackageDir)) {
                continue;
            }
            sys.CreateDirectoryA(target.c_str());
            CopyTree(entry, target, skip);
        } else if (!IsRegistryExport(entry)) {
            PreserveCopy("CopyDirectoryTree: ", entry, target, false);
        }
    }
}

void CCorvantaProducts::SetPreservePath(const std::string& path) {
    preservePath = path;
    preservedDataPath = path;
}

void CCorvantaProducts::BackupFile(const std::string& path) {
    const std::string root = preserve::PreserveRoot(preservePath);
    const std::string destinationDir =
        preserve::ReplaceAll(preserve::FolderWithSeparator(path), installLocation, root);
    const std::string destinationFile = preserve::ReplaceAll(path, installLocation, root);
    if (debug) {
        log.WriteToLog(
            FormatText("Backing up file: %s\nBacking up file to: %s\n\n", {path, destinationFile}));
    }
    plat::Sys().SHCreateDirectoryExA(destinationDir.c_str());
    PreserveCopy("BackupFile: ", path, destinationFile, false);
}

void CCorvantaProducts::CopyMatchingFiles(const std::string& sourceRel, const std::string& destRel,
                                          const std::string& pattern) {
    const std::string sourceDir = installLocation + sourceRel;
    const std::string destinationDir = preserve::PreserveRoot(preservePath) + destRel;
    plat::Sys().SHCreateDirectoryExA(destinationDir.c_str());
    for (const plat::FindData& data :
         ListForPreservation("CopyMatchingFiles: ", sourceDir + "\\" + pattern)) {
        if (filecleanup::IsDotEntry(data) || filecleanup::IsFolder(data) || filecleanup::IsLink(data))
            continue;
        PreserveCopy("CopyMatchingFiles: ", sourceDir + "\\" + data.fileName,
                     destinationDir + "\\" + data.fileName, true);
    }
}

void CCorvantaProducts::CopyDirectoryTree(const std::string& source, const std::string& destination) {
    CopyTree(source, destination, destination);
}

void CCorvantaProducts::BackupDirectory(const std::string& source, const std::string& destination) {
    if (debug) {
        log.WriteToLog(
            FormatText("Backing up directory %s\nDestination to preserve to: %s\n\n", {source, destination}));
    }
    plat::Sys().SHCreateDirectoryExA(destination.c_str());
    CopyDirectoryTree(source, destination);
}

void CCorvantaProducts::FindFilesByName(std::vector<std::string>& found, const std::string& directory,
                                        const std::vector<std::string>& names) {
    const std::string root = preserve::PreserveRoot(preservePath);
    for (const plat::FindData& data : ListForPreservation("FindFilesByName: ", directory + "\\*.*")) {
        if (filecleanup::IsDotEntry(data) || filecleanup::IsLink(data)) continue;
        const std::string entry = directory + "\\" + data.fileName;
        if (filecleanup::IsFolder(data)) {
            // The copies of this or an earlier run are no sources.
            if (!preserve::SamePath(entry, root) && !preserve::SamePath(entry, tempPackageDir)) {
                FindFilesByName(found, entry, names);
            }
            continue;
        }
        // A name counts only after the first character of the path, and once
        // per name: a path holding two of the names is listed twice.
        for (const std::string& name : names) {
            const std::string::size_type at = entry.find(name);
            if (at != std::string::npos && at > 0) {
                found.push_back(entry);
                log.WriteToLog(FormatText("Found file %s\n", {entry}));
            }
        }
    }
}

void CCorvantaProducts::BackupFoundFiles(const std::vector<std::string>& names,
                                         const std::string& directory) {
    std::vector<std::string> found;
    FindFilesByName(found, directory, names);
    log.WriteToLog(FormatText("Backing up individual files\nNumber of FilePaths is %d\n",
                              {static_cast<long>(found.size())}));
    for (const std::string& path : found) BackupFile(path);
}

void CCorvantaProducts::KeepRunData(CDeletionGate& gate) const {
    if (runRecordUnreadable) gate.KeepEverything();
    gate.KeepFolder(preserve::PreserveRoot(preservedDataPath));
    for (const std::string& name : preserve::RegistryExportFiles())
        gate.KeepFile(preservedDataPath + "\\" + name);
    if (!logPath.empty()) gate.KeepFile(logPath);
}
