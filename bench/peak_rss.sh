#!/bin/bash
# Peak resident memory of a request's process, from /usr/bin/time -f %M
# (the child's getrusage) started by xinetd with the connection: a 1 KiB
# static file and a LOCAL program (the connector), against the trivial
# responder. For the connector the figure is the largest of the process and
# the children it waited for (cxlocaldb, the program).
#   bench/peak_rss.sh
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

bench_begin
install_build
build_trivial_responder
set_up_local
local_program HELLO "$hello_program"
mkdir -p "$work/rss"
service ours /usr/bin/time -f %M -o "$work/rss/ours" "$prefix/bin/cxvoduzo" "${server_args[@]}"
service trivial /usr/bin/time -f %M -o "$work/rss/trivial" "$work/trivial_responder" "$body_file"
start_xinetd

# peak_kib NAME PATH CODE: the peak RSS in KiB of one request to NAME.
peak_kib() {
    rm -f "$work/rss/$1"
    expect_status "${port[$1]}" "$2" "$3"
    tail -n 1 "$(wait_for_file "$work/rss/$1" "^[0-9]")"
}

anchor=$(peak_kib trivial / 200)
row "7 peak RSS, static request" "KiB" "$(peak_kib ours /static/bench.html 200)" "$anchor" "<= 2"
row "7 peak RSS, connector request" "KiB" "$(peak_kib ours /dbc/HELLO 200)" "$anchor" "<= 2"
