#!/usr/bin/env bash
# The power-cut sweep from one command: every scenario of the scenario tests
# (tests/support/ScenarioSetup.h) has the power cut at every call of its runs
# (POWERCUT_FULL=0: at the handful of calls the test suite's subset takes),
# the machine restarted, the tool run again with the first run's command
# line, and its end state compared with that of the uninterrupted runs.
# Builds what it needs in build/ (or BUILD_DIR), runs JOBS (default 2) shards
# side by side, prints the counts of each scenario, the kinds of failure met
# and the totals, and exits non-zero on any failure. Extra arguments go to
# the test program (POWERCUT_SCENARIOS=app.,e2e. for some scenarios).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target CorvantaUninstallTool winsim test_packages test_faultsweep
export POWERCUT_SWEEP=1
export POWERCUT_FULL=${POWERCUT_FULL:-1}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
start=$(date +%s)
source .ci/shards.sh
status=0
run_shards "$dir" "$build" "$jobs" --gtest_filter='Scenarios/PowerCutSweepTest.*' "$@" || status=$?
seconds=$(($(date +%s) - start))
grep -a -E '^\[  FAILED  \]|^powercut:|Failure$|^[a-z0-9]+\.[A-Za-z0-9.]+: |^  [a-zA-Z ]+: ' "$dir/all.log" | cut -c1-400 || true
awk -v seconds="$seconds" '
     function first(i,   v) { v = $(i + 4); gsub(/[^0-9]/, "", v); return v }
     /^powercut: scenario/ {
       scenarios++
       if ($0 ~ /skipped/) { skipped++; next }
       for (i = 1; i <= NF; ++i) {
         if ($i == "runs") runs += $(i + 1)
         if ($i == "calls") calls += $(i + 1)
         if ($i == "cuts") { cuts += $(i + 1); firstCuts += first(i) }
         if ($i == "failed") { failed += $(i + 1); firstFailed += first(i) }
       }
       n = split($0, parts, "; ")
       for (k = 2; k <= n; ++k) {
         m = split(parts[k], words, " ")
         kind = words[1]
         for (w = 2; w < m; ++w) kind = kind " " words[w]
         kinds[kind] += words[m]
       }
     }
     END {
       for (kind in kinds) printf "power-cut sweep: failure kind: %s: %d cuts\n", kind, kinds[kind]
       printf "power-cut sweep: scenarios %d (skipped %d), runs %d, calls %d, cuts %d (first run %d), failed %d (first run %d), %d s\n",
              scenarios, skipped, runs, calls, cuts, firstCuts, failed, firstFailed, seconds }' "$dir/all.log"
if [ "$status" -ne 0 ]; then
  echo "power-cut sweep: FAILED (exit $status)"
  exit "$status"
fi
grep -q '^powercut: scenario' "$dir/all.log" || { echo "power-cut sweep: no scenario ran"; exit 1; }
