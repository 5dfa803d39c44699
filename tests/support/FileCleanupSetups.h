// The file cleanup's scenarios (see ScenarioSetup.h): FC Alpha, Beta and
// Keeper installed, a first run with -nr, the leftovers an uninstall can
// leave put back, and the restart that runs the cleanup. What the tests need
// to know of them is here as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScenarioSetup.h"

namespace scenarios {

extern const char kFcToolLog[];   // the tool's log in these scenarios
extern const char kAlphaDir[];    // FC Alpha's installation folder, with its backslash
extern const char kBetaDir[];     // FC Beta's
extern const char kWindowsDir[];  // the machine's Windows folder, with its backslash
extern const char kAlphaCode[];   // product codes
extern const char kKeeperCode[];
extern const char kBetaCode[];
// Package files of remaining suite products: FC Settings without a File
// table, FC Keeper with a Publisher other than the suite's.
extern const char kSettingsPackage[];
extern const char kKeeperByIdentification[];

// The files FC Alpha's uninstall can leave below its folder (relative).
std::vector<std::string> AlphaFileNames();
// What SeedAlphaLeftovers puts back below base (a folder with its
// backslash): every file of AlphaFileNames (readonly.dat read-only), and the
// two files FC Alpha installs in the Windows folder.
std::vector<FileSeed> AlphaLeftovers(const std::string& base = kAlphaDir);
// FC Beta's leftovers below its folder (relative).
std::vector<std::string> BetaFileNames();

// The common files integration: which Visual Studio versions are present,
// where CommonProgramFiles points (nullopt: unset) and where the
// integration lies.
struct CommonFilesCase {
    const char* name;
    bool allVersions;
    std::optional<std::string> commonFiles;
    std::string base;
};
const std::vector<CommonFilesCase>& CommonFilesCases();
// The integration's files below base.
std::vector<std::string> IntegrationFiles();

// A package whose installation folder is a drive root, a system or a user
// folder.
struct GuardCase {
    const char* name;
    std::string installDir;                   // what INSTALLDIR resolves to, with its backslash
    bool keeper;                              // a suite product stays installed
    std::vector<std::string> userFiles = {};  // files of users that must survive
    std::string documents = {};               // where the user's Documents were moved ("" = not moved)
};
const std::vector<GuardCase>& GuardCases();

}  // namespace scenarios
