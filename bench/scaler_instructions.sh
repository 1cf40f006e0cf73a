#!/bin/sh
# Instructions per frame of every scaler mode on the two DVD down-conversions, counted by
# callgrind inside the scaler's stripes (set-up excluded), with each mode's count over the fast
# mode's, on one thread and on every thread the program would use (summed over the threads).
# Unlike wall time, the counts do not depend on what else the machine runs; they do not weigh
# instructions by their cost (a gather counts as one). Under callgrind the processor shows no
# AVX-VNNI, so the counts are those of the AVX2 level.
#
# usage: bench/scaler_instructions.sh BUILD_FOLDER [FRAMES]   (configured with -DQV_BUILD_BENCH=ON)
set -eu
build=${1:?build folder}
frames=${2:-4}
command -v valgrind >/dev/null || {
  echo "valgrind is missing" >&2
  exit 1
}
cmake --build "$build" --target picture_scaler_bench --parallel 3 >/dev/null
bench="$build/bench/picture_scaler_bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() { # JOB MODE THREADS: instructions per frame
  QV_SCALER_FRAMES=$frames valgrind --tool=callgrind --callgrind-out-file="$out/cg" --collect-atstart=no \
    --toggle-collect='qv::TResampler_Context::RunStripe(*' "$bench" \
    --benchmark_filter="^BM_Mode_$1_$2/$3/" >/dev/null 2>&1
  awk -v n="$frames" '/^(summary|totals):/ { print int($2 / n) }' "$out/cg" | tail -1
}

for job in 720p_To_576 1080p_To_480; do
  for threads in 1 0; do
    fast=$(count "$job" FastLinear "$threads")
    printf '%-13s %-11s FastLinear %9d' "$job" "$([ "$threads" = 1 ] && echo '1 thread' || echo 'all threads')" "$fast"
    for mode in Linear Cubic Lanczos; do
      n=$(count "$job" "$mode" "$threads")
      printf '  %s %9d (%.2fx)' "$mode" "$n" "$(awk -v a="$n" -v b="$fast" 'BEGIN { print a / b }')"
    done
    printf '\n'
  done
done
