// The end of the cleanup: the package copies and the data file leave the
// package folder. The walk asks the gate like every other removal: it keeps
// the preserved data and the log wherever they lie, and never enters a link
// (a link in the package folder could lead to the installer's own cache).
#include <string>

#include "app/RebootContinuation.h"
#include "app/RunRecord.h"
#include "filecleanup/DeletionGate.h"
#include "filecleanup/FolderListing.h"
#include "filecleanup/PathText.h"
#include "products/CCorvantaProducts.h"

namespace {

const char kFunctionName[] = "RemoveTempPackageDir: ";

bool EqualsNoCase(const std::string& a, const char* b) {
    return filecleanup::LowerCase(a) == filecleanup::LowerCase(b);
}

class PackageFolderWalk {
public:
    PackageFolderWalk(ToolLog& log, const CDeletionGate& gate)
        : log_(log), gate_(gate), reports_(log, gate) {}

    // The package folder, and where it really is (Resolve's result).
    void Run(const std::string& folder, bool resolved, const std::string& real, std::uint32_t error) {
        if (!resolved) {
            reports_.ReportUnresolved(folder, error, kFunctionName);
            return;
        }
        const CDeletionGate::Verdict verdict = gate_.Check(real, true);
        reports_.Report(verdict, folder, kFunctionName);
        if (verdict != CDeletionGate::Verdict::Remove && verdict != CDeletionGate::Verdict::HoldsKept) return;
        Walk(folder, real);
    }

private:
    void Walk(const std::string& directory, const std::string& real) {
        plat::Platform& sys = plat::Sys();
        for (const plat::FindData& entry : filecleanup::ListFolder(directory + "\\*.*")) {
            if (filecleanup::IsDotEntry(entry)) continue;
            const std::string path = directory + "\\" + entry.fileName;
            const std::string realPath = real + "\\" + entry.fileName;
            const CDeletionGate::Verdict verdict = gate_.CheckEntry(entry, realPath);
            reports_.Report(verdict, path, kFunctionName);
            if (verdict == CDeletionGate::Verdict::HoldsKept) {
                Walk(path, realPath);
                continue;
            }
            if (verdict != CDeletionGate::Verdict::Remove) continue;
            if (filecleanup::IsFolder(entry)) {
                Walk(path, realPath);
                // Ignoring errors on purpose: a folder that still holds files stays.
                sys.RemoveDirectoryA(path.c_str());
                continue;
            }
            // The run's own record goes last, once the copies are gone.
            if (EqualsNoCase(entry.fileName, kRunRecordName)) continue;
            log_.WriteToLog(FormatText("sFoundPath is %s\n", {path}));
            if (path.find(".msi") != std::string::npos || path.find(kDataFileName) != std::string::npos) {
                // Ignoring errors on purpose: a copy that cannot be deleted is not reported.
                sys.DeleteFileA(path.c_str());
            }
        }
    }

    ToolLog& log_;
    const CDeletionGate& gate_;
    CKeepReports reports_;
};

}  // namespace

void CCorvantaProducts::RemoveTempPackageDir() {
    // The walk removes only the package copies and the data file, by name,
    // from the tool's own folder, which is no longer kept. The rules of the
    // sweeps that empty folders (the protected folders, the Windows folder)
    // have nothing to say here; the kept data and the links do.
    CDeletionGate gate;
    std::string real;
    std::uint32_t error = 0;
    const bool resolved = gate.Resolve(tempPackageDir, real, error);
    KeepRunData(gate);
    PackageFolderWalk(log, gate).Run(tempPackageDir, resolved, real, error);
}
