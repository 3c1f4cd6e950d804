#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The LOCAL platform in an installation as the dashboard's Database tab
# leaves it: the connector handler "dbc" runs the programs of the account
# PREFIX/localdb with PREFIX/bin/cxlocaldb. Writes the handler's settings
# file, sets the account up and makes its program folder for "dbc".
#   tests/support/local-handler.sh PREFIX
set -eu
[ $# -eq 1 ] || { echo "usage: local-handler.sh PREFIX" >&2; exit 2; }
prefix=$1
cat >"$prefix/config/dbc_database.conf" <<CONF
; configured by mod_config
[dbc]
  dbType       = "LOCAL"
  dbCommand    = ""[DBBINARY]" -a "[DBACCTPATH]" "[DBCMDLINE]""
  dbBinary     = "$prefix/bin/cxlocaldb"
  dbAcctPath   = "$prefix/localdb"
  dbRequired   = "dbBinary,dbAcctPath"
  cTypeIsStart = "true"
  dbTimeout    = "120"
CONF
"$prefix/bin/cxlocaldb" -a "$prefix/localdb" CXAPPS.SETUP
mkdir -p "$prefix/localdb/programs/dbc"
