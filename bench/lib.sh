# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034 # the variables are the scripts' to use
# bench/lib.sh: what the benchmark scripts share (sourced, not run): the
# Debian tools they need, this build installed into a throw-away prefix,
# services of a private xinetd on free loopback ports, one request at a
# time on a real socket, and the result rows (ours, anchor, ratio, goal).
#
# BENCH_KEEP=1 keeps the scratch directory (installation, logs, traces).
# Rows go to standard output, progress to standard error, so that
# scripts/bench.sh can gather the rows of every script into one table.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-bench}
packages="cmake make g++ libcrypt-dev libsqlite3-dev xinetd lighttpd apache2-utils valgrind strace time curl tar"

say() { printf '[%s] %s\n' "$(basename "$0" .sh)" "$*" >&2; }
fail() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

need_packages() {
    local missing="" package
    for package in $packages; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
    [ -z "$missing" ] && return 0
    [ "$(id -u)" -eq 0 ] || fail "missing packages; as root run: apt-get install -y$missing"
    say "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
    # shellcheck disable=SC2086 # one word per package
    apt-get install -y -q --no-install-recommends $missing >&2
}

# --- the run's scratch directory and the processes it started ---------------

started_pids=()
finish() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "${BENCH_KEEP:-}" ]; then
        say "kept $work"
    elif [ -n "${work:-}" ]; then
        rm -rf "$work"
    fi
}

# The scratch directory is on the disk of TMPDIR; paths end up in xinetd's
# server_args, which are split at white space.
bench_begin() {
    [ "$(id -u)" -eq 0 ] || fail "run as root: xinetd starts its services as user root"
    need_packages
    work=$(mktemp -d "${TMPDIR:-/tmp}/cxbench.XXXXXX")
    trap finish EXIT
    trap 'exit 130' INT TERM
}

# This build installed with `cmake --install` into $work/prefix, as an
# administrator installs it; $prefix/log holds the server's log.
install_build() {
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXVODUZO_TESTS=OFF >&2
    fi
    cmake --build "$build_dir" -j 2 >&2
    prefix=$work/prefix
    cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        fail "cmake --install failed: $(cat "$work/install.log")"
    mkdir -p "$prefix/log"
    # The installation's own log/ holds the log and the shipped access log.
    server_args=(-b "$prefix" -l "$prefix/log/cxvoduzo.log")
}

# install_before REVISION: the tree of REVISION (a commit of this
# repository) built in $root/build-bench-before/REVISION and installed
# into $work/before ($before_prefix, $before_args), as install_build does
# for this tree; for figures of this build against an earlier one.
install_before() {
    local revision tree
    revision=$(git -C "$root" rev-parse --short "$1^{commit}") || fail "no commit $1"
    tree=$root/build-bench-before/$revision
    if [ ! -f "$tree/build/CMakeCache.txt" ]; then
        rm -rf "$tree"
        mkdir -p "$tree/src"
        git -C "$root" archive "$revision" | tar -x -C "$tree/src"
        cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXVODUZO_TESTS=OFF >&2
    fi
    cmake --build "$tree/build" -j 2 >&2
    before_prefix=$work/before
    cmake --install "$tree/build" --prefix "$before_prefix" >"$work/install-before.log" 2>&1 ||
        fail "cmake --install of $revision failed: $(cat "$work/install-before.log")"
    mkdir -p "$before_prefix/log"
    before_args=(-b "$before_prefix" -l "$before_prefix/log/cxvoduzo.log")
}

# The trivial responder, and the 1 KiB body every static figure serves: as
# docroot/static/bench.html of the installation and as the responder's file.
build_trivial_responder() {
    cc -O2 -o "$work/trivial_responder" "$root/bench/trivial_responder.c"
    body_file=$work/body-1k.html
    awk 'BEGIN { for (i = 0; i < 16; i++) printf "<p>%056d</p>\n", i }' >"$body_file"
    [ "$(wc -c <"$body_file")" -eq 1024 ] || fail "the body is not 1 KiB"
    local installation
    for installation in "${prefix:-}" "${before_prefix:-}"; do
        if [ -n "$installation" ]; then cp "$body_file" "$installation/docroot/static/bench.html"; fi
    done
}

# The LOCAL platform as the dashboard's Database tab leaves it: the
# connector handler "dbc" runs programs of the account $prefix/localdb.
set_up_local() {
    sh "$root/tests/support/local-handler.sh" "$prefix" >&2
}

# A program of the account, served as /dbc/NAME.
local_program() {
    printf '#!/bin/sh\n%s\n' "$2" >"$prefix/localdb/programs/dbc/$1"
    chmod 755 "$prefix/localdb/programs/dbc/$1"
}

# The CGI-like program of the LOCAL and mod_cgi figures.
hello_program='printf '"'"'Content-type: text/html\n\n<p>Hello</p>\n'"'"

# --- a private xinetd ---------------------------------------------------------

declare -A service_server service_args port
service_names=()

# service NAME SERVER [ARGS...]: one stream service of the next xinetd.
service() {
    service_names+=("$1")
    service_server[$1]=$2
    shift 2
    service_args[${service_names[-1]}]="$*"
}

# A loopback port nothing listens on now; a taker between this choice and
# the bind makes the caller try again with another.
free_port() {
    local candidate
    while :; do
        candidate=$((20000 + RANDOM % 40000))
        [ -z "$(ss -Htln "sport = :$candidate")" ] && break
    done
    echo "$candidate"
}

listening() { [ -n "$(ss -Htln "sport = :$1")" ]; }

# Starts xinetd with every service declared so far, each on its own port
# ($port[NAME]); xinetd stays up when a service cannot bind, and says so
# in its log: then it runs again on other ports.
start_xinetd() {
    local attempt name config=$work/xinetd.conf glog=$work/xinetd-global.log
    for _ in 1 2 3 4 5; do
        : >"$config"
        : >"$glog"
        for name in "${service_names[@]}"; do
            port[$name]=$(free_port)
            # The shipped service with this run's port, program and log.
            sh "$root/tests/support/xinetd-service.sh" "cxbench-$name" user=root -group bind=127.0.0.1 \
                "port=${port[$name]}" "server=${service_server[$name]}" "server_args=${service_args[$name]}" \
                instances=UNLIMITED per_source=UNLIMITED "cps=100000 1" "log_type=FILE $work/xinetd.log" \
                "log_on_success=" >>"$config"
        done
        /usr/sbin/xinetd -dontfork -f "$config" -pidfile "$work/xinetd.pid" -filelog "$glog" &
        xinetd_pid=$!
        started_pids+=("$xinetd_pid")
        for _ in $(seq 100); do
            grep -q "failed to start" "$glog" && break
            local all=yes
            for name in "${service_names[@]}"; do listening "${port[$name]}" || all=no; done
            [ $all = yes ] && return 0
            sleep 0.1
        done
        kill "$xinetd_pid"
        wait "$xinetd_pid" || true
    done
    fail "xinetd did not listen: $(cat "$glog")"
}

# --- lighttpd, the resident anchor -------------------------------------------

# start_lighttpd DOCROOT [LINE...]: lighttpd serving DOCROOT on a free
# loopback port ($lighttpd_port), with its defaults (keep-alive among
# them) and the configuration LINEs; another port when it cannot bind.
start_lighttpd() {
    local docroot=$1 attempt config
    shift
    config=$work/lighttpd-$RANDOM.conf
    for attempt in 1 2 3 4 5; do
        lighttpd_port=$(free_port)
        {
            printf 'server.document-root = "%s"\n' "$docroot"
            printf 'server.bind = "127.0.0.1"\nserver.port = %s\n' "$lighttpd_port"
            printf 'server.errorlog = "%s"\n' "$work/lighttpd-error.log"
            printf '%s\n' "$@"
        } >"$config"
        /usr/sbin/lighttpd -D -f "$config" &
        lighttpd_pid=$!
        started_pids+=("$lighttpd_pid")
        for _ in $(seq 50); do
            listening "$lighttpd_port" && return 0
            kill -0 "$lighttpd_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$lighttpd_pid" 2>/dev/null || true
    done
    fail "lighttpd did not listen: $(cat "$work/lighttpd-error.log")"
}

# --- requests -----------------------------------------------------------------

# http_get PORT PATH: one request on a fresh connection; the answer on
# standard output.
http_get() {
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: cxbench\r\nAccept: */*\r\n\r\n' "$2" >&3
    timeout 120 cat <&3
    exec 3<&-
}

# The status code of an answer on standard input.
status_of() { head -n 1 | cut -d ' ' -f 2; }

# expect_status PORT PATH CODE: one request, which must answer CODE.
expect_status() {
    local got
    got=$(http_get "$1" "$2" | status_of)
    [ "$got" = "$3" ] || fail "GET $2 answered '$got', not $3 (log: $(tail -n 3 "$prefix/log/cxvoduzo.log" 2>/dev/null))"
}

# ab_figures URL N CONCURRENCY [OPTION...]: "SECONDS KEPT" of `ab -n N -c
# CONCURRENCY` for URL: the seconds it took and how many requests went on
# a kept connection (0 without -k). Every request must complete, none
# fail.
ab_figures() {
    local url=$1 n=$2 concurrency=$3 out
    shift 3
    out=$(ab -q -n "$n" -c "$concurrency" -s 60 "$@" "$url" 2>&1) || fail "ab $url: $out"
    case $out in *"Complete requests:      $n"*) ;; *) fail "ab $url did not complete: $out" ;; esac
    case $out in *"Failed requests:        0"*) ;; *) fail "ab $url had failed requests: $out" ;; esac
    printf '%s\n' "$out" | awk '/^Time taken for tests:/ { s = $5 } /^Keep-Alive requests:/ { k = $3 }
        END { print s, k + 0 }'
}

# ab_seconds URL N: seconds `ab -n N -c 4` takes for URL.
ab_seconds() { ab_figures "$1" "$2" 4 | cut -d ' ' -f 1; }

# wait_for_file GLOB TEXT: waits (60 s at most) until a file matching GLOB
# holds TEXT, and names it.
wait_for_file() {
    local file
    for _ in $(seq 600); do
        for file in $1; do
            [ -f "$file" ] && grep -q "$2" "$file" && {
                echo "$file"
                return 0
            }
        done
        sleep 0.1
    done
    fail "nothing matching $1 holds '$2'"
}

# callgrind_service NAME COMMAND...: a service that runs COMMAND under
# callgrind, its files in $work/cg.
callgrind_service() {
    local name=$1
    shift
    mkdir -p "$work/cg"
    service "$name" /usr/bin/valgrind --tool=callgrind --callgrind-out-file="$work/cg/$name.out.%p" \
        --log-file="$work/cg/$name.log.%p" "$@"
}

# instructions NAME PATH CODE: the instructions of one request to the
# callgrind service NAME, which must answer CODE; every instruction of the
# process, its start-up included.
instructions() {
    rm -f "$work/cg/$1".*
    expect_status "${port[$1]}" "$2" "$3"
    awk '/refs:/ { gsub(",", "", $NF); print $NF }' "$(wait_for_file "$work/cg/$1.log.*" "refs:")"
}

# least A B: the smaller of two durations (an empty A is no round yet).
# A busy machine only ever adds time, so a side's best round is the one
# least disturbed.
least() { awk -v a="$1" -v b="$2" 'BEGIN { print a == "" || b + 0 < a + 0 ? b : a }'; }

# now_us: the wall clock in microseconds.
now_us() { echo "${EPOCHREALTIME/./}"; }

# --- the result rows ----------------------------------------------------------

# row FIGURE UNIT OURS ANCHOR [GOAL]: one result; the ratio is always
# ours / anchor, the goal a bound on it (">= 0.85", "<= 2").
row() {
    local ratio verdict="" goal=${5:-}
    ratio=$(awk -v a="$3" -v b="$4" 'BEGIN { printf "%.2f", b == 0 ? 0 : a / b }')
    if [ -n "$goal" ]; then
        verdict=$(awk -v r="$ratio" -v op="${goal% *}" -v g="${goal#* }" \
            'BEGIN { ok = op == ">=" ? r >= g : r <= g; print ok ? "met" : "MISSED" }')
    fi
    printf '%-34s %-12s %12s %12s %7s  %-8s %s\n' "$1" "$2" "$3" "$4" "$ratio" "$goal" "$verdict"
}

header() {
    printf '%-34s %-12s %12s %12s %7s  %-8s %s\n' figure unit ours anchor ratio goal verdict
}

# The header once: scripts/bench.sh prints its own above every script's rows.
[ -n "${BENCH_NO_HEADER:-}" ] || header
