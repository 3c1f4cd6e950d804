#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# tests/cluster/run.sh: three cxvoduzo hosts behind HAProxy, on one machine.
#
# Each host is a network namespace with its own address on a private
# bridge, its own installation of this build (cmake --install) and its
# own xinetd. HAProxy, in a namespace of its own, ends TLS and spreads the
# requests over the hosts, with health checks on /static/health.txt and
# retries of idempotent requests. A client namespace sends 5,000 HTTPS
# requests, 50 at a time, to a static file and to a LOCAL program, while
# one host's xinetd is stopped and started again. Every request must
# answer 200 with the right body, every host must have served requests,
# and the LOCAL program must see the client's address, not the proxy's
# (TrustedProxies names the proxy on every host). Then a backend that
# keeps its connections to the hosts (http-reuse) serves clients that keep
# theirs: every answer right, and the hosts' access logs show far fewer
# processes than requests.
#
# Usage (as root): tests/cluster/run.sh BUILD_DIR [CMAKE_COMMAND]
# CLUSTER_KEEP=1 keeps the scratch directory (installations and logs).

set -euo pipefail

build_dir=$(cd "${1:?usage: run.sh BUILD_DIR [CMAKE_COMMAND]}" && pwd)
cmake_command=${2:-cmake}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

static_requests=3000
static_concurrency=30
program_requests=2000
program_concurrency=20

say() { printf '[cluster] %s\n' "$*" >&2; }
skip() {
    echo "cluster test skipped: $*"
    exit 0
}
fail() {
    echo "cluster test FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, xinetd)"
for tool in ip haproxy /usr/sbin/xinetd ab openssl curl ss; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# Names stay within the 15 bytes of an interface name: "cx" and the
# process id make them this run's own.
tag=cx$$
subnet=10.213.$(($$ % 250 + 1))
client_addr=$subnet.5
proxy_addr=$subnet.2
hosts=(h1 h2 h3)
declare -A host_addr=([h1]=$subnet.11 [h2]=$subnet.12 [h3]=$subnet.13)
namespaces=()
bridge=${tag}br
work=""
declare -A xinetd_pid
started_pids=()

# Everything this run made goes, whatever way it ends: the processes it
# started and anything still running inside its namespaces, the
# namespaces (with their interfaces), the bridge and the scratch directory.
cleanup() {
    local pid ns
    for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for ns in "${namespaces[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    done
    for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    ip link del "$bridge" 2>/dev/null || true
    if [ -n "${CLUSTER_KEEP:-}" ] && [ -n "$work" ]; then
        say "kept $work"
    elif [ -n "$work" ]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# in_ns NAME COMMAND...: COMMAND inside the namespace NAME. (What runs in
# the background is started with "ip netns exec" itself, which becomes the
# command, so that $! is the command's process.)
in_ns() {
    local ns=$tag$1
    shift
    ip netns exec "$ns" "$@"
}

# --- the network ---------------------------------------------------------------

# The bridge has no address in the root namespace, so the subnet never
# meets the machine's own routes and no packet leaves the bridge.
ip link add "$bridge" type bridge 2>/dev/null || skip "cannot make a bridge"
ip link set "$bridge" up

# add_namespace NAME ADDRESS: a namespace whose eth0 sits on the bridge.
add_namespace() {
    local ns=$tag$1
    ip netns add "$ns" 2>/dev/null || skip "cannot make network namespaces"
    namespaces+=("$ns")
    ip link add "$tag$1" type veth peer name eth0 netns "$ns"
    ip link set "$tag$1" master "$bridge" up
    in_ns "$1" ip link set lo up
    in_ns "$1" ip addr add "$2/24" dev eth0
    in_ns "$1" ip link set eth0 up
}

add_namespace cl "$client_addr"
add_namespace px "$proxy_addr"
for host in "${hosts[@]}"; do add_namespace "$host" "${host_addr[$host]}"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/cxcluster.XXXXXX")
chmod 755 "$work"

# --- the hosts -----------------------------------------------------------------

# The LOCAL program ADDR answers with the REMOTE_ADDR it was given and
# notes it, one line per run, beside the installation.
install_host() {
    local host=$1 prefix=$work/$1
    "$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/$host-install.log" 2>&1 ||
        fail "cmake --install for $host failed: $(cat "$work/$host-install.log")"
    [ -f "$prefix/docroot/static/health.txt" ] || fail "the installation has no docroot/static/health.txt"
    mkdir -p "$prefix/log"
    sed -i -e "s|^\[behavior\]\$|[behavior]\nTrustedProxies  = \"$proxy_addr\"|" "$prefix/cx_voduzo.conf"
    sh "$source_dir/tests/support/local-handler.sh" "$prefix" >"$work/$host-setup.log" 2>&1 ||
        fail "the LOCAL handler of $host: $(cat "$work/$host-setup.log")"
    cat >"$prefix/localdb/programs/dbc/ADDR" <<EOF
#!/bin/sh
echo "\$REMOTE_ADDR" >>"$prefix/remote_addrs"
printf 'Content-type: text/plain\n\n%s\n' "\$REMOTE_ADDR"
EOF
    chmod 755 "$prefix/localdb/programs/dbc/ADDR"

    # The limits of deploy/xinetd/cxvoduzo: every connection comes from
    # the proxy, whose maxconn keeps below per_source.
    sh "$source_dir/tests/support/xinetd-service.sh" cxvoduzo user=root -group "bind=${host_addr[$host]}" \
        port=8080 "server=$prefix/bin/cxvoduzo" "server_args=-b $prefix" per_source=100 \
        "log_type=FILE $work/$host-xinetd.log" "log_on_success=" >"$work/$host-xinetd.conf"
}

listening() { [ -n "$(in_ns "$1" ss -Htln "sport = :$2")" ]; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; a
# run that never gets there fails after SECONDS, naming WHAT.
wait_until() {
    local limit=$(($1 * 10)) what=$2 i
    shift 2
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what"
}

start_xinetd() {
    local host=$1
    ip netns exec "$tag$host" /usr/sbin/xinetd -dontfork -f "$work/$host-xinetd.conf" \
        -pidfile "$work/$host-xinetd.pid" -filelog "$work/$host-xinetd-global.log" &
    xinetd_pid[$host]=$!
    started_pids+=("$!")
    wait_until 30 "xinetd of $host did not listen: $(cat "$work/$host-xinetd-global.log" 2>/dev/null)" \
        listening "$host" 8080
}

# As Debian's "service xinetd stop" does: SIGQUIT ends xinetd and leaves
# the requests it started to finish.
stop_xinetd() {
    kill -QUIT "${xinetd_pid[$1]}"
    wait "${xinetd_pid[$1]}" || true
}

for host in "${hosts[@]}"; do
    install_host "$host"
    start_xinetd "$host"
done

# --- the proxy -----------------------------------------------------------------

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=$proxy_addr" -keyout "$work/proxy.key" -out "$work/proxy.crt" 2>"$work/openssl.log" ||
    fail "openssl could not make a certificate: $(cat "$work/openssl.log")"
cat "$work/proxy.crt" "$work/proxy.key" >"$work/proxy.pem"

# As deploy/haproxy/haproxy.cfg, with three servers: the backend cxvoduzo
# takes a new connection to its host for each request (the proxy closes
# it after one answer); a connection that fails is retried on another
# host, and a GET or HEAD also when its host closed without answering.
# The backend cxvoduzo_kept, behind its own port, keeps its connections
# to the hosts and sends later requests over idle ones, as the shipped
# file does.
servers=$(for host in "${hosts[@]}"; do printf '    server %s %s:8080\n' "$host" "${host_addr[$host]}"; done)
cat >"$work/haproxy.cfg" <<EOF
global
    maxconn 1000
    log stdout format raw local0

defaults
    log global
    option httplog
    mode http
    timeout connect 5s
    timeout http-request 10s
    timeout client 60s
    timeout server 60s
    timeout check 5s

frontend https_in
    bind $proxy_addr:443 ssl crt $work/proxy.pem
    http-request del-header X-Forwarded-For
    option forwardfor
    default_backend cxvoduzo

# The slow clients' way in (plain HTTP, so that a shell can be one); the
# same backend and the same deadlines as the TLS frontend.
frontend http_in
    bind $proxy_addr:80
    http-request del-header X-Forwarded-For
    option forwardfor
    default_backend cxvoduzo

backend cxvoduzo
    balance roundrobin
    option http-server-close
    retries 3
    retry-on conn-failure empty-response response-timeout
    option redispatch 1
    acl idempotent method GET HEAD OPTIONS
    http-request disable-l7-retry unless idempotent
    option httpchk
    http-check send meth GET uri /static/health.txt ver HTTP/1.1 hdr Host localhost
    http-check expect string OK
    default-server check inter 300 fall 2 rise 2 maxconn 100
$servers

frontend http_kept
    bind $proxy_addr:8081
    http-request del-header X-Forwarded-For
    option forwardfor
    default_backend cxvoduzo_kept

backend cxvoduzo_kept
    balance roundrobin
    option http-keep-alive
    http-reuse safe
    retries 3
    retry-on conn-failure empty-response response-timeout
    default-server maxconn 100 pool-max-conn 50 pool-purge-delay 3s
$servers
EOF
haproxy -c -q -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 ||
    fail "haproxy refused its configuration: $(cat "$work/haproxy.log")"
ip netns exec "${tag}px" haproxy -db -f "$work/haproxy.cfg" >>"$work/haproxy.log" 2>&1 &
started_pids+=("$!")
wait_until 30 "haproxy did not listen: $(cat "$work/haproxy.log")" listening px 443

# --- the load ------------------------------------------------------------------

static_url=https://$proxy_addr/static/index.html
program_url=https://$proxy_addr/dbc/ADDR
static_body=${hosts[0]}/docroot/static/index.html

# Served requests of a host: its access-log lines other than health checks.
served() {
    local file=$work/$1/log/access.log
    [ -f "$file" ] || {
        echo 0
        return
    }
    grep -vc ' "GET /static/health.txt ' "$file" || true
}
served_total() { echo $(($(served h1) + $(served h2) + $(served h3))); }
all_hosts_healthy() {
    local host
    for host in "${hosts[@]}"; do
        [ "$(grep -c ' "GET /static/health.txt HTTP/1\.[01]" 200 ' "$work/$host/log/access.log" 2>/dev/null)" -ge 2 ] ||
            return 1
    done
}
wait_until 30 "the proxy's health checks did not reach every host" all_hosts_healthy

# One request of each kind first, its body checked byte for byte.
in_ns cl curl -sS -k --max-time 30 -o "$work/static.out" "$static_url" ||
    fail "GET $static_url failed"
cmp -s "$work/static.out" "$work/$static_body" || fail "GET $static_url answered another body"
got=$(in_ns cl curl -sS -k --max-time 30 "$program_url") || fail "GET $program_url failed"
[ "$got" = "$client_addr" ] || fail "the LOCAL program saw REMOTE_ADDR '$got', not the client's $client_addr"

say "load: $static_requests + $program_requests requests, $((static_concurrency + program_concurrency)) at a time"
ip netns exec "${tag}cl" ab -r -f TLS1.2 -s 30 -n "$static_requests" -c "$static_concurrency" "$static_url" \
    >"$work/ab-static.out" 2>&1 &
ab_static=$!
started_pids+=("$ab_static")
ip netns exec "${tag}cl" ab -r -f TLS1.2 -s 30 -n "$program_requests" -c "$program_concurrency" "$program_url" \
    >"$work/ab-program.out" 2>&1 &
ab_program=$!
started_pids+=("$ab_program")

load_running() { kill -0 "$ab_static" 2>/dev/null || kill -0 "$ab_program" 2>/dev/null; }
# at_least COUNT FUNCTION ARGS...: true once FUNCTION prints COUNT or more;
# a load that ended first fails the run.
at_least() {
    local count=$1
    shift
    [ "$("$@")" -ge "$count" ] && return 0
    load_running || fail "the load ended before $* reached $count"
    return 1
}

# h2 goes away early in the load, stays away while the others serve 500
# requests, and comes back while the load still runs.
wait_until 60 "h2 served no requests of the load" at_least 30 served h2
say "stopping h2's xinetd after $(served_total) requests"
stop_xinetd h2
mark=$(served_total)
wait_until 60 "the load stalled while h2 was stopped" at_least $((mark + 500)) served_total
say "starting h2's xinetd again after $(served_total) requests"
back=$(served h2)
start_xinetd h2
wait_until 60 "h2 served nothing after its restart" at_least $((back + 1)) served h2
say "h2 serves again after $(served_total) requests"

wait "$ab_static" || fail "ab on $static_url failed: $(cat "$work/ab-static.out")"
wait "$ab_program" || fail "ab on $program_url failed: $(cat "$work/ab-program.out")"

# --- the checks ----------------------------------------------------------------

# check_ab OUTPUT REQUESTS LENGTH: every request completed and answered
# 200 with a body of LENGTH bytes (ab counts a length other than the
# first answer's as a failed request).
check_ab() {
    local out=$work/$1
    grep -q "^Complete requests: *$2\$" "$out" || fail "not every request completed: $(cat "$out")"
    grep -q "^Failed requests: *0\$" "$out" || fail "requests failed: $(cat "$out")"
    ! grep -q "^Non-2xx responses:" "$out" || fail "answers other than 2xx: $(cat "$out")"
    grep -q "^Document Length: *$3 bytes\$" "$out" || fail "bodies of another length: $(cat "$out")"
}
check_ab ab-static.out "$static_requests" "$(wc -c <"$work/$static_body")"
check_ab ab-program.out "$program_requests" $((${#client_addr} + 1))

# Every host served part of the load, every request was logged with the
# client's address, and every run of the program saw it.
for host in "${hosts[@]}"; do
    count=$(served "$host")
    say "$host served $count requests"
    [ "$count" -gt 0 ] || fail "$host served no requests"
    others=$(grep -v ' "GET /static/health.txt ' "$work/$host/log/access.log" |
        grep -cv "^$client_addr " || true)
    [ "$others" -eq 0 ] || fail "$host logged $others requests from another address than the client's"
done
total=$(served_total)
[ "$total" -ge $((static_requests + program_requests + 2)) ] ||
    fail "the hosts logged $total requests, fewer than were sent"
runs=$(cat "$work"/h?/remote_addrs | wc -l)
[ "$runs" -ge $((program_requests + 1)) ] || fail "the program ran $runs times, fewer than it was asked"
foreign=$(cat "$work"/h?/remote_addrs | grep -cvx "$client_addr" || true)
[ "$foreign" -eq 0 ] || fail "the program saw another REMOTE_ADDR than the client's $foreign times"

# How many requests the proxy sent to another host after a failure
# (the last count of "actconn/feconn/beconn/srv_conn/retries" is non-zero).
retried=$(awk '{ for (i = NF; i > 0; i--) if ($i ~ /^[0-9]+\/[0-9]+\/[0-9]+\/[0-9]+\/\+?[0-9]+$/) { sub(/.*\//, "", $i); if ($i + 0 > 0) n++; break } } END { print n + 0 }' "$work/haproxy.log")
say "the proxy retried $retried requests"

# --- slow clients ----------------------------------------------------------------

# 300 clients that hold connections open: 150 trickle a header line a
# second and never end their request head, 150 ask for a 256 KiB file and
# read none of it. The proxy connects to a host only once a request head
# is whole (and drops an unfinished one after its http-request time-out),
# and takes a whole answer of such a size off the host into its own and
# the kernel's buffers, so no host process waits for a slow client: the
# normal clients sent meanwhile must all be served.
slow_clients=150
slow_seconds=30
head -c 262144 /dev/zero | tr '\0' s >"$work/big.bin"
for host in "${hosts[@]}"; do cp "$work/big.bin" "$work/$host/docroot/static/big.bin"; done
# One shell holds all the connections of a kind (a shell is cheap to
# start once, not 300 times).
cat >"$work/slow-heads.sh" <<EOF
fds=()
for i in \$(seq $slow_clients); do
    exec {fd}<>/dev/tcp/$proxy_addr/80 && fds+=(\$fd)
    printf 'GET /static/index.html HTTP/1.1\r\nHost: slow\r\n' >&\$fd
done
for s in \$(seq $slow_seconds); do
    sleep 1
    for fd in "\${fds[@]}"; do printf 'X-Slow: %s\r\n' "\$s" >&\$fd 2>/dev/null; done
done
EOF
cat >"$work/slow-readers.sh" <<EOF
for i in \$(seq $slow_clients); do
    exec {fd}<>/dev/tcp/$proxy_addr/80 && printf 'GET /static/big.bin HTTP/1.1\r\nHost: slow\r\n\r\n' >&\$fd
done
sleep $slow_seconds
EOF
say "slow clients: $slow_clients slow request heads and $slow_clients slow readers for ${slow_seconds}s"
ip netns exec "${tag}cl" bash "$work/slow-readers.sh" &
started_pids+=("$!")
ip netns exec "${tag}cl" bash "$work/slow-heads.sh" 2>/dev/null &
started_pids+=("$!")
slow_connections() { in_ns cl ss -Htn state established "dport = :80" | wc -l; }
slow_all_open() { [ "$(slow_connections)" -ge $((2 * slow_clients)) ]; }
wait_until 20 "the slow clients did not all connect" slow_all_open
slow_open=$(slow_connections)
normal_requests=600
ip netns exec "${tag}cl" ab -r -s 30 -n "$normal_requests" -c 10 "http://$proxy_addr/static/index.html" \
    >"$work/ab-normal.out" 2>&1 || fail "ab beside the slow clients failed: $(cat "$work/ab-normal.out")"
check_ab ab-normal.out "$normal_requests" "$(wc -c <"$work/$static_body")"
say "normal clients: all $normal_requests served beside $slow_open slow connections"
# --- kept backend connections ----------------------------------------------------

# Through cxvoduzo_kept, clients that keep their connections to the proxy
# (a session's later requests may take any idle backend connection): the
# hosts' processes each answer many requests. A host's access-log lines
# end with the request's reference, whose digits after the time (ten of
# seconds, three of milliseconds) are the process id.
kept_requests=900
kept_url=http://$proxy_addr:8081/static/index.html
declare -A logged_before
for host in "${hosts[@]}"; do logged_before[$host]=$(wc -l <"$work/$host/log/access.log"); done
ip netns exec "${tag}cl" ab -k -s 30 -n "$kept_requests" -c 6 "$kept_url" >"$work/ab-kept.out" 2>&1 ||
    fail "ab -k on $kept_url failed: $(cat "$work/ab-kept.out")"
check_ab ab-kept.out "$kept_requests" "$(wc -c <"$work/$static_body")"
# Two runs of the LOCAL program on one client connection: their chunked
# answers pass the kept backend connections whole.
got=$(in_ns cl curl -sS --http1.1 --max-time 30 "http://$proxy_addr:8081/dbc/ADDR" "http://$proxy_addr:8081/dbc/ADDR") ||
    fail "GET /dbc/ADDR through the kept backend failed"
[ "$got" = "$client_addr"$'\n'"$client_addr" ] || fail "the LOCAL program answered '$got' through the kept backend"
kept_lines() {
    local host
    for host in "${hosts[@]}"; do
        tail -n +$((logged_before[$host] + 1)) "$work/$host/log/access.log" | grep -v ' "GET /static/health.txt ' |
            sed "s/^/$host /"
    done
}
kept_served=$(kept_lines | wc -l)
kept_processes=$(kept_lines | awk '{ print $1, substr($NF, 14) }' | sort -u | wc -l)
say "kept backend connections: $kept_served requests answered by $kept_processes host processes"
[ "$kept_served" -ge $((kept_requests + 2)) ] || fail "the hosts logged $kept_served of the $((kept_requests + 2)) kept requests"
[ $((kept_processes * 10)) -le "$kept_served" ] ||
    fail "$kept_processes host processes for $kept_served requests: the proxy did not reuse its connections"

say "passed: $total requests over three hosts, h2 stopped and started during the load; $normal_requests beside $((2 * slow_clients)) slow clients; $kept_served over $kept_processes kept backend connections"
