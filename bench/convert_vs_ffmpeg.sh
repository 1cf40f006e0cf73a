#!/bin/sh
# Converts the same 60 s 1280x720 H.264+AAC source with the program's converter and with
# "ffmpeg -target pal-dvd" followed by dvdauthor, in one run, and prints the wall-time ratio
# and the PSNR of both results against the source at their size.
#
# usage: bench/convert_vs_ffmpeg.sh BUILD_FOLDER   (configured with -DQV_BUILD_BENCH=ON)
set -eu
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/convert_bench"
mkdir -p "$work"
src="$work/source_720p.mp4"

cmake --build "$build" --target convert_bench --parallel 3 >/dev/null

if [ ! -f "$src" ]; then
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset medium -pix_fmt yuv420p -b:v 6M -c:a aac -b:a 160k -ac 2 "$src"
fi

now() { date +%s.%N; }

# The program's converter.
t0=$(now)
"$build/bench/convert_bench" "$src" "$work/qv" pal >/dev/null
t1=$(now)

# ffmpeg's DVD target, then dvdauthor.
rm -rf "$work/ff"
mkdir -p "$work/ff"
t2=$(now)
ffmpeg -nostdin -y -v error -i "$src" -target pal-dvd -aspect 16:9 "$work/ff/title.mpg"
VIDEO_FORMAT=PAL dvdauthor -o "$work/ff/dvd" -t "$work/ff/title.mpg" >/dev/null 2>&1
VIDEO_FORMAT=PAL dvdauthor -o "$work/ff/dvd" -T >/dev/null 2>&1
t3=$(now)

psnr() {
  # Both at 720x576: the source scaled as the DVD holds it.
  ffmpeg -nostdin -v info -i "$1" -i "$src" -lavfi \
    "[1:v]scale=720:576,setsar=64/45[ref];[0:v]setpts=PTS-STARTPTS[out];[out][ref]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
size() { du -cb "$@" | tail -1 | cut -f1; }

qv_vob="$work/qv/VIDEO_TS/VTS_01_1.VOB"
ff_vob=$(ls "$work"/ff/dvd/VIDEO_TS/VTS_01_1.VOB)
qv_time=$(echo "$t1 - $t0" | bc -l)
ff_time=$(echo "$t3 - $t2" | bc -l)
printf 'program  %6.2f s  %10d bytes  PSNR %s dB\n' "$qv_time" "$(size "$work"/qv/VIDEO_TS/VTS_01_*.VOB)" "$(psnr "$qv_vob")"
printf 'ffmpeg   %6.2f s  %10d bytes  PSNR %s dB\n' "$ff_time" "$(size "$work"/ff/dvd/VIDEO_TS/VTS_01_*.VOB)" "$(psnr "$ff_vob")"
printf 'wall-time ratio (program / ffmpeg+dvdauthor): %.2f\n' "$(echo "$qv_time / $ff_time" | bc -l)"
