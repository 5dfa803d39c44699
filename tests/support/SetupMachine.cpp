/*
 * Builds a scenario's starting machine in a winsim prefix and handles the first run's fault rules.
 * PrepareMachine copies and alters package files with libmsi, installs packages by running the
 * machine's msiexec through winsim, then writes folders, registry, files and environment directly
 * through a SimMachine and deletes cached packages; it stops at the first failure and puts the
 * reason in problem. ArmFirstRunFaults and DisarmFaults come before and after the first run, and
 * PrepareRestart applies what changes before the restart. Cached package paths are read from the
 * installer registration in the prefix's registry.
 */
#include "tests/support/SetupMachine.h"

#include <libmsi.h>

#include <filesystem>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimRegistry.h"
#include "tests/support/Paths.h"
#include "tests/support/Scenario.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace scenarios {

namespace {

// WINSIM_PREFIX makes the winsim command act on this scenario's prefix.
toolrun::ProcessResult Winsim(const std::string& prefix, const std::vector<std::string>& args) {
    return toolrun::RunProcess(testing_paths::WinsimPath(), args, {"WINSIM_PREFIX=" + prefix});
}

// This tells a package path such as "C:\pkg\a.msi" from a test package name; "C:" alone or a bare
// name is not a path.
bool IsWindowsPath(const std::string& text) {
    return text.size() > 2 && text[1] == ':' && text[2] == '\\';
}

bool MakeFolder(plat::SimMachine& machine, const std::string& path) {
    // A drive root: the drive's folder of the prefix.
    if (path.size() == 3 && path[1] == ':' && path[2] == '\\') {
        // A root such as "C:\" maps to the folder "drive_c" in the prefix; the letter is lowered
        // first.
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        std::error_code ec;
        fs::create_directories(fs::path(machine.Prefix()) / (std::string("drive_") + letter), ec);
        return !ec;
    }
    return machine.MakeDirectory(path);
}

bool SeedRegistry(plat::SimRegistry& registry, const std::vector<RegSeed>& seeds, std::string& problem) {
    for (const RegSeed& seed : seeds) {
        bool ok = false;
        if (seed.keyOnly) {
            ok = registry.CreateKey(seed.key);
        } else if (seed.type == "REG_SZ") {
            ok = registry.SetString(seed.key, seed.name, seed.data);
        } else if (seed.type == "REG_EXPAND_SZ") {
            ok = registry.SetString(seed.key, seed.name, seed.data, plat::kRegExpandSz);
        } else if (seed.type == "REG_DWORD") {
            // The data is decimal text; std::stoul throws on text that is not a number instead of
            // leaving ok false.
            ok = registry.SetDword(seed.key, seed.name, static_cast<std::uint32_t>(std::stoul(seed.data)));
        } else if (seed.type == "REG_MULTI_SZ") {
            // The seed's strings are already NUL-separated, and two NULs end the last string and
            // the list: "a\0b" is stored as "a\0b\0\0".
            ok =
                registry.SetValue(seed.key, {seed.name, plat::kRegMultiSz, seed.data + std::string(2, '\0')});
        }
        // A type other than the four handled leaves ok false, so it is reported like a failed
        // write.
        if (!ok) {
            problem = "cannot set " + seed.key + "\\" + seed.name + " (" + seed.type + ")";
            return false;
        }
    }
    return true;
}

// A host symbolic link at the place of a Windows path, to another one.
bool MakeLink(plat::SimMachine& machine, const std::string& path, const std::string& target) {
    const std::string host = machine.HostPath(path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    // The link points at the target's host path, so it resolves inside the prefix.
    std::filesystem::create_symlink(machine.HostPath(target), host, ec);
    return !ec;
}

bool SeedFiles(plat::SimMachine& machine, const std::vector<FileSeed>& files, std::string& problem) {
    for (const FileSeed& file : files) {
        // linkTo takes precedence over folder, and folder over content. A read-only file is
        // written first and marked afterwards.
        const bool ok = !file.linkTo.empty() ? MakeLink(machine, file.path, file.linkTo)
                        : file.folder        ? MakeFolder(machine, file.path)
                                             : machine.WriteFile(file.path, file.content) &&
                                            (!file.readOnly || machine.SetReadOnly(file.path, true));
        if (!ok) {
            problem = "cannot write " + file.path;
            return false;
        }
    }
    return true;
}

bool SeedEnvironment(plat::SimMachine& machine, const std::vector<EnvSeed>& variables, std::string& problem) {
    for (const EnvSeed& variable : variables) {
        const bool ok = variable.value ? machine.SetEnvironment(variable.name, *variable.value)
                                       : machine.UnsetEnvironment(variable.name);
        if (!ok) {
            problem = "cannot change the variable " + variable.name;
            return false;
        }
    }
    return true;
}

bool DropCachedPackages(const std::string& prefix, const std::vector<std::string>& codes,
                        std::string& problem) {
    for (const std::string& code : codes) {
        // An empty path (product not registered) or a failed remove stops the loop with problem
        // set; fs::remove also returns false when the file is already gone.
        const std::string cached = LocalPackageOf(prefix, code);
        // The machine is only used to map the Windows path to a host path.
        plat::SimMachine machine(prefix);
        std::error_code ec;
        if (cached.empty() || !fs::remove(machine.HostPath(cached), ec)) {
            problem = "cannot delete the cached package of " + code + " (" + cached + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ChangePackage(const std::string& hostPath, const std::vector<std::string>& statements,
                   std::string& problem) {
    GError* failure = nullptr;
    LibmsiDatabase* db =
        libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_TRANSACT, hostPath.c_str(), &failure);
    if (db == nullptr) {
        problem = "cannot open the package " + hostPath;
        if (failure) g_error_free(failure);
        return false;
    }
    bool ok = true;
    for (const std::string& sql : statements) {
        LibmsiQuery* query = libmsi_query_new(db, sql.c_str(), &failure);
        // A statement that cannot be parsed or run ends the loop after cleanup, and no commit
        // follows.
        if (query == nullptr || !libmsi_query_execute(query, nullptr, &failure)) {
            ok = false;
            problem = "the statement failed: " + sql;
        }
        if (query != nullptr) {
            libmsi_query_close(query, nullptr);
            g_object_unref(query);
        }
        // The error is freed and reset after each statement, so the next libmsi call gets a null
        // GError pointer, as GLib expects.
        if (failure) g_error_free(failure), failure = nullptr;
        if (!ok) break;
    }
    if (ok && !libmsi_database_commit(db, &failure)) {
        ok = false;
        problem = "cannot commit the changes of " + hostPath;
    }
    if (failure) g_error_free(failure);
    g_object_unref(db);
    return ok;
}

std::string LocalPackageOf(const std::string& prefix, const std::string& productCode) {
    // From the installer's registration, not through the machine's calls,
    // so that no fault rule set on the machine reaches it.
    plat::SimRegistry registry(prefix);
    std::string path;
    // The product code goes into the key in packed form; a missing value leaves path empty.
    registry.GetString(std::string(plat::kInstallerUserDataKey) + "\\Products\\" +
                           plat::PackGuid(productCode) + "\\InstallProperties",
                       "LocalPackage", path);
    return path;
}

bool PrepareMachine(const std::string& prefix, const Setup& setup, std::string& problem) {
    {
        plat::SimMachine machine(prefix);
        for (const PackageFile& file : setup.packageFiles) {
            // TestPackageFile reports failure through problem rather than its return value.
            const std::string base = winetest::TestPackageFile(file.base, problem);
            if (!problem.empty()) return false;
            const std::string host = machine.HostPath(file.path);
            std::error_code ec;
            fs::create_directories(fs::path(host).parent_path(), ec);
            fs::copy_file(base, host, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                problem = "cannot copy the package " + file.base + " to " + file.path;
                return false;
            }
            if (!ChangePackage(host, file.statements, problem)) return false;
        }
    }
    for (const std::string& package : setup.packages) {
        std::string source;
        if (IsWindowsPath(package)) {
            source = package;
        } else {
            // Test packages live on the host and are reached through the machine's Z: drive.
            source = "Z:" + winetest::TestPackageFile(package, problem);
            if (!problem.empty()) return false;
        }
        if (Winsim(prefix, {"msiexec", "/i", source, "/qn"}).exitCode != 0) {
            problem = "installing " + package + " failed";
            return false;
        }
    }
    plat::SimMachine machine(prefix);
    for (const std::string& folder : setup.folders) {
        if (!MakeFolder(machine, folder)) {
            problem = "cannot make the folder " + folder;
            return false;
        }
    }
    if (!SeedRegistry(machine.Registry(), setup.registry, problem)) return false;
    if (!SeedFiles(machine, setup.files, problem)) return false;
    if (!SeedEnvironment(machine, setup.environment, problem)) return false;
    // This runs last, since cached packages exist only after the installs above.
    return DropCachedPackages(prefix, setup.dropCachedPackageOf, problem);
}

std::vector<plat::SimFaultRule> FirstRunFaultRules(const std::string& prefix, const Setup& setup) {
    std::vector<plat::SimFaultRule> rules;
    for (const FaultSeed& seed : setup.faults) {
        plat::SimFaultRule rule;
        rule.operation = seed.operation;
        rule.pattern =
            seed.localPackageOf.empty() ? seed.pattern : LocalPackageOf(prefix, seed.localPackageOf);
        rule.code = seed.code;
        rule.times = seed.times;
        rules.push_back(rule);
    }
    // failFirstUninstall becomes one rule that fails the first MsiInstallProductA call, whatever
    // its argument, with that code.
    if (setup.failFirstUninstall != 0) {
        plat::SimFaultRule rule;
        rule.operation = "MsiInstallProductA";
        rule.pattern = "*";
        rule.code = setup.failFirstUninstall;
        rule.times = 1;
        rules.push_back(rule);
    }
    return rules;
}

bool ArmFirstRunFaults(const std::string& prefix, const Setup& setup, std::vector<plat::SimFaultRule>& armed,
                       std::string& problem) {
    plat::SimFaults faults(prefix);
    armed = FirstRunFaultRules(prefix, setup);
    for (const plat::SimFaultRule& rule : armed) {
        // Rules added before a refused one stay set, and armed still holds the whole list.
        if (rule.pattern.empty() || !faults.Add(rule)) {
            problem = "the fault rule for " + rule.operation + " was refused";
            return false;
        }
    }
    return true;
}

bool DisarmFaults(const std::string& prefix, const std::vector<plat::SimFaultRule>& armed) {
    // This is a copy because each match is erased from it; that way each armed rule removes at
    // most one listed rule, and an identical rule that was set separately is kept.
    std::vector<plat::SimFaultRule> own = armed;
    if (own.empty()) return true;
    plat::SimFaults faults(prefix);
    std::vector<plat::SimFaultRule> kept;
    for (const plat::SimFaultRule& rule : faults.List()) {
        bool setupRule = false;
        for (auto it = own.begin(); it != own.end(); ++it) {
            // Rules match on operation, pattern and code; times is not compared.
            if (it->operation == rule.operation && it->pattern == rule.pattern && it->code == rule.code) {
                own.erase(it);
                setupRule = true;
                break;
            }
        }
        if (!setupRule) kept.push_back(rule);
    }
    // Every rule is cleared and the unmatched ones are added back in listed order. Armed rules no
    // longer listed simply match nothing.
    if (!faults.Clear()) return false;
    for (const plat::SimFaultRule& rule : kept) {
        if (!faults.Add(rule)) return false;
    }
    return true;
}

bool PrepareRestart(const std::string& prefix, const Setup& setup, std::string& problem) {
    {
        plat::SimMachine machine(prefix);
        if (!SeedFiles(machine, setup.leftovers, problem)) return false;
        if (!SeedRegistry(machine.Registry(), setup.registryBeforeRestart, problem)) return false;
        if (!SeedEnvironment(machine, setup.environmentBeforeRestart, problem)) return false;
    }
    return DropCachedPackages(prefix, setup.dropCachedPackageBeforeRestart, problem);
}

}  // namespace scenarios
