#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package: scripts/package.sh OUTDIR [--work DIR]
# makes OUTDIR/cxvoduzo_<version>_<arch>.deb from this source tree with
# dpkg-buildpackage (debian/), checks it with lintian (an error fails the
# run) and prints its name. It installs what it needs first (as root,
# with apt-get; otherwise it prints the apt-get line to run as root).
#
# The package is built from a copy of the source tree in a work directory
# (a temporary one, removed afterwards, unless --work names one: a later
# run with the same directory compiles only what changed).
set -eu

usage() {
    echo "usage: $0 OUTDIR [--work DIR]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
out=$1
shift
work=""
while [ $# -gt 0 ]; do
    case $1 in
        --work) [ $# -ge 2 ] || usage; work=$2; shift 2 ;;
        *) usage ;;
    esac
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)

packages="dpkg-dev debhelper lintian cmake make g++ libcrypt-dev libsqlite3-dev"
# shellcheck disable=SC2086 # one word per package
"$source_dir/scripts/install-packages.sh" $packages

# The package's version is the program's.
version=$(sed -n 's/^project(cxvoduzo VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
package_version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
case $package_version in
    "$version" | "$version"-*) ;;
    *) echo "debian/changelog is at $package_version but the program at $version: add a changelog entry" >&2
       exit 1 ;;
esac

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A fresh copy each time, with the files' times kept, so that the build
# directory beside it recompiles only what changed.
rm -rf "$work/src"
mkdir "$work/src"
for entry in CMakeLists.txt README.md cmake debian deploy docs install packages src; do
    cp -a "$source_dir/$entry" "$work/src/"
done

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=cxvoduzo_${package_version}_${arch}.deb
rm -f "$work/$deb"
(cd "$work/src" &&
    CX_PACKAGE_BUILD_DIR="$work/obj" DEB_BUILD_OPTIONS="parallel=$(nproc) noddebs" \
        dpkg-buildpackage --build=binary --no-sign --no-pre-clean)
mv "$work/$deb" "$out/$deb"

# lintian fails on errors; warnings and notes are shown.
lintian --display-info "$out/$deb"
echo "Package: $out/$deb"
