#!/usr/bin/env bash
# Formatting and static checks, as CI runs them: fails on a C++ file that
# differs from .clang-format, or on a clang-tidy finding (.clang-tidy) in the
# program's own code and the platform layer.
#   scripts/check.sh [BUILD_DIR]   (default: build-check; only configured)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-check"}
cd "$root"

mapfile -t all < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${all[@]}"; then
    echo "These files differ from .clang-format; run clang-format -i on them." >&2
    exit 1
fi
echo "formatting: ${#all[@]} files match .clang-format"

# clang-tidy reads the compile commands; configuring is enough.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETA_TESTS=OFF \
    >/dev/null
mapfile -t program < <(git ls-files 'app/*.cpp' 'engine/*.cpp' 'ui/*.cpp' 'settings/*.cpp' \
    'res/*.cpp' 'platform/*.cpp')
# GCC-only warning flags in the compile commands are not clang-tidy's concern.
if ! printf '%s\n' "${program[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option > "$build/clang-tidy.log" 2>&1; then
    grep -E "(warning|error):" "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
    echo "clang-tidy found faults (see above)" >&2
    exit 1
fi
echo "clang-tidy: no findings in ${#program[@]} files"
