// A scenario's setup (ScenarioSetup.h) made on a simulated machine: a prefix
// folder initialised by `winsim init`. The packages are installed through
// the machine's own msiexec; everything else is written to the machine
// directly.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/SimFaults.h"
#include "tests/support/ScenarioSetup.h"

namespace scenarios {

// The machine up to the first run: package files, packages, folders,
// registry values, files, environment, cached packages dropped. false with
// the reason in problem.
bool PrepareMachine(const std::string& prefix, const Setup& setup, std::string& problem);

// The fault rules of the first run (the setup's faults with their patterns
// resolved, and the failing first uninstall).
std::vector<plat::SimFaultRule> FirstRunFaultRules(const std::string& prefix, const Setup& setup);
// Sets them; armed receives them for DisarmFaults.
bool ArmFirstRunFaults(const std::string& prefix, const Setup& setup, std::vector<plat::SimFaultRule>& armed,
                       std::string& problem);
// After the first run: those of the armed rules still set are removed;
// every other rule stays.
bool DisarmFaults(const std::string& prefix, const std::vector<plat::SimFaultRule>& armed);

// Between the first run and the restart: leftovers, registry values,
// environment, cached packages dropped.
bool PrepareRestart(const std::string& prefix, const Setup& setup, std::string& problem);

// The cached package of an installed product ("" when unknown).
std::string LocalPackageOf(const std::string& prefix, const std::string& productCode);

// Runs SQL statements on a package (host path) and commits them.
bool ChangePackage(const std::string& hostPath, const std::vector<std::string>& statements,
                   std::string& problem);

}  // namespace scenarios
