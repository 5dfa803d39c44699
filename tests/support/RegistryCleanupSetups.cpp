// The registry cleanup's scenarios.
#include "tests/support/RegistryCleanupSetups.h"

namespace scenarios {

// Passed to the tool as its first argument, which is also the file the harness reads back as the
// run's log.
const char kRcLogPath[] = "C:\\rclogs\\uninstall.log";
const char kRcPackageCopy[] = "C:\\CorvantaSDLC_Temp\\rc_lumo.msi";
const char kRcDataFile[] = "C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.txt";
const char kSharedDllsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Each root ends in a backslash, so kHklm + V("RC Lumo") yields a full key path without a
// separator of its own.
const char kHklm[] = "HKEY_LOCAL_MACHINE\\";
const char kHkcu[] = "HKEY_CURRENT_USER\\";
const char kHkcr[] = "HKEY_CLASSES_ROOT\\";
const char kHku[] = "HKEY_USERS\\";
const char kVendor[] = "Software\\Corvanta Software";

namespace {

// Prefixes sub with the vendor key, e.g. V("RC Lumo") gives "Software\\Corvanta Software\\RC
// Lumo".
std::string V(const std::string& sub) {
    return std::string(kVendor) + "\\" + sub;
}

// The values RC Lumo's table names, left behind on the machine (the Root -1
// entry both per machine and per user), and others beside them.
std::vector<RegSeed> Leftovers() {
    // The RC Locked and RC Sealed keys exist so that the first scenario's faults have keys to fail
    // on.
    return {
        {kHklm + V("RC Lumo"), "InstallPath", "REG_SZ", "C:\\Program Files\\Corvanta RC\\Lumo\\"},
        {kHklm + V("RC Lumo"), "Undeclared", "REG_SZ", "stays"},
        {kHklm + V("RC Lumo\\Default"), "", "REG_SZ", "default"},
        {kHklm + V("RC Lumo\\Scope"), "Where", "REG_SZ", "machine"},
        {kHkcu + V("RC Lumo\\Scope"), "Where", "REG_SZ", "user"},
        {kHklm + V("RC Common"), "Shared", "REG_SZ", "machine"},
        {std::string(kHkcr) + "Corvanta.RcLumo.Document", "", "REG_SZ", "document"},
        {kHku + std::string(".DEFAULT\\") + V("RC Lumo"), "Lang", "REG_SZ", "en"},
        {kHkcu + V("Corvanta Administrator\\ProjectList"), "Data List", "REG_SZ", "C:\\Projects\\one.cvp"},
        {kHklm + V("RC Locked"), "Value", "REG_SZ", "locked"},
        {kHklm + V("RC Sealed"), "Value", "REG_SZ", "sealed"},
    };
}

// SharedDLLs values, in name order.
std::vector<RegSeed> SharedDlls() {
    // Each value name is a DLL path; when the registry is compared afterwards, only names
    // containing "corvanta" or "tolvi" are kept, so other.dll never shows in the outcome.
    return {
        {kSharedDllsKey, "C:\\Apps\\corvanta\\lower.dll", "REG_DWORD", "1"},
        {kSharedDllsKey, "C:\\Program Files\\Corvanta RC\\JRE\\bin\\java.dll", "REG_DWORD", "3"},
        {kSharedDllsKey, "C:\\Program Files\\Corvanta RC\\Lumo\\lumo.dll", "REG_DWORD", "1"},
        {kSharedDllsKey, "C:\\Program Files\\Corvanta RC\\Lumo\\many.dll", "REG_DWORD", "4"},
        {kSharedDllsKey, "C:\\Program Files\\Other\\other.dll", "REG_DWORD", "2"},
    };
}

// The vendor trees of a machine with no suite product left.
std::vector<RegSeed> TreeSeeds(const std::string& adminKey, const std::string& projectKey) {
    // adminKey and projectKey are parameters so that a scenario can seed the Administrator's
    // project list under names in other letter cases, as the capitals scenario does.
    return {
        {"HKEY_LOCAL_MACHINE\\Software\\Tolvi\\Locked\\Inner", "V", "REG_SZ", "1"},
        {"HKEY_LOCAL_MACHINE\\Software\\Tolvi\\Lumo", "Version", "REG_SZ", "7.0"},
        {kHklm + V("RC Lumo"), "InstallPath", "REG_SZ", "C:\\Program Files\\Corvanta RC\\Lumo\\"},
        {kHkcu + V("Alpha"), "A", "REG_SZ", "1"},
        {kHkcu + V(adminKey + "\\Other"), "B", "REG_SZ", "1"},
        {kHkcu + V(adminKey + "\\" + projectKey), "Data List", "REG_SZ", "C:\\Projects\\one.cvp"},
        {kHkcu + V("Zeta"), "Z", "REG_SZ", "1"},
        {kHku + std::string(".DEFAULT\\") + V("RC Lumo"), "Lang", "REG_SZ", "en"},
        {"HKEY_LOCAL_MACHINE\\Software\\Tolvi2", "Keep", "REG_SZ", "1"},
        {std::string(kHkcr) + "Corvanta.RcLumo.Document", "", "REG_SZ", "document"},
    };
}

// a is taken by value and extended in place; the result holds all of a followed by all of b.
std::vector<RegSeed> Join(std::vector<RegSeed> a, const std::vector<RegSeed>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// RC Keeper installed or not; the package copy with ALLUSERS = 1 kept or
// removed, or without a Registry table; the DataFile naming it.
Setup Rc(const std::string& name, bool keeper, bool allUsers, bool noRegistry,
         const std::vector<std::string>& options) {
    Setup s;
    s.name = "registry." + name;
    if (keeper) s.packages = {"rc_keeper"};
    // Sets the c_scope entry's Root to -1, the entry that Leftovers seeds both per machine and per
    // user.
    std::vector<std::string> changes = {"UPDATE `Registry` SET `Root` = -1 WHERE `Registry` = 'c_scope'"};
    if (!allUsers) changes.push_back("DELETE FROM `Property` WHERE `Property` = 'ALLUSERS'");
    // Replaces the statements rather than adding one, so a package without a Registry table gets
    // only the DROP.
    if (noRegistry) changes = {"DROP TABLE `Registry`"};
    // The harness copies the test package rc_lumo to kRcPackageCopy and then applies these
    // statements to the copy.
    s.packageFiles = {{kRcPackageCopy, "rc_lumo", changes}};
    // The Wine harness refuses any setup that has folders or faults, so these scenarios run only
    // on the simulated machine.
    s.folders = {"C:\\rclogs"};
    // The data file's lines are CRLF separated; its last line names the package copy, so the run
    // works on the changed copy.
    s.files = {{kRcDataFile,
                std::string("1\r\nLumo\r\nRC Lumo\r\n7.0.1\r\n{7A2B3C40-0000-4000-8000-0000000A0001}\r\n") +
                    kRcPackageCopy + "\r\n"}};
    // The log path comes first because the harness takes toolArgs.front() as the log; the
    // scenario's options follow -r and the data file.
    s.toolArgs = {kRcLogPath, "-r", kRcDataFile};
    s.toolArgs.insert(s.toolArgs.end(), options.begin(), options.end());
    return s;
}

}  // namespace

std::vector<Setup> RegistryCleanupSetups() {
    std::vector<Setup> list;
    {
        Setup s = Rc("RemainingProductFailingKeyAndValue", true, true, false, {});
        s.registry = Join(Leftovers(), SharedDlls());
        s.faults = {{"RegOpenKeyExA", kHklm + V("RC Sealed"), 5},
                    {"RegDeleteValueA", kHklm + V("RC Locked"), 5}};
        list.push_back(s);
    }
    {
        // allUsers is false here, so the package copy loses its ALLUSERS property.
        Setup s = Rc("RemainingProductCleanSharedDllsUnopenable", true, false, false, {"-c"});
        s.registry = Join(Leftovers(), SharedDlls());
        s.faults = {{"RegOpenKeyExA", kSharedDllsKey, 5}};
        list.push_back(s);
    }
    {
        Setup s = Rc("NoSuiteProductLeftCleanKeyUnopenable", false, true, false, {"-c"});
        s.registry = Join(TreeSeeds("Corvanta Administrator", "ProjectList"), SharedDlls());
        // The fault hits Tolvi\Locked, the parent of the seeded Tolvi\Locked\Inner key.
        s.faults = {{"RegOpenKeyExA", "HKEY_LOCAL_MACHINE\\Software\\Tolvi\\Locked", 5}};
        list.push_back(s);
    }
    {
        Setup s = Rc("NoSuiteProductLeftProjectListInCapitalsDebug", false, true, false, {"-d"});
        // Unlike the other tree scenarios, no SharedDLLs values are seeded here.
        s.registry = TreeSeeds("CORVANTA ADMINISTRATOR", "PROJECTLIST");
        list.push_back(s);
    }
    {
        Setup s = Rc("PackageWithoutRegistryTable", false, true, true, {"-c"});
        s.registry = TreeSeeds("Corvanta Administrator", "ProjectList");
        list.push_back(s);
    }
    return list;
}

}  // namespace scenarios
