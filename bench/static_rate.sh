#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Requests per second through xinetd, `ab -c 4`: a 1 KiB static file, a
# built-in asset and a 404 from our installation, each against the trivial
# responder (the floor of a process-per-connection server) behind the same
# xinetd. The rounds alternate ours and the anchor, so both see the same
# machine; each side's rate is that of its best round.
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

declare -A path=([static]=/static/bench.html [asset]=/embedded/main.js [404]=/static/missing.html [trivial]=/)
declare -A code=([static]=200 [asset]=200 [404]=404 [trivial]=200)
declare -A service_of=([static]=ours [asset]=ours [404]=ours [trivial]=trivial)
declare -A seconds=()
for kind in static asset 404 trivial; do expect_status "${port[${service_of[$kind]}]}" "${path[$kind]}" "${code[$kind]}"; done

# The order turns round every round, so no side always runs first.
order=(trivial static asset 404)
for round in $(seq "$rounds"); do
    say "round $round of $rounds, $requests requests each"
    for kind in "${order[@]}"; do
        url="http://127.0.0.1:${port[${service_of[$kind]}]}${path[$kind]}"
        seconds[$kind]=$(least "${seconds[$kind]:-}" "$(ab_seconds "$url" "$requests")")
    done
    order=("${order[3]}" "${order[2]}" "${order[1]}" "${order[0]}")
done

rate() { awk -v n="$requests" -v s="${seconds[$1]}" 'BEGIN { printf "%.0f", n / s }'; }
row "1 static 1 KiB via xinetd" "req/s" "$(rate static)" "$(rate trivial)" ">= 0.85"
row "1 embedded asset via xinetd" "req/s" "$(rate asset)" "$(rate trivial)" ">= 0.85"
row "1 404 via xinetd" "req/s" "$(rate 404)" "$(rate trivial)" ">= 0.85"
