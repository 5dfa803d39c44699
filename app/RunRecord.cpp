#include "app/RunRecord.h"

#include <cctype>
#include <iterator>
#include <memory>

#include "app/RebootContinuation.h"
#include "platform/Handles.h"
#include "platform/Platform.h"
#include "products/CCorvantaProducts.h"

const char kRunRecordName[] = "CorvantaUninstallTool.run.txt";

namespace {

// Longest line kept (a product line carries a path and four names).
constexpr std::size_t kMaxRecordLine = 8000;

const char kBeginLine[] = "begin";
const char kRebootKey[] = "reboot=";
const char kPreserveKey[] = "preserve=";
const char kProductKey[] = "product=";
const char kInstalledKey[] = "installed=";
const char kStageKey[] = "stage=";

const char* const kStageNames[] = {"", "uninstalling", "waiting", "cleaning", "continuation", "removing"};

bool TakeValue(const std::string& line, const char* key, std::string& value) {
    const std::size_t length = std::char_traits<char>::length(key);
    if (line.compare(0, length, key) != 0) return false;
    value = line.substr(length);
    return true;
}

// The fields of a product line, separated by tabs (no name holds one).
RunRecordProduct ProductOf(const std::string& value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = value.find('\t', start);
        fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    fields.resize(5);
    return {fields[0], fields[1], fields[2], fields[3], fields[4]};
}

}  // namespace

std::string RunRecordPath(const std::string& folder) {
    return folder + "\\" + kRunRecordName;
}

bool ReadRunRecord(const std::string& path, RunRecord& record, std::uint32_t& error) {
    record = RunRecord();
    plat::Platform& sys = plat::Sys();
    plat::UniqueTextFile file(sys.OpenTextFile(path.c_str(), plat::TextOpen::Read, false));
    if (!file) {
        error = sys.GetLastError();
        return false;
    }
    // A run that takes over another writes a head of its own, from "begin"
    // to its first stage: it counts only once that stage is there, so a
    // head cut short leaves the record as it was.
    RunRecord head;
    RunRecord* target = &record;
    std::string line;
    std::string value;
    while (sys.ReadTextLine(file.get(), line, kMaxRecordLine)) {
        if (line == kBeginLine) {
            head = RunRecord();
            target = &head;
        } else if (TakeValue(line, kRebootKey, value)) {
            target->rebootNeeded = value == "1";
        } else if (TakeValue(line, kPreserveKey, value)) {
            target->preservePathGiven = true;
            target->preservePath = value;
        } else if (TakeValue(line, kProductKey, value)) {
            target->products.push_back(ProductOf(value));
        } else if (TakeValue(line, kInstalledKey, value)) {
            target->installed.push_back(value);
        } else if (TakeValue(line, kStageKey, value)) {
            if (target == &head) {
                record = head;
                target = &record;
            }
            for (int stage = 1; stage < 6; ++stage) {
                if (value == kStageNames[stage]) record.stage = static_cast<RunStage>(stage);
            }
            if (record.stage == RunStage::Continuation) record.continued = true;
        }
    }
    error = plat::kErrorSuccess;
    return true;
}

std::string RunStageLine(RunStage stage) {
    return std::string(kStageKey) + kStageNames[static_cast<int>(stage)];
}

std::string RunInstalledLine(const std::string& productCode) {
    return kInstalledKey + productCode;
}

std::vector<std::string> RunRecordHead(const RunRecord& record) {
    std::vector<std::string> lines = {kBeginLine,
                                      std::string(kRebootKey) + (record.rebootNeeded ? "1" : "0")};
    if (record.preservePathGiven) lines.push_back(kPreserveKey + record.preservePath);
    for (const RunRecordProduct& p : record.products) {
        lines.push_back(kProductKey + p.internalName + "\t" + p.productName + "\t" + p.version + "\t" +
                        p.productCode + "\t" + p.packageCopy);
    }
    for (const std::string& code : record.installed) lines.push_back(RunInstalledLine(code));
    lines.push_back(RunStageLine(record.stage));
    return lines;
}

bool AppendRunRecord(const std::string& path, const std::vector<std::string>& lines, std::uint32_t& error) {
    plat::Platform& sys = plat::Sys();
    plat::UniqueTextFile file(sys.OpenTextFile(path.c_str(), plat::TextOpen::Append, true));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // One write: a cut keeps the lines before it whole.
    if (!file || !sys.WriteTextFile(file.get(), text)) {
        error = sys.GetLastError();
        return false;
    }
    // The close makes the lines reach the disk before the next step.
    if (!sys.CloseTextFile(file.release())) {
        error = sys.GetLastError();
        return false;
    }
    error = plat::kErrorSuccess;
    return true;
}

// ---- The ProductSet's steps of the record ----

namespace {

std::string FolderOfPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool SameCode(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

bool CCorvantaProducts::BeginRunRecord(const RunRecord* unfinished) {
    runRecordPath = RunRecordPath(tempPackageDir);
    RunRecord record;
    record.stage = RunStage::Uninstalling;
    record.rebootNeeded = rebootNeeded || (unfinished != nullptr && unfinished->rebootNeeded);
    record.preservePathGiven = preservePathGiven;
    record.preservePath = preservePath;
    // The products the run cut short removed already come first, in its order.
    if (unfinished != nullptr) {
        for (const RunRecordProduct& p : unfinished->products) {
            bool found = false;
            for (const auto& product : products)
                found = found || SameCode(product->GetProductCode(), p.productCode);
            if (!found) record.products.push_back(p);
        }
    }
    for (const auto& p : products) {
        record.products.push_back({p->GetInternalName(), p->GetProductName(), p->GetVersion(),
                                   p->GetProductCode(), p->GetPackageCopy()});
    }
    plat::Platform& sys = plat::Sys();
    // A record of an earlier run that is not taken over goes: its lines would
    // come first.
    if (unfinished == nullptr)
        sys.DeleteFileA(runRecordPath.c_str());  // Ignoring errors on purpose: none there
    std::uint32_t error = 0;
    runRecordOk = AppendRunRecord(runRecordPath, RunRecordHead(record), error);
    if (!runRecordOk) {
        // Reported once: the run goes on without a record (a cut would then
        // leave the leftovers to the administrator).
        log.LogError(ToolLog::GetSystemErrorText(error), "BeginRunRecord: ", runRecordPath);
        runRecordPath.clear();
    }
    return runRecordOk;
}

void CCorvantaProducts::RecordStage(RunStage stage) {
    AppendToRunRecord({RunStageLine(stage)});
}

void CCorvantaProducts::RecordLeftInstalled() {
    std::vector<std::string> lines;
    for (const std::string& code : productsLeftInstalled) lines.push_back(RunInstalledLine(code));
    if (!lines.empty()) AppendToRunRecord(lines);
}

void CCorvantaProducts::AppendToRunRecord(const std::vector<std::string>& lines) {
    if (runRecordPath.empty()) return;  // the run has none
    std::uint32_t error = 0;
    if (!AppendRunRecord(runRecordPath, lines, error)) {
        runRecordOk = false;
        log.LogError(ToolLog::GetSystemErrorText(error), "RecordStage: ", runRecordPath);
        runRecordPath.clear();
    }
}

void CCorvantaProducts::ReadRunRecord() {
    const std::string path = RunRecordPath(FolderOfPath(dataFilePath));
    RunRecord record;
    std::uint32_t error = 0;
    if (!::ReadRunRecord(path, record, error)) {
        if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return;  // none written
        // Where the first run put the preserved data is not known: nothing
        // is removed that could be it.
        runRecordUnreadable = true;
        log.LogError(ToolLog::GetSystemErrorText(error), "ReadRunRecord: ", path);
        return;
    }
    runRecordPath = path;
    runRecordOk = true;
    recordedStage = record.stage;
    if (record.preservePathGiven) preservedDataPath = record.preservePath;
    productsLeftInstalled = record.installed;
}

void CCorvantaProducts::AdoptUnfinishedRun(const RunRecord& record) {
    runRecordPath = RunRecordPath(tempPackageDir);
    runRecordOk = true;
    recordedStage = record.stage;
    if (record.rebootNeeded) rebootNeeded = true;
    if (record.stage != RunStage::Uninstalling) {
        for (const std::string& code : record.installed) productsLeftInstalled.push_back(code);
    }
    // Its products not in the list (removed before it was cut short) come
    // first, in its order; the uninstall of this run asks after each again.
    auto at = products.begin();
    for (const RunRecordProduct& p : record.products) {
        bool found = false;
        for (const auto& product : products)
            found = found || SameCode(product->GetProductCode(), p.productCode);
        if (found) continue;
        auto info =
            std::make_unique<CCorvantaProductInfo>(p.internalName, p.productName, p.version, p.productCode);
        // As with the DataFile: a package copy elsewhere than beside the
        // record would steer the cleanup to a package that is not ours.
        if (!p.packageCopy.empty() && !PackageCopyInDataFileFolder(p.packageCopy, runRecordPath)) {
            log.LogError(
                "The package copy does not lie in the folder of the run record; the product is not cleaned "
                "up.",
                "AdoptUnfinishedRun: ", p.packageCopy);
        } else {
            info->SetPackageCopy(p.packageCopy);
        }
        at = std::next(products.insert(at, std::move(info)));
    }
}

void CCorvantaProducts::RemoveRunRecord() {
    if (runRecordPath.empty()) return;
    // Ignoring errors on purpose: a record left behind names a run that a
    // later run finishes again, which removes nothing it should keep.
    plat::Sys().DeleteFileA(runRecordPath.c_str());
}
