#!/bin/sh
# What writing a disc image costs. A small PAL disc authored with dvdauthor is grown to a
# 4 GB DVD folder: its title VOB is padded with MPEG padding packs to 1 GiB and followed by
# three more title VOBs of padding packs, the title set's last sector moved with them in
# its IFO and BUP. The image writer then writes the image of that folder, and cp copies
# the same files on the same disk; both are timed, side by side, the best of RUNS runs
# (default 2, alternating). Targets: the image at most 1.2x the time of the copy, the
# writer's peak memory under 64 MB.
#
# The writer syncs its image before it is done (the folder may be deleted once the image
# is read back), so the copy it is held against is "cp" followed by "sync" of the copies;
# cp alone (its data still in the page cache) is printed as well. The image destination as
# a burn uses it (written, then read back and compared with the folder) is timed once.
#
# Needs about 14 GB free in WORK (default: BUILD_FOLDER/burn_image_bench); the folder, the
# copy and the images are deleted at the end.
#
# usage: bench/burn_image_bench.sh BUILD_FOLDER [RUNS] [WORK]
set -eu
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-2}
work=${3:-$build/burn_image_bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cmake --build "$build" --target image_write_timer --parallel 3 >/dev/null
timer="$build/bench/image_write_timer"

free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt $((14 * 1024 * 1024)) ]; then
  echo "not enough room in $work: $((free_kb / 1024 / 1024)) GB free, 14 GB needed" >&2
  exit 1
fi

disc="$work/disc"
copy="$work/copy"
cleanup() { rm -rf "$disc" "$copy" "$work/image.iso" "$work/backend.iso" "$work/author"; }
trap cleanup EXIT INT TERM
cleanup

# The small disc.
mkdir -p "$work/author"
(
  cd "$work/author"
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25 \
    -f lavfi -i sine=f=440:sample_rate=48000 -t 10 -target pal-dvd -aspect 16:9 a.mpg
  cat >dvd.xml <<'XML'
<dvdauthor dest="DVD">
 <vmgm/>
 <titleset><titles><pgc><vob file="a.mpg" chapters="0,5"/></pgc></titles></titleset>
</dvdauthor>
XML
  VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >author.log 2>&1
)
mkdir -p "$disc"
mv "$work/author/DVD/VIDEO_TS" "$disc/VIDEO_TS"
rm -rf "$work/author"

# Padding packs: an MPEG-2 pack header and one padding stream packet, 2048 bytes each.
python3 - "$disc/VIDEO_TS" <<'PY'
import os, struct, sys
videots = sys.argv[1]
sector = 2048
pack = bytes.fromhex("000001ba4400040004010189c3f8") + b"\x00\x00\x01\xbe" + struct.pack(">H", 2028) + b"\xff" * 2028
assert len(pack) == sector
vob_sectors = 524272  # a title VOB file stays under 1 GiB
block = pack * 512
def pad(path, sectors):
    have = os.path.getsize(path) // sector
    with open(path, "ab") as f:
        left = sectors - have
        while left > 0:
            n = min(left, 512)
            f.write(block[: n * sector])
            left -= n
    return sectors - have
first = os.path.join(videots, "VTS_01_1.VOB")
added = pad(first, vob_sectors)
for i in (2, 3, 4):
    path = os.path.join(videots, "VTS_01_%d.VOB" % i)
    open(path, "wb").close()
    added += pad(path, vob_sectors)
# The title set ends that much later: its last sector (bytes 12..15) in the IFO and the BUP.
for name in ("VTS_01_0.IFO", "VTS_01_0.BUP"):
    path = os.path.join(videots, name)
    with open(path, "r+b") as f:
        f.seek(12)
        last = struct.unpack(">I", f.read(4))[0] + added
        f.seek(12)
        f.write(struct.pack(">I", last))
PY
folder_bytes=$(du -sb "$disc" | cut -f1)
echo "DVD folder: $((folder_bytes / 1000000)) MB in $(ls "$disc/VIDEO_TS" | wc -l) files"

now() { date +%s.%N; }
have_time_v=no
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then have_time_v=yes; fi

# One image write; sets w_seconds and w_peak_kb.
write_image() {
  rm -f "$work/image.iso"
  if [ "$have_time_v" = yes ]; then
    out=$(/usr/bin/time -v -o "$work/time.txt" "$timer" writer "$disc" "$work/image.iso")
    w_peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  else
    out=$("$timer" writer "$disc" "$work/image.iso")
    w_peak_kb=$(echo "$out" | sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p')
  fi
  w_seconds=$(echo "$out" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p')
}

# One copy of the same files; sets c_seconds (cp alone) and cs_seconds (cp and sync).
copy_files() {
  rm -rf "$copy"
  mkdir -p "$copy"
  t0=$(now)
  cp -r "$disc/VIDEO_TS" "$copy/"
  t1=$(now)
  sync "$copy"/VIDEO_TS/*
  t2=$(now)
  c_seconds=$(echo "$t1 - $t0" | bc -l)
  cs_seconds=$(echo "$t2 - $t0" | bc -l)
  rm -rf "$copy"
}

min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

best_w= best_c= best_cs= peak=0
sync
i=0
while [ "$i" -lt "$runs" ]; do
  if [ $((i % 2)) = 0 ]; then
    copy_files
    write_image
  else
    write_image
    copy_files
  fi
  best_w=$(min "$best_w" "$w_seconds")
  best_c=$(min "$best_c" "$c_seconds")
  best_cs=$(min "$best_cs" "$cs_seconds")
  [ "$w_peak_kb" -gt "$peak" ] && peak=$w_peak_kb
  i=$((i + 1))
done
image_bytes=$(stat -c %s "$work/image.iso")
rm -f "$work/image.iso"

# The image destination as a burn uses it: written, read back and compared.
if [ "$have_time_v" = yes ]; then
  out=$(/usr/bin/time -v -o "$work/time.txt" "$timer" backend "$disc" "$work/backend.iso")
  b_peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
else
  out=$("$timer" backend "$disc" "$work/backend.iso")
  b_peak_kb=$(echo "$out" | sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p')
fi
b_seconds=$(echo "$out" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p')
rm -f "$work/backend.iso" "$work/time.txt"

ratio=$(echo "$best_w / $best_cs" | bc -l)
printf 'image: %d MB, best of %d runs\n' $((image_bytes / 1000000)) "$runs"
printf '  image writer          %7.2f s  %6.1f MB/s  peak %d MB\n' "$best_w" \
  "$(echo "$image_bytes / $best_w / 1000000" | bc -l)" $((peak / 1024))
printf '  cp + sync             %7.2f s  %6.1f MB/s\n' "$best_cs" "$(echo "$folder_bytes / $best_cs / 1000000" | bc -l)"
printf '  cp alone (unsynced)   %7.2f s\n' "$best_c"
printf '  written and verified  %7.2f s  peak %d MB (image destination, once)\n' "$b_seconds" $((b_peak_kb / 1024))
printf 'ratio image / (cp + sync): %.2f (target <= 1.2); peak memory %d MB (target < 64)\n' "$ratio" $((peak / 1024))
