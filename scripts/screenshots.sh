#!/bin/bash
# Screenshots of the panel under Xvfb, one X server per picture: the normal
# and the extended view in a light and a dark palette (qt6ct's "darker") at
# 7, 9 and 16 points and at Qt's scale 2, every menu of the bar open, About,
# Open and Font.
#   scripts/screenshots.sh OUT_DIR [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/screenshots.sh OUT_DIR [BUILD_DIR]}
build=${2:-"$root/build"}
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"
install_missing_packages run test screenshots
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shot NAME POINTS(0: the system font) PALETTE(light|dark) EXTENDED(0|1) SCALE KEYS...
shot() {
    local name=$1 points=$2 palette=$3 ext=$4 scale=$5
    shift 5
    local cfg="$scratch/$name"
    mkdir -p "$cfg/lumeta" "$cfg/qt6ct" "$cfg/run"
    chmod 700 "$cfg/run"
    {
        echo "[Lumeta]"
        echo "ExtView=$ext"
        if [ "$points" != 0 ]; then
            printf 'FontFace=DejaVu Sans\nFontSize=%s\nFontWeight=400\n' "$points"
        fi
    } > "$cfg/lumeta/Lumeta.ini"
    local theme=""
    if [ "$palette" = dark ]; then
        printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
            > "$cfg/qt6ct/qt6ct.conf"
        theme=qt6ct
    fi
    exec {fd}>"$cfg/display"
    Xvfb -displayfd "$fd" -screen 0 2200x1500x24 -nolisten tcp > "$cfg/xvfb.log" 2>&1 &
    local xvfb=$!
    for _ in $(seq 100); do [ -s "$cfg/display" ] && break; sleep 0.1; done
    exec {fd}>&-
    local display=":$(head -1 "$cfg/display")"
    DISPLAY=$display XDG_CONFIG_HOME=$cfg XDG_CACHE_HOME=$cfg/cache XDG_RUNTIME_DIR=$cfg/run \
        LUMETA_AUDIO=sim QT_QPA_PLATFORMTHEME=$theme QT_SCALE_FACTOR=$scale \
        "$build/lumeta" "$root/res/demo.wav" > "$cfg/lumeta.log" 2>&1 &
    local lumeta=$!
    sleep 2
    local window
    window=$(DISPLAY=$display xdotool search --name "^Lumeta - " | head -1)
    for key in "$@"; do
        DISPLAY=$display xdotool windowfocus --sync "$window" 2> /dev/null || true
        DISPLAY=$display xdotool key "$key"
        sleep 0.6
    done
    sleep 0.5
    DISPLAY=$display import -window root "$cfg/root.png"
    convert "$cfg/root.png" -trim +repage "$out/$name.png"
    kill "$lumeta" 2> /dev/null || true
    wait "$lumeta" 2> /dev/null || true
    kill "$xvfb"
    wait "$xvfb" 2> /dev/null || true
}

for palette in light dark; do
    for points in 7 9 16; do
        for ext in 0 1; do
            shot "panel-$palette-${points}pt-ext$ext" "$points" "$palette" "$ext" 1
        done
    done
    for ext in 0 1; do
        shot "panel-$palette-scale2-ext$ext" 0 "$palette" "$ext" 2
    done
done
shot panel-light-7pt-scale2-ext1 7 light 1 2
for letter in f p l m g s; do
    shot "menu-light-7pt-$letter" 7 light 1 1 "alt+$letter"
    shot "menu-dark-9pt-$letter" 9 dark 1 1 "alt+$letter"
    shot "menu-light-scale2-$letter" 0 light 1 2 "alt+$letter"
done
# Right from Settings, the last menu of the first line at 7 points: About.
shot menu-light-7pt-right-to-about 7 light 1 1 alt+s Right
shot menu-light-7pt-volume 7 light 1 1 alt+s Down Right
shot menu-light-7pt-adjust-speed 7 light 1 1 alt+p Up Up Right
shot window-menu-dark-9pt 9 dark 1 1 Menu
for palette in light dark; do
    shot "about-$palette-9pt" 9 "$palette" 0 1 alt+a
    shot "open-$palette-9pt" 9 "$palette" 0 1 ctrl+o
    shot "font-$palette-9pt" 9 "$palette" 0 1 alt+s f
done
echo "screenshots in $out"
