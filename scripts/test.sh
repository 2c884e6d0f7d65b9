#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the
# tests that need an X server (under Xvfb), the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for
# 30 seconds (FUZZ_SECONDS). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

JOBS=${JOBS:-8}
bash scripts/setup.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"$JOBS"

echo "== unit tests"
ctest --test-dir build -L unit --output-on-failure -j"$JOBS"

if [[ -x build/tests/corvane_xtests ]]; then
  echo "== X server tests (Xvfb)"
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build -L xserver --output-on-failure
fi

echo "== sanitizer build"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
ninja -C build-sanitize -j"$JOBS"

echo "== unit tests under the sanitizers"
ctest --test-dir build-sanitize -L unit --output-on-failure -j"$JOBS"

echo "== fuzz targets"
JOBS="$JOBS" bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
