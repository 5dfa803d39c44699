#include <cstring>

#include "app/RebootContinuation.h"
#include "platform/Handles.h"
#include "products/CCorvantaProducts.h"

namespace {

const char kTempDirName[] = "\\CorvantaSDLC_Temp";

// An uninstall that finds another installation under way is tried again
// every half minute, for three minutes.
constexpr int kBusyRetries = 6;
constexpr std::uint32_t kBusyWaitMilliseconds = 30000;
const char kBusyText[] =
    "Another installation is in progress. The uninstall of %s is tried again in 30 seconds.\n\n";
const char kLeftInstalledText[] =
    "Product %s is still installed. It is left out of the cleanup: its files, folders and registry "
    "values stay.\n\n";
constexpr int kInstallStateUnknown = -1;  // not installed, for any user

// GetEnvironmentVariableA with room for 255 characters; "" when unset or too long.
std::string EnvironmentValue(const char* name) {
    char buffer[256] = {};
    const std::uint32_t length = plat::Sys().GetEnvironmentVariableA(name, buffer, 255);
    if (length == 0 || length >= 255) return std::string();
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace

std::string CCorvantaProducts::TempPackageDirFor(bool preservePathGiven, const std::string& preservePath) {
    if (preservePathGiven) return preservePath + kTempDirName;
    std::string temp = EnvironmentValue("TEMP");
    if (temp.empty()) temp = EnvironmentValue("TMP");
    const std::size_t colon = temp.find(':');
    std::string drive = colon == std::string::npos ? std::string() : temp.substr(0, colon + 1);
    while (!drive.empty() && drive.back() == '\\') drive.pop_back();
    return FormatText("%s\\CorvantaSDLC_Temp", {drive});
}

void CCorvantaProducts::CreateTempPackageDir() {
    tempPackageDir = TempPackageDirFor(preservePathGiven, preservePath);
    plat::Sys().SHCreateDirectoryExA(tempPackageDir.c_str());  // an existing directory is fine
}

bool CCorvantaProducts::GetLocalPackage(const std::string& productCode, std::string& path) {
    std::vector<char> buffer(5001, '\0');
    std::uint32_t size = 5000;
    path.clear();  // a failed query leaves the path empty
    if (plat::Sys().MsiGetProductInfoA(productCode.c_str(), "LocalPackage", buffer.data(), &size) !=
        plat::kErrorSuccess) {
        return false;
    }
    path.assign(buffer.data(), strnlen(buffer.data(), 5000));
    return true;
}

void CCorvantaProducts::SaveCachedPackages() {
    plat::Platform& sys = plat::Sys();
    log.Write(ToolLog::FormatMessageId(26));
    for (const auto& product : products) {
        log.WriteToConsole(".");
        std::string localPath;
        GetLocalPackage(product->GetProductCode(), localPath);
        product->SetLocalPackage(localPath);

        const std::size_t slash = localPath.rfind('\\');
        const std::string filePart = slash == std::string::npos ? localPath : localPath.substr(slash);
        const std::string copyPath = tempPackageDir + filePart;
        if (debug) {
            log.WriteToLog(ToolLog::FormatMessageId(28, {product->GetProductName(), localPath, copyPath}));
            log.WriteToConsole(".");
        }
        if (sys.CopyFileA(localPath.c_str(), copyPath.c_str(), false)) {
            product->SetPackageCopy(copyPath);
            log.WriteToLog(ToolLog::FormatMessageId(30));
        } else {
            log.WriteToLog(ToolLog::FormatMessageId(29, {static_cast<long>(sys.GetLastError())}));
        }
        log.WriteToConsole(".");
    }
    log.WriteToConsole("\n");
    log.WriteToLog("\n\n=====================================\n\n");
}

bool CCorvantaProducts::UninstallProducts() {
    plat::Platform& sys = plat::Sys();
    log.Write(ToolLog::FormatMessageId(25));
    try {
        sys.MsiSetInternalUI(plat::kInstallUiLevelNone);
        for (const auto& product : products) {
            log.Write(ToolLog::FormatMessageId(22, {product->GetProductName()}));
            const std::string logFile =
                FormatText("%s\\%s.log", {tempPackageDir, product->GetInternalName()});
            log.Write(ToolLog::FormatMessageId(21, {logFile}));
            sys.MsiEnableLogA(verbose ? plat::kInstallLogModeVerbose : plat::kInstallLogModeError,
                              logFile.c_str(), plat::kInstallLogAttributesAppend);
            // The cached package itself, not the copy.
            std::uint32_t result = sys.MsiInstallProductA(product->GetLocalPackage().c_str(),
                                                          "REMOVE=ALL REBOOT=ReallySuppress");
            // Another installation under way (Windows Update, a deployment
            // agent) ends in its own time: the uninstall waits for it a while.
            for (int retry = 0; result == plat::kErrorInstallAlreadyRunning && retry < kBusyRetries;
                 ++retry) {
                log.Write(FormatText(kBusyText, {product->GetProductName()}));
                sys.Sleep(kBusyWaitMilliseconds);
                sys.MsiEnableLogA(verbose ? plat::kInstallLogModeVerbose : plat::kInstallLogModeError,
                                  logFile.c_str(), plat::kInstallLogAttributesAppend);
                result = sys.MsiInstallProductA(product->GetLocalPackage().c_str(),
                                                "REMOVE=ALL REBOOT=ReallySuppress");
            }
            if (result == plat::kErrorSuccess || result == plat::kErrorSuccessRebootRequired) {
                log.Write(ToolLog::FormatMessageId(45, {product->GetProductName()}));
                continue;
            }
            log.Write(ToolLog::FormatMessageId(46, {product->GetProductName(), static_cast<long>(result)}));
            return false;
        }
    } catch (...) {
        log.Write(ToolLog::FormatMessageId(2));
    }
    return true;
}

void CCorvantaProducts::LeaveOutProductsStillInstalled() {
    for (auto product = products.begin(); product != products.end();) {
        const std::string& code = (*product)->GetProductCode();
        // Installed, advertised, installed for another user, or a state that
        // cannot be read: the product may still be in use.
        if (plat::Sys().MsiQueryProductStateA(code.c_str()) == kInstallStateUnknown) {
            ++product;
            continue;
        }
        log.Write(FormatText(kLeftInstalledText, {(*product)->GetProductName()}));
        productsLeftInstalled.push_back(code);
        product = products.erase(product);
    }
}
