#!/usr/bin/env bash
# `cmake --install` of the build into a scratch root puts every file where
# desktops, man and the program itself look for it, and the installed
# program runs there: it finds every library it links, and its modules
# beside it in lib/lumeta.
set -euo pipefail
build=$1
version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || {
    cat "$root.log"
    rm -f "$root.log"
    echo "FAIL: cmake --install"
    exit 1
}
rm -f "$root.log"
usr="$root/usr"

expected=(
    bin/lumeta
    lib/lumeta/lumeta-codecs.so
    share/applications/lumeta.desktop
    share/icons/hicolor/scalable/apps/lumeta.svg
    share/man/man1/lumeta.1.gz
    share/mime/packages/lumeta.xml
    share/lumeta/demo.wav
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/lumeta.png")
done
# Keep Pitch's module is built only where Rubber Band is installed.
[ -e "$build/lumeta-stretch.so" ] && expected+=(lib/lumeta/lumeta-stretch.so)
for f in "${expected[@]}"; do
    [ -f "$usr/$f" ] || fail "$f is not installed"
done

# Installed as root for every user, whatever the installer's umask.
unreadable=$(find "$usr" \( -type d ! -perm -0755 \) -o \( -type f ! -perm -0644 \))
[ -z "$unreadable" ] || fail "not readable by every user: ${unreadable//$root/}"
[ -x "$usr/bin/lumeta" ] || fail "bin/lumeta is not executable"
for f in "$usr"/bin/lumeta "$usr"/lib/lumeta/*.so; do
    [ -e "$f" ] || continue
    missing=$(ldd "$f" 2>&1 | grep "not found" || true)
    [ -z "$missing" ] || fail "$(basename "$f") links what is not installed: $missing"
done
# Only the word alone asks for the version; nothing of the window system is
# touched, so this runs without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/lumeta" --version 2>&1) ||
    fail "lumeta --version exited with $?: $out"
[ "$out" = "lumeta $version" ] || fail "lumeta --version printed '$out', not 'lumeta $version'"

# The page is gzip's, and man reads its header.
if ! zcat "$usr/share/man/man1/lumeta.1.gz" | head -1 | grep -q '^\.TH LUMETA 1 '; then
    fail "share/man/man1/lumeta.1.gz is not the compressed manual page"
fi
for size in 16 256; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/lumeta.png"
    # A PNG's header holds its width and height as big-endian words.
    dims=$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n')
    want=$(printf '%08x%08x' "$size" "$size")
    [ "$dims" = "$want" ] || fail "the ${size}x${size} icon is not $size pixels square"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$usr/share/applications/lumeta.desktop" ||
        fail "the installed desktop entry does not validate"
fi
exit $failed
