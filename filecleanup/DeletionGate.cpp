/*
 * Decides, path by path, whether the file cleanup may remove something, and logs why anything
 * stays. Kept folders and files are stored in normalized form, and also by their resolved final
 * path when that can be found. A sweep first calls Resolve to learn where a folder really is, then
 * asks Check or CheckEntry for a Verdict. The order of checks is: keep-everything, kept folders,
 * kept files, then (for folders only) the protected list and whether the folder holds something
 * kept. ReleaseFolder takes a folder back off the kept list, so a walk after it may empty that
 * folder. CKeepReports turns verdicts other than Remove into log entries, at most once per key.
 */
#include "filecleanup/DeletionGate.h"

#include <algorithm>

#include "filecleanup/FolderListing.h"
#include "filecleanup/PathText.h"
#include "platform/Platform.h"

namespace {

const char kProtectedFolderText[] =
    "The folder is, or holds, a drive root, a system folder or a user folder; it is left untouched.\n";
const char kUnknownFoldersText[] =
    "The system and user folders of the machine could not all be read, so any folder may be one of them; "
    "it is left untouched.\n";
const char kKeptText[] =
    "The preserved user data, the package copies or the log file of this run lie here; they stay, with the "
    "folders that hold them.\n";
const char kLinkText[] =
    "%s is a junction or a link; it stays as it is, and nothing it leads to is removed.\n";
const char kUnresolvedText[] = "Where the folder %s really leads could not be told; it is left untouched.";

// path is base or lies below it (both in normal form).
bool AtOrBelow(const std::string& path, const std::string& base) {
    if (path == base) return true;
    // Example: with base c:\a, c:\a\b is below it, while c:\ab is not, because the character after
    // the base is b rather than a backslash.
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '\\';
}

}  // namespace

void CDeletionGate::Load() {
    protected_.Load();
}

void CDeletionGate::SetWinDir(const std::string& winDir) {
    // Lowered so that InWindowsFolder, which lowers the tested path as well, matches regardless of
    // case.
    winDir_ = filecleanup::LowerCase(winDir);
}

void CDeletionGate::Keep(std::vector<std::string>& list, const std::string& path) {
    const std::string normal = CProtectedFolders::Normalize(path);
    // An empty normal form is not stored, and a form already in the list is not added again.
    if (!normal.empty() && std::find(list.begin(), list.end(), normal) == list.end()) list.push_back(normal);
    // The same place spelt another way (a short name, a link on the way, the
    // root of the current drive) is kept too.
    std::string real;
    // When GetFinalPathNameA fails, only the form as spelt is kept.
    if (plat::Sys().GetFinalPathNameA(path.c_str(), real)) {
        const std::string realNormal = CProtectedFolders::Normalize(real);
        if (!realNormal.empty() && std::find(list.begin(), list.end(), realNormal) == list.end()) {
            list.push_back(realNormal);
        }
    }
}

void CDeletionGate::KeepFolder(const std::string& folder) {
    Keep(keptFolders_, folder);
}

void CDeletionGate::KeepFile(const std::string& file) {
    Keep(keptFiles_, file);
}

// Removes both the spelt form and the resolved form; removing a form not in the list does nothing,
// and kept files are left as they are.
void CDeletionGate::ReleaseFolder(const std::string& folder) {
    std::vector<std::string> forms = {CProtectedFolders::Normalize(folder)};
    std::string real;
    if (plat::Sys().GetFinalPathNameA(folder.c_str(), real))
        forms.push_back(CProtectedFolders::Normalize(real));
    for (const std::string& form : forms) {
        keptFolders_.erase(std::remove(keptFolders_.begin(), keptFolders_.end(), form), keptFolders_.end());
    }
}

bool CDeletionGate::Resolve(const std::string& folder, std::string& real, std::uint32_t& error) const {
    error = plat::kErrorSuccess;
    if (plat::Sys().GetFinalPathNameA(folder.c_str(), real)) return true;
    error = plat::Sys().GetLastError();
    // A folder that is not there resolves to itself with success, so a sweep of it goes on. Any
    // other failure returns false with the code, which SweepVerdict turns into Protected.
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) {
        // Nothing there: nothing to lead anywhere.
        real = folder;
        error = plat::kErrorSuccess;
        return true;
    }
    return false;
}

CDeletionGate::Verdict CDeletionGate::Check(const std::string& realPath, bool folder) const {
    if (keepEverything_) return Verdict::Kept;
    const std::string path = CProtectedFolders::Normalize(realPath);
    // Kept entries are tested before the protected list, so anything at or below a kept folder
    // reads Kept even inside a protected folder.
    for (const std::string& kept : keptFolders_) {
        if (AtOrBelow(path, kept)) return Verdict::Kept;
    }
    for (const std::string& kept : keptFiles_) {
        if (path == kept) return Verdict::Kept;
    }
    // A file is never Protected: past the kept lists it is removable.
    if (!folder) return Verdict::Remove;
    if (protected_.IsProtected(realPath)) return Verdict::Protected;
    for (const std::vector<std::string>* list : {&keptFolders_, &keptFiles_}) {
        for (const std::string& kept : *list) {
            // This is the reverse of the earlier test: a kept entry lies at or below this folder.
            // For example, folder c:\x with kept file c:\x\y\z gives HoldsKept. The emptiness
            // guard stops an empty path from counting as holding anything.
            if (!path.empty() && AtOrBelow(kept, path)) return Verdict::HoldsKept;
        }
    }
    return Verdict::Remove;
}

CDeletionGate::Verdict CDeletionGate::CheckEntry(const plat::FindData& entry,
                                                 const std::string& realPath) const {
    // A link is decided before any kept or protected rule, so its target is never consulted and
    // the walk does not enter it.
    if (filecleanup::IsLink(entry)) return Verdict::Link;
    return Check(realPath, filecleanup::IsFolder(entry));
}

bool CDeletionGate::IsSuiteControl(const std::string& path) {
    const std::string lower = filecleanup::LowerCase(path);
    // This is a substring match anywhere in the lowered path, so a folder whose name contains
    // either control name also matches.
    return lower.find("vmtrak32.ocx") != std::string::npos || lower.find("bzqlink.dll") != std::string::npos;
}

bool CDeletionGate::InWindowsFolder(const std::string& path) const {
    return filecleanup::LowerCase(path).find(winDir_) != std::string::npos && !IsSuiteControl(path);
}

void CKeepReports::Report(CDeletionGate::Verdict verdict, const std::string& path, const char* functionName) {
    switch (verdict) {
        case CDeletionGate::Verdict::Remove:
        case CDeletionGate::Verdict::HoldsKept:
            return;
        case CDeletionGate::Verdict::Link:
            // Links are keyed by normalized path alone, so each link is logged once across all
            // sweeps.
            if (links_.insert(CProtectedFolders::Normalize(path)).second) {
                log_.WriteToLog(FormatText(kLinkText, {path}));
            }
            return;
        case CDeletionGate::Verdict::Protected: {
            // Protected and Kept are logged once per function name, and only the first path met is
            // named.
            bool& reported = reported_[std::string(functionName) + "\tprotected"];
            if (reported) return;
            reported = true;
            // The text depends on whether every system and user folder could be read; if not, the
            // Protected verdict may be only a precaution.
            log_.LogError(gate_.ProtectedFolders().Complete() ? kProtectedFolderText : kUnknownFoldersText,
                          functionName, path);
            return;
        }
        case CDeletionGate::Verdict::Kept: {
            bool& reported = reported_[std::string(functionName) + "\tkept"];
            if (reported) return;
            reported = true;
            log_.LogError(kKeptText, functionName, path);
            return;
        }
    }
}

void CKeepReports::ReportUnresolved(const std::string& folder, std::uint32_t error,
                                    const char* functionName) {
    // The folder is part of the key, so each unresolved folder is logged once per function.
    bool& reported = reported_[std::string(functionName) + "\tunresolved\t" + folder];
    if (reported) return;
    reported = true;
    log_.LogError(ToolLog::GetSystemErrorText(error), functionName, FormatText(kUnresolvedText, {folder}));
}
