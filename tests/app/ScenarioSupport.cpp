/*
 * Renders, from the package records and the fixed temp paths, each section of console or log text
 * the tool is expected to write, and provides the Scenario fixture that drives the tool on a
 * simulated machine. Tests join the section functions in run order and compare the result with the
 * real output, so each function must reproduce separators, blank lines and missing trailing
 * newlines exactly. The fixture keeps one machine per test: SetUp checks it, Prepare builds a
 * named setup and stores its armed first-run faults in armed, and RunFirst runs the tool and
 * disarms them, so Prepare must come before RunFirst.
 */
#include "tests/app/ScenarioSupport.h"

#include <algorithm>

#include "app/ToolLog.h"
#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimRegistry.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Paths.h"
#include "tests/support/SetupMachine.h"

namespace apptest {

// Fields run: package file, internal name, displayed name, version, product code. Two pairs share
// an internal name but differ in displayed name and code, so a text keyed by internal name, such
// as the per-product log file path, is the same for both members of a pair.
const Package kVaultline = {"vaultline", "Vaultline", "Corvanta Vaultline", "7.5.0",
                            "{C0B1A001-0001-4000-8000-000000000000}"};
const Package kTracklight = {"tracklight", "Tracklight", "Corvanta Tracklight", "5.2.1",
                             "{C0B1A002-0001-4000-8000-000000000000}"};
const Package kLumo = {"lumo", "Lumo", "Corvanta Lumo", "2.0.0", "{C0B1A004-0001-4000-8000-000000000000}"};
const Package kRcLumo = {"rc_lumo", "Lumo", "RC Lumo", "7.0.1", "{7A2B3C40-0000-4000-8000-0000000A0001}"};
const Package kPvTracklight = {"pv_tracklight", "Tracklight", "Zel Corvanta Tracklight PV", "8.1.0",
                               "{5E7A0000-0000-4000-8000-000000000001}"};
const Package kQualvane = {"qualvane", "kvoQualvane", "Corvanta Qualvane", "6.0.0",
                           "{C0B1A006-0001-4000-8000-000000000000}"};
const Package kAdministrator = {"administrator", "Administrator", "Corvanta Administrator", "3.0.0",
                                "{C0B1A00C-0001-4000-8000-000000000000}"};
const Package kNorthwind = {"northwind", "", "Northwind Notes", "9.1.0",
                            "{C0B1A00D-0001-4000-8000-000000000000}"};

// kTempDir has no trailing backslash; every path built from it adds one, either explicitly or
// through FilePart, and kDataFile lies directly inside it.
const char kTempDir[] = "C:\\CorvantaSDLC_Temp";
const char kDataFile[] = "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt";

namespace {
// Ends SaveLog's text; SaveConsole leaves it out, though both open with the same rule of equals
// signs.
const char kSeparator[] = "\n\n=====================================\n\n";
}

// The debug and verbose notices are appended with no separator, and the text ends without a
// newline, so the next section starts right after it; e.g. Opening(true, true, true) ends with
// "Debug mode has been enabled.MSI Verbose logging has been enabled.".
std::string Opening(bool clean, bool debug, bool verbose) {
    std::string text =
        "Welcome to the Corvanta Uninstall Tool. This tool will automatically uninstall any Corvanta "
        "products which "
        "will be moving to the new Deploy Center for 7.1. As part of this, your machine may be rebooted. ";
    text += clean ? "User data will not be preserved from these products.\n\n"
                  : "User data will be preserved from these products.\n\n";
    if (debug) text += "Debug mode has been enabled.";
    if (verbose) text += "MSI Verbose logging has been enabled.";
    return text;
}

// count is taken apart from the two lists because a counted product need not be listed;
// CountedProductThatCannotBeOpenedIsSkipped passes 2 with one listed package. Non-Team lines come
// first, then the listed records, then the reboot line.
std::string Discovery(int count, const std::vector<const Package*>& nonTeam,
                      const std::vector<const Package*>& listed, bool reboot) {
    std::string text = "Number of Corvanta products found: " + std::to_string(count) + "\n\n";
    for (const Package* p : nonTeam) {
        text +=
            std::string("Corvanta Product found, non-Team Product\nProduct Name: ") + p->productName + "\n\n";
    }
    text += "The following products will be uninstalled from this system:\n\n";
    for (const Package* p : listed) {
        text += std::string("Product Name: ") + p->productName + "\nVersion: " + p->version + "\n";
        text += std::string("Product Code: ") + p->productCode + "\n\n";
    }
    text += reboot ? "Reboot needed following uninstall of products.\n\n"
                   : "Reboot not needed following uninstall of products.\n\n";
    return text;
}

// One progress mark per product, three dots with debug and two without, then one newline; e.g.
// SaveConsole(3, false) is the header followed by six dots and a newline, and zero products leave
// only the header and the newline.
std::string SaveConsole(std::size_t products, bool debug) {
    std::string text = "\n=====================================\n\nSaving cached product MSIs.\n\n";
    for (std::size_t i = 0; i < products; ++i) text += debug ? "..." : "..";
    return text + "\n";
}

// outcomes and localPackages are read in parallel by index, so localPackages needs at least as
// many entries as outcomes. The debug temp location has no space after the colon, e.g. a local
// package C:\Windows\Installer\a1.msi gives "Temp location:" followed by kTempDir and \a1.msi.
std::string SaveLog(const std::vector<Outcome>& outcomes, const std::vector<std::string>& localPackages,
                    bool debug) {
    std::string text = "\n=====================================\n\nSaving cached product MSIs.\n\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        if (debug) {
            text += std::string("DEBUG: Copying product ") + o.product->productName +
                    ".\nDEBUG: Local MSI: " + localPackages[i] + "\nDEBUG: Temp location:" + kTempDir +
                    FilePart(localPackages[i]) + "\n";
        }
        text += o.copied ? std::string("Copy succeeded.\n\n")
                         : "Copy failed. Error code is " + std::to_string(o.copyError) + "\n\n";
    }
    return text + kSeparator;
}

// Products before failedAt get a success line; the one at failedAt gets the failure line with code
// and the loop stops. E.g. three products with failedAt 1: success, failure, then nothing for the
// third. With -1 or an index past the end every product succeeds and code is unused.
std::string Uninstall(const std::vector<const Package*>& listed, int failedAt, std::uint32_t code) {
    std::string text = "Beginning uninstallation of products.\n\n";
    for (int i = 0; i < static_cast<int>(listed.size()); ++i) {
        const Package* p = listed[i];
        text += std::string("Product Name: ") + p->productName + "\n";
        text += std::string("Log file: ") + kTempDir + "\\" + p->internalName + ".log\n";
        if (i == failedAt) {
            text += std::string("Uninstall failed. Product: ") + p->productName +
                    "\nError Code: " + std::to_string(code) + "\n\n";
            break;
        }
        text += std::string("Uninstall of product ") + p->productName + " succeeded.\n\n";
    }
    return text;
}

std::string Busy(const Package& product, int tries) {
    std::string text;
    for (int i = 0; i < tries; ++i) {
        text += std::string("Another installation is in progress. The uninstall of ") + product.productName +
                " is tried again in 30 seconds.\n\n";
    }
    return text;
}

// Inserts text right after the first matching Log file line, that is before that product's success
// or failure line; when no line matches, the uninstall text comes back unchanged.
std::string AfterLogFileLine(const std::string& uninstall, const Package& product, const std::string& text) {
    const std::string line = std::string("Log file: ") + kTempDir + "\\" + product.internalName + ".log\n";
    std::string result = uninstall;
    const std::size_t at = result.find(line);
    if (at != std::string::npos) result.insert(at + line.size(), text);
    return result;
}

std::string LeftInstalled(const std::vector<const Package*>& products) {
    std::string text;
    for (const Package* p : products) {
        text += std::string("Product ") + p->productName +
                " is still installed. It is left out of the cleanup: its files, folders and registry values "
                "stay.\n\n";
    }
    return text;
}

// The no-reboot text ends without a newline, the reboot text with a blank line; both begin with
// the data file line.
std::string HandOver(bool noReboot) {
    std::string text = std::string("Output data file: ") + kDataFile + "\n";
    text +=
        noReboot
            ? "You have chosen to not allow the Corvanta Uninstall Tool to reboot the machine. Please "
              "reboot this machine manually in order to complete the removal of the Corvanta Team products."
            : "Rebooting machine now.\n\n";
    return text;
}

// The record count, then five lines per record, the last being the copy path taken by index from
// copies (empty for a failed copy); e.g. one record gives six lines starting with "1". Crlf
// matches the line ends of the file the tool writes.
std::string DataFileText(const std::vector<const Package*>& listed, const std::vector<std::string>& copies) {
    std::string text = std::to_string(listed.size()) + "\n";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Package* p = listed[i];
        text += std::string(p->internalName) + "\n" + p->productName + "\n" + p->version + "\n" +
                p->productCode + "\n" + copies[i] + "\n";
    }
    return Crlf(text);
}

// Starts with a space so it can follow ToolWindowsPath directly. Without clean the flag field is "
// -r ", leaving two spaces after the quoted log path; without debug the text ends in a space, with
// it "-d" follows that space.
std::string RunOnceTail(const std::string& logPath, bool clean, bool debug) {
    std::string text = " \"" + logPath + "\" ";
    text += clean ? "-c -r " : " -r ";
    text += std::string("\"") + kDataFile + "\" ";
    if (debug) text += "-d";
    return text;
}

// Maps the host tool path onto drive Z:, e.g. /opt/t/tool.exe becomes Z:\opt\t\tool.exe; the
// result is quoted only when it contains a space.
std::string ToolWindowsPath() {
    std::string path = "Z:" + testing_paths::ToolPath();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
}

// Keeps the last backslash so that kTempDir + FilePart(p) is a full path, e.g. C:\x\a.msi gives
// \a.msi; a path with no backslash comes back whole.
std::string FilePart(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash);
}

// Walks backward over CRLF-terminated lines that begin with the marker and stops at the first that
// does not, or when the remaining text does not end in CRLF. E.g. "A\r\nsFoundPath is
// Y\r\nsFoundPath is X\r\n" gives head "A\r\n" and found {X, Y}; sorting makes the list
// independent of writing order.
void SplitFoundPaths(const std::string& logBytes, std::string& head, std::vector<std::string>& found) {
    const std::string marker = "sFoundPath is ";
    std::size_t end = logBytes.size();
    found.clear();
    while (end > 0) {
        // Searching from end - 3 skips the CRLF ending the current line, which starts at end - 2,
        // so the match is the previous line's terminator; none means the line starts the log.
        const std::size_t lineStart = logBytes.rfind("\r\n", end >= 3 ? end - 3 : 0);
        const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 2;
        if (logBytes.compare(start, marker.size(), marker) != 0 || end < 2 ||
            logBytes.compare(end - 2, 2, "\r\n") != 0) {
            break;
        }
        found.push_back(logBytes.substr(start + marker.size(), end - 2 - start - marker.size()));
        end = start;
    }
    head = logBytes.substr(0, end);
    std::sort(found.begin(), found.end());
}

void Scenario::SetUp() {
    ASSERT_TRUE(machine.Ready());
    ASSERT_TRUE(machine.Sim().MakeDirectory("C:\\logs"));
}

// A setup whose name differs from the one asked for means the name is unknown. These ASSERTs only
// leave Prepare, so callers must check HasFatalFailure before going on.
void Scenario::Prepare(const std::string& name) {
    setup = scenarios::Named("app." + name);
    ASSERT_EQ(setup.name, "app." + name) << "no such setup";
    std::string problem;
    ASSERT_TRUE(scenarios::PrepareMachine(machine.Prefix(), setup, problem)) << problem;
    ASSERT_TRUE(scenarios::ArmFirstRunFaults(machine.Prefix(), setup, armed, problem)) << problem;
}

// EXPECT keeps the run result returned even if disarming fails; later steps such as Reboot then
// run without the first run's faults.
toolrun::ProcessResult Scenario::RunFirst() {
    const toolrun::ProcessResult run = machine.RunTool(setup.toolArgs);
    EXPECT_TRUE(scenarios::DisarmFaults(machine.Prefix(), armed));
    return run;
}

void Scenario::Install(const std::vector<const Package*>& packages) {
    for (const Package* p : packages) ASSERT_TRUE(machine.Install(p->package)) << p->package;
}

// Reads the LocalPackage value kept under the installer's user-data key, addressed by the packed
// product code; callers read it before the run, while the product is still registered.
std::string Scenario::LocalPackage(const Package& p) {
    std::string path;
    machine.Sim().Registry().GetString(std::string(plat::kInstallerUserDataKey) + "\\Products\\" +
                                           plat::PackGuid(p.productCode) + "\\InstallProperties",
                                       "LocalPackage", path);
    return path;
}

bool Scenario::IsInstalled(const Package& p) {
    return machine.Sim().Registry().KeyExists(std::string(plat::kUninstallKey) + "\\" + p.productCode);
}

// EXPECT rather than ASSERT: an unreadable log records a failure and yields empty text, so the
// caller's comparisons still run.
std::string Scenario::ReadLog(const std::string& path) {
    std::string text;
    EXPECT_TRUE(machine.ReadFile(path, text)) << path;
    return text;
}

std::string Scenario::RunOnceValue() {
    std::string value;
    machine.Sim().Registry().GetString(plat::kRunOnceKey, "CorvantaUninstallTool", value);
    return value;
}

}  // namespace apptest
