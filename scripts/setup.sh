#!/usr/bin/env bash
# Installs the Debian packages that the build, the engine and the tests need,
# and fetches the landmark models. Idempotent: it asks apt only when something
# is missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev qtbase5-dev libflatbuffers-dev flatbuffers-compiler libssl-dev
  libxnnpack-dev libpthreadpool-dev libcpuinfo-dev
  libxtst-dev libx11-dev libevdev-dev portaudio19-dev libsndfile1-dev libfst-dev nlohmann-json3-dev libpcre2-dev
  libboost-dev
  xvfb xauth x11-utils xdotool xdg-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  python-matplotlib-data python3-skimage opencv-doc
  curl ca-certificates
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

bash "$ROOT/scripts/fetch_models.sh"
bash "$ROOT/scripts/fetch_speech.sh"
