# SPDX-License-Identifier: Apache-2.0
# Phase headings and the closing line of a long script run (sourced by
# scripts/run-tests.sh). `phase NAME` starts a phase with a heading; when
# the script exits, for whatever reason, one last line says the overall
# result, the phase a failure happened in and the time taken.
#   . scripts/lib/phases.sh
#   phases_start "the test command" 4
#   phase "Build"; ...; phase "Tests"; ...

phases_title="the run"
phases_total=0
phases_count=0
phases_current=""
phases_started=0

phases_elapsed() {
    seconds=$(($(date +%s) - phases_started))
    if [ "$seconds" -ge 60 ]; then
        echo "$((seconds / 60)) min $((seconds % 60)) s"
    else
        echo "$seconds s"
    fi
}

phases_finish() {
    status=$?
    if [ "$status" -eq 0 ]; then
        echo "==== $phases_title passed: $phases_count of $phases_total phases in $(phases_elapsed) ===="
    else
        echo "==== $phases_title FAILED in phase \"$phases_current\" (exit status $status) after $(phases_elapsed) ====" >&2
    fi
    return "$status"
}

phases_start() {
    phases_title=$1
    phases_total=$2
    phases_started=$(date +%s)
    trap phases_finish EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

phase() {
    phases_count=$((phases_count + 1))
    phases_current=$1
    echo
    echo "==== [$phases_count/$phases_total] $1 ($(phases_elapsed) so far) ===="
}
