#!/usr/bin/env bash
# Runs a command against its own Xorg server with the dummy video driver (which, unlike Xvfb, keeps
# RandR CRTC gamma ramps), started with -noreset from a minimal xorg.conf in a temporary folder and
# stopped by PID afterwards. Usage: with-xorg-dummy.sh command args...
set -euo pipefail
command -v Xorg >/dev/null || { echo "with-xorg-dummy: Xorg is not installed (run scripts/deps.sh)" >&2; exit 1; }
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] ||
  { echo "with-xorg-dummy: xserver-xorg-video-dummy is not installed (run scripts/deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/koravent-xorg.XXXXXX)
cat >"$WORK/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720"
  EndSubSection
EndSection
CONF
exec {dfd}<> <(:)
Xorg -displayfd "$dfd" -config "$WORK/xorg.conf" -configdir "$WORK" -logfile "$WORK/Xorg.log" -noreset \
  -nolisten tcp -novtswitch -sharevts >/dev/null 2>&1 &
XORG_PID=$!
trap 'kill "$XORG_PID" 2>/dev/null || true; wait "$XORG_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT
if ! read -r -t 20 -u "$dfd" num; then
  echo "with-xorg-dummy: Xorg did not report a display within 20 s; its log:" >&2
  tail -n 20 "$WORK/Xorg.log" >&2 || true
  exit 1
fi
export DISPLAY=":$num"
"$@"
