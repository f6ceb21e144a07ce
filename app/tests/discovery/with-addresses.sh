#!/bin/sh
# Runs a command in a private network namespace whose only IPv4 addresses are the given ones (each on
# its own veth, in the given order), besides loopback. Usage: with-addresses.sh [ADDR/PREFIX...] -- command
set -e
if [ "$1" != inner ]; then
    exec unshare -n "$0" inner "$@"
fi
shift
ip link set lo up
i=0
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    i=$((i + 1))
    ip link add "kt$i" type veth peer name "ktp$i"
    ip addr add "$1" dev "kt$i"
    ip link set "kt$i" up
    shift
done
[ "$1" = -- ] || { echo "with-addresses: usage: with-addresses.sh [ADDR/PREFIX...] -- command" >&2; exit 1; }
shift
exec "$@"
