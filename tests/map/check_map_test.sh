#!/usr/bin/env bash
# The map checker on a fixture: it must fail, list each wrong name once, and pass the good ones:
# a function or type named in a file that does not define it, a call its caller never makes, a
# name that only a comment holds.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out=$("$here/../../scripts/check_map.sh" "$here/fixture" 2>&1)
status=$?
fail() { echo "FAIL: $*"; echo "--- checker output:"; echo "$out"; exit 1; }
[ $status -eq 1 ] || fail "exit status $status, expected 1"
expected=(
  ":5: \`LoadAll\` is not defined in the files this line names"
  ":6: \`TOther::Save\` is defined nowhere in the files this line names"
  ":7: \`lib/gone.cpp\` is no file or folder"
  ":7: \`NeverWritten\` is found nowhere"
  ":13: \`LoadAll\` is not defined in the files this line names"
  ":14: \`WriteAll\` is not defined in the files this line names"
  ":15: \`TStore\` is not defined in the files this line names"
  ":16: \`LoadAll\` is not called by \`TStore::Save\`"
  ":17: \`TStore::Load\` is defined nowhere in the files this line names"
  ":18: \`Flush\` is not in the files this line names"
  ":20: \`TStore::Load\` is defined nowhere"
)
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$out" || fail "not reported: $e"
done
reported=$(grep -c '^docs/ARCHITECTURE.md:' <<<"$out")
[ "$reported" -eq ${#expected[@]} ] || fail "$reported names reported, expected ${#expected[@]}"
echo "check_map rejects the fixture's wrong names and only those"
