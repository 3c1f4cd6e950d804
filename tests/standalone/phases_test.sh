#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The test command's phase headings and its closing line: a run that
# passes says so with the time taken; a run that fails or is interrupted
# says which phase failed, on its last line, and keeps the exit status.
#   tests/standalone/phases_test.sh SOURCE_DIR
set -u
phases="$1/scripts/lib/phases.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cx-phases-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# run NAME EXPECTED_STATUS LAST_LINE_PATTERN BODY
run() {
    printf 'set -eu\n. "%s"\nphases_start "The run" 3\n%s\n' "$phases" "$4" >"$work/script.sh"
    status=0
    sh "$work/script.sh" >"$work/out" 2>&1 || status=$?
    last=$(tail -n 1 "$work/out")
    if [ "$status" -ne "$2" ] || ! echo "$last" | grep -Eq "$3"; then
        echo "FAIL $1: status $status (wanted $2), last line: $last" >&2
        failures=$((failures + 1))
    fi
    if ! grep -q '^==== \[1/3\] Build (.* so far) ====$' "$work/out"; then
        echo "FAIL $1: no heading for the first phase" >&2
        failures=$((failures + 1))
    fi
}

run passed 0 '^==== The run passed: 3 of 3 phases in [0-9]+ s ====$' \
    'phase Build; phase Tests; phase Fuzzing; echo done'
run failed 3 '^==== The run FAILED in phase "Tests" \(exit status 3\) after [0-9]+ s ====$' \
    'phase Build; phase Tests; (exit 3); phase Fuzzing'
run interrupted 143 '^==== The run FAILED in phase "Build" \(exit status 143\)' \
    'phase Build; kill -TERM $$; sleep 5'

[ "$failures" -eq 0 ] && echo "phases: all cases passed"
exit "$failures"
