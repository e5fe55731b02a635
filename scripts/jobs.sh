# Sourced by the build-and-test scripts: how many jobs the build and the tests run at once, and
# the compiler launcher.
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's (default: the number of cores), CTEST_PARALLEL_LEVEL
# the tests' (ctest's, and pytest's workers; default: the build's), so that one variable keeps a
# run to a few cores.
build_jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
test_jobs="${CTEST_PARALLEL_LEVEL:-$build_jobs}"
# ccache, where the machine has it, serves a second build of unchanged sources from its cache; it
# is not required.
compiler_launcher=()
if command -v ccache >/dev/null 2>&1; then
  compiler_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # the precompiled headers' sources are cached too
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
fi
