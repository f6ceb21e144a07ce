#!/usr/bin/env bash
# Runs a command against its own Xvfb display (started with -noreset, stopped by PID afterwards).
# Usage: with-xvfb.sh [-screen WxHxD] command args...
set -euo pipefail
SCREEN=1920x1080x24
if [[ ${1:-} == -screen ]]; then SCREEN=$2; shift 2; fi
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (run scripts/deps.sh)" >&2; exit 1; }
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 "$SCREEN" -noreset -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true' EXIT
if ! read -r -t 15 -u "$dfd" num; then
  echo "with-xvfb: Xvfb did not report a display within 15 s" >&2
  exit 1
fi
export DISPLAY=":$num"
"$@"
