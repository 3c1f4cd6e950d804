#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The benchmark suite: runs every script of bench/ (or those named) on this
# build, each measuring ours and its anchor side by side, and prints one
# table of figures, ratios (ours / anchor) and goals. A measuring tool, not
# a test: a missed goal does not make it fail. docs/performance.md says
# what each figure measures.
#   scripts/bench.sh [static_rate instructions local_rate keepalive_rate relay unarchive config_size peak_rss]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=(static_rate instructions local_rate keepalive_rate relay unarchive config_size peak_rss)

export BENCH_NO_HEADER=1
# shellcheck source=bench/lib.sh
. bench/lib.sh
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
started=$(date +%s)
for script in "${scripts[@]}"; do
    say "--- bench/$script.sh"
    bench/"$script".sh | tee -a "$rows" || printf '%-34s failed: see above\n' "$script" | tee -a "$rows"
done

echo
echo "cxvoduzo $(git describe --always --dirty 2>/dev/null || echo unknown), $(date -u +%Y-%m-%d), $(nproc) cores," \
    "load $(cut -d ' ' -f 1-3 /proc/loadavg), $(($(date +%s) - started)) s"
header
cat "$rows"
