#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer, and
# with the standard library's own checks (-D_GLIBCXX_ASSERTIONS: an index out
# of a vector's bounds, front() or back() of an empty container, an empty
# optional dereferenced abort at once), in its own folder (build-asan unless
# MORVANE_SANITIZE_BUILD says otherwise) and runs the whole test suite under
# them. Any report or failed check fails the test that caused it.
#
#   JOBS=6 bash scripts/sanitize.sh            # build and run everything
#   JOBS=6 bash scripts/sanitize.sh -R Tools   # extra arguments go to ctest
#
# MORVANE_SANITIZE picks the sanitizers (default address,undefined; "none"
# builds with the library's checks alone). Reports from third-party
# libraries that are not ours to mend are suppressed in
# scripts/sanitize/*.supp, each with the reason beside it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MORVANE_SANITIZE_BUILD:-$ROOT/build-asan}"
JOBS="${JOBS:-6}"
SANITIZE="${MORVANE_SANITIZE:-address,undefined}"
[ "$SANITIZE" != none ] || SANITIZE=""
SUPP="$ROOT/scripts/sanitize"

# The options apply to the build too: test discovery runs every test
# executable once to list its tests.
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=0:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen

started=$(date +%s)
# -O1 as the sanitizers' own documentation advises, and line tables only
# (-g1): the reports name file and line. The objects stay out of the shared
# compiler cache.
export CCACHE_DISABLE=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORVANE_SANITIZE="$SANITIZE" -DMORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG -D_GLIBCXX_ASSERTIONS"
# The libraries and programs first; the test programs (over 100 MB each
# when sanitised, 14 GB together) area by area below, each area's deleted
# once it has run unless MORVANE_SANITIZE_KEEP=1, so the tree stays small on
# a shared disk.
cmake --build "$BUILD" -j "$JOBS" --target $(sed -n 's|^build \(src/.*/all\): phony.*|\1|p' "$BUILD/build.ninja")
built=$(date +%s)
echo "sanitize.sh: built with -fsanitize=${SANITIZE:-(none)} and -D_GLIBCXX_ASSERTIONS in $((built - started)) s"

# The sound-output tests play into the same private PulseAudio null sink as
# in CI (scripts/test.sh), so they run here too instead of skipping.
source "$ROOT/scripts/test-pulseaudio.sh"
MORVANE_PULSE_LOG_PREFIX=sanitize.sh start_test_pulseaudio || true

status=0
failed=()
# Sanitised code runs a few times slower; the per-test limit grows to match.
for area in $(sed -n 's|^build tests/\(.*\)/all: phony.*|\1|p' "$BUILD/build.ninja"); do
    [ -f "$BUILD/tests/$area/CTestTestfile.cmake" ] || continue
    if ! cmake --build "$BUILD" -j "$JOBS" --target "tests/$area/all"; then
        status=1
        failed+=("$area (build)")
    elif ! ctest --test-dir "$BUILD/tests/$area" --output-on-failure -j "$JOBS" --timeout 1800 "$@"; then
        status=1
        failed+=("$area")
    fi
    [ "${MORVANE_SANITIZE_KEEP:-0}" = 1 ] ||
        find "$BUILD/tests/$area" -maxdepth 1 -type f -perm -u+x -size +1M -delete
done
finished=$(date +%s)
echo "sanitize.sh: tests ran in $((finished - built)) s (build and tests $((finished - started)) s), status $status${failed:+; failed in: ${failed[*]}}"
exit $status
