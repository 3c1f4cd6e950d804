#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Peak resident memory of a request's process, from /usr/bin/time -f %M
# (the child's getrusage) started by xinetd with the connection: a 1 KiB
# static file and a LOCAL program (the connector), against the trivial
# responder. For the connector the figure is the largest of the process and
# the children it waited for (cxlocaldb, the program). With them, for
# information, the minor page faults: kernel work that callgrind does not
# count.
#   bench/peak_rss.sh
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

bench_begin
install_build
build_trivial_responder
set_up_local
local_program HELLO "$hello_program"
mkdir -p "$work/rss"
service ours /usr/bin/time -f %M:%R -o "$work/rss/ours" "$prefix/bin/cxvoduzo" "${server_args[@]}"
service trivial /usr/bin/time -f %M:%R -o "$work/rss/trivial" "$work/trivial_responder" "$body_file"
start_xinetd

# usage NAME PATH CODE: the peak RSS in KiB and the minor page faults of
# one request to NAME, as "KIB:FAULTS"; the lowest of three, as the pages
# a process is charged for vary a little from run to run.
usage() {
    local best="" one
    for _ in 1 2 3; do
        rm -f "$work/rss/$1"
        expect_status "${port[$1]}" "$2" "$3"
        one=$(tail -n 1 "$(wait_for_file "$work/rss/$1" "^[0-9]")")
        if [ -z "$best" ] || [ "${one%:*}" -lt "${best%:*}" ]; then best=$one; fi
    done
    echo "$best"
}

anchor=$(usage trivial / 200)
static=$(usage ours /static/bench.html 200)
connector=$(usage ours /dbc/HELLO 200)
row "7 peak RSS, static request" "KiB" "${static%:*}" "${anchor%:*}" "<= 2"
row "7 peak RSS, connector request" "KiB" "${connector%:*}" "${anchor%:*}" "<= 2"
row "7 minor page faults, static" "faults" "${static#*:}" "${anchor#*:}"
