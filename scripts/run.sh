#!/usr/bin/env bash
# Installs what is missing, builds the engine and its settings launcher, and
# starts the engine. Arguments are passed on to the engine (for example: bash scripts/run.sh --config data/config.json).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/jobs.sh

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"${JOBS:-$(default_jobs)}" corvane BreliaRefactor
exec build/corvane "$@"
