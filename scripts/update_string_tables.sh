#!/bin/sh
# Brings resources/lang/in_code.tsv and in_comps.tsv up to date with the program's texts
# (its code and every window) and lists the texts French.tsv does not translate yet, with the
# texts the code puts in a widget (a hint, a list, a text built from pieces) untranslated.
# Run after adding or changing a text; commit the tables with the change.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
ninja -C "$build" -j3 string_tables >/dev/null
QT_QPA_PLATFORM=offscreen "$build/tools/string_tables" "$root/src" "$root/resources/lang"
