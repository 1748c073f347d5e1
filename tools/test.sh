#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the whole suite in the
# Release tree, then the tests of the bus, the processors and their value texts, the reverb, the
# CLAP modules, the editors and the VST3 message thread once more in the checked tree
# (AddressSanitizer, UndefinedBehaviorSanitizer, JUCE's assertions and leak detector).
# TAVI_CHECKED=0 skips the checked tree. Arguments go to ctest.
source "$(dirname "$0")/common.sh"

tavi_install_dependencies "${TAVI_TEST_PACKAGES[@]}"

failed=0

# The value-text tests switch the process to the comma-decimal locale de_DE.UTF-8, as Qt and GTK
# hosts do. Without it installed, generate it into the build tree, where they look (no root needed).
provide_locale() {
    local tree="$1"
    if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && [ ! -d "$tree/locale/de_DE.UTF-8" ]; then
        mkdir -p "$tree/locale"
        localedef -i de_DE -f UTF-8 "$tree/locale/de_DE.UTF-8" \
            || echo "warning: could not generate de_DE.UTF-8; the locale test will be skipped"
    fi
}

# run_suite <build tree> [ctest argument...]: editor tests need a display; everything else runs
# headless under the same server.
run_suite() {
    local tree="$1"
    shift
    provide_locale "$tree"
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
