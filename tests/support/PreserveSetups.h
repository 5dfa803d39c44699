// The preservation's scenarios (see ScenarioSetup.h): the preservation test
// packages installed below one suite folder, the users' files and settings
// around them, and a first run. What the tests need to know of them is here
// as well.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ScenarioSetup.h"

namespace scenarios {

extern const char kPreserveInstall[];  // the suite folder (installLocation)
extern const char kPreserveToolLog[];  // the tool's log in these scenarios
extern const char kProjectListKey[];   // the Administrator's project list
extern const char kTlWebClasses[];
extern const char kTlWebInf[];
extern const char kOvlWebApp[];
extern const char kOvlWebClasses[];

// Every file of the installation, relative to installLocation. Besides the
// files the sets keep it holds look-alikes that no set may take.
std::vector<std::string> PreserveUserFiles();
// Empty folders of the installation.
std::vector<std::string> PreserveUserDirs();

// A preservation test package and the file it carries itself below
// installLocation ("" none the tool preserves).
struct PreservePackage {
    const char* name;
    const char* carried;
};
const std::vector<PreservePackage>& PreservePackages();

// The registry exports, in the order they run, with the package that makes each one.
struct RegistryExport {
    const char* package;
    const char* file;
    const char* key;
};
const std::vector<RegistryExport>& RegistryExports();

// The setup of the preservation's tool scenarios: these packages, the users'
// files (except where an installed package carries the file itself) and
// settings, the Administrator's project list when projects are given, and
// a first run with the log kPreserveToolLog and these options.
Setup PreserveSetup(const std::string& name, const std::vector<std::string>& packages,
                    const std::vector<std::string>& options, const std::vector<std::string>& projects);
// The project files of a setup's Administrator list (none without one).
std::vector<std::string> ProjectsOf(const Setup& setup);

}  // namespace scenarios
