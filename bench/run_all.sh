#!/bin/sh
# Builds the program and the benchmarks, then runs every benchmark in turn.
# Usage: bench/run_all.sh [BUILD_DIR]   (default: build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
benches=$(cd "$root/bench" && ls ./*.cpp | sed 's|^\./\(.*\)\.cpp$|bench_\1|')
# shellcheck disable=SC2086
cmake --build "$build" --target lumeta $benches

status=0
for b in $benches; do
    echo
    "$build/$b" || status=1
done
exit $status
