#!/bin/sh
# Tries cxvoduzo out in one command: installs what the build needs (with
# apt-get, as root), builds, lays out a demo installation (the LOCAL
# platform configured and its account set up, the demo order list
# installed from its package), and serves it on http://127.0.0.1:8080/
# through a super-server in the foreground until Ctrl-C.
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

needed="cmake make g++ binutils libcrypt-dev libsqlite3-dev"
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
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCX_BUILD_TESTS=OFF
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

# --- the LOCAL platform -----------------------------------------------------------
# What the dashboard's Database tab writes when LOCAL is chosen: the
# platform's defaults, with the installation's own paths.

platform_conf="$prefix/core/LOCAL/platform.conf"
platform_default() {
    value=$(sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$platform_conf" | head -n 1 |
        sed 's/[[:space:]]*$//')
    case $value in
    \'*\') value=${value#\'} value=${value%\'} ;;
    \"*\") value=${value#\"} value=${value%\"} ;;
    esac
    case $value in
    /usr/local/cxvoduzo/*) value="$prefix${value#/usr/local/cxvoduzo}" ;;
    esac
    printf '%s\n' "$value"
}
db_command=$(platform_default dbCommand)
db_binary=$(platform_default dbBinary)
db_acct_path=$(platform_default dbAcctPath)
db_required=$(platform_default dbRequired)
[ -n "$db_command" ] && [ -n "$db_binary" ] && [ -n "$db_acct_path" ] || fail "$platform_conf lacks the LOCAL defaults"

dbc_file="$prefix/config/dbc_database.conf"
(
    umask 077
    {
        echo "; configured by mod_config"
        echo "[dbc]"
        echo '  dbType       = "LOCAL"'
        printf '  dbCommand    = "%s"\n' "$db_command"
        printf '  dbBinary     = "%s"\n' "$db_binary"
        printf '  dbAcctPath   = "%s"\n' "$db_acct_path"
        [ -z "$db_required" ] || printf '  dbRequired   = "%s"\n' "$db_required"
        echo '  cTypeIsStart = "true"'
        echo
    } >"$dbc_file.new"
)
mv "$dbc_file.new" "$dbc_file"

# The Database tab's "install dashboard software".
"$db_binary" -a "$db_acct_path" CXAPPS.SETUP

# --- the demo application ---------------------------------------------------------
# The same steps as the dashboard's Applications tab takes for a package:
# read its description, extract it into docroot/, run the database's
# installer on its CX-PACKAGE, copy its handler file into config/ and
# include that from the main configuration.

package="$prefix/packages/cxdemo.pkg"
description=$("$prefix/bin/cxvoduzo" readpkg "$package") ||
    fail "cannot read the package description of $package: $description"
description_value() {
    printf '%s\n' "$description" | sed -n "s/^[[:space:]]*$1[[:space:]]*:[[:space:]]*//p" | tail -n 1 |
        sed 's/[[:space:]]*$//'
}
title=$(description_value TITLE)
handler=$(description_value HANDLER-NAME)
handler_file=$(description_value INSTALL-HANDLER-FILE)
[ -n "$title" ] && [ -n "$(description_value VERSION)" ] && [ -n "$handler" ] ||
    fail "incomplete package description in $package: $description"
for name in "$handler" "$handler_file"; do
    case $name in
    . | .. | *[!A-Za-z0-9._-]*) fail "the package names '$name', which is not a plain name" ;;
    esac
done

"$prefix/bin/cxvoduzo" unarchive -i "$package" -p "$prefix/docroot" |
    grep -qx "Archive file was extracted successfully" || fail "$package could not be extracted into $prefix/docroot"
installed=$("$db_binary" -a "$db_acct_path" "CXAPPS.INSTALLER $prefix/docroot/$handler/CX-PACKAGE")
printf '%s\n' "$installed"
printf '%s\n' "$installed" | grep -qx "Application Install Complete" || fail "the installer did not complete"

if [ -n "$handler_file" ]; then
    cp "$prefix/docroot/$handler/$handler_file" "$prefix/config/$handler_file"
    main_conf="$prefix/cx_voduzo.conf"
    # The dashboard appends its lines at every installation; a second run
    # of this script leaves one include line.
    grep -qxF "%include_config \"$handler_file\"" "$main_conf" ||
        printf '\n; %s\n%%include_config "%s"\n' "$title" "$handler_file" >>"$main_conf"
fi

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

server="$prefix/bin/cxvoduzo"
log="$prefix/log/cx_voduzo.log"
run_dir="$prefix/run"
mkdir -p "$prefix/log" "$run_dir"

if [ $root = yes ]; then
    # The shipped xinetd service, for this installation and port, on the
    # loopback address only. It runs as root here, the user this script
    # runs as; deploy/xinetd/cxvoduzo with its own account is for real use.
    sed -e "s|/usr/local/cxvoduzo|$prefix|g" \
        -e "s|/var/log/cx_voduzo|$log|g" \
        -e "s|^\\([[:space:]]*port[[:space:]]*=\\).*|\\1 $port\\n    bind            = 127.0.0.1|" \
        -e "s#^\\([[:space:]]*\\(user\\|group\\)[[:space:]]*=\\).*#\\1 root#" \
        -e "s|^\\([[:space:]]*log_type[[:space:]]*=\\).*|\\1 FILE $prefix/log/xinetd.log|" \
        "$source_dir/deploy/xinetd/cxvoduzo" >"$run_dir/xinetd.conf"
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

tries=0
until "$server" http_request -u "$base/" -h 2>/dev/null | grep -q "^HTTP/1\\.[01] 200"; do
    kill -0 "$super_server_pid" 2>/dev/null || fail "$super_server stopped; is port $port taken? (try --port)"
    tries=$((tries + 1))
    if [ $tries -ge 50 ]; then
        kill "$super_server_pid" 2>/dev/null
        fail "no answer on $base/; see $prefix/log/"
    fi
    sleep 0.2
done

echo
echo "cxvoduzo serves the demo installation $prefix"
echo "through $super_server on 127.0.0.1:$port (log: $log):"
show_access
echo
echo "Ctrl-C stops it."
wait "$super_server_pid"
