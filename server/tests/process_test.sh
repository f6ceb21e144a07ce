#!/usr/bin/env bash
# The koravent-rendezvous program: --help, listening on loopback, the SIGUSR1 report, clean stop on SIGTERM.
set -euo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin" --help | grep -q -- '--db' || { echo "--help does not document --db"; exit 1; }
if "$bin" --no-such-flag 2>/dev/null; then echo "unknown flag accepted"; exit 1; fi
port=$((20000 + RANDOM % 20000))
"$bin" --listen 127.0.0.1 --port "$port" --db "$dir/b.db" 2>"$dir/log" &
pid=$!
for _ in $(seq 50); do grep -q listening "$dir/log" && break; sleep 0.1; done
grep -q "listening on 127.0.0.1:$port" "$dir/log" || { cat "$dir/log"; kill "$pid"; exit 1; }
kill -USR1 "$pid"
for _ in $(seq 50); do grep -q "stats hosts=0 " "$dir/log" && break; sleep 0.1; done
grep -q "stats hosts=0 connections=0 sessions=0 relays=0" "$dir/log" || { cat "$dir/log"; kill "$pid"; exit 1; }
kill -TERM "$pid"
wait "$pid"
rc=$?
grep -q "stopping on SIGTERM" "$dir/log" || { cat "$dir/log"; exit 1; }
[[ -f $dir/b.db ]] || { echo "no store file"; exit 1; }
echo "process test ok (exit $rc)"
