#!/usr/bin/env bash
# The main job on the bundled sample: set up, then print the file's media,
# write its frames as y4m and its first frame as a PNG (into out/).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh dev
omfsrc=build/dev/cli/omfsrc
sample=samples/sample.omf
mkdir -p out
"$omfsrc" info "$sample"
"$omfsrc" frames "$sample" --format y4m -o out/sample.y4m
"$omfsrc" snapshot "$sample" 0 -o out/sample.png
echo "wrote out/sample.y4m and out/sample.png"
