#!/usr/bin/env bash
# Rebuilds the walking classifier's starter set (data/ml_models/body/no_equipment)
# from the footage named in data/ml_models/body/starter.labels, through the
# engine's own body landmark layer. The footage comes with Debian's opencv-doc.
# Usage: bash scripts/make_walking_samples.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
labels=data/ml_models/body/starter.labels
out=data/ml_models/body/no_equipment
if [[ ! -e /usr/share/doc/opencv-doc/examples/data/vtest.avi ]]; then
  echo "make_walking_samples: the footage is missing; install it with: apt-get install -y opencv-doc" >&2
  exit 1
fi
ninja -C "$build" corvane_record_pose_samples >/dev/null
rm -f "$out"/*.csv
while read -r class source frames stride crop; do
  [[ -z "$class" || "$class" == \#* ]] && continue
  "$build/corvane_record_pose_samples" --class "$class" --out "$out" --frames "$frames" --stride "$stride" \
    --crop "$crop" "$source" 2>/dev/null
done < "$labels"
