#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in modules and installs them where hosts look:
# VST3 modules into ~/.vst3, CLAP modules into ~/.clap.
source "$(dirname "$0")/common.sh"

tavi_install_dependencies
tavi_configure
cmake --build "$TAVI_BUILD" --target tavi_plugins -j "$TAVI_JOBS"
cmake --install "$TAVI_BUILD" --component plugins
