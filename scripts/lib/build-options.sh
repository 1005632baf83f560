# Sourced by the demo and the test command: the one build folder and the
# options both build with, so that whichever runs second rebuilds nothing the
# first built (a build type or a flag of its own would rebuild everything).
# The demo builds the program alone; the test command adds the suite.
build=${NUVEX_BUILD_DIR:-build}
build_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVEX_WARNINGS_AS_ERRORS=ON
    -DNUVEX_BUILD_UI=ON -DNUVEX_SANITIZE=OFF)
