#!/usr/bin/env bash
# Configures and builds everything into build/ (one tree, ccache, Ninja). Used by run.sh and test.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/deps.sh"
BUILD_DIR=${KORAVENT_BUILD_DIR:-$ROOT/build}
JOBS=${KORAVENT_JOBS:-$(nproc)}
# Cache hits across clones in other folders (CI builds a fresh clone each time).
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [[ ! -f $BUILD_DIR/build.ninja ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS" "$@"
