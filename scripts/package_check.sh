#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, lists it, and
# (as root) installs it, runs the installed tool and plug-in, and removes it.
#
#   scripts/package_check.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || { echo "package_check: cpack failed" >&2; exit 1; }
deb=$(ls -t "$build"/omfsrc_*.deb | head -n 1)
echo "package: $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
for want in ./usr/bin/omfsrc /avisynth/omfsrc_avs.so /vapoursynth/omfsrc_vs.so /libomfsrc.so. /include/omfsrc/media/media_file.h \
            /pkgconfig/omfsrc.pc /cmake/omfsrc/omfsrcConfig.cmake ./usr/share/man/man1/omfsrc.1; do
  grep -qF -- "$want" <<<"$contents" || { echo "package_check: $want missing from $deb" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends

if [[ $(id -u) -ne 0 ]]; then
  echo "package_check: not root; the package was built and listed, not installed"
  exit 0
fi
installed() { [[ $(dpkg-query -W -f='${Status}' omfsrc 2>/dev/null) == *" installed" ]]; }
if installed; then
  echo "package_check: omfsrc is already installed here; leaving it alone"
  exit 0
fi
dpkg -i "$deb" >/dev/null
trap 'dpkg -P omfsrc >/dev/null' EXIT
omfsrc --version | head -n 1
omfsrc media "$root/samples/sample.omf" >/dev/null
man -w omfsrc >/dev/null 2>&1 || [[ -f /usr/share/man/man1/omfsrc.1.gz ]]
dpkg -P omfsrc >/dev/null
trap - EXIT
if [[ -e /usr/bin/omfsrc ]] || installed; then
  echo "package_check: omfsrc left behind after removal" >&2
  exit 1
fi
echo "package_check: installed, ran and removed cleanly"
