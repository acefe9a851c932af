#!/bin/sh
# Regenerates samples/sample.omf: five frames of DV PAL (ffmpeg's testsrc
# pattern) in an OMF revision 2 file made by the test writer's omfwrap.
#
#   samples/make_sample.sh              builds omfwrap in build/sample first
#   OMFWRAP=path/to/omfwrap samples/make_sample.sh
#
# ffmpeg's testsrc and DV encoder are deterministic and the writer uses a fixed
# time stamp and mob IDs, so the same tools give the same bytes again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
omfwrap=${OMFWRAP:-}
if [ -z "$omfwrap" ]; then
  cmake -S "$root" -B "$root/build/sample" -G Ninja >/dev/null
  cmake --build "$root/build/sample" --target omfwrap >/dev/null
  omfwrap="$root/build/sample/tests/support/omfwrap"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 5 \
  -pix_fmt yuv420p -c:v dvvideo -f rawvideo "$tmp/sample.dif"
"$omfwrap" --codec DV/C --rate 25/1 --rev 2 "$tmp/sample.dif" "$here/sample.omf"
