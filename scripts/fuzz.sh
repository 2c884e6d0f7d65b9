#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ in the clang sanitizer build folder
# (build-sanitize/, the engine library with the fuzzer's coverage,
# AddressSanitizer and UBSan; scripts/test.sh runs the unit tests from the same
# folder) and runs the targets side by side, each for a given time. New inputs
# are kept in build-sanitize/corpus/, crashes in build-sanitize/artifacts/; the
# seeds of fuzz/corpus/ are only read. Exits non-zero when a target finds a
# crash, naming its input file.
#
# Usage: bash scripts/fuzz.sh [seconds per target, default 30] [target ...]
# Targets: json_round_trip mode_file recording tflite (all when none is named).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/jobs.sh

SECONDS_EACH=${1:-30}
shift || true
TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then TARGETS=(json_round_trip mode_file recording tflite); fi
JOBS=${JOBS:-$(default_jobs)}
OUT=build-sanitize

# clang 16: the first that lets a lambda capture a structured binding, which
# the code does as GCC allows; clang 14 refuses such files.
# (A folder that exists is left to ninja, which re-runs CMake when a CMake file
# changed: scripts/test.sh runs its unit tests while these run.)
if [[ ! -f $OUT/build.ninja ]]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
fi
ninja -C "$OUT" -j"$JOBS" "${TARGETS[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export CORVANE_INPUT_BACKEND=recorder
# Each target is one process on one core: they run at the same time.
pids=()
for target in "${TARGETS[@]}"; do
  corpus=$OUT/corpus/$target
  artifacts=$OUT/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [[ $target == tflite ]] || dict=(-dict=fuzz/json.dict)
  echo "== fuzz $target for ${SECONDS_EACH}s"
  "$OUT/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" "$corpus" "fuzz/corpus/$target" \
    >"$OUT/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!TARGETS[@]}"; do
  target=${TARGETS[$i]}
  if ! wait "${pids[$i]}"; then
    tail -40 "$OUT/fuzz_$target.log"
    echo "fuzz: $target found a fault; its input is in $OUT/artifacts/$target/" >&2
    status=1
  else
    echo "fuzz $target:" $(grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$OUT/fuzz_$target.log" || true)
  fi
done
exit $status
