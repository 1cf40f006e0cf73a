#!/usr/bin/env bash
# Builds and runs the unit and integration tests. Set QV_TEST_LABELS to choose others (e.g. 'unit|integration|slow').
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
build_dir=${QV_BUILD_DIR:-build}
ctest --test-dir "$build_dir" -L "${QV_TEST_LABELS:-unit|integration}" --output-on-failure \
      --parallel "$(nproc)" --no-tests=error
