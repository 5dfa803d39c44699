#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit and
# scenario tests on the simulated machine, the Windows build's scenarios
# under Wine (test_wine), the fault sweep's subset over every scenario (with
# its counts), the power-cut sweep's subset (with its counts), then
# part of the fault sweep under AddressSanitizer and
# UndefinedBehaviorSanitizer and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/setup.sh
bash .ci/build.sh
bash .ci/build-win32.sh
# The fault sweep's and the power-cut sweep's subsets run apart from the other tests, to print their counts.
ctest --test-dir build --output-on-failure -j "$(nproc)" -E 'Scenarios/(FaultSweepTest|PowerCutSweepTest)'
FAULTSWEEP_FULL=0 bash .ci/faultsweep.sh --gtest_filter='Scenarios/FaultSweepTest.*'
# The power-cut sweep's subset: a handful of cuts per scenario, each followed by the restart and
# the tool run again, which must finish the run cut short (POWERCUT_SWEEP=0 leaves it out).
if [ "${POWERCUT_SWEEP:-1}" != 0 ]; then
  POWERCUT_FULL=0 bash .ci/powercut.sh
fi
# Under the sanitizers: the hostile-input and fault-rule tests and the sweep
# subset of six scenarios, one of each kind (an immediate cleanup, a restart
# with the continuation, files shared with a remaining product, the common
# files integration, the registry cleanup with failing keys, every
# preservation set); `bash .ci/sanitize.sh` alone runs every scenario of the
# subset, `FAULTSWEEP_FULL=1 bash .ci/sanitize.sh` the whole sweep.
POWERCUT_SWEEP=0 FAULTSWEEP_SCENARIOS=app.NoRebootNeeded,app.RebootWithRestart,filecleanup.SharedKeys,filecleanup.CommonFiles.AllVersions,registry.RemainingProductFailingKeyAndValue,preserve.EverythingWithProjects \
  bash .ci/sanitize.sh
bash .ci/fuzz.sh "${FUZZ_SECONDS:-20}"
