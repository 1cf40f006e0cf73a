#!/bin/sh
# Converts the same sources with the program's converter and with ffmpeg's DVD target followed
# by dvdauthor, one after the other in one run on the same machine, and prints for both sides
# the wall time, the CPU time (user + system), the peak resident memory and the PSNR of the
# result, with the program's figures over the peer pipeline's.
#
# Sources (made once with ffmpeg's lavfi generators, kept in the build folder, tagged BT.709 as
# HD material is):
#   720p    60 s 1280x720 25p H.264 + AAC        -> PAL  (ffmpeg -target pal-dvd)
#   1080p   10 min 1920x1080 23.976p H.264 + AAC -> NTSC (ffmpeg -target ntsc-dvd)
# The PSNR reference is the source as a DVD should hold it: scaled to the DVD size with Lanczos
# and moved from the BT.709 matrix to BT.601 (ffmpeg's scale filter, accurate rounding). The
# peer's DVD target scales with bicubic and keeps the source's matrix; pictures are paired by
# their time stamps.
#
# usage: bench/convert_vs_ffmpeg.sh [-q] [-n PAIRS] [-s SCALER] [-S] BUILD_FOLDER
#   -q         quick: the 720p source only
#   -n PAIRS   convert each source PAIRS times on both sides, the program and the peer in turn,
#              and print each side's median wall time, CPU time and peak memory (1 by default;
#              on a machine shared with other jobs 5 pairs give steadier ratios)
#   -s SCALER  the program's scaler mode: "default" (the settings' default, the default),
#              "cubic", "lanczos", "linear", or any SCALER_... name
#   -S         also convert with the program a second time, with a project size that leaves
#              the video what the peer's result holds (PSNR at the same size)
# The build folder is configured with -DQV_BUILD_BENCH=ON. CONVERT_BENCH=path runs that program
# instead of the build folder's convert_bench. Needs /usr/bin/time (GNU time).
set -eu

quick=0
pairs=1
scaler=default
same_size=0
while getopts qn:s:S opt; do
  case $opt in
  q) quick=1 ;;
  n) pairs=$OPTARG ;;
  s) scaler=$OPTARG ;;
  S) same_size=1 ;;
  *)
    sed -n 's/^# \{0,1\}//; /^usage:/,/^The build/p' "$0" >&2
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
case $pairs in
'' | *[!0-9]* | 0)
  echo "PAIRS must be a positive number" >&2
  exit 2
  ;;
esac
build=${1:?build folder}
build=$(cd "$build" && pwd)

case $scaler in
default | -) mode=- ;;
cubic) mode=SCALER_QEL_CUBIC ;;
lanczos) mode=SCALER_QEL_LANCZOS ;;
linear) mode=SCALER_QEL_LINEAR ;;
SCALER_*) mode=$scaler ;;
*)
  echo "unknown scaler $scaler" >&2
  exit 2
  ;;
esac

timer=/usr/bin/time
[ -x "$timer" ] || {
  echo "GNU time ($timer) is missing" >&2
  exit 1
}

work="$build/convert_bench"
mkdir -p "$work"

program=${CONVERT_BENCH:-}
if [ -z "$program" ]; then
  cmake --build "$build" --target convert_bench --parallel 3 >/dev/null
  program="$build/bench/convert_bench"
fi

# make_source FILE WxH RATE SECONDS
make_source() {
  [ -f "$1" ] && return 0
  ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=$2:rate=$3" \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 \
    -color_trc bt709 -b:v 8M -c:a aac -b:a 160k -ac 2 "$1.part.mp4"
  mv "$1.part.mp4" "$1"
}

# measure OUT_FILE COMMAND...: wall s, user + system s, peak RSS kB of the command and every
# process it waited for, written to OUT_FILE.
measure() {
  out=$1
  shift
  "$timer" -f '%e %U %S %M' -o "$out.raw" "$@"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out.raw" >"$out"
}

# psnr RESULT SOURCE WIDTH HEIGHT: average Y/U/V PSNR against the correctly made reference.
psnr() {
  ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi \
    "[1:v]scale=$3:$4:flags=lanczos+accurate_rnd+full_chroma_int:in_color_matrix=bt709:out_color_matrix=bt601:in_range=tv:out_range=tv,format=yuv420p,setpts=PTS-STARTPTS[ref];[0:v]format=yuv420p,setpts=PTS-STARTPTS[out];[out][ref]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

size() { du -cb "$@" | tail -1 | cut -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
field() { cut -d' ' -f"$2" "$1"; }
# median FILES...: the median of each field over the files' lines of measure.
median() {
  for k in 1 2 3; do
    cat "$@" | cut -d' ' -f"$k" | sort -n |
      awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %d\n", v[1], v[2], v[3] }'
}

# run_clip NAME FILE WxH RATE SECONDS STANDARD DVD_W DVD_H
run_clip() {
  name=$1 src=$2 geometry=$3 rate=$4 seconds=$5 standard=$6 dw=$7 dh=$8
  make_source "$src" "$geometry" "$rate" "$seconds"
  case $standard in
  pal) target=pal-dvd video_format=PAL ;;
  *) target=ntsc-dvd video_format=NTSC ;;
  esac

  i=1
  while [ "$i" -le "$pairs" ]; do
    # The program's converter.
    measure "$work/$name.qv.time.$i" "$program" "$src" "$work/$name.qv" "$standard" "$mode" >/dev/null

    # The peer pipeline: ffmpeg's DVD target, then dvdauthor (titles, then the table of contents).
    rm -rf "$work/$name.ff"
    mkdir -p "$work/$name.ff"
    measure "$work/$name.ff.time.$i" sh -c "
      ffmpeg -nostdin -y -v error -i '$src' -target $target -aspect 16:9 '$work/$name.ff/title.mpg' &&
      VIDEO_FORMAT=$video_format dvdauthor -o '$work/$name.ff/dvd' -t '$work/$name.ff/title.mpg' >/dev/null 2>&1 &&
      VIDEO_FORMAT=$video_format dvdauthor -o '$work/$name.ff/dvd' -T >/dev/null 2>&1"
    i=$((i + 1))
  done
  # shellcheck disable=SC2046
  median $(seq -f "$work/$name.qv.time.%g" "$pairs") >"$work/$name.qv.time"
  # shellcheck disable=SC2046
  median $(seq -f "$work/$name.ff.time.%g" "$pairs") >"$work/$name.ff.time"
  rm -f "$work/$name".qv.time.* "$work/$name".ff.time.*

  qv_vobs=$(ls "$work/$name.qv"/VIDEO_TS/VTS_01_*.VOB)
  ff_vobs=$(ls "$work/$name.ff"/dvd/VIDEO_TS/VTS_01_*.VOB)
  qv_psnr=$(psnr "$work/$name.qv/VIDEO_TS/VTS_01_1.VOB" "$src" "$dw" "$dh")
  ff_psnr=$(psnr "$work/$name.ff/dvd/VIDEO_TS/VTS_01_1.VOB" "$src" "$dw" "$dh")

  q="$work/$name.qv.time" f="$work/$name.ff.time"
  printf '\n%s: %s %s fps, %s s -> %s %sx%s, program scaler %s%s\n' "$name" "$geometry" "$rate" "$seconds" \
    "$standard" "$dw" "$dh" "$scaler" "$([ "$pairs" -gt 1 ] && printf ', median of %s pairs' "$pairs")"
  printf '  %-18s %8s %8s %9s %12s %s\n' "" "wall s" "CPU s" "peak MB" "VOB bytes" "PSNR dB (Y/U/V average)"
  # shellcheck disable=SC2086
  printf '  %-18s %8s %8s %9d %12d %s\n' program "$(field "$q" 1)" "$(field "$q" 2)" \
    $(($(field "$q" 3) / 1024)) "$(size $qv_vobs)" "$qv_psnr"
  # shellcheck disable=SC2086
  printf '  %-18s %8s %8s %9d %12d %s\n' ffmpeg+dvdauthor "$(field "$f" 1)" "$(field "$f" 2)" \
    $(($(field "$f" 3) / 1024)) "$(size $ff_vobs)" "$ff_psnr"
  printf '  program / peer:    wall %s  CPU %s  peak memory %s  PSNR %+.2f dB\n' \
    "$(ratio "$(field "$q" 1)" "$(field "$f" 1)")" "$(ratio "$(field "$q" 2)" "$(field "$f" 2)")" \
    "$(ratio "$(field "$q" 3)" "$(field "$f" 3)")" "$(awk -v a="$qv_psnr" -v b="$ff_psnr" 'BEGIN { print a - b }')"

  if [ "$same_size" = 1 ]; then
    # The program again, with the disc space the peer's VOBs took (the 14 MiB reserve added back).
    # shellcheck disable=SC2086
    ff_bytes=$(size $ff_vobs)
    "$program" "$src" "$work/$name.qv_same" "$standard" "$mode" $((ff_bytes + 14680064)) >/dev/null
    # shellcheck disable=SC2086
    printf '  program at the peer'"'"'s size: %d bytes, PSNR %s dB\n' \
      "$(size $(ls "$work/$name.qv_same"/VIDEO_TS/VTS_01_*.VOB))" \
      "$(psnr "$work/$name.qv_same/VIDEO_TS/VTS_01_1.VOB" "$src" "$dw" "$dh")"
  fi
}

printf '%s cores, load average at start: %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
run_clip 720p "$work/source_720p25_709_60s.mp4" 1280x720 25 60 pal 720 576
if [ "$quick" = 0 ]; then
  run_clip 1080p "$work/source_1080p23976_709_600s.mp4" 1920x1080 24000/1001 600 ntsc 720 480
fi
printf '\nload average at the end: %s (other jobs on the machine weigh on both sides alike)\n' \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
