#include "app/RunSequence.h"

#include "app/RebootContinuation.h"
#include "app/RunRecord.h"
#include "products/CCorvantaProducts.h"
#include "regcleanup/CRegistryProcessor.h"

namespace {

const char kPreservationFailedText[] =
    "User data could not be preserved from these products (see the errors above). No product was "
    "uninstalled and nothing was removed. Free some disk space or close the programs that hold the files "
    "named above, then run the tool again.\n\n";

const char kResumingText[] =
    "An earlier run of the tool was cut short before it finished. This run finishes it (its record: %s).\n\n";

// The cleanup shared by both run modes: SharedDLLs values, the leftover
// files with their registry values, then the package copies. A run taking
// over one cut short while it removed the package copies goes straight to
// them: the packages the file cleanup reads may be gone.
void Cleanup(CCorvantaProducts& productSet, CRegistryProcessor& sharedDlls, bool filesDone = false) {
    if (!filesDone) {
        sharedDlls.FindSharedDllEntries();
        sharedDlls.RemoveSharedDllEntries();
        productSet.CleanupFiles();
    }
    productSet.RecordStage(RunStage::Removing);
    productSet.RemoveTempPackageDir();
    productSet.RemoveRunRecord();
}

// A first run that finds the record of a run cut short after its
// continuation began (the logon took its RunOnce value) finishes that
// continuation: the same cleanup, on the same DataFile.
void ResumeContinuation(const RunOptions& options, ToolLog& log) {
    RunOptions continuation = options;
    continuation.continuation = true;
    continuation.dataFileArg =
        CCorvantaProducts::TempPackageDirFor(options.preservePathGiven, options.preservePathArg) + "\\" +
        kDataFileName;
    continuation.preservePathGiven = false;
    continuation.preservePathArg.clear();
    RunContinuation(continuation, log);
}

}  // namespace

bool FindUnfinishedRun(const RunOptions& options, RunRecord& record, std::string& path) {
    if (options.continuation) return false;
    path = RunRecordPath(
        CCorvantaProducts::TempPackageDirFor(options.preservePathGiven, options.preservePathArg));
    std::uint32_t error = 0;
    if (!ReadRunRecord(path, record, error)) return false;
    // A run waiting for its restart is not cut short: its continuation is
    // registered and runs at the next logon.
    return !ContinuationRegistered();
}

void RunContinuation(const RunOptions& options, ToolLog& log) {
    CCorvantaProducts productSet(log, options.logPath, options.clean, options.verbose, options.debug,
                                 options.preservePathGiven);
    CRegistryProcessor sharedDlls(log);

    const bool read = productSet.ReadDataFile(options.dataFileArg);
    productSet.ReadRunRecord();
    const bool filesDone = productSet.RecordedStage() == RunStage::Removing;
    if (!filesDone) productSet.RecordStage(RunStage::Continuation);
    productSet.CreateTempPackageDir();
    if (!read) {
        log.Write(
            "Cannot open input file. User will have to complete the cleanup of the machine manually.\n\n");
    }
    Cleanup(productSet, sharedDlls, filesDone);
    log.Close();
}

void RunFirst(const RunOptions& options, ToolLog& log, const RunRecord* unfinished) {
    // A continuation cut short: it is finished as the continuation it was.
    if (unfinished != nullptr && (unfinished->stage == RunStage::Waiting || unfinished->continued)) {
        ResumeContinuation(options, log);
        return;
    }
    CCorvantaProducts productSet(log, options.logPath, options.clean, options.verbose, options.debug,
                                 options.preservePathGiven);
    CRegistryProcessor sharedDlls(log);

    // A run cut short in its own cleanup: the products are removed, the
    // cleanup goes on.
    if (unfinished != nullptr && unfinished->stage != RunStage::Uninstalling &&
        unfinished->stage != RunStage::None) {
        if (options.preservePathGiven) productSet.SetPreservePath(options.preservePathArg);
        productSet.CreateTempPackageDir();
        productSet.AdoptUnfinishedRun(*unfinished);
        Cleanup(productSet, sharedDlls, unfinished->stage == RunStage::Removing);
        log.Close();
        return;
    }

    // A run cut short during its uninstall goes on with the products still
    // installed, and cleans up those it removed already as well.
    if (!productSet.FindInstalledProducts() && unfinished == nullptr) {
        log.Write("No Corvanta products were found on the system to uninstall.\n");
        log.Close();
        return;
    }
    if (options.preservePathGiven) productSet.SetPreservePath(options.preservePathArg);
    productSet.CreateTempPackageDir();
    productSet.SaveCachedPackages();

    productSet.PreserveTracklightWebData();
    productSet.PreserveVaultlineData();
    productSet.PreserveCommonWebData();
    productSet.PreserveSpecwrightData();
    productSet.PreserveAdministratorProjects();
    productSet.BackupRegistryKeys();
    productSet.PreserveOverlookData();

    // User data that could not be saved would be lost with the products:
    // nothing is removed, and the package copies made go again (but not
    // those of a run cut short: it still needs them).
    if (productSet.PreservationFailed()) {
        log.Write(kPreservationFailedText);
        if (unfinished == nullptr) productSet.RemoveTempPackageDir();
        log.Close();
        return;
    }

    // What a later run needs to finish this one, before anything is removed.
    productSet.BeginRunRecord(unfinished);
    productSet.UninstallProducts();  // a failure does not change what follows
    if (unfinished != nullptr) productSet.AdoptUnfinishedRun(*unfinished);
    productSet.LeaveOutProductsStillInstalled();
    productSet.RecordLeftInstalled();

    if (productSet.IsRebootNeeded()) {
        if (productSet.WriteDataFile() && productSet.RunRecordComplete()) {
            productSet.RegisterRunOnce();
            productSet.RecordStage(RunStage::Waiting);
            log.Write(ToolLog::FormatMessageId(options.noReboot ? 57 : 3));
            log.Close();
        } else {
            log.Write(
                "Attempt to write data file failed. The tool will be unable to clean up the machine "
                "following a "
                "reboot. You will have to manually clean up left behind files and registry entries.\n\n");
        }
        if (!options.noReboot) productSet.RestartMachine();
        log.Close();
        return;
    }

    log.Write(ToolLog::FormatMessageId(5));
    productSet.RecordStage(RunStage::Cleaning);
    Cleanup(productSet, sharedDlls);
    log.Close();
}

int RunTool(const std::vector<std::string>& args) {
    const RunOptions options = ParseCommandLine(args);
    ToolLog log;
    if (!IsValidLogPath(options.logPath)) {
        log.WriteToConsole(ToolLog::FormatMessageId(38));
        return 0;
    }

    // A log that cannot be opened has been reported (message 37); the run is
    // unattended, so it goes on with the console only.
    log.Open(options.logPath);
    if (options.continuation) {
        log.SeekToEnd();
        log.Write(ToolLog::FormatMessageId(50));
        RunContinuation(options, log);
        return 0;
    }

    // A run cut short (the power went) is finished by this one, and its log
    // is kept: this run writes after it.
    RunRecord unfinished;
    std::string recordPath;
    const bool resuming = FindUnfinishedRun(options, unfinished, recordPath);
    if (resuming) log.SeekToEnd();
    log.Write(ToolLog::FormatMessageId(47));
    log.Write(ToolLog::FormatMessageId(options.clean ? 49 : 48));
    if (options.debug) log.Write(ToolLog::FormatMessageId(54));
    if (options.verbose) log.Write(ToolLog::FormatMessageId(55));
    if (resuming) log.Write(FormatText(kResumingText, {recordPath}));
    RunFirst(options, log, resuming ? &unfinished : nullptr);
    return 0;
}
