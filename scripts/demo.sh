#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Tries cxvoduzo out in one command: installs what the build needs (with
# apt-get, as root), builds, lays out a demo installation, and serves it
# on http://127.0.0.1:8080/ through a super-server in the foreground until
# Ctrl-C. The installation is set up through its own dashboard, the way an
# administrator sets one up: the LOCAL platform chosen, its parameters
# saved and its account set up on the Database tab, the demo order list
# installed from its package on the Applications tab. Those requests need
# no super-server and no port of their own (see "the dashboard" below).
set -eu

usage() {
    cat <<'EOF'
Usage: scripts/demo.sh [--prefix DIR] [--port N] [--build-dir DIR] [--no-serve]

  --prefix DIR     the demo installation (default: demo-install in the source tree)
  --port N         the port served on 127.0.0.1 (default: 8080)
  --build-dir DIR  the build directory (default: build-demo in the source tree);
                   one that is configured already keeps its settings
  --no-serve       lay the installation out, but do not serve it
EOF
}

fail() {
    echo "demo.sh: $*" >&2
    exit 1
}

cd "$(dirname "$0")/.."
source_dir=$(pwd)
prefix="$source_dir/demo-install"
port=8080
build_dir="$source_dir/build-demo"
serve=yes

while [ $# -gt 0 ]; do
    case $1 in
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a directory"; prefix=$2; shift 2 ;;
    --port) [ $# -ge 2 ] || fail "--port needs a number"; port=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || fail "--build-dir needs a directory"; build_dir=$2; shift 2 ;;
    --no-serve) serve=no; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done
case $port in
'' | 0* | *[!0-9]*) fail "--port needs a number from 1 to 65535" ;;
esac
[ "$port" -ge 1 ] && [ "$port" -le 65535 ] || fail "--port needs a number from 1 to 65535"

# --- packages -----------------------------------------------------------------

root=no
[ "$(id -u)" -eq 0 ] && root=yes

needed="cmake make g++ binutils libcrypt-dev libsqlite3-dev perl-base"
if [ $serve = yes ]; then
    if [ $root = yes ]; then
        needed="$needed xinetd"
    elif ! command -v systemd-socket-activate >/dev/null && ! command -v socat >/dev/null; then
        needed="$needed socat"
    fi
fi
missing=""
if command -v dpkg-query >/dev/null; then
    for package in $needed; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
fi
if [ -n "$missing" ]; then
    [ $root = yes ] || fail "missing packages; as root run: apt-get install -y$missing"
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086 # one word per package
    apt-get install -y -q --no-install-recommends $missing
fi

# --- build and install ----------------------------------------------------------

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXVODUZO_TESTS=OFF
fi
cmake --build "$build_dir" -j "$(nproc)" --target cxvoduzo cxlocaldb cxpasswd cxdemo_package

# The paths end up inside double-quoted configuration values and on the
# super-server's command line, so they are kept to plain characters.
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd -P)
case $prefix in
*[!A-Za-z0-9._/+-]*) fail "the installation path '$prefix' may hold only letters, digits and . _ / + -" ;;
esac

install_log="$build_dir/demo-install.log"
cmake --install "$build_dir" --prefix "$prefix" >"$install_log" 2>&1 || {
    cat "$install_log" >&2
    fail "cmake --install failed"
}
password=$(sed -n 's/^.*user: admin  password: \([A-Za-z0-9]*\)$/\1/p' "$install_log")
password_note="made for this installation"
if [ -z "$password" ]; then
    # An earlier run made the installation and showed its password then.
    password=$("$prefix/bin/cxpasswd" -b "$prefix" | sed -n 's/^.*user: admin  password: \([A-Za-z0-9]*\)$/\1/p')
    [ -n "$password" ] || fail "bin/cxpasswd made no password"
    password_note="made anew: the installation existed already, its earlier password no longer works"
fi

# --- the dashboard -----------------------------------------------------------------
# The database and the demo application are set up by the dashboard itself,
# its forms submitted as an administrator submits them. Each request is
# served the way a super-server serves it: perl (perl-base is part of every
# Debian system) listens on a loopback port that the kernel picks, connects
# to it, starts the installation's bin/cxvoduzo on the accepted connection
# and relays the request and the answer. So no super-server and no fixed
# port are needed (--no-serve works the same way), and no other process can
# take the port between its choice and its use. The program's own
# http_request client is not used: it sends no Authorization and no
# Content-Type header, and the dashboard needs both.

server="$prefix/bin/cxvoduzo"
# The installation's own log (the program's default; the shipped
# configuration's access log lies beside it).
log="$prefix/log/cxvoduzo.log"
mkdir -p "$prefix/log"
credentials=$(printf 'admin:%s' "$password" | base64 | tr -d '\n')

# One connection served by the program given as arguments: the request on
# standard input, the answer on standard output. The alarm keeps a request
# that never ends from holding the script.
# shellcheck disable=SC2016 # perl's variables, not the shell's
serve_one_request='
use strict;
use IO::Socket::INET;
$SIG{ALRM} = sub { die "demo.sh: no answer from the dashboard within 300 seconds\n" };
alarm 300;
my $listener = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)
    or die "demo.sh: cannot listen on 127.0.0.1: $!\n";
my $client = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $listener->sockport)
    or die "demo.sh: cannot connect to 127.0.0.1: $!\n";
my $connection = $listener->accept or die "demo.sh: accept failed: $!\n";
close $listener;
my $child = fork // die "demo.sh: fork failed: $!\n";
if ($child == 0) {
    close $client;
    open STDIN, "<&", $connection or exit 126;
    open STDOUT, ">&", $connection or exit 126;
    exec @ARGV or exit 127;
}
close $connection;
binmode STDIN;
binmode STDOUT;
my $request = do { local $/; <STDIN> };
print $client $request;
my $answer;
print STDOUT $answer while sysread $client, $answer, 65536;
waitpid $child, 0;
'

# dashboard METHOD TARGET [BODY]: the dashboard's answer to one request;
# with a BODY, a form post.
dashboard() {
    {
        printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n' "$1" "$2" "$credentials"
        if [ $# -ge 3 ]; then
            printf 'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %s\r\n' "${#3}"
        fi
        printf '\r\n%s' "${3-}"
    } | perl -e "$serve_one_request" "$server" -b "$prefix" -l "$log"
}

# Percent-encodes a form value byte by byte.
form_encode() {
    perl -e 'print map { m{[A-Za-z0-9._/-]} ? $_ : sprintf("%%%02X", ord) } split //, $ARGV[0]' -- "$1"
}

# The fields of form FORM on PAGE as name=value lines, values unescaped.
# The dashboard's templates put each field on a line of its own.
form_fields() {
    printf '%s\n' "$2" | sed -n "/<form id=\"$1\"/,/<\\/form>/s/.*<input [^>]*name=\"\\([^\"]*\\)\"[^>]*value=\"\\([^\"]*\\)\".*/\\1=\\2/p" |
        sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&amp;/\&/g'
}

# Ends the script unless $page is a dashboard page without an error panel.
check_page() {
    case $page in
    "HTTP/1."[01]" 200 "*) ;;
    *) fail "the dashboard refused $1: $(printf '%s\n' "$page" | head -n 1) (see $log)" ;;
    esac
    problem=$(printf '%s\n' "$page" | sed -n 's/.*<div class="status red"> <p>\(.*\)<\/p><\/div>.*/\1/p' |
        sed -e 's/<br>/ /g' -e 's/<[^>]*>//g')
    [ -z "$problem" ] || fail "the dashboard's $1 failed: $problem"
}

# Ends the script unless $page holds TEXT.
expect_on_page() {
    case $page in
    *"$1"*) ;;
    *) fail "the dashboard did not answer \"$1\" (see $log)" ;;
    esac
}

# submit FORM [NAME=VALUE ...]: posts form FORM of $page to its action,
# with the fields given and those the form holds (a field given takes the
# place of the form's field of that name), as a browser does; the answer
# becomes $page.
submit() {
    form=$1
    shift
    action=$(printf '%s\n' "$page" | sed -n "s/.*<form id=\"$form\"[^>]* action=\"\\([^\"]*\\)\".*/\\1/p" |
        sed 's/&amp;/\&/g')
    [ -n "$action" ] || fail "the dashboard shows no form \"$form\""
    body="" given=" "
    for field in "$@"; do
        body="$body&${field%%=*}=$(form_encode "${field#*=}")"
        given="$given${field%%=*} "
    done
    fields=$(form_fields "$form" "$page")
    while IFS= read -r field; do
        [ -n "$field" ] || continue
        case $given in *" ${field%%=*} "*) continue ;; esac
        body="$body&${field%%=*}=$(form_encode "${field#*=}")"
    done <<FIELDS
$fields
FIELDS
    page=$(dashboard POST "$action" "${body#&}")
    check_page "form \"$form\""
}

# The Database tab: choose LOCAL (its defaults are this installation's
# own cxlocaldb and account), save its parameters, install the dashboard
# software into the account.
page=$(dashboard GET "/config?tab=database")
check_page "database tab"
submit database_platform dbtype=LOCAL
# The platform that a save names stands outside the form (form="database_setup").
submit database_setup dbtype=LOCAL
expect_on_page "Thank you, your changes have been saved."
submit install_dashboard
expect_on_page "Thank you, the dashboard software has been successfully installed."

# The Applications tab: install the demo package unless the database
# reports its handler already (every installation of a package appends
# its include line to the main configuration).
package="$prefix/packages/cxdemo.pkg"
description=$("$server" readpkg "$package") || fail "cannot read the package description of $package: $description"
description_value() {
    printf '%s\n' "$description" | sed -n "s/^$1: //p" | tail -n 1
}
handler=$(description_value HANDLER-NAME)
[ -n "$handler" ] || fail "incomplete package description in $package: $description"
page=$(dashboard GET "/config?tab=apps&package=$(form_encode "$package")")
check_page "applications tab"
case $page in
*"<td align=center>$handler</td></tr>"*)
    echo "The demo application is installed already (handler $handler)." ;;
*)
    submit install_app
    expect_on_page "Thank you, your package was successfully installed."
    echo "The dashboard installed $(description_value TITLE) (handler $handler)." ;;
esac

# --- serving ------------------------------------------------------------------------

base="http://127.0.0.1:$port"
show_access() {
    echo "  Welcome page:     $base/"
    echo "  Demo order list:  $base/$handler/"
    echo "  Dashboard:        $base/config"
    echo "                    user: admin  password: $password"
    echo "                    ($password_note)"
}

if [ $serve = no ]; then
    echo
    echo "Demo installation laid out in $prefix."
    echo "Run scripts/demo.sh --prefix $prefix to serve it on:"
    show_access
    exit 0
fi

run_dir="$prefix/run"
mkdir -p "$run_dir"

if [ $root = yes ]; then
    # The shipped xinetd service, for this installation and port, on the
    # loopback address only. It runs as root here, the user this script
    # runs as; deploy/xinetd/cxvoduzo with its own account is for real use.
    sed -e "s|/usr/local/cxvoduzo|$prefix|g" \
        -e "s|^\\([[:space:]]*port[[:space:]]*=\\).*|\\1 $port\\n    bind            = 127.0.0.1|" \
        -e "s#^\\([[:space:]]*\\(user\\|group\\)[[:space:]]*=\\).*#\\1 root#" \
        -e "s|^\\([[:space:]]*log_type[[:space:]]*=\\).*|\\1 FILE $prefix/log/xinetd.log|" \
        "$source_dir/deploy/xinetd/cxvoduzo" >"$run_dir/xinetd.conf"
    # xinetd stays up when it cannot bind the port, and says so in its log.
    xinetd_log_lines=0
    [ ! -f "$prefix/log/xinetd.log" ] || xinetd_log_lines=$(wc -l <"$prefix/log/xinetd.log")
    /usr/sbin/xinetd -dontfork -f "$run_dir/xinetd.conf" -pidfile "$run_dir/xinetd.pid" \
        -filelog "$prefix/log/xinetd.log" &
    super_server="xinetd (configuration $run_dir/xinetd.conf)"
elif command -v systemd-socket-activate >/dev/null; then
    # It reports every connection on standard error: that goes to a file.
    systemd-socket-activate --accept --inetd --listen="127.0.0.1:$port" "$server" -b "$prefix" -l "$log" \
        2>>"$prefix/log/super-server.log" &
    super_server="systemd-socket-activate"
else
    # nofork: the server gets the accepted socket itself, as under inetd.
    socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "EXEC:$server -b $prefix -l $log,nofork" \
        2>>"$prefix/log/super-server.log" &
    super_server="socat"
fi
super_server_pid=$!
stop() {
    kill "$super_server_pid" 2>/dev/null
    wait "$super_server_pid" 2>/dev/null
    echo
    echo "Stopped."
    exit 0
}
trap stop INT TERM

# Up to a minute: a busy machine may be slow to start the super-server.
tries=0
until "$server" http_request -u "$base/" -h 2>/dev/null | grep -q "^HTTP/1\\.[01] 200"; do
    kill -0 "$super_server_pid" 2>/dev/null || fail "$super_server stopped; is port $port taken? (try --port)"
    if [ $root = yes ] && tail -n "+$((xinetd_log_lines + 1))" "$prefix/log/xinetd.log" 2>/dev/null |
        grep -q "failed to start"; then
        kill "$super_server_pid" 2>/dev/null
        fail "xinetd cannot listen on 127.0.0.1:$port; is port $port taken? (try --port)"
    fi
    tries=$((tries + 1))
    if [ $tries -ge 300 ]; then
        kill "$super_server_pid" 2>/dev/null
        fail "no answer on $base/; see $prefix/log/"
    fi
    sleep 0.2
done

# The access log is where the installed configuration's AccessLog puts it
# (a relative name lies in the installation).
access_log=$(sed -n 's/^[[:space:]]*AccessLog[[:space:]]*=[[:space:]]*"\{0,1\}\([^"]*\)"\{0,1\}[[:space:]]*$/\1/p' \
    "$prefix/cx_voduzo.conf" | head -n 1)
case $access_log in
"") access_log="none (no AccessLog in $prefix/cx_voduzo.conf)" ;;
/*) ;;
*) access_log="$prefix/$access_log" ;;
esac

echo
echo "cxvoduzo serves the demo installation $prefix"
echo "through $super_server on 127.0.0.1:$port (log: $log):"
show_access
echo "  Access log:       $access_log"
echo
echo "Ctrl-C stops it."
wait "$super_server_pid"
