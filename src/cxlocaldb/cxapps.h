// SPDX-License-Identifier: Apache-2.0
// The account's application commands that the dashboard runs.
//
// CXAPPS.STATUS prints "INSTALLER-VERSION: <version>" once the account is
// set up, then "APP: <name>,<version>,<handler>" per installed application.
//
// CXAPPS.INSTALLER <path> installs the application package at <path>, a
// directory (called CX-PACKAGE in an application's files) holding:
//   manifest    lines "NAME: ...", "VERSION: ...", "HANDLER: ..." (all three
//               required; "#" lines and other keys are ignored)
//   programs/   the application's programs, plain files, installed as
//               programs/<HANDLER>/<file> with mode 0755 (optional)
// It registers the application under apps/<HANDLER>, replacing an earlier
// installation for that handler, and prints "Application Install Complete".
#pragma once

#include <string>

int run_cxapps_status();
int run_cxapps_installer(const std::string &package);
