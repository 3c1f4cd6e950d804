#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Extraction time of `cxvoduzo unarchive` against GNU `tar -x` on the same
# generated archive (ustar): 20,000 small files in 200 directories and
# three 40 MiB files, on tmpfs (/dev/shm) when there is one, else beside
# the other scratch files. Rounds alternate the two, the best round of
# each counts; the first round's trees are compared with diff -r.
#   bench/unarchive.sh [ROUNDS]   (default 5)
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
rounds=${1:-5}

[ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ] && export TMPDIR=/dev/shm
bench_begin
install_build

say "making the archive"
tree=$work/tree
mkdir -p "$tree"
awk -v tree="$tree" 'BEGIN {
    line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxy\n"
    for (d = 0; d < 200; d++) {
        system("mkdir " tree "/d" d)
        for (f = 0; f < 100; f++) {
            name = tree "/d" d "/f" f ".txt"
            for (l = 0; l <= (d * 100 + f) % 40; l++) printf "%s", line > name
            close(name)
        }
    }
}'
for n in 1 2 3; do head -c $((40 * 1024 * 1024)) /dev/urandom >"$tree/big$n.bin"; done
(cd "$tree" && tar --format=ustar -cf "$work/bench.tar" -- *)
rm -rf "$tree"

ours_us='' tar_us=''
for round in $(seq "$rounds"); do
    say "round $round of $rounds"
    mkdir "$work/ours" "$work/gnu"
    start=$(now_us)
    "$prefix/bin/cxvoduzo" unarchive -i "$work/bench.tar" -p "$work/ours" >"$work/unarchive.out" ||
        fail "unarchive failed: $(tail -n 3 "$work/unarchive.out")"
    ours_us=$(least "$ours_us" $(($(now_us) - start)))
    start=$(now_us)
    tar -xf "$work/bench.tar" -C "$work/gnu"
    tar_us=$(least "$tar_us" $(($(now_us) - start)))
    [ "$round" -gt 1 ] || diff -r "$work/ours" "$work/gnu" >&2 || fail "the extracted trees differ"
    rm -rf "$work/ours" "$work/gnu"
done

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
row "5 unarchive 20k files + 3x40 MiB" "s" "$(seconds "$ours_us")" "$(seconds "$tar_us")" "<= 1.2"
