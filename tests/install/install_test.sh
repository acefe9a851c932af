#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses only what was installed:
# the tool (with the build tree's plug-in moved away, so nothing can reach
# back into the build), the installed plug-in through a host, and a program
# built against the installed library with find_package and with pkg-config.
#
#   install_test.sh BUILD_DIR SOURCE_DIR PLUGIN_PROBE
set -euo pipefail
build=$1 source=$2 probe=$3
sample=$source/samples/sample.omf
work=$(mktemp -d)
plugin=$(find "$build/src/host" -maxdepth 1 -name 'omfsrc_avs.so' -print -quit)
vs_plugin=$(find "$build/src/vs" -maxdepth 1 -name 'omfsrc_vs.so' -print -quit 2>/dev/null || true)
restore() {
  [[ -n $plugin && -f $work/omfsrc_avs.so ]] && mv "$work/omfsrc_avs.so" "$plugin"
  [[ -n $vs_plugin && -f $work/omfsrc_vs.so ]] && mv "$work/omfsrc_vs.so" "$vs_plugin"
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$work/prefix
# Stripped, as packages install it: debug info would name the build folders.
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
[[ -n $plugin ]] && mv "$plugin" "$work/omfsrc_avs.so"
[[ -n $vs_plugin ]] && mv "$vs_plugin" "$work/omfsrc_vs.so"

libdir=$(dirname "$(find "$prefix" -name 'libomfsrc.so.*.*' -print -quit)")
[[ -d $libdir ]] || fail "no libomfsrc.so installed"
for f in bin/omfsrc share/man/man1/omfsrc.1 include/omfsrc/media/media_file.h; do
  [[ -e $prefix/$f ]] || fail "$f not installed"
done
# Each plug-in where its host autoloads plug-ins from.
installed_plugin=$libdir/avisynth/omfsrc_avs.so
[[ -f $installed_plugin ]] || fail "AviSynth plug-in not installed in $libdir/avisynth"
installed_vs_plugin=$libdir/vapoursynth/omfsrc_vs.so
[[ -f $installed_vs_plugin ]] || fail "VapourSynth plug-in not installed in $libdir/vapoursynth"
[[ -f $libdir/pkgconfig/omfsrc.pc ]] || fail "omfsrc.pc not installed"

# Nothing installed may point back into the build tree.
if grep -rl --binary-files=binary -F "$build" "$prefix" >/dev/null; then
  fail "installed files name the build tree: $(grep -rl -F "$build" "$prefix" | head -3)"
fi

# The tool, run from the prefix.
tool=$prefix/bin/omfsrc
"$tool" --version | grep -q '^omfsrc ' || fail "--version"
"$tool" media "$sample" >/dev/null || fail "media"
"$tool" info "$sample" --json >/dev/null || fail "info"
"$tool" frames "$sample" -o "$work/out.y4m" 2>/dev/null || fail "frames"
head -c 9 "$work/out.y4m" | grep -q '^YUV4MPEG2' || fail "frames wrote no y4m"
"$tool" snapshot "$sample" 0 -o "$work/out.png" 2>/dev/null || fail "snapshot"
[[ -s $work/out.png ]] || fail "snapshot wrote nothing"

# The installed plug-ins, loaded as their hosts load them.
"$probe" "$installed_plugin" "$sample" | grep -q '^720x576 5$' || fail "installed plug-in"
"$probe" --vs "$installed_vs_plugin" | grep -q '^omf Source AudioSource' ||
  fail "installed VapourSynth plug-in"

# A program built against the installed library: CMake package, then pkg-config.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package(omfsrc)"
cmake --build "$work/consumer" >/dev/null || fail "building against the CMake package"
LD_LIBRARY_PATH=$libdir "$work/consumer/consumer" "$sample" | grep -q ' 720x576 5 ' ||
  fail "the find_package consumer"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs omfsrc) || fail "pkg-config omfsrc"
# shellcheck disable=SC2086
c++ -std=c++20 "$source/tests/install/consumer/main.cpp" $flags -o "$work/pc_consumer" ||
  fail "building with pkg-config's flags"
LD_LIBRARY_PATH=$libdir "$work/pc_consumer" "$sample" | grep -q ' 720x576 5 ' ||
  fail "the pkg-config consumer"
echo "install_test: ok"
