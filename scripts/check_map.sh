#!/usr/bin/env bash
# Checks that the code map (docs/ARCHITECTURE.md) says what the code does: see check_map.py.
# Usage: scripts/check_map.sh [repository root]  (exits 1 and lists each wrong name)
set -uo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
[ -f "$root/docs/ARCHITECTURE.md" ] || { echo "check_map: no $root/docs/ARCHITECTURE.md" >&2; exit 2; }
exec python3 "$(dirname "$0")/check_map.py" "$root"
