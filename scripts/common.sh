# Shared by the set-up scripts: install what is missing, then build.
set -euo pipefail
LUMETA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LUMETA_BUILD="${LUMETA_BUILD:-$LUMETA_ROOT/build}"

install_missing_packages() {
    local wanted missing=()
    wanted=$(grep -v '^#' "$LUMETA_ROOT/scripts/packages.txt")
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

build_lumeta() {
    local werror=OFF
    [ "${CI:-}" = "true" ] && werror=ON
    cmake -S "$LUMETA_ROOT" -B "$LUMETA_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMETA_WERROR="$werror"
    cmake --build "$LUMETA_BUILD" -j "$(nproc)"
}
