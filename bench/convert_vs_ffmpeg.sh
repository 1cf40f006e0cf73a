#!/bin/sh
# Converts the same 60 s 1280x720 H.264+AAC source with the program's converter and with
# "ffmpeg -target pal-dvd" followed by dvdauthor, in one run, and prints the wall-time ratio
# and the PSNR of both results against the source at their size.
#
# The PSNR is given against two references made from the source: "bicubic" is what
# ffmpeg's own DVD target scales with, so it favours that result by its scaler alone;
# "lanczos" is a sharper scaler neither side uses, the fairer of the two. Pictures are
# paired by their time stamps.
#
# usage: bench/convert_vs_ffmpeg.sh BUILD_FOLDER [SCALER]   (configured with -DQV_BUILD_BENCH=ON)
#   SCALER: the program's scaler mode for the title set, e.g. SCALER_QEL_CUBIC (default: the
#   settings' default mode)
# The program fills the disc it is given, so a 60 s title gets the highest DVD rate. For PSNR
# per byte it runs a second time with a project size that leaves the video what ffmpeg's
# result holds.
#   CONVERT_BENCH=path runs that program instead of the build folder's convert_bench.
set -eu
build=${1:?build folder}
scaler=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/convert_bench"
mkdir -p "$work"
# Tagged with the SD colour matrix it is coded in, so neither side re-matrixes it and the
# comparison is one of scaling and coding alone.
src="$work/source_720p_601.mp4"

program=${CONVERT_BENCH:-}
if [ -z "$program" ]; then
  cmake --build "$build" --target convert_bench --parallel 3 >/dev/null
  program="$build/bench/convert_bench"
fi

if [ ! -f "$src" ]; then
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset medium -pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m \
    -color_trc smpte170m -b:v 6M -c:a aac -b:a 160k -ac 2 "$src"
fi

now() { date +%s.%N; }

# The program's converter.
t0=$(now)
"$program" "$src" "$work/qv" pal "${scaler:--}" >/dev/null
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
  # Both at 720x576: the source scaled as the DVD holds it, with the scaler flags of $2.
  ffmpeg -nostdin -v info -i "$1" -i "$src" -lavfi \
    "[1:v]scale=720:576:flags=$2,setpts=PTS-STARTPTS[ref];[0:v]setpts=PTS-STARTPTS[out];[out][ref]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
both() { printf 'bicubic %s dB, lanczos %s dB' "$(psnr "$1" bicubic)" "$(psnr "$1" lanczos+accurate_rnd+full_chroma_int)"; }
size() { du -cb "$@" | tail -1 | cut -f1; }

# The program again, with the disc space ffmpeg's VOBs took (the 14 MiB reserve added back).
ff_bytes=$(size "$work"/ff/dvd/VIDEO_TS/VTS_01_*.VOB)
"$program" "$src" "$work/qv_same" pal "${scaler:--}" $((ff_bytes + 14680064)) >/dev/null

qv_vob="$work/qv/VIDEO_TS/VTS_01_1.VOB"
ff_vob=$(ls "$work"/ff/dvd/VIDEO_TS/VTS_01_1.VOB)
qv_time=$(echo "$t1 - $t0" | bc -l)
ff_time=$(echo "$t3 - $t2" | bc -l)
printf 'program  %6.2f s  %10d bytes  PSNR %s\n' "$qv_time" "$(size "$work"/qv/VIDEO_TS/VTS_01_*.VOB)" "$(both "$qv_vob")"
printf 'program at ffmpeg'"'"'s size  %10d bytes  PSNR %s\n' "$(size "$work"/qv_same/VIDEO_TS/VTS_01_*.VOB)" "$(both "$work/qv_same/VIDEO_TS/VTS_01_1.VOB")"
printf 'ffmpeg   %6.2f s  %10d bytes  PSNR %s\n' "$ff_time" "$(size "$work"/ff/dvd/VIDEO_TS/VTS_01_*.VOB)" "$(both "$ff_vob")"
printf 'wall-time ratio (program / ffmpeg+dvdauthor): %.2f\n' "$(echo "$qv_time / $ff_time" | bc -l)"
