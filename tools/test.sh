#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
source "$(dirname "$0")/common.sh"

tavi_install_dependencies "${TAVI_TEST_PACKAGES[@]}"
tavi_configure -DTAVI_BUILD_TESTS=ON
cmake --build "$TAVI_BUILD" -j "$TAVI_JOBS"

# The value-text tests switch the process to the comma-decimal locale de_DE.UTF-8, as Qt and GTK
# hosts do. Without it installed, generate it into the build tree, where they look (no root needed).
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && [ ! -d "$TAVI_BUILD/locale/de_DE.UTF-8" ]; then
    mkdir -p "$TAVI_BUILD/locale"
    localedef -i de_DE -f UTF-8 "$TAVI_BUILD/locale/de_DE.UTF-8" \
        || echo "warning: could not generate de_DE.UTF-8; the locale test will be skipped"
fi

# Editor tests need a display; everything else runs headless under the same server.
cd "$TAVI_BUILD"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure -j "$TAVI_JOBS" --timeout 600 "$@"
