#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per request under callgrind: one request on a real socket
# (xinetd starts valgrind with the connection on descriptors 0 and 1) for a
# 1 KiB static file, a built-in asset and a 404, each against the trivial
# responder. Counts every instruction of the process, start-up included;
# instruction counts do not depend on the machine's load.
#   bench/instructions.sh
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

bench_begin
install_build
build_trivial_responder
callgrind_service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
callgrind_service trivial "$work/trivial_responder" "$body_file"
start_xinetd

anchor=$(instructions trivial / 200)
static=$(instructions ours /static/bench.html 200)
asset=$(instructions ours /embedded/main.js 200)
missing=$(instructions ours /static/missing.html 404)
row "2 static 1 KiB instructions" "instr/req" "$static" "$anchor" "<= 2"
row "2 embedded asset instructions" "instr/req" "$asset" "$anchor" "<= 2"
row "2 404 instructions" "instr/req" "$missing" "$anchor" "<= 2"
