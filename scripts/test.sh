#!/usr/bin/env bash
# Builds the project with warnings as errors and runs the whole test suite.
# Usage: scripts/test.sh   (packages: see .ci/packages.txt, or run .ci/run as root)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"
