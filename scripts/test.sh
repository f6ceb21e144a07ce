#!/usr/bin/env bash
# Builds Koravent and runs every test; the output ends with CTest's summary.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KORAVENT_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/build.sh"
cd "$BUILD_DIR"
exec ctest --output-on-failure -j "${KORAVENT_TEST_JOBS:-$(nproc)}" --timeout 600 "$@"
