#!/bin/sh
# What menus cost. The built program converts a list of three copies of one 60 s 1280x720
# H.264+AAC source (three title sets) headless, once without a menu and once with the
# "Motion Reel" template, and prints both times with the menus' share of the conversion
# (target: at most 20 %). A short source converted without and with the still template
# "Black Mirror" gives the time of one still menu page (target: under one second), the pages
# counted by the menu walker. For reference, "ffmpeg -target pal-dvd" + dvdauthor convert one
# copy of the same source.
#
# Each run is timed RUNS times (default 2) and the best time is kept: other work on the
# machine only ever makes a run slower.
#
# usage: bench/menu_bench.sh BUILD_FOLDER [RUNS]
set -eu
runs=${2:-2}
build=$(cd "${1:?build folder}" && pwd)
work="$build/menu_bench"
mkdir -p "$work"
program="$build/src/ui/quivanda"
walker="$build/tests/integration/menu_walk"
cmake --build "$build" --target quivanda menu_walk --parallel 3 >/dev/null

src="$work/source_720p.mp4"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset medium -pix_fmt yuv420p -b:v 6M -c:a aac -b:a 160k -ac 2 "$src"
fi
# Two audio tracks, so that the disc has a settings page besides its root page.
short="$work/short_720p_two_audio.mp4"
if [ ! -f "$short" ]; then
  ffmpeg -nostdin -y -v error -i "$src" -t 4 -map 0:v -map 0:a -map 0:a -c copy "$short"
fi
# The list takes each file once: three names for the same source.
for n in 1 2 3; do
  [ -f "$work/part$n.mp4" ] || ln "$src" "$work/part$n.mp4" 2>/dev/null || cp "$src" "$work/part$n.mp4"
done
printf '%s\n' "$work/part1.mp4" "$work/part2.mp4" "$work/part3.mp4" >"$work/list.txt"

now() { date +%s.%N; }

# run NAME ARGS...: a headless run in a fresh home of its own, whose settings name no menu
# template (only the "menu=" switch gives menus); prints the seconds it took.
run() {
  name=$1
  shift
  home="$work/home_$name"
  rm -rf "$home"
  mkdir -p "$home/config/qel"
  printf 'QEL-SETTINGS 1\n[Software\\qel\\QuivandaDvd\\4.0\\settings]\nmenu_template_name=1:\n' \
    >"$home/config/qel/settings.reg"
  t0=$(now)
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" \
    XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" \
    "$program" "$@" auto=true close burn=false >"$work/$name.log" 2>&1 || {
    echo "run $name failed, see $work/$name.log" >&2
    exit 1
  }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# best NAME ARGS...: the best of $runs runs.
best() {
  b=
  i=0
  while [ "$i" -lt "$runs" ]; do
    t=$(run "$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

# The DVD folder a run names last.
dvd_of() { grep '^/' "$work/$1.log" | tail -1; }

plain=$(best plain "fl=$work/list.txt")
motion=$(best motion "fl=$work/list.txt" 'menu=Motion Reel')
short_plain=$(best short_plain "file=$short")
short_still=$(best short_still "file=$short" 'menu=Black Mirror')
pages=$("$walker" "$(dvd_of short_still)/VIDEO_TS" | sed -n "s/^pages: //p" || true)

rm -rf "$work/ff"
mkdir -p "$work/ff"
t0=$(now)
ffmpeg -nostdin -y -v error -i "$src" -target pal-dvd -aspect 16:9 "$work/ff/title.mpg"
VIDEO_FORMAT=PAL dvdauthor -o "$work/ff/dvd" -t "$work/ff/title.mpg" >/dev/null 2>&1
VIDEO_FORMAT=PAL dvdauthor -o "$work/ff/dvd" -T >/dev/null 2>&1
t1=$(now)
ff=$(echo "$t1 - $t0" | bc -l)

menus=$(echo "$motion - $plain" | bc -l)
printf 'three 60 s 720p titles  without menu %7.2f s   with "Motion Reel" %7.2f s\n' "$plain" "$motion"
printf 'menus                   %7.2f s = %5.1f %% of the conversion (target at most 20 %%)\n' \
  "$menus" "$(echo "100 * $menus / $plain" | bc -l)"
if [ "${pages:-0}" -gt 0 ]; then
  page=$(echo "($short_still - $short_plain) / $pages" | bc -l)
  printf 'still menu page         %7.2f s each, %d page(s) of "Black Mirror" (target under 1 s)\n' "$page" "$pages"
else
  echo 'still menu page         no menu page found on the "Black Mirror" disc'
fi
printf 'ffmpeg -target pal-dvd + dvdauthor, one title  %7.2f s\n' "$ff"
printf 'wall-time ratio per title (program without menu / ffmpeg+dvdauthor): %.2f\n' \
  "$(echo "$plain / 3 / $ff" | bc -l)"
