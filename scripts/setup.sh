#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need (as root),
# then configures and builds the given CMake preset (default: dev).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
if [[ $(id -u) -eq 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  # Another apt (unattended upgrades, a second setup) may hold the dpkg
  # lock: wait for it, up to ten minutes, rather than fail.
  lock=(-o DPkg::Lock::Timeout=600)
  apt-get "${lock[@]}" update -qq
  xargs -a .ci/packages.txt apt-get "${lock[@]}" install -y -qq --no-install-recommends >/dev/null
elif ! command -v cmake >/dev/null; then
  echo "setup: run as root (or install the packages in .ci/packages.txt)" >&2
  exit 1
fi
source scripts/lib/compiler_cache.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
