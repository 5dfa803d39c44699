// The scenarios of the scenario tests, each described once: the machine a
// scenario starts from (packages installed, registry values, files, the
// environment), the tool's arguments, the faults in place for its first run,
// and whether the restart and the continuation run follow, with what is
// changed between the two (leftovers an uninstall can leave behind, ...).
// The scenario tests take their machines from here, and so does the fault
// sweep, which reruns every one of them with platform calls failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scenarios {

// A registry value (or, with keyOnly, a key without values). Data by type:
// REG_SZ and REG_EXPAND_SZ the text; REG_DWORD a decimal number; REG_MULTI_SZ
// the strings separated by NUL characters (the terminators are added). An
// empty name is the key's default value.
struct RegSeed {
    std::string key;  // root spelled out: HKEY_LOCAL_MACHINE\...
    std::string name;
    std::string type = "REG_SZ";
    std::string data;
    bool keyOnly = false;
};

// A file (parent folders created), a folder with `folder`, or with `linkTo`
// a symbolic link to that Windows path (what Windows calls a reparse point,
// as a junction is one).
struct FileSeed {
    std::string path;  // Windows path
    std::string content;
    bool readOnly = false;
    bool folder = false;
    std::string linkTo = {};
};

// A variable of the machine's environment; no value removes it.
struct EnvSeed {
    std::string name;
    std::optional<std::string> value;
};

// A fault rule in place for the first run of the tool only. With
// localPackageOf the pattern is the cached package of that product.
struct FaultSeed {
    std::string operation;
    std::string pattern;
    std::uint32_t code = 0;
    int times = -1;  // -1: every matching call
    std::string localPackageOf = {};
};

// A package file put on the machine: a copy of a test package (a name of
// build/packages/<base>.msi or of tests/wine/packages/<base>.wxs) changed by
// SQL statements.
struct PackageFile {
    std::string path;  // Windows path
    std::string base;
    std::vector<std::string> statements;
};

struct Setup {
    std::string name;  // unique in the catalogue: "<area>.<scenario>"
    // Made first, in this order.
    std::vector<PackageFile> packageFiles;
    // Installed in this order: a name of build/packages/<name>.msi or of
    // tests/wine/packages/<name>.wxs, or the Windows path of a package file.
    std::vector<std::string> packages;
    std::vector<std::string> folders;  // made (with their parents)
    std::vector<RegSeed> registry;
    std::vector<FileSeed> files;
    std::vector<EnvSeed> environment;
    // Products (codes) whose cached package is deleted before the tool runs.
    std::vector<std::string> dropCachedPackageOf;
    // The first uninstall ends with this result: under Wine a package of the
    // scenario fails its own removal; the simulated machine gets a fault
    // rule for its first MsiInstallProductA call instead.
    std::uint32_t failFirstUninstall = 0;
    std::vector<FaultSeed> faults;  // in place for the first run only

    std::vector<std::string> toolArgs;  // after the program name
    // After the first run the machine restarts and its RunOnce command line
    // (the continuation run) runs.
    bool restart = false;

    // Between the first run and the restart.
    std::vector<FileSeed> leftovers;
    std::vector<RegSeed> registryBeforeRestart;
    std::vector<EnvSeed> environmentBeforeRestart;
    std::vector<std::string> dropCachedPackageBeforeRestart;
};

// Every setup, by area: the run driver's scenarios, the file cleanup's, the
// preservation's, the registry cleanup's and the end-to-end scenarios run on
// both machines.
std::vector<Setup> AppSetups();
std::vector<Setup> FileCleanupSetups();
std::vector<Setup> PreserveSetups();
std::vector<Setup> RegistryCleanupSetups();
std::vector<Setup> EndToEndSetups();

// All of them, in that order.
const std::vector<Setup>& Catalogue();
// The setup of that name; one with an empty name when there is none.
const Setup& Named(const std::string& name);
// The setups whose names begin with prefix, in catalogue order.
std::vector<Setup> NamedLike(const std::string& prefix);

// The value of the option that takes the next argument ("-pd", "-r") in a
// setup's arguments; nullopt when the option is not given.
std::optional<std::string> OptionValue(const Setup& setup, const std::string& option);
bool HasOption(const Setup& setup, const std::string& option);

}  // namespace scenarios
