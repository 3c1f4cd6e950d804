#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints an xinetd service for a test or a benchmark, made from the shipped
# deploy/xinetd/cxvoduzo so that they run what an administrator installs:
# the service's name, then KEY=VALUE settings that replace the shipped ones
# (or are added before the closing brace) and -KEY to leave one out. The
# shipped comments are left out.
#   tests/support/xinetd-service.sh NAME [KEY=VALUE | -KEY]...
set -eu
shipped="$(dirname "$0")/../../deploy/xinetd/cxvoduzo"
[ -r "$shipped" ] || { echo "xinetd-service.sh: cannot read $shipped" >&2; exit 1; }
[ $# -ge 1 ] || { echo "usage: xinetd-service.sh NAME [KEY=VALUE | -KEY]..." >&2; exit 2; }
CX_SERVICE_NAME=$1
shift
CX_SERVICE_SETTINGS=$(printf '%s\n' "$@")
export CX_SERVICE_NAME CX_SERVICE_SETTINGS
# The values come through the environment: awk -v would read backslashes
# in them as escapes.
awk '
BEGIN {
    n = split(ENVIRON["CX_SERVICE_SETTINGS"], list, "\n")
    for (i = 1; i <= n; i++) {
        if (list[i] == "") continue
        if (substr(list[i], 1, 1) == "-") { dropped[substr(list[i], 2)] = 1; continue }
        eq = index(list[i], "=")
        if (eq < 2) { print "xinetd-service.sh: not KEY=VALUE: " list[i] > "/dev/stderr"; exit 2 }
        key = substr(list[i], 1, eq - 1)
        value[key] = substr(list[i], eq + 1)
        order[++count] = key
    }
}
function setting(key) { printf "    %-15s = %s\n", key, value[key]; used[key] = 1 }
/^[ \t]*#/ || /^[ \t]*$/ { next }
/^service[ \t]/ { print "service " ENVIRON["CX_SERVICE_NAME"]; next }
/^}/ {
    for (i = 1; i <= count; i++) if (!(order[i] in used)) setting(order[i])
    print
    next
}
/=/ {
    if ($1 in dropped) next
    if ($1 in value) { setting($1); next }
}
{ print }
' "$shipped"
