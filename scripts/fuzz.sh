#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang 16 in a build folder of their own
# (build-fuzz/, the engine library with coverage, AddressSanitizer and UBSan)
# and runs each for a given time. New inputs are kept in build-fuzz/corpus/,
# crashes in build-fuzz/artifacts/; the seeds of fuzz/corpus/ are only read.
# Exits non-zero when a target finds a crash, naming its input file.
#
# Usage: bash scripts/fuzz.sh [seconds per target, default 30] [target ...]
# Targets: json_round_trip mode_file recording tflite (all when none is named).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

SECONDS_EACH=${1:-30}
shift || true
TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then TARGETS=(json_round_trip mode_file recording tflite); fi
JOBS=${JOBS:-4}

# clang 16: the first that lets a lambda capture a structured binding, which
# the code does as GCC allows; clang 14 refuses such files.
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
ninja -C build-fuzz -j"$JOBS" "${TARGETS[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export CORVANE_INPUT_BACKEND=recorder
status=0
for target in "${TARGETS[@]}"; do
  corpus=build-fuzz/corpus/$target
  artifacts=build-fuzz/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [[ $target == tflite ]] || dict=(-dict=fuzz/json.dict)
  echo "== fuzz $target for ${SECONDS_EACH}s"
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" "$corpus" "fuzz/corpus/$target" \
      >"build-fuzz/fuzz_$target.log" 2>&1; then
    tail -40 "build-fuzz/fuzz_$target.log"
    echo "fuzz: $target found a fault; its input is in $artifacts" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "build-fuzz/fuzz_$target.log" || true
  fi
done
exit $status
