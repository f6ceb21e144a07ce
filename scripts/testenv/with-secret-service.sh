#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own D-Bus session bus (without service activation,
# so nothing else can answer for the secrets name) and gnome-keyring-daemon serving
# org.freedesktop.secrets, its login keyring unlocked with a throw-away password. The daemon's files live
# in a temporary HOME/XDG tree. The command gets DBUS_SESSION_BUS_ADDRESS and KORAVENT_TEST_KEYRING_PID
# (it may stop the daemon itself to test a vanished service). Everything is stopped by PID afterwards.
# Usage: with-secret-service.sh command args...
set -euo pipefail

fail() { echo "with-secret-service: $*" >&2; exit 1; }

if [[ ${1:-} == --inner ]]; then
  shift
  printf '%s' "koravent-test-$$" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$KORAVENT_SS_TMP/keyring.log" 2>&1 &
  KEYRING_PID=$!
  trap 'kill "$KEYRING_PID" 2>/dev/null || true; wait "$KEYRING_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    kill -0 "$KEYRING_PID" 2>/dev/null || { cat "$KORAVENT_SS_TMP/keyring.log" >&2; fail "gnome-keyring-daemon exited"; }
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export KORAVENT_TEST_KEYRING_PID=$KEYRING_PID
      status=0
      "$@" || status=$?
      exit "$status"
    fi
    sleep 0.1
  done
  cat "$KORAVENT_SS_TMP/keyring.log" >&2
  fail "gnome-keyring-daemon did not take org.freedesktop.secrets within 10 s"
fi

[[ $# -gt 0 ]] || fail "usage: with-secret-service.sh command args..."
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (run scripts/deps.sh)"
done

KORAVENT_SS_TMP=$(mktemp -d "${TMPDIR:-/tmp}/koravent-ss.XXXXXX")
trap 'rm -rf "$KORAVENT_SS_TMP"' EXIT
export KORAVENT_SS_TMP
mkdir -m 0700 "$KORAVENT_SS_TMP/home" "$KORAVENT_SS_TMP/data" "$KORAVENT_SS_TMP/config" \
  "$KORAVENT_SS_TMP/cache" "$KORAVENT_SS_TMP/run"
export HOME=$KORAVENT_SS_TMP/home XDG_DATA_HOME=$KORAVENT_SS_TMP/data XDG_CONFIG_HOME=$KORAVENT_SS_TMP/config \
  XDG_CACHE_HOME=$KORAVENT_SS_TMP/cache XDG_RUNTIME_DIR=$KORAVENT_SS_TMP/run
cat >"$KORAVENT_SS_TMP/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$KORAVENT_SS_TMP/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session --config-file="$KORAVENT_SS_TMP/bus.conf" -- "$0" --inner "$@" || status=$?
exit "$status"
