#!/bin/sh
# Builds the fuzz targets with clang and runs each (every tests/fuzz/fuzz_*.cpp)
# for a bounded time on a copy of its seed corpus. Exits non-zero on a crash,
# a leak, a sanitizer report or a build failure.
#   FUZZ_SECONDS  how long to fuzz each target (default: 60 for the wave
#                 reader, 45 for the decoder of compressed files, 30 for the
#                 others)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

targets=""
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
    targets="$targets $(basename "$src" .cpp)"
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DLUMETA_FUZZ=ON -DLUMETA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_target NAME CORPUS SECONDS MAX_LEN
run_target() {
    name=$1
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    if [ -d "$root/tests/fuzz/$2" ]; then
        cp "$root/tests/fuzz/$2"/* "$work/$name/corpus/"
    fi
    cd "$work/$name"
    LUMETA_AUDIO=sim \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/$name" -max_total_time="$3" -rss_limit_mb=2048 \
        -timeout=10 -max_len="$4" -artifact_prefix="$work/$name/artifacts/" \
        "$work/$name/corpus" || {
        status=$?
        echo "$name failed ($status); reproducers:" >&2
        for f in "$work/$name"/artifacts/*; do
            [ -e "$f" ] || continue
            echo "  $(basename "$f"): $(od -An -tx1 -N64 "$f" | tr -s ' \n' ' ')" >&2
            mkdir -p "$build/artifacts/$name" && cp "$f" "$build/artifacts/$name/"
        done
        exit "$status"
    }
}

for name in $targets; do
    # Inputs a little beyond the largest the code accepts, so the refusals
    # are reached as well: a wave file's headers and first data, a settings
    # line of the longest escaped file name, two frames of the largest
    # payload; compressed files twice the largest seed.
    case "$name" in
    fuzz_wave_reader) corpus=corpus seconds=60 max_len=70000 ;;
    fuzz_profile) corpus=corpus-profile seconds=30 max_len=20000 ;;
    fuzz_instance_frame) corpus=corpus-frame seconds=30 max_len=8400 ;;
    fuzz_decoded_file) corpus=corpus-decoded_file seconds=45 max_len=16384 ;;
    fuzz_plain_decoded) corpus=corpus-plain_decoded seconds=30 max_len=16384 ;;
    *) corpus="corpus-${name#fuzz_}" seconds=30 max_len=4096 ;;
    esac
    run_target "$name" "$corpus" "${FUZZ_SECONDS:-$seconds}" "$max_len"
done
