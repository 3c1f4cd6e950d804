#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A 50 MiB database answer through the relay: a LOCAL program writes 50 MiB
# of 100-byte lines, fetched through xinetd with curl; throughput against
# `cat | cat` moving the same file. Rounds alternate the two; each side's
# best round counts.
#   bench/relay.sh [ROUNDS]   (default 4)
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
rounds=${1:-4}
bytes=$((50 * 1024 * 1024))

bench_begin
install_build
set_up_local
lines=$prefix/localdb/data/lines.txt
awk -v n=$((bytes / 100)) 'BEGIN { for (i = 0; i < n; i++) printf "%099d\n", i }' >"$lines"
local_program BIG "printf 'Content-type: text/plain\\n\\n'; exec cat data/lines.txt"
service ours "$prefix/bin/cxvoduzo" "${server_args[@]}"
start_xinetd

ours_us='' cat_us=''
for round in $(seq "$rounds"); do
    say "round $round of $rounds"
    fetched=$(curl -s -o /dev/null --max-time 300 -w '%{http_code} %{size_download} %{time_total}' \
        "http://127.0.0.1:${port[ours]}/dbc/BIG")
    read -r code size seconds <<<"$fetched"
    if [ "$code" != 200 ] || [ "$size" -ne "$bytes" ]; then
        fail "the answer was $code with $size bytes, not 200 with $bytes"
    fi
    ours_us=$(least "$ours_us" "$(awk -v s="$seconds" 'BEGIN { printf "%.0f", s * 1e6 }')")
    start=$(now_us)
    # shellcheck disable=SC2002 # the anchor is the pipeline itself
    cat "$lines" | cat >/dev/null
    cat_us=$(least "$cat_us" $(($(now_us) - start)))
done

throughput() { awk -v b="$bytes" -v us="$1" 'BEGIN { printf "%.1f", b / us * 1e6 / 1048576 }'; }
row "4 50 MiB answer through relay" "MiB/s" "$(throughput "$ours_us")" "$(throughput "$cat_us")" ">= 0.5"
