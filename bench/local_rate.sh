#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A LOCAL program through xinetd against the same program as a CGI script
# of lighttpd + mod_cgi: requests per second with `ab -c 4`, rounds
# alternating the two, the best round of each; then the processes started (and programs executed)
# for one request, counted with strace -ff.
#   bench/local_rate.sh [REQUESTS_PER_ROUND] [ROUNDS]   (default 150 6)
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
requests=${1:-150}
rounds=${2:-6}

bench_begin
install_build
set_up_local
local_program HELLO "$hello_program"
mkdir -p "$work/cgi/dbc" "$work/st"
cp "$prefix/localdb/programs/dbc/HELLO" "$work/cgi/dbc/HELLO"
service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
service traced /usr/bin/strace -ff -qq -e trace=process -o "$work/st/ours" "$prefix/bin/cxvoduzo" "${server_args[@]}"
start_xinetd

start_lighttpd "$work/cgi" 'server.modules = ("mod_cgi")' 'cgi.assign = ("" => "")'

for check in "${port[ours]}" "$lighttpd_port"; do
    answer=$(http_get "$check" /dbc/HELLO)
    case $answer in *"<p>Hello</p>"*) ;; *) fail "no hello from port $check: $answer" ;; esac
done

# The order turns round every round, so neither always runs first.
declare -A seconds=()
order=("${port[ours]}" "$lighttpd_port")
for round in $(seq "$rounds"); do
    say "round $round of $rounds, $requests requests each"
    for side in "${order[@]}"; do
        seconds[$side]=$(least "${seconds[$side]:-}" "$(ab_seconds "http://127.0.0.1:$side/dbc/HELLO" "$requests")")
    done
    order=("${order[1]}" "${order[0]}")
done
ours_s=${seconds[${port[ours]}]} cgi_s=${seconds[$lighttpd_port]}
rate() { awk -v n="$requests" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

# One request traced: ours from its start by xinetd, lighttpd attached to.
http_get "${port[traced]}" /dbc/HELLO >/dev/null
sleep 1
strace -ff -qq -e trace=process -o "$work/st/cgi" -p "$lighttpd_pid" &
strace_pid=$!
started_pids+=("$strace_pid")
sleep 1
http_get "$lighttpd_port" /dbc/HELLO >/dev/null
sleep 1
kill "$strace_pid"
wait "$strace_pid" || true
rm -f "$work/st/cgi.$lighttpd_pid"
processes() { find "$work/st" -name "$1.*" | wc -l; }
execs() { cat "$work/st/$1".* | grep -c '^execve(.* = 0$' || true; }

row "3 LOCAL program via xinetd" "req/s" "$(rate "$ours_s")" "$(rate "$cgi_s")" ">= 0.5"
row "3 processes per LOCAL request" "processes" "$(processes ours)" "$(processes cgi)"
row "3 programs run per LOCAL request" "execve" "$(execs ours)" "$(execs cgi)"
