# Sourced by the build-and-test scripts: how many jobs the build and ctest run at once.
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's (default: the number of cores), CTEST_PARALLEL_LEVEL
# the tests' (default: the build's), so that one variable keeps a run to a few cores.
build_jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
test_jobs="${CTEST_PARALLEL_LEVEL:-$build_jobs}"
