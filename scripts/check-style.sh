#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shape the code keeps: every C++ file of src/ and tests/ laid out as
# .clang-format says, and src/ clean under the checks of .clang-tidy.
#   scripts/check-style.sh [BUILD_DIR]   (a configured build directory;
#                                         default build-test)
# `scripts/check-style.sh --fix` lays the files out instead of checking.
set -eu

cd "$(dirname "$0")/.."

files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h')

if [ "${1:-}" = "--fix" ]; then
    clang-format -i $files
    exit 0
fi

# clang-format --dry-run names each file and line it would change.
if ! clang-format --dry-run --Werror $files; then
    echo "Layout differs from .clang-format: run scripts/check-style.sh --fix" >&2
    exit 1
fi

build_dir=${1:-build-test}
if [ ! -f "$build_dir/compile_commands.json" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
# The build's g++ options that clang does not know are not its business;
# the counts of warnings suppressed in system headers are left out.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
git ls-files 'src/*.cpp' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet --extra-arg=-Wno-unknown-warning-option \
        >"$report" 2>&1 || status=$?
grep -v "warnings\? generated\.$" "$report" || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy found the faults above (.clang-tidy)" >&2
    exit 1
fi
echo "Layout and checks clean."
