#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs what the build and the tests need, builds everything and runs
# every test. This is the one test command (CI runs it on a clean clone).
set -eu

cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
phases_start "The test command" 5
phase "Packages"

# Debian packages the build and the tests use (the demo links SQLite; the
# browser test drives Debian's chromium with playwright-core from npm; the
# fuzz harnesses need clang and its libFuzzer and sanitizer runtimes; the
# style check clang-format and clang-tidy; the package test builds the
# Debian package with dpkg-dev and debhelper and checks it with lintian;
# haproxy checks the shipped proxy configuration; the cluster test puts
# haproxy in front of three hosts and loads it with ab over TLS
# (apache2-utils, iproute2, openssl, curl); promtool of prometheus checks
# the metrics text).
packages="cmake make g++ libgtest-dev libcrypt-dev libsqlite3-dev xinetd chromium nodejs npm clang libclang-rt-14-dev clang-format clang-tidy dpkg-dev debhelper lintian haproxy apache2-utils iproute2 openssl curl prometheus"

# Node and npm count as present when their commands are there. Debian's
# npm goes in only beside Debian's node: a node from elsewhere (NodeSource,
# nvm) brings its own npm, and Debian's cannot be installed over it.
debian_node() {
    dpkg-query -W -f='${Maintainer}' nodejs 2>/dev/null | grep -q Debian
}
wanted=""
for package in $packages; do
    case $package in
        nodejs) command -v node >/dev/null 2>&1 && continue ;;
        npm) command -v npm >/dev/null 2>&1 && continue
             if command -v node >/dev/null 2>&1 && ! debian_node; then
                 echo "$(command -v node) has no npm beside it: the browser test will be skipped" >&2
                 continue
             fi ;;
    esac
    wanted="$wanted $package"
done
# shellcheck disable=SC2086 # one word per package
./scripts/install-packages.sh $wanted

phase "Build"
build_dir=${BUILD_DIR:-build-test}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$(nproc)"
phase "Style check"
./scripts/check-style.sh "$build_dir"
phase "Tests"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

phase "Fuzzing"
# A short run of every fuzz harness (scripts/fuzz.sh) where clang is present.
if command -v clang++ >/dev/null 2>&1; then
    ./scripts/fuzz.sh 20
else
    echo "clang++ not found: fuzz harnesses skipped" >&2
fi
