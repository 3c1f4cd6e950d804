#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per request against the size of the configuration: a static
# request under callgrind (as bench/instructions.sh) with a generated
# cx_voduzo.conf of 10, 1,000 and 10,000 handlers and as many MIME types.
# A cost that grows with the size no faster than the size itself keeps the
# 10,000 / 1,000 ratio at or below 12.
#   bench/config_size.sh
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

bench_begin
install_build
build_trivial_responder
callgrind_service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
start_xinetd

# configuration N: the main configuration with N handlers and N MIME types,
# "static" and "html" among them.
configuration() {
    awk -v n="$1" 'BEGIN {
        print "[behavior]\nDefaultHandler = \"static\"\nDefaultResource = \"index.html\"\n\n[handlers]"
        print "static = \"mod_static\""
        for (i = 1; i < n; i++) printf "h%05d = \"%s\"\n", i, i % 2 ? "mod_static" : "mod_cxconnector"
        print "\n[mime_types]\nhtml = \"text/html\""
        for (i = 1; i < n; i++) printf "x%05d = \"application/x-bench-%05d\"\n", i, i
        print "\n[static]\nDirectory = \"static\"\nDefaultResource = \"index.html\""
        print "DefaultMime = \"application/octet-stream\""
    }' >"$prefix/cx_voduzo.conf"
}

declare -A count
for size in 10 1000 10000; do
    configuration $size
    count[$size]=$(instructions ours /static/bench.html 200)
done

row "6 instr, 1,000 vs 10 handlers" "instr/req" "${count[1000]}" "${count[10]}"
row "6 instr, 10,000 vs 1,000 handlers" "instr/req" "${count[10000]}" "${count[1000]}" "<= 12"
