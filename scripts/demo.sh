#!/bin/sh
# Makes a short sample with ffmpeg, converts it to a DVD with the built program (no window
# needed) and prints where the result landed: the DVD image with the default settings, the
# DVD folder when QV_DEMO_ARGS=burn=false.
# Usage: scripts/demo.sh [build folder]   (default: build)
# The working folder is the documents folder's "QuivandaDVD" sub-folder; this demo sets
# HOME to build/demo/home so nothing of yours is touched. Choose another one with
# QV_DEMO_HOME=/some/folder.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
case $build in /*) ;; *) build="$root/$build" ;; esac
program="$build/src/ui/quivanda"
[ -x "$program" ] || { echo "The program is not built: $program" >&2; exit 1; }

demo="$build/demo"
mkdir -p "$demo"
sample="$demo/holiday.mp4"
if [ ! -s "$sample" ]; then
  echo "Making a 10-second sample: $sample"
  ffmpeg -nostdin -y -v error \
    -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$sample"
fi

home=${QV_DEMO_HOME:-"$demo/home"}
mkdir -p "$home"
# Before it converts, the program asks for the project's target size in free room, twice that
# for an image: 8.6 GB for a DVD-5. The demo's own settings ask for a 1000 MB disc instead;
# the short sample gets the highest bit rate all the same. A settings file already there is
# left alone.
settings="$home/.config/qel/settings.reg"
if [ ! -e "$settings" ]; then
  mkdir -p "$(dirname "$settings")"
  printf '%s\n' 'QEL-SETTINGS 1' '[Software\qel\QuivandaDvd\4.0\settings]' 'Enc_target_size=4:e8030000' \
    >"$settings"
fi
echo "Converting (this takes a little while)..."
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_STATE_HOME="$home/.local/state" "$program" file="$sample" auto=true overwrite=true close ${QV_DEMO_ARGS:-})
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "The conversion ended with status $status (see the log above)." >&2
  exit "$status"
fi
folder=$(printf '%s\n' "$out" | tail -n 1)
echo "Result: $folder"
if command -v lsdvd >/dev/null 2>&1; then
  lsdvd "$folder" 2>/dev/null || true
fi
