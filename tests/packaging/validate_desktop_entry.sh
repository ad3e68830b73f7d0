#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate (package desktop-file-utils),
# which prints nothing for an entry without faults; skipped without the tool.
set -euo pipefail
entry=$1
if ! command -v desktop-file-validate >/dev/null; then
    echo "desktop-file-validate is not installed (desktop-file-utils): skipped"
    exit 77
fi
found=$(desktop-file-validate "$entry" 2>&1) || { echo "$found"; exit 1; }
# Hints and warnings do not fail the tool, but a desktop may still ignore
# what they point at.
if [ -n "$found" ]; then
    echo "$found"
    exit 1
fi
