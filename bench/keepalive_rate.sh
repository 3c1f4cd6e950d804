#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Kept connections at 50 concurrent clients: requests per second with
# `ab -k -c 50` of a 1 KiB static file and of a LOCAL program through
# xinetd, against lighttpd (a resident server, its default keep-alive)
# serving the same file and the same program as a CGI script; and, without
# keep-alive (`ab -c 50`), the static file against the trivial responder.
# Rounds alternate the sides, the order turning round every round; each
# side's rate is that of its best round. Then the processes started and
# programs executed per LOCAL request on kept connections (`ab -k -n 20
# -c 1` traced with strace -ff) and how many requests ab sent on kept
# connections, for each side.
#   bench/keepalive_rate.sh [STATIC_REQUESTS] [LOCAL_REQUESTS] [ROUNDS]   (default 5000 400 3)
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
static_requests=${1:-5000}
local_requests=${2:-400}
rounds=${3:-3}
concurrency=50
traced_requests=20

bench_begin
install_build
build_trivial_responder
set_up_local
local_program HELLO "$hello_program"
mkdir -p "$work/cgi/dbc" "$work/files" "$work/st"
cp "$prefix/localdb/programs/dbc/HELLO" "$work/cgi/dbc/HELLO"
cp "$body_file" "$work/files/bench.html"
service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
service trivial "$work/trivial_responder" "$body_file"
service traced /usr/bin/strace -ff -qq -e trace=process -o "$work/st/ours" "$prefix/bin/cxvoduzo" "${server_args[@]}"
start_xinetd
grep -qx 'KeepAlive *= *on' "$prefix/cx_voduzo.conf" || fail "the installed configuration does not turn KeepAlive on"

start_lighttpd "$work/files"
files_port=$lighttpd_port
start_lighttpd "$work/cgi" 'server.modules = ("mod_cgi")' 'cgi.assign = ("" => "")'
cgi_port=$lighttpd_port
cgi_pid=$lighttpd_pid

# Each kind: its URL, its request count and ab's options.
declare -A url=(
    [static]="http://127.0.0.1:${port[ours]}/static/bench.html"
    [files]="http://127.0.0.1:$files_port/bench.html"
    [local]="http://127.0.0.1:${port[ours]}/dbc/HELLO"
    [cgi]="http://127.0.0.1:$cgi_port/dbc/HELLO"
    [closed]="http://127.0.0.1:${port[ours]}/static/bench.html"
    [trivial]="http://127.0.0.1:${port[trivial]}/"
)
declare -A requests=([static]=$static_requests [files]=$static_requests [local]=$local_requests
    [cgi]=$local_requests [closed]=$local_requests [trivial]=$local_requests)
declare -A keep=([static]=-k [files]=-k [local]=-k [cgi]=-k [closed]= [trivial]=)
for kind in static files closed trivial; do
    curl -fsS -o "$work/got" "${url[$kind]}" || fail "no answer from ${url[$kind]}"
    [ "$kind" = trivial ] || cmp -s "$work/got" "$body_file" || fail "${url[$kind]} did not answer the file"
done
for kind in local cgi; do
    case $(curl -fsS "${url[$kind]}") in *"<p>Hello</p>"*) ;; *) fail "no hello from ${url[$kind]}" ;; esac
done

declare -A seconds=() kept=()
order=(files static cgi local trivial closed)
for round in $(seq "$rounds"); do
    say "round $round of $rounds"
    for kind in "${order[@]}"; do
        # shellcheck disable=SC2086 # the option is one word or none
        read -r took kept[$kind] < <(ab_figures "${url[$kind]}" "${requests[$kind]}" "$concurrency" ${keep[$kind]})
        seconds[$kind]=$(least "${seconds[$kind]:-}" "$took")
    done
    order=("${order[5]}" "${order[4]}" "${order[3]}" "${order[2]}" "${order[1]}" "${order[0]}")
done
rate() { awk -v n="${requests[$1]}" -v s="${seconds[$1]}" 'BEGIN { printf "%.0f", n / s }'; }

# The LOCAL program's processes on kept connections: ours from the
# connection's start by xinetd, lighttpd attached to.
ab -q -k -n "$traced_requests" -c 1 "http://127.0.0.1:${port[traced]}/dbc/HELLO" >/dev/null
strace -ff -qq -e trace=process -o "$work/st/cgi" -p "$cgi_pid" &
strace_pid=$!
started_pids+=("$strace_pid")
sleep 1
ab -q -k -n "$traced_requests" -c 1 "${url[cgi]}" >/dev/null
sleep 1
kill "$strace_pid"
wait "$strace_pid" || true
rm -f "$work/st/cgi.$cgi_pid"
per_request() { awk -v n="$1" -v r="$traced_requests" 'BEGIN { printf "%.2f", n / r }'; }
processes() { per_request "$(find "$work/st" -name "$1.*" | wc -l)"; }
execs() { per_request "$(cat "$work/st/$1".* | grep -c '^execve(.* = 0$' || true)"; }

row "8 static 1 KiB keep-alive -c 50" "req/s" "$(rate static)" "$(rate files)" ">= 0.5"
row "8 LOCAL program keep-alive -c 50" "req/s" "$(rate local)" "$(rate cgi)" ">= 1.0"
row "8 static 1 KiB no keep-alive -c 50" "req/s" "$(rate closed)" "$(rate trivial)" ">= 0.95"
row "8 requests on kept conns, static" "requests" "${kept[static]}" "${kept[files]}"
row "8 requests on kept conns, LOCAL" "requests" "${kept[local]}" "${kept[cgi]}"
row "8 processes per kept LOCAL request" "processes" "$(processes ours)" "$(processes cgi)"
row "8 programs run per kept LOCAL req" "execve" "$(execs ours)" "$(execs cgi)"
