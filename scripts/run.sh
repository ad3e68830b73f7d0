#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumeta with the named file,
# or with the bundled demo sound when none is named.
source "$(dirname "$0")/common.sh"
install_missing_packages run
build_lumeta AUTO lumeta
if [ $# -eq 0 ]; then
    set -- "$LUMETA_ROOT/res/demo.wav"
fi
exec "$LUMETA_BUILD/lumeta" "$@"
