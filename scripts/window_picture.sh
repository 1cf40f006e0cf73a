#!/bin/sh
# Draws the main window offscreen over a short sample and writes docs/main_window.png.
# Usage: scripts/window_picture.sh [build folder]   (default: build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
case $build in /*) ;; *) build="$root/$build" ;; esac
tool="$build/tools/window_picture"
[ -x "$tool" ] || { echo "The tool is not built: $tool (ninja -C build window_picture)" >&2; exit 1; }

work="$build/window_picture"
mkdir -p "$work" "$root/docs"
sample="$work/holiday.mp4"
if [ ! -s "$sample" ]; then
  ffmpeg -nostdin -y -v error \
    -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$sample"
fi
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$tool" "$root/docs/main_window.png" "$sample"
echo "Written: $root/docs/main_window.png"
