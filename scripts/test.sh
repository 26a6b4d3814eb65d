#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test headless.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MORVANE_BUILD:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen

# The tests that play through the system sound output do so into a private
# PulseAudio null sink (scripts/test-pulseaudio.sh).
source "$ROOT/scripts/test-pulseaudio.sh"
MORVANE_PULSE_LOG_PREFIX=test.sh start_test_pulseaudio || true

cd "$BUILD"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 900
