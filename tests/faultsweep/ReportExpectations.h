// What the tool must say when a platform call fails: for every fault the
// simulated machine injected in a run (its journal), the call site is told
// from the operation, its argument and the calls before it (the trace), and
// the report the tool owes there is looked for in the run's log
// file, console or message boxes; where the failure is meant to be
// silent, no report may name the fault's code together with its argument.
// The sites and their reports are one table, in ReportExpectations.cpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/faultsweep/Sweep.h"

namespace faultsweep {

// What the checks know of the scenario beyond the run itself.
struct ScenarioFacts {
    // The installed products' names by their cached package (lower case).
    std::map<std::string, std::string> productNames;
    // The cached packages (lower case) of the installed products that have
    // no File table.
    std::set<std::string> withoutFileTable;
    // The log and console of the run without the sweep's faults: a report
    // it holds too was not made by a fault.
    std::string baselineLog;
    std::string baselineConsole;
    // Files (Windows paths, lower case) whose bytes the run without the
    // sweep's faults preserved: a failed copy of one of them is reported.
    std::set<std::string> preservedSources;
    // What that run preserved (Windows paths, lower case): copies and exports.
    std::set<std::string> preserved;
};

struct ReportCheck {
    std::size_t faults = 0;   // injected faults looked at
    std::size_t reports = 0;  // required reports found
    std::size_t silent = 0;   // silent call sites whose silence was checked
    std::vector<std::string> problems;
};

// Checks every fault of the run's journal. The system's texts of codes are
// those of the simulated machine (or "Unknown error (code N)" where the run
// made FormatMessageA fail).
ReportCheck CheckReports(const RunResult& run, const ScenarioFacts& facts);

// The text the machine's FormatMessageA gives for a code, as the tool
// writes it (with its line end).
std::string SystemText(std::uint32_t code);

// The product codes a log lists for uninstall ("Product Code: " lines of
// the discovery), in order.
std::vector<std::string> ListedProducts(const std::string& log);

}  // namespace faultsweep
