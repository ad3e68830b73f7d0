#!/bin/sh
# Builds the unit and engine tests with ThreadSanitizer (gcc) and runs them
# for a bounded time. Exits non-zero on a data race or any other report in
# Lumeta's code, a failing test, a test over two minutes, a run over its
# time, or a build failure. Reports inside the libraries Lumeta uses are
# suppressed in .ci/tsan.supp.
#   TSAN_SECONDS  the time the whole run may take (default 900)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
# The end-to-end tests are left out: they time real sound, which the
# sanitizer slows past their limits.
tests="test_platform test_engine test_settings test_app test_ui"

# -O1 keeps the stacks of a report readable and the build short.
CC=gcc CXX=g++ cmake -S "$root" -B "$build" -G Ninja \
    -DLUMETA_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" --target $tests

# Each test runs in a process of its own, as in the test suite. Left out:
# the layering and packaging checks (no threads of their own), the
# end-to-end binary (not built), and two tests that measure the process
# itself, which the sanitizer changes: the peak memory of a file's buffers
# (the sanitizer's shadow memory adds to it) and the threads left after a
# backend is gone (the sanitizer starts a thread of its own with the first).
skip='^(layering|packaging)[.]|_NOT_BUILT$'
skip="$skip|^EngineTest[.]HeaderNumbersCannotMakeTheBuffersHuge\$"
skip="$skip|^AlsaWaveTimed[.]DestroyingTheBackendJoinsAWorkerStillPlayingOut\$"
# The tests against a real sound server time what it has played, which the
# slowed-down program on a loaded machine can miss: they run after the
# others, one at a time.
server='^(AlsaWave|AlsaWaveTimed|AlsaWaveLost|PulseWave)[.]'
cd "$build"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/.ci/tsan.supp"
deadline=$(($(date +%s) + ${TSAN_SECONDS:-900}))
timeout -k 30 "${TSAN_SECONDS:-900}" \
    ctest --output-on-failure -j "$(nproc)" --timeout 120 -E "$skip|$server" || status=$?
left=$((deadline - $(date +%s)))
[ "$left" -gt 0 ] || left=1
timeout -k 30 "$left" ctest --output-on-failure --timeout 120 -E "$skip" -R "$server" || status=$?
exit "${status:-0}"
