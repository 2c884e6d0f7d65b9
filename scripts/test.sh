#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the
# tests that need an X server (under Xvfb), the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for
# 30 seconds (FUZZ_SECONDS). Exits non-zero on any failure.
#
# Two build folders: build/ (gcc, the engine as users run it) and
# build-sanitize/ (clang, the sanitizers; the same folder builds the fuzz
# targets). Parallel jobs follow the machine (JOBS overrides).
#
# The quick loop, in an existing build folder (BUILD_DIR, default build/):
#   bash scripts/test.sh --unit              builds the unit tests, runs them all
#   bash scripts/test.sh --unit 'Filter*'    ... runs only the tests that match
#                                            (a --gtest_filter pattern)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/jobs.sh

JOBS=${JOBS:-$(default_jobs)}

if [[ ${1:-} == --unit ]]; then
  dir=${BUILD_DIR:-build}
  if [[ ! -f $dir/build.ninja ]]; then
    [[ $dir == build ]] || { echo "test.sh: $dir is no build folder yet" >&2; exit 2; }
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  ninja -C "$dir" -j"$JOBS" corvane_tests
  if [[ -n ${2:-} ]]; then
    QT_QPA_PLATFORM=offscreen exec "$dir/tests/corvane_tests" --gtest_filter="$2"
  fi
  exec ctest --test-dir "$dir" -L unit --output-on-failure -j"$JOBS"
fi

started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s)"; }
status=0

echo "== $JOBS parallel jobs"
bash scripts/setup.sh

phase "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"$JOBS"

phase "unit tests"
ctest --test-dir build -L unit --output-on-failure -j"$JOBS" || status=1

# clang 16: the first that lets a lambda capture a structured binding, which
# the code does as GCC allows; clang 14 refuses such files.
phase "sanitizer build"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
ninja -C build-sanitize -j"$JOBS" corvane_tests fuzz_json_round_trip fuzz_mode_file fuzz_recording fuzz_tflite

# The X server tests share the pointer, the keyboard and the focus of their
# server, so they run one at a time; but groups of them (X_SHARDS, one per four
# cores, at most four) run side by side, each on an Xvfb of its own.
x_server_tests() {
  local shards=${X_SHARDS:-$(($(nproc) / 4))} i result=0 pids=()
  ((shards >= 1)) || shards=1
  ((shards <= 4)) || shards=4
  rm -f build/xserver-tests-*.log
  for ((i = 1; i <= shards; i++)); do
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --test-dir build -L xserver -I "$i,,$shards" --output-on-failure >"build/xserver-tests-$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 1; i <= shards; i++)); do
    wait "${pids[$((i - 1))]}" || result=1
  done
  return $result
}

# ctest starts the tests that took longest first, by its record of the last
# run; a new sanitizer folder has none yet, and the plain build's is a good guess
# (so its slowest test, many times slower under the sanitizers, does not start last).
costs=Testing/Temporary/CTestCostData.txt
if [[ ! -f build-sanitize/$costs && -f build/$costs ]]; then
  mkdir -p "build-sanitize/$(dirname "$costs")"
  cp "build/$costs" "build-sanitize/$costs"
fi
# The unit tests under the sanitizers take longest, most of it one test that
# forks a sanitized process hundreds of times; beside them, on four cores, run
# the X server tests (from build/) and then the fuzz targets, a core each.
phase "unit tests under the sanitizers; beside them the X server tests (Xvfb), then the fuzz targets"
(
  result=0
  if [[ -x build/tests/corvane_xtests ]]; then x_server_tests || result=1; fi
  JOBS="$JOBS" bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}" >build-sanitize/fuzz.log 2>&1 || result=1
  exit $result
) &
beside=$!
ctest --test-dir build-sanitize -L unit --output-on-failure -j"$((JOBS > 5 ? JOBS - 4 : 1))" || status=1
wait "$beside" || status=1
phase "X server tests (Xvfb)"
cat build/xserver-tests-*.log 2>/dev/null || true
phase "fuzz targets (${FUZZ_SECONDS:-30} s each)"
cat build-sanitize/fuzz.log

if ((status == 0)); then phase "all passed"; else phase "FAILED (see above)"; fi
exit $status
