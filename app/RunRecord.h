// The run record: a journal in the package folder, beside the DataFile, of
// what a run has done and what a later run needs to finish it when this one
// is cut short (the power goes, the machine is switched off): the products it
// saved and is removing with their package copies, where the preserved data
// lies, whether the run needs its restart, the products it left installed,
// and how far it got. The run appends one line per step ("stage=cleaning")
// and removes the record when it is done; a record that is there names a run
// that did not finish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The record's name, in the package folder.
extern const char kRunRecordName[];

// How far a run got, in order.
enum class RunStage {
    None,          // nothing recorded yet
    Uninstalling,  // the products are being removed
    Waiting,       // the continuation is registered for the restart
    Cleaning,      // the first run's own cleanup, no restart needed
    Continuation,  // the continuation's cleanup after the restart
    Removing,      // the cleanup is done; the package copies are being removed
};

struct RunRecordProduct {
    std::string internalName;
    std::string productName;
    std::string version;
    std::string productCode;
    std::string packageCopy;
};

struct RunRecord {
    RunStage stage = RunStage::None;
    bool continued = false;  // the continuation began its cleanup
    bool rebootNeeded = false;
    bool preservePathGiven = false;
    std::string preservePath;
    std::vector<RunRecordProduct> products;  // in the order of the run
    std::vector<std::string> installed;      // product codes left installed
};

// The record in a folder (the package folder, the DataFile's folder).
std::string RunRecordPath(const std::string& folder);

// Reads a record; false with the system's code in error when it cannot be
// read (2 or 3: there is none).
bool ReadRunRecord(const std::string& path, RunRecord& record, std::uint32_t& error);

// The lines of a record's first part: reboot, preserve folder, products, and
// the stage it begins with.
std::vector<std::string> RunRecordHead(const RunRecord& record);
std::string RunStageLine(RunStage stage);
std::string RunInstalledLine(const std::string& productCode);

// Appends whole lines to a record (made when missing), each with its line
// end; false with the system's code in error.
bool AppendRunRecord(const std::string& path, const std::vector<std::string>& lines, std::uint32_t& error);
