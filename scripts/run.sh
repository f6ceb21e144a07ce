#!/usr/bin/env bash
# Builds Koravent and starts the application. Without a display it starts the app on a private Xvfb
# display and tells how to look at it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KORAVENT_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/build.sh" --target koravent koravent_ffi
APP="$BUILD_DIR/bin/koravent"

if [[ -n ${DISPLAY:-} ]]; then
  exec "$APP" "$@"
fi

XVFB_PID=
APP_PID=
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null || true
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1600x1000x24 -noreset -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
read -r -t 10 -u "$dfd" num || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$num"
echo "No display found: Koravent runs on the private Xvfb display $DISPLAY."
echo "Look at it with:  DISPLAY=$DISPLAY import -window root /tmp/koravent.png   (then open the PNG)"
echo "or attach a VNC server to it, e.g.  x11vnc -display $DISPLAY"
echo "Press Ctrl+C to stop."
"$APP" "$@" &
APP_PID=$!
wait "$APP_PID"
