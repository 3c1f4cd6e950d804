#!/bin/bash
# Requests per second through xinetd, `ab -c 4`: a 1 KiB static file, a
# built-in asset and a 404 from our installation, each against the trivial
# responder (the floor of a process-per-connection server) behind the same
# xinetd. The rounds alternate ours and the anchor, so both see the same
# machine; the rate is all requests over all their time.
#   bench/static_rate.sh [REQUESTS_PER_ROUND] [ROUNDS]   (default 500 6)
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
requests=${1:-500}
rounds=${2:-6}

bench_begin
install_build
build_trivial_responder
service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
service trivial "$work/trivial_responder" "$body_file"
start_xinetd

declare -A target=([static]=/static/bench.html [asset]=/embedded/main.js [404]=/static/missing.html)
declare -A code=([static]=200 [asset]=200 [404]=404)
declare -A seconds=([static]=0 [asset]=0 [404]=0 [trivial]=0)
for kind in static asset 404; do expect_status "${port[ours]}" "${target[$kind]}" "${code[$kind]}"; done
expect_status "${port[trivial]}" / 200

for round in $(seq "$rounds"); do
    say "round $round of $rounds, $requests requests each"
    seconds[trivial]=$(sum "${seconds[trivial]}" "$(ab_seconds "http://127.0.0.1:${port[trivial]}/" "$requests")")
    for kind in static asset 404; do
        seconds[$kind]=$(sum "${seconds[$kind]}" "$(ab_seconds "http://127.0.0.1:${port[ours]}${target[$kind]}" "$requests")")
    done
done

rate() { awk -v n=$((requests * rounds)) -v s="${seconds[$1]}" 'BEGIN { printf "%.0f", n / s }'; }
row "1 static 1 KiB via xinetd" "req/s" "$(rate static)" "$(rate trivial)" ">= 0.85"
row "1 embedded asset via xinetd" "req/s" "$(rate asset)" "$(rate trivial)" ">= 0.85"
row "1 404 via xinetd" "req/s" "$(rate 404)" "$(rate trivial)" ">= 0.85"
