# Sourced by the sweeps' scripts: run_shards DIR BUILD JOBS ARGS... runs
# BUILD/tests/test_faultsweep with ARGS in JOBS shards side by side, each
# shard's output in DIR/shardN.log, all of them then in DIR/all.log; its
# status is the last failing shard's (0 when none failed).
run_shards() {
  local dir=$1 build=$2 jobs=$3
  shift 3
  local pids=() shard status=0
  for ((shard = 0; shard < jobs; ++shard)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      "$build/tests/test_faultsweep" "$@" >"$dir/shard$shard.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
  done
  cat "$dir"/shard*.log >"$dir/all.log"
  return "$status"
}
