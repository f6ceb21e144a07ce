#!/usr/bin/env bash
# Builds Koravent and starts the application. Without a display it starts the app on a private Xvfb
# display and tells how to look at it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${KORAVENT_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/build.sh" --target koravent koravent_ffi koravent-rendezvous
APP="$BUILD_DIR/bin/koravent"

# ID and support-code hosting need a rendezvous server; the app's default is 127.0.0.1:47900. Start a
# local one when nothing listens there, and stop it with the app.
RENDEZVOUS_PID=
if ! (exec 3<>/dev/tcp/127.0.0.1/47900) 2>/dev/null; then
  STATE_DIR=${XDG_STATE_HOME:-$HOME/.local/state}/koravent
  mkdir -p "$STATE_DIR"
  "$BUILD_DIR/bin/koravent-rendezvous" --listen 127.0.0.1 --port 47900 --db "$STATE_DIR/rendezvous.db" \
    2>>"$STATE_DIR/rendezvous.log" &
  RENDEZVOUS_PID=$!
  echo "Started a local rendezvous server on 127.0.0.1:47900 (log: $STATE_DIR/rendezvous.log)."
fi
stop_rendezvous() { [[ -n $RENDEZVOUS_PID ]] && kill "$RENDEZVOUS_PID" 2>/dev/null || true; }

if [[ -n ${DISPLAY:-} ]]; then
  trap stop_rendezvous EXIT INT TERM
  "$APP" "$@"
  exit
fi

XVFB_PID=
APP_PID=
cleanup() {
  stop_rendezvous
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
