#!/bin/sh
# Builds and runs flac_read_bench: the program's own FLAC reader against FFmpeg's flac
# demuxer on the same file, in one run; the last line is the wall-time ratio.
# usage: bench/flac_read.sh BUILD_FOLDER   (configured with -DQV_BUILD_BENCH=ON)
set -eu
build=${1:?build folder}
cmake --build "$build" --target flac_read_bench --parallel 3 >/dev/null
"$build/bench/flac_read_bench"
