#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
source "$(dirname "$0")/common.sh"

tavi_install_dependencies "${TAVI_TEST_PACKAGES[@]}"
tavi_configure -DTAVI_BUILD_TESTS=ON
cmake --build "$TAVI_BUILD" -j "$TAVI_JOBS"

# Editor tests need a display; everything else runs headless under the same server.
cd "$TAVI_BUILD"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure -j "$TAVI_JOBS" --timeout 600 "$@"
