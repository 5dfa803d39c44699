// The ProductSet: the run's options, the ordered list of Team products and
// the facts discovery found about the machine. Every top-level operation of
// a run is one of its methods; each group is defined in the file named after
// it (products/, app/, preserve/, filecleanup/).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/RunRecord.h"
#include "app/ToolLog.h"
#include "products/CCorvantaProductInfo.h"

class CDeletionGate;

class CCorvantaProducts {
public:
    CCorvantaProducts(ToolLog& log, const std::string& logPath, bool clean, bool verbose, bool debug,
                      bool preservePathGiven);
    virtual ~CCorvantaProducts();
    CCorvantaProducts(const CCorvantaProducts&) = delete;
    CCorvantaProducts& operator=(const CCorvantaProducts&) = delete;

    // ---- Discovery (products/FindInstalledProducts.cpp) ----
    bool FindInstalledProducts();
    int CountSuiteProducts();
    bool GetSuiteProductAt(int n, std::string& internalName, std::string& productName, std::string& version,
                           std::string& productCode);
    bool IsPublisherCorvanta(const std::string& productCode);
    bool GetInternalProductName(const std::string& productCode, std::string& internalName);
    bool GetDisplayVersion(const std::string& productCode, std::string& version);
    bool GetInstalledProductName(const std::string& productCode, std::string& productName);
    void RecordInstallLocation(const std::string& productCode);
    void LogProductList();

    // ---- Cached packages and uninstall (products/CachedPackages.cpp) ----
    void CreateTempPackageDir();
    // The package folder a run with these options uses (nothing is made).
    static std::string TempPackageDirFor(bool preservePathGiven, const std::string& preservePath);
    bool GetLocalPackage(const std::string& productCode, std::string& path);
    void SaveCachedPackages();
    bool UninstallProducts();
    // After the uninstall: the products still installed (an uninstall that
    // failed, or never came) leave the product list and are named in the
    // log; they are neither cleaned up nor written to the DataFile.
    void LeaveOutProductsStillInstalled();
    void RemoveTempPackageDir();  // (filecleanup/RemoveTempPackageDir.cpp)

    // ---- Reboot continuation (app/RebootContinuation.cpp) ----
    bool IsRebootNeeded() const { return rebootNeeded; }
    bool WriteDataFile();
    bool ReadDataFile(const std::string& path);
    void RegisterRunOnce();
    void RestartMachine();
    // ---- The run record (app/RunRecord.cpp) ----
    // Before the uninstall, in the package folder: the products found and,
    // of a run cut short, those it removed already; the preserve folder; the
    // restart. false (reported) when it cannot be written.
    bool BeginRunRecord(const RunRecord* unfinished);
    // Appends how far the run got.
    void RecordStage(RunStage stage);
    // After the uninstall: appends the products left installed.
    void RecordLeftInstalled();
    // The continuation: the record beside its DataFile (where the preserved
    // data lies, the products left installed, how far an earlier attempt got).
    void ReadRunRecord();
    RunStage RecordedStage() const { return recordedStage; }
    // Takes over a run cut short: its products that are no longer installed
    // join the list ahead of those found now; its restart, and its record,
    // are this run's too.
    void AdoptUnfinishedRun(const RunRecord& record);
    void RemoveRunRecord();
    // Whether the record says what the continuation needs (it is written,
    // or there is nothing it must say).
    bool RunRecordComplete() const {
        return runRecordOk || (!preservePathGiven && productsLeftInstalled.empty());
    }

    // ---- Preservation (preserve/) ----
    void SetPreservePath(const std::string& path);
    void BackupFile(const std::string& path);
    void CopyMatchingFiles(const std::string& sourceRel, const std::string& destRel,
                           const std::string& pattern);
    void CopyDirectoryTree(const std::string& source, const std::string& destination);
    void BackupDirectory(const std::string& source, const std::string& destination);
    void FindFilesByName(std::vector<std::string>& found, const std::string& directory,
                         const std::vector<std::string>& names);
    void BackupFoundFiles(const std::vector<std::string>& names, const std::string& directory);
    void BackupRegistryKeys();
    void PreserveTracklightWebData();
    void PreserveVaultlineData();
    void PreserveCommonWebData();
    void PreserveSpecwrightData();
    void PreserveAdministratorProjects();
    void ReadAdministratorProjectList();
    void PreserveOverlookData();
    // Whether a preservation step failed (each failure was reported): the
    // first run must then stop before it removes anything.
    bool PreservationFailed() const { return preservationFailed; }
    // Keeps, for a removal of the cleanup, what the run must not lose: the
    // preserve folder, the registry exports and the log file.
    void KeepRunData(CDeletionGate& gate) const;

    // ---- Leftover cleanup (filecleanup/CleanupFiles.cpp) ----
    void CleanupFiles();

    // ---- Read access for the driver and the tests ----
    const std::list<std::unique_ptr<CCorvantaProductInfo>>& Products() const { return products; }
    const std::string& InstallLocation() const { return installLocation; }
    const std::string& TempPackageDir() const { return tempPackageDir; }
    const std::string& DataFilePath() const { return dataFilePath; }
    const std::string& PreservePath() const { return preservePath; }
    const std::list<std::string>& AdminProjectDirs() const { return adminProjectDirs; }
    const std::vector<std::string>& ProductsLeftInstalled() const { return productsLeftInstalled; }
    ToolLog& Log() { return log; }

    // Fields, in the order the product model gives them.
    std::string logPath;
    std::string dataFilePath;
    std::list<std::unique_ptr<CCorvantaProductInfo>> products;
    ToolLog& log;
    bool rebootNeeded = false;
    bool clean = false;
    bool verbose = false;
    bool debug = false;
    std::string installLocation;
    std::string tempPackageDir;
    bool hasPilotron = false;
    bool hasOverlook = false;
    bool hasQualvane = false;
    bool hasSpecwright = false;
    bool hasVaultline = false;
    bool hasTracklight = false;
    bool preservePathGiven = false;
    std::string preservePath;
    std::list<std::string> adminProjectDirs;

private:
    // ---- Preservation helpers (preserve/PreservationFramework.cpp) ----
    // One file copied for a preservation step (operation: its name for the
    // report). A copy that fails while its source is there, and not because
    // the step must not replace what is there, is reported and leaves no
    // part of a file behind.
    void PreserveCopy(const char* operation, const std::string& source, const std::string& destination,
                      bool replace);
    // The entries of a folder a preservation step reads; a folder that is
    // there but cannot be read in full is reported.
    std::vector<plat::FindData> ListForPreservation(const char* operation, const std::string& pattern);
    void ReportPreservationFailure(const char* operation, const std::string& errorText,
                                   const std::string& path);
    void CopyTree(const std::string& source, const std::string& destination, const std::string& skip);
    // Appends lines to the run's record; a failure is reported once and
    // ends the record.
    void AppendToRunRecord(const std::vector<std::string>& lines);
    // The path is one of the run's registry exports.
    bool IsRegistryExport(const std::string& path) const;

    bool preservationFailed = false;
    // Where the preserved data lies: the -pd directory of the first run, in
    // the continuation read back from the run record.
    std::string preservedDataPath;
    std::vector<std::string> productsLeftInstalled;
    std::string runRecordPath;  // "" until the run has a record
    bool runRecordOk = false;
    bool runRecordUnreadable = false;  // then nothing is removed that could be preserved data
    RunStage recordedStage = RunStage::None;
};
