#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per request under callgrind: one request on a real socket
# (xinetd starts valgrind with the connection on descriptors 0 and 1) for a
# 1 KiB static file, a built-in asset and a 404, each against the trivial
# responder. Counts every instruction of the process, start-up included;
# instruction counts do not depend on the machine's load. The same
# requests to the build of an earlier commit (BENCH_BEFORE, by default the
# last one before connections were kept; "none" for no such rows) show
# what a change cost a request that does not keep its connection.
#   [BENCH_BEFORE=REVISION] bench/instructions.sh
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

bench_begin
install_build
before=${BENCH_BEFORE:-e7fd8ab}
[ "$before" = none ] || install_before "$before"
build_trivial_responder
callgrind_service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
callgrind_service trivial "$work/trivial_responder" "$body_file"
[ "$before" = none ] || callgrind_service before "$before_prefix/bin/cxvoduzo" "${before_args[@]}"
start_xinetd

anchor=$(instructions trivial / 200)
static=$(instructions ours /static/bench.html 200)
asset=$(instructions ours /embedded/main.js 200)
missing=$(instructions ours /static/missing.html 404)
row "2 static 1 KiB instructions" "instr/req" "$static" "$anchor" "<= 2"
row "2 embedded asset instructions" "instr/req" "$asset" "$anchor" "<= 2"
row "2 404 instructions" "instr/req" "$missing" "$anchor" "<= 2"
[ "$before" = none ] && exit 0
row "2 static instructions vs $before" "instr/req" "$static" "$(instructions before /static/bench.html 200)" "<= 1.05"
row "2 asset instructions vs $before" "instr/req" "$asset" "$(instructions before /embedded/main.js 200)" "<= 1.05"
row "2 404 instructions vs $before" "instr/req" "$missing" "$(instructions before /static/missing.html 404)" "<= 1.05"
