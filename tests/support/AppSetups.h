// The run driver's scenarios (see ScenarioSetup.h) and the paths they use.
#pragma once

#include <cstddef>

#include "tests/support/ScenarioSetup.h"

namespace scenarios {

extern const char kAppLog[];       // the log path of the run driver's scenarios
extern const char kAppTempDir[];   // C:\CorvantaSDLC_Temp (TEMP lies on C:)
extern const char kAppDataFile[];  // the DataFile in it
// An existing log, longer than what a run writes, with per cent signs in its name.
extern const char kAppLongerLog[];
constexpr std::size_t kAppLongerLogSize = 2000;

}  // namespace scenarios
