#!/usr/bin/env bash
# Runs a command against two private PulseAudio daemons (a "host" and a "viewer" machine), each started
# as this script's child with its own runtime dir, config and unix socket, and stopped by PID afterwards.
# Each daemon starts with one null sink "koravent_default" (48 kHz stereo float), its default sink.
# Tests add null sinks of their own (rate, channels, format) with pactl -s and make them the default.
# The command sees
#   PULSE_SERVER                     the first daemon (unix:...), also KORAVENT_TEST_PULSE_HOST
#   KORAVENT_TEST_PULSE_VIEWER       the second daemon (unix:...)
#   HOME, XDG_RUNTIME_DIR            private folders, so no client reaches a daemon of the machine
# Usage: with-pulseaudio.sh command args...
set -euo pipefail
for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "with-pulseaudio: $tool is not installed" >&2; exit 1; }
done

DIR=$(mktemp -d /tmp/koravent-pulse.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$DIR"
}
trap cleanup EXIT

start_daemon() { # name -> prints the server address
  local name=$1 root="$DIR/$1"
  mkdir -p "$root"/{home,runtime,config,state}
  chmod 0700 "$root/runtime"
  cat >"$root/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$root/native
load-module module-null-sink sink_name=koravent_default rate=48000 channels=2 format=float32le
set-default-sink koravent_default
PA
  # No autospawn, no shared memory: the socket is the only way in.
  printf 'autospawn = no\nenable-shm = no\n' >"$root/client.conf"
  HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/config" \
    XDG_STATE_HOME="$root/state" PULSE_CLIENTCONFIG="$root/client.conf" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
      --use-pid-file=no --disable-shm=yes --log-target=file:"$root/log" --file="$root/default.pa" &
  PIDS+=($!)
  local server="unix:$root/native" pid=$! ready=
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    if PULSE_CLIENTCONFIG="$root/client.conf" pactl -s "$server" info >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  if [[ -z $ready ]]; then
    echo "with-pulseaudio: the $name daemon did not start" >&2
    cat "$root/log" >&2 2>/dev/null || true
    exit 1
  fi
  eval "SERVER_$name=\$server"
}

start_daemon host
start_daemon viewer

mkdir -p "$DIR/client/home" "$DIR/client/runtime"
chmod 0700 "$DIR/client/runtime"
printf 'autospawn = no\nenable-shm = no\n' >"$DIR/client/client.conf"
export HOME="$DIR/client/home" XDG_RUNTIME_DIR="$DIR/client/runtime" PULSE_CLIENTCONFIG="$DIR/client/client.conf"
export PULSE_SERVER="$SERVER_host" KORAVENT_TEST_PULSE_HOST="$SERVER_host" KORAVENT_TEST_PULSE_VIEWER="$SERVER_viewer"
"$@"
