#!/usr/bin/env bash
# Proves the Debian package: makes it from a build directory, installs it
# with apt-get as a user's machine would, runs the installed program as root
# and as an ordinary user, validates the installed desktop entry, and removes
# the package again. Any failing step stops the check with its name.
#   scripts/package-check.sh [BUILD_DIR]   (as root; default: build)
# The package is made by the build directory's owner, under umask 077, so
# root's permissions cannot hide a file that only its maker could read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
step="start"
trap 'echo "package-check: FAILED at: $step" >&2' ERR

if [ "$(id -u)" -ne 0 ]; then
    echo "package-check: run as root (it installs and removes the package)" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' lumeta 2>/dev/null | grep -q "ok installed"; then
    echo "package-check: a lumeta package is installed already; remove it first" >&2
    exit 1
fi

step="cpack -G DEB in $build"
owner=$(stat -c %U "$build")
rm -f "$build"/lumeta_*.deb
runuser -u "$owner" -- bash -c "umask 077 && cd '$build' && cpack -G DEB" >"$build/cpack.log" 2>&1 ||
    { cat "$build/cpack.log"; false; }
debs=("$build"/lumeta_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]
echo "package-check: made $(basename "${debs[0]}")"
dpkg-deb -I "${debs[0]}" | grep -E "^ (Package|Version|Depends|Recommends):"

# apt reads the file as its own unprivileged user: a folder it can read.
stage=$(mktemp -d)
cleanup() {
    rm -rf "$stage"
    if dpkg-query -W -f='${Status}' lumeta 2>/dev/null | grep -q "ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y lumeta >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
chmod 0755 "$stage"
cp "${debs[0]}" "$stage/"
chmod 0644 "$stage"/*.deb

step="apt-get install ./$(basename "${debs[0]}")"
(cd "$stage" && DEBIAN_FRONTEND=noninteractive apt-get install -y ./lumeta_*.deb)

step="/usr/bin/lumeta --version"
version=$(/usr/bin/lumeta --version)
echo "package-check: $version"
[[ "$version" =~ ^lumeta\ [0-9]+(\.[0-9]+)+$ ]]

step="/usr/bin/lumeta --version as an ordinary user"
[ "$(runuser -u nobody -- /usr/bin/lumeta --version)" = "$version" ]
step="the modules, readable and complete for an ordinary user"
# (A negated command never stops a script under set -e: tested with if.)
for module in /usr/lib/lumeta/*.so; do
    runuser -u nobody -- test -r "$module"
    if runuser -u nobody -- ldd "$module" | grep "not found"; then false; fi
done

step="desktop-file-validate /usr/share/applications/lumeta.desktop"
desktop-file-validate /usr/share/applications/lumeta.desktop
if command -v man >/dev/null; then
    step="man -w lumeta"
    [ "$(man -w lumeta)" = /usr/share/man/man1/lumeta.1.gz ]
fi
step="CD track files (*.cda) in the MIME database"
grep -q '^application/x-cda:\*\.cda$' /usr/share/mime/globs

step="apt-get remove lumeta"
DEBIAN_FRONTEND=noninteractive apt-get remove -y lumeta
[ ! -e /usr/bin/lumeta ]
if dpkg-query -W -f='${Status}' lumeta 2>/dev/null | grep -q "ok installed"; then false; fi
echo "package-check: lumeta installs, runs and is removed again"
