# Shared by tools/install.sh and tools/test.sh: installs the build dependencies and configures
# the build tree.

set -euo pipefail

TAVI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TAVI_BUILD="${TAVI_BUILD_DIR:-$TAVI_ROOT/build}"
# The checked test build (sanitizers, JUCE assertions and leak detector on) of tools/test.sh.
TAVI_CHECKED_BUILD="${TAVI_CHECKED_BUILD_DIR:-$TAVI_ROOT/build-checked}"
TAVI_JOBS="${TAVI_JOBS:-$(nproc)}"

TAVI_PACKAGES=(
    cmake ninja-build g++ pkg-config python3
    juce-modules-source dpf-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libpng-dev zlib1g-dev libjpeg-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libasound2-dev fonts-dejavu-core
)

# Only the tests need these: a virtual display, Ardour as a real host for both modules, Qtractor,
# whose plug-in scanner lists the CLAP modules as a CLAP host sees them, the locale sources
# from which tools/test.sh generates a comma-decimal locale, Valgrind's memcheck for the odd
# host calls, and OpenSSL's headers for the local TLS server that update checks meet at exit.
TAVI_TEST_PACKAGES=(
    xvfb xauth ardour qtractor locales valgrind libssl-dev
)

# tavi_install_dependencies [extra package...]
tavi_install_dependencies() {
    local missing=()
    for p in "${TAVI_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

tavi_configure() {
    cmake -S "$TAVI_ROOT" -B "$TAVI_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}

tavi_configure_checked() {
    cmake -S "$TAVI_ROOT" -B "$TAVI_CHECKED_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DTAVI_CHECKED=ON -DTAVI_BUILD_TESTS=ON "$@"
}
