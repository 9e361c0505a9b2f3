#!/usr/bin/env bash
# Runs a Windows test program under Wine beside the local HTTPS stand-in service: starts
# tools/stand-in-service/stand_in.py on a free pair of ports with a fresh state directory and
# passes its port, state directory and test CA in QUORVEL_STANDIN_PORT, QUORVEL_STANDIN_STATE and
# QUORVEL_STANDIN_CA. Usage: run_with_stand_in.sh <stand_in.py> <state dir> <command...>
set -euo pipefail
stand_in=$1
state=$2
shift 2

rm -rf "$state"
mkdir -p "$state"
port=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    port = random.randint(20000, 40000)
    try:
        for p in (port, port + 1):
            s = socket.socket()
            s.bind(("127.0.0.1", p))
            s.close()
        print(port)
        break
    except OSError:
        continue
PY
)
python3 "$stand_in" --state-dir "$state" --port "$port" --ready-file "$state/ready" \
  2>"$state/stand_in.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  [ -f "$state/ready" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$state/stand_in.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -f "$state/ready" ] || { echo "the stand-in did not start" >&2; exit 1; }

export QUORVEL_STANDIN_PORT=$port QUORVEL_STANDIN_STATE=$state QUORVEL_STANDIN_CA=$state/ca.pem
"$@"
