// The preservation's scenarios.
#include "tests/support/PreserveSetups.h"

#include <algorithm>

namespace scenarios {

// There is no trailing backslash here because every relative path below starts with one, so
// install plus rel has a single separator, for example C:\Program
// Files\Corvanta\Vaultline\bin\vl.exe.
const char kPreserveInstall[] = "C:\\Program Files\\Corvanta";
// The log lies in C:\logs, which PreserveSetup creates for every setup, and it is always the
// tool's first argument.
const char kPreserveToolLog[] = "C:\\logs\\uninstall.txt";
const char kProjectListKey[] =
    "HKEY_CURRENT_USER\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList";
// The paths are relative to kPreserveInstall. The Tracklight web paths differ in case (common
// here, Common in kTlWebInf), and so do the two Overlook paths.
const char kTlWebClasses[] =
    "\\common\\mxa\\Hostlet\\profiles\\profile1\\installedApps\\DefaultNode\\CorvantaTracklightWeb.ear"
    "\\TLWebModule.war\\WEB-INF\\classes";
const char kTlWebInf[] =
    "\\Common\\mxa\\Hostlet\\profiles\\profile1\\installedApps\\DefaultNode\\CorvantaTracklightWeb.ear"
    "\\TLWebModule.war\\WEB-INF";
const char kOvlWebApp[] =
    "\\common\\mxa\\Hostlet\\profiles\\profile1\\installedApps\\DefaultNode\\OVLHSTAPP.ear\\OVLWeb.war";
const char kOvlWebClasses[] =
    "\\Common\\mxa\\Hostlet\\profiles\\profile1\\installedApps\\DefaultNode\\OVLHSTAPP.ear\\OVLWeb.war"
    "\\WEB-INF\\classes";

namespace {
// These std::string copies let the lists below join the paths to string literals with +.
const std::string kTlc = kTlWebClasses;
const std::string kTli = kTlWebInf;
const std::string kOwa = kOvlWebApp;
const std::string kOwc = kOvlWebClasses;
const std::string kProfile2 = "\\common\\mxa\\Hostlet\\profiles\\profile2";
}  // namespace

// The paths are relative to kPreserveInstall and grouped by product. PreserveSetup seeds each one
// unless an installed package carries it, with the content src: plus the path.
std::vector<std::string> PreserveUserFiles() {
    return {
        // Tracklight
        "\\Common\\mxa\\conf\\a.properties",
        "\\Common\\mxa\\conf\\notes.txt",
        "\\Common\\mxa\\conf\\jtl.properties",
        "\\Common\\mxa\\conf\\deeper\\b.properties",
        kTlc + "\\wpf\\conf\\wpf.properties",
        "\\Tracklight\\tlweb\\tlserver\\config\\server.properties",
        kTli + "\\web.properties",
        kTlc + "\\jtl.properties",
        kTlc + "\\common.properties",
        "\\common\\mxa\\other\\xcommon.properties",
        "\\common\\mxa\\dct.properties\\csm.properties",
        "\\common\\mxa\\rmmanager.properties.bak",
        "\\Tracklight\\tlcli\\config\\alias.init",
        "\\Tracklight\\tlcli\\config\\other.init",
        "\\Tracklight\\diagnostic\\tldiagnostics.pl",
        "\\Tracklight\\config\\log\\tlcore\\tslogger.properties",
        "\\Tracklight\\config\\log\\tlcore\\other.properties",
        // Vaultline
        "\\Vaultline\\var\\config.xml",
        "\\Vaultline\\var\\db\\store.dat",
        "\\Vaultline\\var\\db\\index\\i1.idx",
        "\\Vaultline\\bin\\vl.exe",
        // Common web
        "\\common\\mxa\\PXD\\key.kdb",
        "\\common\\mxa\\PXD\\key.sth",
        "\\common\\mxa\\PXD\\key.rdb",
        "\\common\\mxa\\PXD\\revoked.crl",
        "\\common\\mxa\\PXD\\readme.txt",
        "\\common\\mxa\\PXD\\old\\prev.kdb",
        "\\common\\mxa\\PXD\\conf\\httpd.conf",
        "\\common\\mxa\\PXD\\conf\\ssl.conf",
        "\\common\\mxa\\PXD\\conf\\mime.types",
        // Specwright
        "\\Specwright\\Projects\\Demo\\demo.swp",
        "\\Specwright\\Projects\\Demo\\model\\m.xml",
        "\\Specwright\\samples\\s1.swp",
        "\\Specwright\\outlines\\o1.txt",
        "\\Specwright\\bin\\sw.exe",
        "\\Specwright\\SpecNet\\projects\\catalog.txt",
        "\\Specwright\\SpecNet\\projects\\other.txt",
        kProfile2 + "\\installedApps\\SpecNet.war\\WEB-INF\\classes\\config.txt",
        kProfile2 + "\\config\\cells\\DefaultNode\\virtualhosts.xml",
        kProfile2 + "\\config\\cells\\DefaultNode\\servers\\server1\\server.xml",
        kProfile2 + "\\config\\cells\\DefaultNode\\servers\\server2\\server.xml",
        "\\common\\mxa\\Hostlet\\profiles\\plugin-cfg.xml",
        // Overlook
        kOwc + "\\ovl.properties",
        kOwc + "\\admin\\admin.properties",
        kOwc + "\\memsvc\\memsvc.properties",
        kOwc + "\\memsvc\\admin\\madmin.properties",
        kOwc + "\\memsvc\\sql\\sql.properties",
        kOwc + "\\memsvc\\sql\\schema.sql",
        "\\Overlook\\Overlook.ini",
        "\\Overlook\\bin\\server.ini",
        "\\Overlook\\bin\\reportserver.ini",
        "\\Overlook\\bin\\collector.ini",
        "\\Overlook\\bin\\log4j.properties",
        "\\Overlook\\bin\\other.ini",
        kOwa + "\\bin\\build-default.properties",
        kOwa + "\\tools\\i18N\\Localizer.properties",
        kOwa + "\\WEB-INF\\classes\\wpf\\wpf.properties",
        kOwa + "\\WEB-INF\\classes\\admin\\resource\\AdminResources.properties",
        kOwa + "\\WEB-INF\\classes\\memsvc\\resource\\ErrMsg.properties",
        // Administrator projects
        "\\Projects\\Alpha\\Alpha",
        "\\Projects\\Alpha\\data\\alpha.dat",
        "\\Projects\\Beta\\Beta",
    };
}

// These folders hold no seeded files; PreserveSetup creates them below kPreserveInstall.
std::vector<std::string> PreserveUserDirs() {
    return {"\\Vaultline\\var\\cache", "\\Specwright\\samples\\empty"};
}

// Each entry pairs a package with the one user file it installs itself. An empty path matches no
// file, since every path in PreserveUserFiles is non-empty. pv_nolocation appears only in
// EmptyInstallLocation.
const std::vector<PreservePackage>& PreservePackages() {
    static const std::vector<PreservePackage> packages = {
        {"pv_tracklight", "\\Tracklight\\tlcli\\config\\alias.init"},
        {"pv_vaultline", "\\Vaultline\\var\\config.xml"},
        {"pv_specwright", "\\Specwright\\SpecNet\\projects\\catalog.txt"},
        {"pv_overlook", "\\Overlook\\Overlook.ini"},
        {"pv_qualvane", ""},
        {"pv_pilotron", ""},
        {"pv_nolocation", ""},
    };
    return packages;
}

// Each entry pairs a package with an export file name and the key it exports. PreserveSetup seeds
// every key whether or not its package is installed. The HKCU TLIntSvr key lies below the key
// tl_core_hkcu.reg exports.
const std::vector<RegistryExport>& RegistryExports() {
    static const std::vector<RegistryExport> exports = {
        {"pv_tracklight", "tl_core_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight"},
        {"pv_tracklight", "tl_core_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Tracklight"},
        {"pv_tracklight", "tl_email_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Email"},
        {"pv_tracklight", "tl_email_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Email"},
        {"pv_tracklight", "tl_intsvr_hkcu.reg",
         "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight\\Common\\TLIntSvr"},
        {"pv_vaultline", "vl_tolvi_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi"},
        {"pv_vaultline", "vl_tolvi_hkcu.reg", "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi"},
        {"pv_qualvane", "qv_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Qualvane"},
        {"pv_pilotron", "pilotron_hklm.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Pilotron"},
        {"pv_specwright", "sw_addins_hkcu.reg",
         "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\AddIns"},
        {"pv_specwright", "sw_preferences_hkcu.reg",
         "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Preferences"},
        {"pv_specwright", "sw_projects_hkcu.reg",
         "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Projects"},
    };
    return exports;
}

namespace {

// Lower-cases ASCII letters byte by byte and passes every other byte through; PreserveSetup uses
// it to compare carried files case-insensitively.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The strings of a REG_MULTI_SZ seed, NUL-separated.
std::string Joined(const std::vector<std::string>& strings) {
    // A NUL goes between strings but none at the end, so one and two give one\0two. An empty list
    // gives an empty string, and a single string comes back unchanged.
    std::string data;
    for (std::size_t i = 0; i < strings.size(); ++i)
        data += (i ? std::string(1, '\0') : std::string()) + strings[i];
    return data;
}

}  // namespace

// Builds a setup named preserve. plus name: the packages, the log and options as arguments, the
// uncarried user files and the folders below kPreserveInstall, two files outside it, four seeds
// per export and, if projects are given, a project list.
Setup PreserveSetup(const std::string& name, const std::vector<std::string>& packages,
                    const std::vector<std::string>& options, const std::vector<std::string>& projects) {
    Setup s;
    s.name = "preserve." + name;
    s.packages = packages;
    s.folders = {"C:\\logs", "D:\\"};
    s.toolArgs = {kPreserveToolLog};
    s.toolArgs.insert(s.toolArgs.end(), options.begin(), options.end());
    const std::string install = kPreserveInstall;
    // The users' files, except where an installed package carries the file itself.
    for (const std::string& rel : PreserveUserFiles()) {
        // carried turns true once any listed package carries rel, compared case-insensitively;
        // with pv_vaultline installed, \Vaultline\var\config.xml is not seeded.
        bool carried = false;
        for (const PreservePackage& p : PreservePackages()) {
            carried = carried || (std::find(packages.begin(), packages.end(), p.name) != packages.end() &&
                                  Lower(rel) == Lower(p.carried));
        }
        // The content is src: plus the relative path, for example src:\Overlook\Overlook.ini.
        if (!carried) s.files.push_back({install + rel, "src:" + rel});
    }
    for (const std::string& dir : PreserveUserDirs()) s.folders.push_back(install + dir);
    // A Vaultline path on the drive root, outside kPreserveInstall.
    s.files.push_back({"C:\\Vaultline\\var\\drive.txt", "drive root"});
    // This is the same path as the D: project in mixed, seeded in every setup whether a project
    // list names it or not.
    s.files.push_back({"D:\\Elsewhere\\Gamma\\Gamma", "gamma"});
    // The settings the exports must keep: a few of every kind beside the
    // value each package writes.
    for (const RegistryExport& e : RegistryExports()) {
        // The 12 exports give 48 seeds. Each key gets a string, a DWORD written as 7, a two-string
        // multi-string with embedded quotes, and a string in a Nested subkey with an empty value
        // name holding the installation folder with its backslash.
        const std::string key = e.key;
        s.registry.push_back({key, "User", "REG_SZ", std::string("user of ") + e.file});
        s.registry.push_back({key, "Level", "REG_DWORD", "7"});
        s.registry.push_back({key, "List", "REG_MULTI_SZ", Joined({"one", "two \"2\""})});
        s.registry.push_back({key + "\\Nested", "", "REG_SZ", "C:\\Program Files\\Corvanta\\"});
    }
    // Only a non-empty list is stored, so the value never holds the empty string Joined gives for
    // no projects.
    if (!projects.empty())
        s.registry.push_back({kProjectListKey, "Data List", "REG_MULTI_SZ", Joined(projects)});
    return s;
}

// Reverses Joined for the first seed with exactly this key and value name, compared
// case-sensitively. A setup without such a seed gives an empty list.
std::vector<std::string> ProjectsOf(const Setup& setup) {
    for (const RegSeed& seed : setup.registry) {
        if (seed.key != kProjectListKey || seed.name != "Data List") continue;
        std::vector<std::string> projects;
        std::string::size_type start = 0;
        for (;;) {
            // The last piece has no NUL after it, so npos takes the rest: one\0two gives one, then
            // two. Empty data yields one empty string.
            const std::string::size_type end = seed.data.find('\0', start);
            projects.push_back(
                seed.data.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return projects;
    }
    return {};
}

namespace {

// Takes the setup by value and returns the changed copy, so the call can wrap PreserveSetup inside
// the list below.
Setup WithFault(Setup s, const FaultSeed& fault) {
    s.faults.push_back(fault);
    return s;
}

// Follows the same pattern as WithFault and sets restart, which PreserveSetup never sets.
Setup Restarting(Setup s) {
    s.restart = true;
    return s;
}

// A copy of a user's database that fails with code (the disk full, access
// denied, the file in use by its program).
Setup CopyFails(const std::string& name, std::uint32_t code) {
    // Vaultline runs with -nr only; the extra users.db seed under var\db is the file the fault's
    // pattern ends with.
    Setup s = PreserveSetup("CopyFails." + name, {"pv_vaultline"}, {"-nr"}, {});
    s.files.push_back(
        {std::string(kPreserveInstall) + "\\Vaultline\\var\\db\\users.db", "the vault's users"});
    // The fault names CopyFileA, a pattern ending in the seeded users.db and the given code, for
    // example 112 for DiskFull.
    return WithFault(s, {"CopyFileA", "*\\Vaultline\\var\\db\\users.db", code});
}

}  // namespace

std::vector<Setup> PreserveSetups() {
    const std::string i = kPreserveInstall;
    // Six packages; pv_nolocation is left out, so it appears only in EmptyInstallLocation.
    const std::vector<std::string> all = {"pv_tracklight", "pv_vaultline", "pv_specwright",
                                          "pv_overlook",   "pv_qualvane",  "pv_pilotron"};
    // Three project paths: one below the installation folder, the Gamma file on D:, and one whose
    // prefix is the installation folder in lower case.
    const std::vector<std::string> mixed = {i + "\\Projects\\Alpha\\Alpha", "D:\\Elsewhere\\Gamma\\Gamma",
                                            "c:\\program files\\corvanta\\Projects\\Beta\\Beta"};
    // The setups come in a fixed order, each name getting the preserve. prefix, for example
    // preserve.TracklightAlone.
    return {
        PreserveSetup("TracklightAlone", {"pv_tracklight"}, {"-nr"}, {}),
        PreserveSetup("VaultlineAloneWithPd", {"pv_vaultline"}, {"-nr", "-pd", "D:\\Saved"}, {}),
        // -pd as the last argument is an empty preserve directory.
        PreserveSetup("VaultlineWithPdWithoutValue", {"pv_vaultline"}, {"-nr", "-d", "-pd"}, {}),
        PreserveSetup("SpecwrightAloneWithTrailingBackslash", {"pv_specwright"},
                      {"-nr", "-d", "-pd", "C:\\Saved\\"}, {}),
        PreserveSetup("OverlookAlone", {"pv_overlook"}, {"-nr", "-d"}, {}),
        PreserveSetup("QualvaneAndPilotron", {"pv_qualvane", "pv_pilotron"}, {"-nr", "-d"}, {}),
        PreserveSetup("EverythingWithProjects", all, {"-nr", "-d"}, mixed),
        PreserveSetup("CleanKeepsOnlyProjectsAndExports", all, {"-nr", "-c", "-d", "-pd", "D:\\Saved"},
                      mixed),
        PreserveSetup("ProjectListStartingWithLineBreak", {"pv_overlook"}, {"-nr"},
                      {"\r\n", i + "\\Projects\\Alpha\\Alpha"}),
        PreserveSetup("EmptyInstallLocation", {"pv_vaultline", "pv_nolocation"}, {"-nr"},
                      {i + "\\Projects\\Alpha\\Alpha"}),
        // Run twice in its test, the products installed again between.
        PreserveSetup("SecondRun", {"pv_tracklight", "pv_vaultline", "pv_overlook"},
                      {"-nr", "-pd", "D:\\Saved"}, {i + "\\Projects\\Alpha\\Alpha"}),
        CopyFails("DiskFull", 112),
        CopyFails("AccessDenied", 5),
        CopyFails("FileInUse", 32),
        // The registry editor cannot be started: the keys are there, their
        // exports are not.
        WithFault(PreserveSetup("ExportFails", {"pv_vaultline"}, {"-nr"}, {}),
                  {"CreateProcessA", "regedit.exe*", 2}),
        // The preserve folder below the installation folder: the sweeps keep
        // it, the exports and the package folder, and remove all else; with
        // no restart, and with the restart and its continuation (which gets
        // no -pd and learns the folder from the run record).
        PreserveSetup("PdBelowInstall.Immediate", {"pv_qualvane"}, {"-pd", i + "\\Keep"},
                      {i + "\\Projects\\Alpha\\Alpha"}),
        Restarting(PreserveSetup("PdBelowInstall.Reboot", {"pv_vaultline", "pv_qualvane"},
                                 {"-nr", "-pd", i + "\\Keep"}, {i + "\\Projects\\Alpha\\Alpha"})),
        // The preserve folder inside a folder it preserves, spelt with a
        // trailing backslash: the folder is copied once.
        PreserveSetup("PdInsidePreservedFolder", {"pv_vaultline"},
                      {"-nr", "-pd", i + "\\Vaultline\\var\\keep\\"}, {}),
    };
}

}  // namespace scenarios
