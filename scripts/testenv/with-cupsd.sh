#!/usr/bin/env bash
# Runs a command against a private cupsd: its own configuration, spool, loopback port and socket,
# started as this script's child and stopped by PID afterwards. The command sees
#   CUPS_SERVER                 the private socket
#   KORAVENT_TEST_PRINT_OUTPUT  the file that the default queue "koravent-test" (a file: queue with the
#                               generic PostScript driver) writes each job to, as PostScript
# Usage: with-cupsd.sh command args...   (KORAVENT_CUPSD_LOGLEVEL=debug keeps a detailed scheduler log)
set -euo pipefail
for tool in cupsd lpadmin lpstat python3; do
  command -v "$tool" >/dev/null || { echo "with-cupsd: $tool is not installed (run scripts/deps.sh)" >&2; exit 1; }
done

DIR=$(mktemp -d /tmp/koravent-cupsd.XXXXXX)
CUPSD_PID=
cleanup() {
  if [[ -n $CUPSD_PID ]]; then
    kill "$CUPSD_PID" 2>/dev/null || true
    wait "$CUPSD_PID" 2>/dev/null || true
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT

mkdir -p "$DIR"/{conf/ppd,conf/ssl,spool/tmp,cache,state/certs,log,run,home,out}
chmod 0755 "$DIR"
chmod 0777 "$DIR/out"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SOCKET="$DIR/run/cups.sock"
OUTPUT="$DIR/out/printed"

cat >"$DIR/conf/cupsd.conf" <<CONF
LogLevel ${KORAVENT_CUPSD_LOGLEVEL:-warn}
Listen 127.0.0.1:$PORT
Listen $SOCKET
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow from all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cat >"$DIR/conf/cups-files.conf" <<CONF
ServerRoot $DIR/conf
RequestRoot $DIR/spool
TempDir $DIR/spool/tmp
CacheDir $DIR/cache
StateDir $DIR/state
ErrorLog $DIR/log/error_log
AccessLog $DIR/log/access_log
PageLog $DIR/log/page_log
ServerBin /usr/lib/cups
FileDevice Yes
DataDir /usr/share/cups
CONF

cupsd -f -c "$DIR/conf/cupsd.conf" -s "$DIR/conf/cups-files.conf" &
CUPSD_PID=$!

export CUPS_SERVER="$SOCKET"
ready=
for _ in $(seq 1 100); do
  if ! kill -0 "$CUPSD_PID" 2>/dev/null; then break; fi
  if lpstat -r >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "with-cupsd: cupsd did not start" >&2
  cat "$DIR/log/error_log" >&2 2>/dev/null || true
  exit 1
fi

# A raw file: queue completes its jobs without writing anything, so the queue has a driver; its
# PostScript output lands in the file.
lpadmin -p koravent-test -E -v "file://$OUTPUT" -m drv:///sample.drv/generic.ppd 2>/dev/null
lpadmin -d koravent-test

export KORAVENT_TEST_PRINT_OUTPUT="$OUTPUT"
export HOME="$DIR/home"
unset LPDEST PRINTER
"$@"
