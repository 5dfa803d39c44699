#!/usr/bin/env bash
# The whole fault sweep from one command: every scenario of the scenario
# tests (tests/support/ScenarioSetup.h), every platform operation its runs
# call, every likely error code, failing at every call and at each of the
# first twelve calls alone, one in the middle and the last; every injected
# fault checked against the report the tool owes. Builds what it needs in
# build/ (or BUILD_DIR), runs JOBS (default 2) shards side by side, prints
# the counts of each scenario and the totals, and exits non-zero on any
# failure. FAULTSWEEP_FULL=0 runs the shorter subset the test suite runs;
# extra arguments go to the test program (--gtest_filter=... for some
# scenarios; the program also holds the sweep's own tests and the
# hostile-input tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target CorvantaUninstallTool winsim test_packages test_faultsweep
export FAULTSWEEP_FULL=${FAULTSWEEP_FULL:-1}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
start=$(date +%s)
source .ci/shards.sh
status=0
run_shards "$dir" "$build" "$jobs" "$@" || status=$?
seconds=$(($(date +%s) - start))
grep -a -E '^\[  (FAILED|PASSED) |^faultsweep:|Failure$|failing with' "$dir/all.log" | cut -c1-400 || true
awk -v seconds="$seconds" '/^faultsweep: scenario/ {
       for (i = 1; i <= NF; ++i) {
         if ($i == "runs") runs += $(i + 1)
         if ($i == "tried") tried += $(i + 1)
         if ($i == "injected") injected += $(i + 1)
         if ($i == "checked") checked += $(i + 1)
         if ($i == "failed") failed += $(i + 1)
       }
       scenarios++
     }
     END { printf "fault sweep: scenarios %d, runs %d, faults tried %d, faults injected %d, reports checked %d, failed %d, %d s\n",
                  scenarios, runs, tried, injected, checked, failed, seconds }' "$dir/all.log"
if [ "$status" -ne 0 ]; then
  echo "--- last lines of the sweep's output ---"
  tail -n 30 "$dir/all.log" | cut -c1-400
  echo "fault sweep: FAILED (exit $status)"
  exit "$status"
fi
grep -q '^faultsweep: scenario' "$dir/all.log" || { echo "fault sweep: no scenario ran"; exit 1; }
