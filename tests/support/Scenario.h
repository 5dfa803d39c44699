// End-to-end scenarios described once and run on both machines: under Wine
// with CorvantaUninstallTool.exe, and on the simulated machine with the Linux
// tool. Each run gives an Outcome in a form where the two can be compared:
// the log and console text with what legitimately differs replaced, the files
// the scenario left on drive C: (beyond the freshly made machine), and the
// vendor's registry keys and values as the registry editor exports them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ScenarioSetup.h"

namespace winetest {

struct Scenario {
    // The machine and the run, from the catalogue of ScenarioSetup.h. Under
    // Wine only package files, packages, registry values, files, cached
    // packages dropped, the failing first uninstall and the restart are
    // supported. With the
    // restart and -nr the harness restarts the machine after the run;
    // without -nr the tool asks for the restart itself.
    scenarios::Setup setup;
    // Texts of lines (log, console) and entries (files, registry) that the
    // comparison leaves out on both sides, ignoring case: known differences
    // of Wine or of the simulated machine, each with its reason at the
    // scenario and in WINE_DIFFERENCES.md.
    std::vector<std::string> knownGaps;
    // Checks of the outcome on each machine, beyond the comparison.
    std::vector<std::string> logHas;          // texts the normalised log contains
    std::vector<std::string> consoleHas;      // texts the normalised console output contains
    std::vector<std::string> pathsGone;       // Windows paths that do not exist afterwards
    std::vector<std::string> pathsLeft;       // Windows paths that exist afterwards
    std::vector<std::string> installedAfter;  // product codes still installed afterwards, sorted
    std::vector<std::string> registryHas;     // texts of entries of the vendor registry afterwards, any case
    // With the restart and -nr: at the restart's logon the continuation is
    // killed as soon as it begins its cleanup (as the power going would end
    // it), the machine restarts, and the tool runs again with the first
    // run's command line. The simulated machine runs the scenario whole.
    bool killContinuation = false;
};

struct Outcome {
    std::string problem;                    // set when the harness could not run the scenario
    int exitCode = -1;                      // the tool's (the first run's)
    std::string rawLog;                     // the log file's bytes
    std::string log;                        // normalised
    std::string console;                    // normalised standard output of the first run
    std::vector<std::string> files;         // left on C: beyond the fresh machine, sorted
    std::vector<std::string> registry;      // vendor keys and values, sorted
    std::vector<std::string> products;      // codes of the products still installed, sorted
    std::vector<std::string> pathsMissing;  // of pathsLeft
    std::vector<std::string> pathsPresent;  // of pathsGone
};

// The package file of a scenario's package name: tests/wine/packages/<name>.wxs
// built once into the build folder, or build/packages/<name>.msi.
std::string TestPackageFile(const std::string& name, std::string& problem);

// gtest prints a scenario by its name.
void PrintTo(const Scenario& scenario, std::ostream* os);

Outcome RunOnWine(const Scenario& scenario);
Outcome RunOnSim(const Scenario& scenario);

// The outcome without the lines and entries that contain one of the gaps.
Outcome Comparable(const Outcome& outcome, const std::vector<std::string>& gaps);

// ---- Normalisation (exposed for their own tests) ----
// CR LF -> LF; cached package file names -> "<package>.msi"; the installer's
// cache folder -> "<installer>"; the tool's own path -> "<tool>"; the system's
// text after "Error message: " -> "<system text>".
std::string NormaliseText(const std::string& text);
// A registry editor export (UTF-16 with BOM, or 8-bit) -> one entry per key
// ("[key]") and per value ("[key] name=data"), key paths in lower case,
// continuation lines joined.
std::vector<std::string> ParseRegExport(const std::string& bytes);

}  // namespace winetest
