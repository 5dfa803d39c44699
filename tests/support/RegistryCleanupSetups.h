// The registry cleanup's scenarios (see ScenarioSetup.h): a continuation run
// started by hand on the saved package of RC Lumo (changed to measure), with
// the registry an uninstall leaves behind, RC Keeper installed or not.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ScenarioSetup.h"

namespace scenarios {

extern const char kRcLogPath[];
extern const char kRcPackageCopy[];  // the saved package copy of RC Lumo
extern const char kRcDataFile[];
extern const char kSharedDllsKey[];  // HKEY_LOCAL_MACHINE\...\SharedDLLs
// The roots as a key path begins with them, and the vendor's key below Software.
extern const char kHklm[];
extern const char kHkcu[];
extern const char kHkcr[];
extern const char kHku[];
extern const char kVendor[];

}  // namespace scenarios
