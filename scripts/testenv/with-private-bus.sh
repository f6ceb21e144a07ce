#!/usr/bin/env bash
# Runs a command beside a private D-Bus daemon (session configuration, a socket of its own) whose
# address is exported as KORAVENT_LOGIND_BUS, so logind calls of the code under test go there and
# never to the machine's system bus. The daemon is stopped by PID afterwards.
# Usage: with-private-bus.sh command args...
set -euo pipefail
command -v dbus-daemon >/dev/null || { echo "with-private-bus: dbus-daemon is not installed (run scripts/deps.sh)" >&2; exit 1; }
exec {afd}<> <(:)
dbus-daemon --session --nofork --nopidfile --print-address="$afd" >/dev/null 2>&1 &
BUS_PID=$!
trap 'kill "$BUS_PID" 2>/dev/null || true; wait "$BUS_PID" 2>/dev/null || true' EXIT
if ! read -r -t 15 -u "$afd" address || [[ -z $address ]]; then
  echo "with-private-bus: dbus-daemon did not report an address within 15 s" >&2
  exit 1
fi
export KORAVENT_LOGIND_BUS="$address"
"$@"
