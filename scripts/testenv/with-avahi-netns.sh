#!/usr/bin/env bash
# Runs a command inside one of two private network namespaces joined by a veth pair, each with its own
# system-type D-Bus daemon and avahi-daemon (allowed only on its veth), so that mDNS traffic never
# leaves the pair. The command runs in namespace "b" with DBUS_SYSTEM_BUS_ADDRESS set to b's bus; it
# gets KORAVENT_PEER_NETNS and KORAVENT_PEER_BUS to start programs in namespace "a" against a's bus.
# Everything is stopped by PID and the namespaces are deleted afterwards.
# Usage: with-avahi-netns.sh command args...   (needs root: ip netns, mount)
set -euo pipefail

fail() { echo "with-avahi-netns: $*" >&2; exit 1; }
[[ $# -ge 1 ]] || fail "usage: with-avahi-netns.sh command args..."
for tool in ip dbus-daemon avahi-daemon; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
    fail "$tool is not installed (run scripts/deps.sh)"
done
export PATH=$PATH:/usr/sbin

SUFFIX=$(printf '%06x' $(( (RANDOM << 9 ^ $$) & 0xFFFFFF )))
TMP=$(mktemp -d "${TMPDIR:-/tmp}/koravent-avahi.XXXXXX")
PIDS=()
NAMESPACES=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  local ns
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

# start_side <a|b> <address>: bus and avahi-daemon inside namespace koravent-avahi-<side>-SUFFIX.
start_side() {
  local side=$1 dir=$TMP/$1
  local ns=koravent-avahi-$side-$SUFFIX veth=kav$side$SUFFIX
  mkdir -p "$dir"
  ip -n "$ns" addr add "$2/24" dev "$veth"
  ip -n "$ns" link set lo up
  ip -n "$ns" link set "$veth" up multicast on
  # Multicast to 224.0.0.251 leaves through the veth.
  ip -n "$ns" route add 224.0.0.0/4 dev "$veth"

  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/bus.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [[ -S $dir/bus ]] && break; sleep 0.05; done
  [[ -S $dir/bus ]] || { cat "$dir/bus.log" >&2; fail "the D-Bus daemon of $side did not start"; }

  cat >"$dir/avahi.conf" <<CONF
[server]
host-name=koravent-$side-$SUFFIX
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$veth
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
# IPv4 only: no AAAA records for the veth's link-local IPv6 address.
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
CONF
  # avahi-daemon keeps its PID file and socket in /run/avahi-daemon: each instance gets its own /run
  # (ip netns exec already gives the command a mount namespace of its own).
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" sh -c '
    mount -t tmpfs koravent-avahi /run && mkdir /run/avahi-daemon &&
    exec avahi-daemon -f "$1" --no-chroot --no-drop-root --no-rlimits --no-proc-title' sh "$dir/avahi.conf" \
    >"$dir/avahi.log" 2>&1 &
  PIDS+=($!)
}

NS_A=koravent-avahi-a-$SUFFIX
NS_B=koravent-avahi-b-$SUFFIX
ip netns add "$NS_A" || fail "cannot create network namespaces (needs root / CAP_NET_ADMIN)"
NAMESPACES+=("$NS_A")
ip netns add "$NS_B"
NAMESPACES+=("$NS_B")
ip link add "kava$SUFFIX" netns "$NS_A" type veth peer name "kavb$SUFFIX" netns "$NS_B"
start_side a 10.202.0.1
start_side b 10.202.0.2

for side in a b; do
  for _ in $(seq 200); do
    grep -q 'Server startup complete' "$TMP/$side/avahi.log" && break
    sleep 0.05
  done
  grep -q 'Server startup complete' "$TMP/$side/avahi.log" ||
    { cat "$TMP/$side/avahi.log" >&2; fail "avahi-daemon of $side did not start within 10 s"; }
done

export KORAVENT_PEER_NETNS=$NS_A KORAVENT_PEER_BUS="unix:path=$TMP/a/bus"
status=0
ip netns exec "$NS_B" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$TMP/b/bus" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  for side in a b; do echo "--- avahi-daemon $side:" >&2; tail -20 "$TMP/$side/avahi.log" >&2; done
fi
exit "$status"
