// The run driver's scenarios: the command line, discovery, the package
// copies, the uninstall, the reboot hand-over and the continuation run.
#include "tests/support/AppSetups.h"

namespace scenarios {

const char kAppLog[] = "C:\\logs\\u.txt";
const char kAppTempDir[] = "C:\\CorvantaSDLC_Temp";
const char kAppDataFile[] = "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt";
// A log path whose name holds printf-style conversion sequences.
const char kAppLongerLog[] = "C:\\logs\\100%s %i%d.txt";

namespace {

// These product codes are passed in the fault entries below.
const char kVaultlineCode[] = "{C0B1A001-0001-4000-8000-000000000000}";
const char kRcLumoCode[] = "{7A2B3C40-0000-4000-8000-0000000A0001}";
const char kQualvaneCode[] = "{C0B1A006-0001-4000-8000-000000000000}";

// Every scenario gets the "app." prefix, the listed packages, an existing C:\logs folder and args
// as the tool's command line.
Setup App(const std::string& name, const std::vector<std::string>& packages,
          const std::vector<std::string>& args) {
    Setup s;
    s.name = "app." + name;
    s.packages = packages;
    s.folders = {"C:\\logs"};
    s.toolArgs = args;
    return s;
}

}  // namespace

// Each push_back adds one scenario, in the order listed.
std::vector<Setup> AppSetups() {
    const std::string log = kAppLog;
    std::vector<Setup> list;
    // No log path: the usage text.
    list.push_back(App("Usage.NoArguments", {}, {}));
    list.push_back(App("Usage.OnlyOptions", {}, {"-c", "-nr", "-d", "-v"}));
    list.push_back(App("Usage.PreserveDirectoryOnly", {}, {"-pd", "C:\\keep"}));
    list.push_back(App("Usage.ContinuationOnly", {}, {"-r", kAppDataFile}));
    list.push_back(App("Usage.RelativeLogPath", {}, {"logs\\u.txt"}));
    list.push_back(App("Usage.ShareLogPath", {}, {"\\\\server\\share\\u.txt", "-c"}));
    // A foreign product only.
    list.push_back(App("NoSuiteProduct.Plain", {"northwind"}, {log}));
    list.push_back(App("NoSuiteProduct.EveryOption", {"northwind"}, {"-c", log, "-d", "-v"}));
    {
        Setup s = App("ExistingLongerLog", {"northwind"}, {kAppLongerLog});
        // The log already exists and is filled with kAppLongerLogSize bytes of 'x'.
        s.files = {{kAppLongerLog, std::string(kAppLongerLogSize, 'x')}};
        list.push_back(s);
    }
    {
        Setup s = App("LogThatCannotBeOpened", {"northwind"}, {"C:\\logs\\adir"});
        // The log path names an existing folder.
        s.folders.push_back("C:\\logs\\adir");
        list.push_back(s);
    }
    list.push_back(App("OnlyNonTeamProducts", {"administrator", "northwind"}, {log, "-c"}));
    list.push_back(App("NoRebootNeeded", {"lumo", "qualvane"}, {log, "-c"}));
    // Found Lumo, Vaultline, Tracklight; no restart asked for, none made.
    list.push_back(App("RebootWithoutRestart", {"rc_lumo", "vaultline", "tracklight"}, {log, "-c", "-nr"}));
    {
        Setup s = App("RebootWithRestart", {"pv_tracklight", "vaultline", "lumo"}, {log, "-d"});
        s.restart = true;
        list.push_back(s);
    }
    // Continuation runs started by hand on a data file that cannot be read.
    for (const auto& c :
         {std::make_pair("MissingFile",
                         std::vector<std::string>{log, "-r", "C:\\nowhere\\CorvantaUninstallTool.txt"}),
          std::make_pair("MissingInExistingFolder",
                         std::vector<std::string>{log, "-r", "C:\\logs\\none.txt"}),
          std::make_pair("DataFileArgumentMissing", std::vector<std::string>{log, "-r"})}) {
        // Each scenario name gets the "UnreadableDataFile." prefix, and the log already holds one
        // line.
        Setup s = App(std::string("UnreadableDataFile.") + c.first, {}, c.second);
        s.files = {{log, "first run\r\n"}};
        list.push_back(s);
    }
    // Continuation runs on a data file that announces no record, or more
    // records than it holds.
    for (const auto& c :
         {std::make_pair("AnnouncesNone", "0\r\nLumo\r\nP\r\n1\r\n{X}\r\nC:\\CorvantaSDLC_Temp\\x.msi\r\n"),
          std::make_pair("Short", "2\r\nLumo\r\nP\r\n1\r\n{X}\r\n\r\n")}) {
        // The data file at kAppDataFile gets the content given in each case.
        Setup s = App(std::string("ShortDataFile.") + c.first, {}, {log, "-c", "-r", kAppDataFile});
        s.files = {{kAppDataFile, c.second}};
        list.push_back(s);
    }
    {
        Setup s = App("FailedCopy", {"vaultline", "lumo"}, {log, "-c", "-nr"});
        // The fault's fourth field is -1 here, as in the "ForGood" case below.
        s.faults = {{"CopyFileA", "", 5, -1, kVaultlineCode}};
        list.push_back(s);
    }
    {
        Setup s = App("FailedUninstall", {"rc_lumo", "vaultline", "tracklight"}, {log, "-c", "-nr"});
        s.faults = {{"MsiInstallProductA", "", 1603, -1, kRcLumoCode}};
        list.push_back(s);
    }
    {
        Setup s = App("UninstallAskingForRestart", {"vaultline", "lumo"}, {log, "-c", "-nr"});
        s.faults = {{"MsiInstallProductA", "", 3010, -1, kVaultlineCode}};
        list.push_back(s);
    }
    {
        Setup s = App("CountedProductCannotBeOpened", {"lumo", "qualvane"}, {log, "-c"});
        // This entry has three fields and puts the product code second.
        s.faults = {{"MsiOpenProductA", kQualvaneCode, 1612}};
        list.push_back(s);
    }
    list.push_back(
        App("PreserveDirectoryHoldsPackageFolder", {"vaultline"}, {log, "-pd", "C:\\keep", "-c", "-nr"}));
    // Another installation under way when Vaultline's uninstall starts: it
    // ends after the first try, or outlasts every try.
    for (const auto& c : {std::make_pair("Once", 1), std::make_pair("ForGood", -1)}) {
        Setup s = App(std::string("UninstallBusy.") + c.first, {"vaultline", "lumo"}, {log, "-c", "-nr"});
        s.faults = {{"MsiInstallProductA", "", 1618, c.second, kVaultlineCode}};
        list.push_back(s);
    }
    return list;
}

}  // namespace scenarios
