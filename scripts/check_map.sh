#!/usr/bin/env bash
# Checks that every name the code map quotes in backticks exists where it says.
#   path-like (a "/" or a file extension): a file or folder under the repository or src/;
#     a bare file name may also stand in any folder of the code, tests or tools.
#   identifier-like (Foo, Foo::Bar, foo()): must occur as a word in a file the same line
#     (or table row) names, or in that file's header or source beside it; a line that names
#     no file lets it stand anywhere in the code, tests, scripts, tools or resources.
#   anything else (switches, values): must occur as written somewhere in those places.
# Non-code names (settings keys, files the program writes) go in double quotes instead.
# Usage: scripts/check_map.sh [repository root]  (exits 1 and lists each name not found)
set -uo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
map="$root/docs/ARCHITECTURE.md"
cd "$root" || exit 2
[ -f "$map" ] || { echo "check_map: no $map" >&2; exit 2; }

search_dirs=(src tests scripts tools resources cmake CMakeLists.txt)
# The checker's own fixture holds names on purpose; they prove nothing about the code.
skip=(--exclude-dir=fixture)
declare -A anywhere_cache=()
missing=0

# Resolves a path-like name to a file or folder; prints it, or nothing.
resolve_path() {
  local name="$1" d
  for d in "" "src/"; do
    if [ -e "$d$name" ]; then echo "$d$name"; return; fi
  done
  case "$name" in */*) return ;; esac
  find src tests tools scripts cmake resources -name fixture -prune -o -name "$name" -print -quit 2>/dev/null
}

# The files a named file stands for: itself and its header or source beside it.
with_companions() {
  local f="$1"
  [ -f "$f" ] && echo "$f"
  case "$f" in
    *.cpp) [ -f "${f%.cpp}.h" ] && echo "${f%.cpp}.h" ;;
    *.h) [ -f "${f%.h}.cpp" ] && echo "${f%.h}.cpp" ;;
  esac
}

# True when the word occurs in one of the files given after it.
word_in_files() {
  local word="$1"
  shift
  [ $# -gt 0 ] && grep -qw -- "$word" "$@" 2>/dev/null
}

# True when the name occurs anywhere in the searched places (cached).
found_anywhere() {
  local name="$1" key="$2" flags="$3"
  if [ -z "${anywhere_cache[$key]+x}" ]; then
    if grep -rq "${skip[@]}" $flags -- "$name" "${search_dirs[@]}" 2>/dev/null; then
      anywhere_cache[$key]=1
    else
      anywhere_cache[$key]=0
    fi
  fi
  [ "${anywhere_cache[$key]}" = 1 ]
}

# A qualified name A::B is found when B occurs as a word in a file that also names A.
qualified_in() {
  local name="$1"
  shift
  local last="${name##*::}" owner="${name%::*}"
  owner="${owner##*::}"
  local f
  for f in "$@"; do
    grep -qw -- "$last" "$f" 2>/dev/null && grep -qw -- "$owner" "$f" 2>/dev/null && return 0
  done
  return 1
}

qualified_anywhere() {
  local name="$1" key="Q:$1"
  if [ -z "${anywhere_cache[$key]+x}" ]; then
    local last="${name##*::}" owner="${name%::*}"
    owner="${owner##*::}"
    mapfile -t hits < <(grep -rlw "${skip[@]}" -- "$last" "${search_dirs[@]}" 2>/dev/null)
    anywhere_cache[$key]=0
    if [ ${#hits[@]} -gt 0 ] && grep -qw -- "$owner" "${hits[@]}" 2>/dev/null; then
      anywhere_cache[$key]=1
    fi
  fi
  [ "${anywhere_cache[$key]}" = 1 ]
}

report() {
  echo "docs/ARCHITECTURE.md:$1: \`$2\` $3"
  missing=$((missing + 1))
}

ident_re='^[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*(\(\))?$'
path_re='(/|\.(cpp|h|cmake|sh|tsv|md|txt|ini|supp)$)'

lineno=0
in_fence=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  case "$line" in '```'*) in_fence=$((1 - in_fence)); continue ;; esac
  [ $in_fence = 1 ] && continue
  mapfile -t names < <(grep -o '`[^`]*`' <<<"$line" | sed 's/^`//; s/`$//')
  [ ${#names[@]} -eq 0 ] && continue

  # The files this line names, with their companions.
  files=()
  for n in "${names[@]}"; do
    if [[ "$n" =~ $path_re ]]; then
      p=$(resolve_path "$n")
      [ -n "$p" ] && [ -f "$p" ] && mapfile -t -O ${#files[@]} files < <(with_companions "$p")
    fi
  done

  for n in "${names[@]}"; do
    if [[ "$n" =~ $path_re ]]; then
      [ -n "$(resolve_path "$n")" ] || report $lineno "$n" "is no file or folder"
    elif [[ "$n" =~ $ident_re ]]; then
      id="${n%()}"
      if [ ${#files[@]} -gt 0 ]; then
        if [[ "$id" == *::* ]]; then
          qualified_in "$id" "${files[@]}" || report $lineno "$n" "is not in the files this line names"
        else
          word_in_files "$id" "${files[@]}" || report $lineno "$n" "is not in the files this line names"
        fi
      elif [[ "$id" == *::* ]]; then
        qualified_anywhere "$id" || report $lineno "$n" "is found nowhere"
      else
        found_anywhere "$id" "W:$id" -w || report $lineno "$n" "is found nowhere"
      fi
    else
      [ -e "$n" ] || found_anywhere "$n" "F:$n" -F || report $lineno "$n" "is found nowhere"
    fi
  done
done <"$map"

if [ $missing -gt 0 ]; then
  echo "check_map: $missing name(s) of the code map not found" >&2
  exit 1
fi
echo "check_map: every name of the code map found"
