#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shipped HAProxy configuration (deploy/haproxy/haproxy.cfg) passes
# haproxy's own check without a warning. haproxy loads the certificate
# while checking, so a throw-away one stands in for
# /etc/haproxy/certs/cxvoduzo.pem.
#   haproxy_check.sh SOURCE_DIR
set -eu

config="$1/deploy/haproxy/haproxy.cfg"
for tool in haproxy openssl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "haproxy check skipped: $tool is not installed (scripts/run-tests.sh installs it)"
        exit 0
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/cert.pem" "$work/key.pem" >"$work/cxvoduzo.pem"
grep -q '/etc/haproxy/certs/cxvoduzo.pem' "$config"
sed "s|/etc/haproxy/certs/cxvoduzo.pem|$work/cxvoduzo.pem|g" "$config" >"$work/haproxy.cfg"
# -dW: a warning fails the check too.
haproxy -c -dW -f "$work/haproxy.cfg"
