# Shared by the set-up scripts: install what is missing, then build.
set -euo pipefail
LUMETA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LUMETA_BUILD="${LUMETA_BUILD:-$LUMETA_ROOT/build}"

# Installs the packages of the named lists (run, test) that are missing.
install_missing_packages() {
    local wanted missing=() list
    wanted=$(for list in "$@"; do grep -v '^#' "$LUMETA_ROOT/scripts/packages-$list.txt"; done)
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures with the tests ON, OFF or AUTO (when GoogleTest is installed)
# and builds the named targets, or everything; the benchmarks are built by
# bench/run_all.sh.
build_lumeta() {
    local tests=$1
    shift
    local werror=OFF
    [ "${CI:-}" = "true" ] && werror=ON
    cmake -S "$LUMETA_ROOT" -B "$LUMETA_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMETA_WERROR="$werror" -DLUMETA_TESTS="$tests"
    if [ $# -gt 0 ]; then
        cmake --build "$LUMETA_BUILD" -j "$(nproc)" --target "$@"
    else
        cmake --build "$LUMETA_BUILD" -j "$(nproc)"
    fi
}
