#!/usr/bin/env bash
# Installs what is missing, builds the engine, its settings launcher and the
# sample and classifier tools that the README names, and
# starts the engine. Arguments are passed on to the engine (for example: bash scripts/run.sh --config data/config.json).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/jobs.sh

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"${JOBS:-$(default_jobs)}" corvane BreliaRefactor corvane_record_pose_samples \
  corvane_make_facial_gesture_samples corvane_train_facial_gesture_classifier
exec build/corvane "$@"
