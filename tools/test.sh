#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the whole suite in the
# Release tree, then the tests of the bus, the processors, the reverb, the CLAP modules and the
# editors once more in the checked tree (AddressSanitizer, UndefinedBehaviorSanitizer, JUCE's
# assertions and leak detector). TAVI_CHECKED=0 skips the checked tree. Arguments go to ctest.
source "$(dirname "$0")/common.sh"

tavi_install_dependencies "${TAVI_TEST_PACKAGES[@]}"

failed=0

# run_suite <build tree> [ctest argument...]: editor tests need a display; everything else runs
# headless under the same server.
run_suite() {
    local tree="$1"
    shift
    echo "== Tests in $tree"
    (cd "$tree" && xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --output-on-failure -j "$TAVI_JOBS" --timeout 600 "$@") || failed=1
}

tavi_configure -DTAVI_BUILD_TESTS=ON
cmake --build "$TAVI_BUILD" -j "$TAVI_JOBS"
run_suite "$TAVI_BUILD" "$@"

if [ "${TAVI_CHECKED:-1}" != 0 ]; then
    tavi_configure_checked
    cmake --build "$TAVI_CHECKED_BUILD" -j "$TAVI_JOBS"
    run_suite "$TAVI_CHECKED_BUILD" "$@"
fi

exit "$failed"
