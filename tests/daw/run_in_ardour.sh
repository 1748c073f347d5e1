#!/usr/bin/env bash
# Plays Tavi Send into Tavi Sum inside Ardour (headless Lua session, dummy audio backend).
#   run_in_ardour.sh <Send .vst3 bundle> <Sum .vst3 bundle> <lua script> <test bus object name>
# The modules given are the test builds on the test bus object. Ardour runs with a HOME of its
# own, so it sees only these two modules and leaves the user's configuration alone.
set -euo pipefail

if ! command -v ardour7-lua > /dev/null; then
    echo "ardour7-lua is not installed (tools/test.sh installs it)"
    exit 77
fi

# Start from a fresh test bus: other tests may have left slots claimed by processes they killed.
rm -f "/dev/shm/${4#/}"

work="$(mktemp -d /tmp/tavi-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
ln -s "$1" "$HOME/.vst3/"
ln -s "$2" "$HOME/.vst3/"

# Ardour indexes VST3 modules with its own scanner and reads that cache when a session starts.
for bundle in "$HOME"/.vst3/*.vst3; do
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$bundle"
done

export TAVI_SESSION_DIR="$work/session"
out="$work/ardour.log"
set +e
timeout 150 ardour7-lua "$3" > "$out" 2>&1
rc=$?
set -e
grep -E "^(ok|FAIL|PASS)|dB" "$out" || true
if [ $rc -ne 0 ] || ! grep -q "^PASS" "$out"; then
    echo "--- ardour output ---"
    tail -40 "$out"
    exit 1
fi
