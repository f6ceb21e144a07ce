#!/usr/bin/env bash
# Runs a command inside a private network namespace whose only link is a veth to a peer namespace, where
# a UDP listener captures what arrives on ports 9 and 7. Limited broadcasts leave through the veth
# (default route), so nothing reaches the machine's own network. Both namespaces are deleted afterwards.
# The command gets KORAVENT_WOL_CAPTURE (the listener's capture file) and KORAVENT_WOL_INTERFACE.
# Usage: with-wol-netns.sh <listener> command args...   (needs root: ip netns)
set -euo pipefail

fail() { echo "with-wol-netns: $*" >&2; exit 1; }
[[ $# -ge 2 ]] || fail "usage: with-wol-netns.sh <listener> command args..."
command -v ip >/dev/null || fail "ip (iproute2) is not installed (run scripts/deps.sh)"
LISTENER=$1
shift

SUFFIX=$(printf '%06x' $(( (RANDOM << 9 ^ $$) & 0xFFFFFF )))
NS_SEND=koravent-wol-s-$SUFFIX
NS_RECV=koravent-wol-r-$SUFFIX
VETH_SEND=kws$SUFFIX
VETH_RECV=kwr$SUFFIX
TMP=$(mktemp -d "${TMPDIR:-/tmp}/koravent-wol.XXXXXX")
LISTENER_PID=

cleanup() {
  if [[ -n $LISTENER_PID ]]; then
    kill "$LISTENER_PID" 2>/dev/null || true
    wait "$LISTENER_PID" 2>/dev/null || true
  fi
  ip netns del "$NS_SEND" 2>/dev/null || true
  ip netns del "$NS_RECV" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

ip netns add "$NS_SEND" || fail "cannot create network namespaces (needs root / CAP_NET_ADMIN)"
ip netns add "$NS_RECV"
ip link add "$VETH_SEND" netns "$NS_SEND" type veth peer name "$VETH_RECV" netns "$NS_RECV"
ip -n "$NS_SEND" addr add 10.201.0.1/24 dev "$VETH_SEND"
ip -n "$NS_RECV" addr add 10.201.0.2/24 dev "$VETH_RECV"
for ns in "$NS_SEND" "$NS_RECV"; do ip -n "$ns" link set lo up; done
ip -n "$NS_SEND" link set "$VETH_SEND" up
ip -n "$NS_RECV" link set "$VETH_RECV" up
ip -n "$NS_SEND" route add default dev "$VETH_SEND"

: >"$TMP/capture"
ip netns exec "$NS_RECV" "$LISTENER" "$TMP/capture" >"$TMP/listener.out" 2>&1 &
LISTENER_PID=$!
for _ in $(seq 50); do
  grep -q ready "$TMP/listener.out" && break
  kill -0 "$LISTENER_PID" 2>/dev/null || { cat "$TMP/listener.out" >&2; fail "the listener exited"; }
  sleep 0.1
done
grep -q ready "$TMP/listener.out" || fail "the listener did not bind UDP 9 and 7 within 5 s"

export KORAVENT_WOL_CAPTURE=$TMP/capture KORAVENT_WOL_INTERFACE=$VETH_SEND
status=0
ip netns exec "$NS_SEND" "$@" || status=$?
exit "$status"
