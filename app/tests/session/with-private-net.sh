#!/bin/sh
# Runs a test in a private network namespace with only loopback up, so that the fixed LAN port (47810)
# never meets another test on this machine. Falls back to the shared namespace when unshare is refused.
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "with-private-net: no private network namespace; using the machine's loopback" >&2
exec "$@"
