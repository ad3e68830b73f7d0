#!/bin/sh
# Builds the unit and engine tests with ThreadSanitizer (gcc) and runs them
# for a bounded time. Exits non-zero on a data race or any other report in
# Lumeta's code, a failing test, a test over two minutes, a run over its
# time, or a build failure. Reports inside the libraries Lumeta uses are
# suppressed in .ci/tsan.supp, by their functions' names; the threads Qt
# starts for itself, which run only Qt's code and whose hand-overs carry no
# names, are not checked (.ci/tsan_qt_threads.cpp, loaded into every test).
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
# Not instrumented itself: it only turns the checks off on Qt's threads.
g++ -std=c++20 -O2 -fPIC -shared -Wall -Wextra -Werror -o "$build/tsan_qt_threads.so" \
    "$root/.ci/tsan_qt_threads.cpp" -ldl
# shellcheck disable=SC2046 # one word per flag
g++ -std=c++20 -fsanitize=thread -O1 -g -fPIC -Wall -Wextra -Werror -o "$build/tsan_probe" \
    "$root/.ci/tsan_probe.cpp" $(pkg-config --cflags --libs Qt6Gui)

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
# Into the test binaries and the programs they start.
export LD_PRELOAD="$build/tsan_qt_threads.so"

# Qt's own threads go unchecked (tsan_qt_threads.cpp): none of Lumeta's code
# may run on them.
if grep -rlE 'QThreadPool|QtConcurrent|QRunnable' "$root/app" "$root/engine" "$root/ui" \
    "$root/settings" "$root/res" "$root/platform"; then
    echo "Lumeta's code above runs on Qt's thread pool, which the run does not check"
    exit 1
fi

# Then the run's check of itself: the probe's one race, in a slot Qt calls,
# is reported (the sanitizer's exit status 66), and nothing else is, though
# Qt paints on its thread pool meanwhile. It runs on after a report, so that
# every report is counted.
probe=0
TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$root/.ci/tsan.supp" \
    "$build/tsan_probe" > tsan_probe.log 2>&1 || probe=$?
reports=$(grep -c "WARNING: ThreadSanitizer" tsan_probe.log || true)
if [ "$probe" -ne 66 ] || [ "$reports" -ne 1 ] || ! grep -q readWithoutTheLock tsan_probe.log; then
    cat tsan_probe.log
    echo "thread sanitizer probe: $reports reports, exit $probe; wanted its own race alone"
    exit 1
fi
echo "thread sanitizer probe: the race in a slot Qt calls is reported, Qt's own threads are not"

deadline=$(($(date +%s) + ${TSAN_SECONDS:-900}))
timeout -k 30 "${TSAN_SECONDS:-900}" \
    ctest --output-on-failure -j "$(nproc)" --timeout 120 -E "$skip|$server" || status=$?
left=$((deadline - $(date +%s)))
[ "$left" -gt 0 ] || left=1
timeout -k 30 "$left" ctest --output-on-failure --timeout 120 -E "$skip" -R "$server" || status=$?
exit "${status:-0}"
