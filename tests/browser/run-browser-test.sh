#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the dashboard's browser test against the build directory $1:
# installs playwright-core from package-lock.json into $1/tests/browser
# (npm's cache first; no browser download, Debian's chromium is used),
# then the test. Without node, npm or chromium the test is skipped.
set -eu

build_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

for tool in node npm /usr/bin/chromium; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "browser test skipped: $tool is not installed (scripts/run-tests.sh installs it)"
        exit 0
    fi
done

modules_dir=$build_dir/tests/browser
mkdir -p "$modules_dir"
cp "$here/package.json" "$here/package-lock.json" "$modules_dir/"
(cd "$modules_dir" &&
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund --loglevel=error)

CX_BUILD_DIR=$build_dir exec node --test "$here/dashboard.test.mjs" "$here/activity.test.mjs"
