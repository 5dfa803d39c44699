// The end-to-end scenarios run on both machines: under Wine with the Windows
// build and on the simulated machine with the Linux build.
#include "tests/support/PreserveSetups.h"
#include "tests/support/ScenarioSetup.h"

namespace scenarios {

namespace {

const char kLog[] = "C:\\tool.log";
const char kSettingsPackage[] = "C:\\e2epkgs\\settings_without_files.msi";
const char kDeployByIdentification[] = "C:\\e2epkgs\\deploy_other_publisher.msi";
// A file of the user's in a folder of its own below Lumo's folder.
const char kLumoUserFile[] = "C:\\Program Files\\Corvanta E2E\\Lumo\\Plugins\\user.cfg";
const char kSharedDlls[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

Setup E2e(const std::string& name, const std::vector<std::string>& packages,
          const std::vector<std::string>& options, bool restart = false) {
    Setup s;
    s.name = "e2e." + name;
    s.packages = packages;
    s.toolArgs = {kLog};
    s.toolArgs.insert(s.toolArgs.end(), options.begin(), options.end());
    s.restart = restart;
    return s;
}

// The preservation's scenarios on both machines: every user file and a
// setting in every key the tool may export.
Setup PreserveOnBoth(const std::string& name, const std::vector<std::string>& packages,
                     const std::vector<std::string>& options, const std::vector<std::string>& projects) {
    Setup s = E2e("preserve." + name, packages, options);
    for (const std::string& rel : PreserveUserFiles())
        s.files.push_back({kPreserveInstall + rel, "src:" + rel});
    for (const char* key : {"HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Tracklight",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Email",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Software\\Email",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Tracklight\\Common\\TLIntSvr",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvi", "HKEY_CURRENT_USER\\SOFTWARE\\Tolvi",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Qualvane",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta Test\\8\\Pilotron",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\AddIns",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Preferences",
                            "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta Software\\Specwright\\4.0\\Projects"}) {
        s.registry.push_back({key, "User", "REG_SZ", "me"});
    }
    if (!projects.empty()) {
        std::string data;
        for (const std::string& p : projects) data += (data.empty() ? "" : std::string(1, '\0')) + p;
        s.registry.push_back({kProjectListKey, "Data List", "REG_MULTI_SZ", data});
    }
    return s;
}

// Vendor trees with the Administrator's project list between siblings, and
// SharedDLLs values of every kind the search meets.
std::vector<RegSeed> RegistrySeeds() {
    const std::string vendor = "HKEY_CURRENT_USER\\Software\\Corvanta Software";
    const std::string admin = vendor + "\\Corvanta Administrator";
    return {
        {vendor + "\\Alpha", "A", "REG_SZ", "1"},
        {admin + "\\Other", "B", "REG_SZ", "1"},
        {admin + "\\ProjectList", "Data List", "REG_SZ", "C:\\p"},
        {vendor + "\\Zeta", "Z", "REG_SZ", "1"},
        {"HKEY_LOCAL_MACHINE\\Software\\Tolvi\\Lumo\\Sub", "X", "REG_SZ", "1"},
        {"HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software\\Lumo", "Lang", "REG_SZ", "en"},
        {kSharedDlls, "C:\\Program Files\\Corvanta RC\\lumo.dll", "REG_DWORD", "1"},
        {kSharedDlls, "C:\\Program Files\\corvanta rc\\lower.dll", "REG_DWORD", "1"},
        {kSharedDlls, "C:\\Program Files\\Corvanta RC\\JRE\\java.dll", "REG_DWORD", "3"},
        {kSharedDlls, "C:\\Program Files\\Corvanta RC\\many.dll", "REG_DWORD", "4"},
    };
}

}  // namespace

std::vector<Setup> EndToEndSetups() {
    std::vector<Setup> list;
    {
        Setup s = E2e("NoRebootProductSet", {"e2e_lumo", "e2e_qualvane"}, {});
        s.registry = {
            // Paths that no package installs: the installer leaves their counts alone.
            {kSharedDlls, "C:\\Program Files\\Corvanta E2E\\Common\\legacy.dll", "REG_DWORD", "3"},
            {kSharedDlls, "C:\\Program Files\\Corvanta E2E\\JRE\\bin\\java.dll", "REG_DWORD", "1"},
            {kSharedDlls, "C:\\Program Files\\Other Vendor\\other.dll", "REG_DWORD", "2"},
            {"HKEY_CURRENT_USER\\Software\\Corvanta Software\\Lumo", "User", "REG_SZ", "me"},
        };
        list.push_back(s);
    }
    {
        Setup s = E2e("RebootThroughContinuation", {"e2e_lumo", "e2e_vaultline"}, {"-nr"}, true);
        s.registry = {
            {"HKEY_CURRENT_USER\\Software\\Tolvi\\Vaultline", "Recent", "REG_SZ", "C:\\vault\\a.vlt"}};
        list.push_back(s);
    }
    {
        Setup s = E2e("CleanRemovesEverything", {"e2e_vaultline"}, {"-c", "-nr"}, true);
        s.registry = {
            {"HKEY_CURRENT_USER\\Software\\Corvanta Software\\Corvanta Administrator\\projectList", "P1",
             "REG_SZ", "C:\\projects\\p1"},
            {"HKEY_CURRENT_USER\\Software\\Corvanta Software\\Vaultline", "Layout", "REG_SZ", "wide"},
        };
        list.push_back(s);
    }
    list.push_back(E2e("DebugLines", {"e2e_lumo"}, {"-d", "-v"}));
    {
        Setup s =
            E2e("PreserveDirectory", {"e2e_qualvane", "e2e_vaultline"}, {"-pd", "C:\\Keep", "-nr"}, true);
        s.registry = {
            {"HKEY_LOCAL_MACHINE\\Software\\Corvanta Test\\8\\Qualvane\\Runs", "Last", "REG_SZ", "42"}};
        s.files = {{"C:\\Keep\\note.txt", "kept"}};
        list.push_back(s);
    }
    list.push_back(E2e("RemainingNonTeamSuiteProduct", {"e2e_lumo", "e2e_deploy"}, {}));
    {
        Setup s = E2e("FailedUninstall", {"e2e_seathub"}, {});
        s.failFirstUninstall = 1627;
        list.push_back(s);
    }
    // No -nr: the tool asks for the restart itself.
    list.push_back(E2e("RestartByTheTool", {"e2e_vaultline"}, {}, true));
    list.push_back(E2e("FileCleanupSharedWithRemainingProduct", {"fc_keeper", "fc_alpha", "fc_beta"},
                       {"-nr", "-d"}, true));
    list.push_back(
        E2e("PreservationSetsOfEveryPreservedProduct",
            {"pv_vaultline", "pv_tracklight", "pv_specwright", "pv_overlook", "pv_qualvane", "pv_pilotron"},
            {"-nr"}, true));
    {
        Setup s = E2e("RemainingProductWithoutCachedPackage", {"e2e_lumo", "e2e_deploy"}, {});
        s.dropCachedPackageOf = {"{E2E00004-0000-4000-8000-000000000001}"};
        list.push_back(s);
    }
    {
        // A suite product that stays installed and installs no files: its
        // package has no File table (WiX leaves an empty one out; wixl
        // writes it). A folder of the user's below Lumo's folder.
        Setup s = E2e("RemainingSuiteProductWithoutFiles", {"e2e_lumo", kSettingsPackage}, {});
        s.packageFiles = {{kSettingsPackage, "e2e_settings", {"DROP TABLE `File`"}}};
        s.files = {{kLumoUserFile, "mine"}};
        list.push_back(s);
    }
    {
        // Deploy Agent with another Publisher: a suite product by its
        // identification alone, still installed.
        Setup s = E2e("RemainingProductKnownByIdentification", {"e2e_lumo", kDeployByIdentification}, {});
        s.packageFiles = {{kDeployByIdentification,
                           "e2e_deploy",
                           {"UPDATE `Property` SET `Value` = 'Corvanta Software GmbH' WHERE `Property` = "
                            "'Manufacturer'"}}};
        s.files = {{kLumoUserFile, "mine"}};
        list.push_back(s);
    }
    list.push_back(E2e("SuitePackagesClean",
                       {"vaultline", "tracklight", "overlook", "specwright", "lumo", "qualvane"},
                       {"-c", "-nr", "-d"}, true));
    {
        // No colon anywhere: not a log path.
        Setup s = E2e("UsageWithoutLogPath", {"e2e_lumo"}, {});
        s.toolArgs = {"tool.log", "-c"};
        list.push_back(s);
    }

    {
        // A junction below the installation folder to a folder of user data:
        // the sweep leaves the link, and everything it leads to.
        Setup s = E2e("LinkToUserData", {"e2e_lumo", "e2e_qualvane"}, {});
        s.files = {{"C:\\UserData\\notes.txt", "my notes"},
                   {"C:\\UserData\\Database\\records.dat", "my records"},
                   {"C:\\Program Files\\Corvanta E2E\\Lumo\\data", "", false, false, "C:\\UserData"}};
        list.push_back(s);
    }
    {
        // A link in the package folder to the installer's cache: the walk of
        // the package folder does not go there, and the foreign product's
        // cached package stays.
        Setup s = E2e("LinkInPackageFolder", {"e2e_lumo", "northwind"}, {});
        s.files = {{"C:\\CorvantaSDLC_Temp\\cache", "", false, false, "C:\\windows\\Installer"}};
        list.push_back(s);
    }

    const std::string alpha = std::string(kPreserveInstall) + "\\Projects\\Alpha\\Alpha";
    list.push_back(PreserveOnBoth(
        "TracklightAndVaultline", {"pv_tracklight", "pv_vaultline"}, {"-nr"},
        {alpha, "D:\\Elsewhere\\Gamma\\Gamma", "c:\\program files\\corvanta\\Projects\\Beta\\Beta"}));
    list.push_back(PreserveOnBoth("SpecwrightAndOverlookWithPd", {"pv_specwright", "pv_overlook"},
                                  {"-nr", "-pd", "C:\\Saved\\"}, {}));
    list.push_back(PreserveOnBoth("CleanKeepsProjectsAndExports", {"pv_vaultline", "pv_qualvane"},
                                  {"-nr", "-c", "-pd", "C:\\Saved"}, {alpha}));
    {
        // A file where the preserve folder must go: no copy can be made, the
        // run stops before the uninstall.
        Setup s = PreserveOnBoth("PreserveRootIsAFile", {"pv_vaultline"}, {"-nr"}, {});
        s.files.push_back({"C:\\Corvanta.Preserve", "not a folder"});
        list.push_back(s);
    }

    for (const auto& c :
         {std::make_pair("VendorTreesKeepTheProjectList", std::vector<std::string>{"e2e_lumo"}),
          std::make_pair("VendorTreesCleanRemovesAll", std::vector<std::string>{"e2e_lumo"}),
          std::make_pair("SuiteProductRemainsTreesStay",
                         std::vector<std::string>{"e2e_lumo", "e2e_deploy"})}) {
        const std::string name = c.first;
        Setup s = E2e("registry." + name, c.second,
                      name == "VendorTreesKeepTheProjectList" ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"-c"});
        s.toolArgs[0] = "C:\\regcleanup.log";
        s.registry = RegistrySeeds();
        list.push_back(s);
    }
    return list;
}

}  // namespace scenarios
