#!/bin/sh
# Builds the fuzz targets with clang and runs the wave reader fuzzer for a
# bounded time on a copy of the seed corpus. Exits non-zero on a crash, a
# leak, a sanitizer report or a build failure.
#   FUZZ_SECONDS  how long to fuzz (default 60)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DLUMETA_FUZZ=ON -DLUMETA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target fuzz_wave_reader

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp "$root"/tests/fuzz/corpus/* "$work/corpus/"

cd "$work"
LUMETA_AUDIO=sim \
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz_wave_reader" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -max_len=70000 -artifact_prefix="$work/artifacts/" "$work/corpus" || {
    status=$?
    echo "fuzz_wave_reader failed ($status); reproducers:" >&2
    for f in "$work"/artifacts/*; do
        [ -e "$f" ] || continue
        echo "  $(basename "$f"): $(od -An -tx1 -N64 "$f" | tr -s ' \n' ' ')" >&2
        mkdir -p "$root/build-fuzz/artifacts" && cp "$f" "$root/build-fuzz/artifacts/"
    done
    exit "$status"
}
