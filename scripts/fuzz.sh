#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer harnesses of tests/fuzz/ with clang (in build-fuzz/,
# or $FUZZ_BUILD_DIR) and runs each for SECONDS (default 60), one after
# another, each on a scratch copy of its seed corpus so that the committed
# corpus never grows. Exits non-zero when a harness finds a fault, naming
# the harness; the crashing input is left in the scratch directory shown.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -eu

cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ is not installed (apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCX_FUZZ=ON -DCXVODUZO_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fuzz_all -j 2

harnesses=${*:-$(ls tests/fuzz/corpus)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cx-fuzz-run-XXXXXX")
failed=""
for harness in $harnesses; do
    work="$scratch/$harness"
    mkdir -p "$work/corpus" "$work/tmp"
    cp tests/fuzz/corpus/"$harness"/* "$work/corpus/"
    echo "== $harness: $seconds seconds"
    # Harness scratch files go under $work/tmp; a crash leaves its input in $work.
    if (cd "$work" && TMPDIR="$work/tmp" "$OLDPWD/$build_dir/tests/fuzz/fuzz_$harness" \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/" corpus >"$work/log" 2>&1); then
        grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units)" "$work/log" || true
        rm -rf "$work"
    else
        echo "fuzz.sh: $harness found a fault; input and log in $work" >&2
        grep -E "ERROR|SUMMARY|^(let in|unencoded|unescaped|extraction|wrote|the )" "$work/log" | head -5 >&2 || true
        failed="$failed $harness"
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz.sh: findings in:$failed (see $scratch)" >&2
    exit 1
fi
rm -rf "$scratch"
echo "fuzz.sh: no findings"
