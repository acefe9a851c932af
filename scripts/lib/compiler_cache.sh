# Sourced by the setup and test scripts. When ccache is present, every build
# they configure compiles through it. The cache is keyed on paths relative to
# the checkout and ignores the build folder's name, so a fresh clone elsewhere
# (as CI makes) reuses what an earlier build of the same sources compiled.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
fi
