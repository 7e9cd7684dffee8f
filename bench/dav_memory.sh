#!/bin/sh
# The CardDAV client's peak memory against a flooding server (bench/dav_flood.py), case
# by case. Usage: bench/dav_memory.sh BUILD_DIR
set -e
build=${1:?usage: dav_memory.sh BUILD_DIR}
here=$(dirname "$0")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/dav_flood.py" "$port" &
server=$!
trap 'kill $server' EXIT
sleep 1
for kind in multiget large listing changes huge photo; do
    /usr/bin/time -f "$kind: %M KB peak, %e s" "$build/bench/bench_dav_memory" "$kind" "http://127.0.0.1:$port" || true
done
# The photo taken, its card's cap raised to 128 MiB.
/usr/bin/time -f "photo taken: %M KB peak, %e s" "$build/bench/bench_dav_memory" photo "http://127.0.0.1:$port" 134217728
