// The file cleanup's scenarios.
#include "tests/support/FileCleanupSetups.h"

namespace scenarios {

// The log lies in C:\fclogs, which Fc creates for every file cleanup setup; Fc passes this path as
// the tool's first argument.
const char kFcToolLog[] = "C:\\fclogs\\tool.log";
// Both folders end with a backslash, so the relative names from AlphaFileNames and BetaFileNames
// append directly: kBetaDir plus beta.exe gives C:\Program Files\Corvanta FC\Beta\beta.exe.
const char kAlphaDir[] = "C:\\Program Files\\Corvanta FC\\Alpha\\";
const char kBetaDir[] = "C:\\Program Files\\Corvanta FC\\Beta\\";
const char kWindowsDir[] = "C:\\windows\\";
// The three product codes differ only in their last group. kKeeperCode is the product whose cached
// package RemainingWithoutCachedPackage drops, and kAlphaCode goes with CopyNeverSaved's fault.
const char kAlphaCode[] = "{6F1C2A10-0000-4000-8000-0000000A0001}";
const char kKeeperCode[] = "{6F1C2A10-0000-4000-8000-0000000B0001}";
const char kBetaCode[] = "{6F1C2A10-0000-4000-8000-0000000C0001}";
// These package files are listed in a setup's packages by path, beside named packages such as
// fc_alpha. FileCleanupSetups builds them through packageFiles.
const char kSettingsPackage[] = "C:\\fcpkgs\\settings_without_files.msi";
const char kKeeperByIdentification[] = "C:\\fcpkgs\\keeper_other_publisher.msi";

// The names are relative to the base AlphaLeftovers gets and use backslashes. Subfolders such as
// bin, Vaultline and old vaultline appear only as parts of nested paths.
std::vector<std::string> AlphaFileNames() {
    return {"alpha.exe",
            "readonly.dat",
            "VMTRAK32.OCX",
            "shared.dll",
            "bin\\diffdir.dll",
            "bin\\tool.dll",
            "Vaultline\\vl.dat",
            "Vaultline\\vlshared.dll",
            "old vaultline\\low.dat",
            "Docs\\readme.txt",
            "logs\\run.log",
            "Docs\\notes.txt"};
}

// Each name is prefixed with base as it is given, so base must end with a backslash. Only
// readonly.dat gets the third field set. With the default base, alpha.exe becomes C:\Program
// Files\Corvanta FC\Alpha\alpha.exe.
std::vector<FileSeed> AlphaLeftovers(const std::string& base) {
    std::vector<FileSeed> seeds;
    for (const std::string& rel : AlphaFileNames())
        seeds.push_back({base + rel, "leftover", rel == "readonly.dat"});
    // The Windows-folder files always go under kWindowsDir, whatever base is, so the Guard setups
    // still seed them at C:\windows\.
    seeds.push_back({std::string(kWindowsDir) + "fcalpha.dll", "leftover"});
    seeds.push_back({std::string(kWindowsDir) + "bzqlink.dll", "leftover"});
    return seeds;
}

std::vector<std::string> BetaFileNames() {
    return {"beta.exe", "data\\beta.dat", "data\\cache\\c.bin"};
}

// The list is built once, on the first call, and returned by reference. Without80 differs from
// AllVersions only in allVersions. TrailingBackslashes gives CommonProgramFiles a doubled
// backslash, yet its base stays trimmed. VariableUnset leaves the variable unset and seeds below
// C:.
const std::vector<CommonFilesCase>& CommonFilesCases() {
    static const std::vector<CommonFilesCase> cases = {
        {"AllVersions", true, std::string("C:\\Program Files\\Common Files"),
         "C:\\Program Files\\Common Files"},
        {"Without80", false, std::string("C:\\Program Files\\Common Files"),
         "C:\\Program Files\\Common Files"},
        {"TrailingBackslashes", true, std::string("C:\\Program Files\\Common Files\\\\"),
         "C:\\Program Files\\Common Files"},
        {"VariableUnset", true, std::nullopt, "C:"},
    };
    return cases;
}

// Each path starts with a backslash and is appended to a base that has none: C: plus
// \Corvanta\Vaultline\VLVSI\bin\a.dll gives C:\Corvanta\Vaultline\VLVSI\bin\a.dll.
std::vector<std::string> IntegrationFiles() {
    return {"\\Corvanta\\Vaultline\\VLVSI\\bin\\a.dll", "\\Corvanta\\Vaultline\\VLVSI\\bin\\b.dll",
            "\\Corvanta\\Vaultline\\VLVSI\\readme.txt"};
}

// Every installDir ends with a backslash because AlphaLeftovers and FileCleanupSetups append names
// to it. The cases with Shared in their name set keeper, the last five list userFiles, and only
// HoldsMovedDocuments sets documents.
const std::vector<GuardCase>& GuardCases() {
    static const std::vector<GuardCase> cases = {
        {"DriveRoot", "C:\\", false},
        {"DriveRootShared", "C:\\", true},
        {"WindowsFolder", "C:\\windows\\", false},
        {"ProgramFiles", "C:\\Program Files\\", false},
        {"ProgramFilesShared", "C:\\Program Files\\", true},
        {"CommonFiles", "C:\\Program Files\\Common Files\\", false},
        {"UsersFolder",
         "C:\\users\\",
         false,
         {"C:\\users\\corvanta\\Documents\\letter.txt", "C:\\users\\corvanta\\Desktop\\note.txt",
          "C:\\users\\Public\\shared.txt"}},
        {"UserProfile",
         "C:\\users\\corvanta\\",
         false,
         {"C:\\users\\corvanta\\Documents\\letter.txt",
          "C:\\users\\corvanta\\AppData\\Roaming\\Editor\\settings.ini",
          "C:\\users\\corvanta\\Downloads\\setup.exe"}},
        {"UserProfileShared",
         "C:\\users\\corvanta\\",
         true,
         {"C:\\users\\corvanta\\Documents\\Vaultline\\notes.txt",
          "C:\\users\\corvanta\\Documents\\letter.txt"}},
        {"ProgramData", "C:\\ProgramData\\", false, {"C:\\ProgramData\\Vendor\\data.db"}},
        {"HoldsMovedDocuments",
         "C:\\Data\\",
         false,
         {"C:\\Data\\Docs\\thesis.doc", "C:\\Data\\Docs\\Vaultline\\draft.doc"},
         "C:\\Data\\Docs"},
    };
    return cases;
}

namespace {

// FC Alpha (and the packages given) installed, a first run with -nr and
// these options, the leftovers put back, the restart.
Setup Fc(const std::string& name, const std::vector<std::string>& packages,
         const std::vector<std::string>& options = {}) {
    Setup s;
    // Every name gets this prefix, so Alone.Clean becomes filecleanup.Alone.Clean.
    s.name = "filecleanup." + name;
    s.packages = packages;
    s.folders = {"C:\\fclogs", "D:\\"};
    // The log path comes first and -nr second; options follow in their given order, so Alone.Clean
    // runs with the log, -nr, -c.
    s.toolArgs = {kFcToolLog, "-nr"};
    s.toolArgs.insert(s.toolArgs.end(), options.begin(), options.end());
    s.restart = true;
    // These are the default leftovers below kAlphaDir. The CommonFiles setups add to them and the
    // Guard setups replace them.
    s.leftovers = AlphaLeftovers();
    return s;
}

}  // namespace

std::vector<Setup> FileCleanupSetups() {
    std::vector<Setup> list;
    // The two Alone setups differ only in -c.
    list.push_back(Fc("Alone.KeepsTheFolder", {"fc_alpha"}));
    list.push_back(Fc("Alone.Clean", {"fc_alpha"}, {"-c"}));
    list.push_back(Fc("SharedKeys", {"fc_keeper", "fc_alpha"}, {"-c"}));
    {
        // A remaining suite product that installs no files: its package has
        // no File table (WiX leaves an empty one out; wixl writes it).
        Setup s = Fc("RemainingWithoutFileTable", {kSettingsPackage, "fc_alpha"}, {"-c"});
        // kSettingsPackage is built from fc_settings with the given statement applied, so the
        // remaining product's package has no File table.
        s.packageFiles = {{kSettingsPackage, "fc_settings", {"DROP TABLE `File`"}}};
        list.push_back(s);
    }
    {
        // FC Keeper with another Publisher: a suite product by its
        // identification alone.
        Setup s = Fc("RemainingKnownByIdentification", {kKeeperByIdentification, "fc_alpha"}, {"-c"});
        s.packageFiles = {{kKeeperByIdentification,
                           "fc_keeper",
                           {"UPDATE `Property` SET `Value` = 'Corvanta Software GmbH' WHERE `Property` = "
                            "'Manufacturer'"}}};
        // A value of its own below the vendor's key tree.
        s.registry = {
            {"HKEY_LOCAL_MACHINE\\Software\\Corvanta Software\\FC Keeper", "Data", "REG_SZ", "kept"}};
        list.push_back(s);
    }
    {
        Setup s = Fc("RemainingWithoutCachedPackage", {"fc_keeper", "fc_alpha"});
        // Only Keeper's cached package is dropped, and only before the restart.
        s.dropCachedPackageBeforeRestart = {kKeeperCode};
        list.push_back(s);
    }
    {
        Setup s = Fc("CopyNeverSaved", {"fc_alpha"});
        // CopyFileA fails with code 5, the code the preservation's AccessDenied case uses, with FC
        // Alpha's product code attached.
        s.faults = {{"CopyFileA", "", 5, -1, kAlphaCode}};
        list.push_back(s);
    }
    {
        Setup s = Fc("WindirUnset", {"fc_alpha"}, {"-d"});
        // nullopt removes WINDIR for the restart, just as the header's nullopt for
        // CommonProgramFiles means unset.
        s.environmentBeforeRestart = {{"WINDIR", std::nullopt}};
        list.push_back(s);
    }
    // Run twice in its test, FC Keeper uninstalled and everything installed again between.
    list.push_back(Fc("DebugLists", {"fc_keeper", "fc_alpha"}, {"-d"}));
    // Each case gets one setup with FC Alpha alone, for example filecleanup.CommonFiles.Without80.
    for (const CommonFilesCase& c : CommonFilesCases()) {
        Setup s = Fc(std::string("CommonFiles.") + c.name, {"fc_alpha"});
        for (const std::string& file : IntegrationFiles()) s.leftovers.push_back({c.base + file, "leftover"});
        // keep.txt lies below Corvanta but outside Vaultline\VLVSI, beside the integration files.
        s.leftovers.push_back({c.base + "\\Corvanta\\Elsewhere\\keep.txt", "leftover"});
        for (const char* key : {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\VisualStudio\\7.1",
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\8.0",
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\9.0"}) {
            // In Without80, allVersions is false, so the 8.0 key is skipped and only the 7.1 and
            // 9.0 keys are seeded as bare keys; the other cases seed all three.
            if (c.allVersions || std::string(key).find("8.0") == std::string::npos) {
                RegSeed seed;
                seed.key = key;
                seed.keyOnly = true;
                s.registryBeforeRestart.push_back(seed);
            }
        }
        // This is set before the restart. The doubled backslash of TrailingBackslashes reaches the
        // environment, while VariableUnset's nullopt leaves the variable unset.
        s.environmentBeforeRestart = {{"CommonProgramFiles", c.commonFiles}};
        list.push_back(s);
    }
    for (const GuardCase& c : GuardCases()) {
        // Each case gets its own package file, for example C:\fcpkgs\alpha_at_DriveRoot.msi, built
        // from fc_alpha with INSTALLDIR inserted into its Property table.
        const std::string package = "C:\\fcpkgs\\alpha_at_" + std::string(c.name) + ".msi";
        // The setup starts with no packages; keeper and then the case's package are added below,
        // in that order.
        Setup s = Fc(std::string("Guard.") + c.name, {});
        s.packageFiles = {
            {package,
             "fc_alpha",
             {"INSERT INTO `Property` (`Property`, `Value`) VALUES ('INSTALLDIR', '" + c.installDir + "')"}}};
        if (c.keeper) s.packages.push_back("fc_keeper");
        s.packages.push_back(package);
        // Fc's leftovers are replaced with ones below the case's folder, for example C:\alpha.exe
        // for DriveRoot; the two Windows-folder files stay.
        s.leftovers = AlphaLeftovers(c.installDir);
        // What lies there besides the product must survive.
        s.leftovers.push_back({c.installDir + "Vaultline\\user data.txt", "leftover"});
        s.leftovers.push_back({c.installDir + "Users Own\\letter.txt", "leftover"});
        // This seed alone has empty content and its fourth field set.
        s.leftovers.push_back({c.installDir + "Empty But Needed", "", false, true});
        // Users' files carry the content "user data", where leftovers carry "leftover".
        for (const std::string& file : c.userFiles) s.leftovers.push_back({file, "user data"});
        // Only HoldsMovedDocuments points the user's Personal shell folder at C:\Data\Docs, as an
        // expandable string set before the restart.
        if (!c.documents.empty()) {
            s.registryBeforeRestart.push_back(
                {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                 "Folders",
                 "Personal", "REG_EXPAND_SZ", c.documents});
        }
        list.push_back(s);
    }
    {
        Setup s = Fc("TwoProducts", {"fc_alpha", "fc_beta"});
        // kBetaDir ends with a backslash, so data\beta.dat lands at ...\Beta\data\beta.dat;
        // Alpha's default leftovers stay beside these.
        for (const std::string& rel : BetaFileNames()) s.leftovers.push_back({kBetaDir + rel, "leftover"});
        list.push_back(s);
    }
    return list;
}

}  // namespace scenarios
