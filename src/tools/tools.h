// SPDX-License-Identifier: Apache-2.0
// The command-line sub-modes of the program. Each takes the whole argument
// vector (the sub-mode word is argv[1]), reads its own options from argv[2]
// on, reports its outcome on standard output and returns the exit status:
// 1 when the run ended with an error (its "ERROR:" line), else 0.
#pragma once

int http_request_main(int argc, char **argv);
int unarchive_main(int argc, char **argv);
int readpkg_main(int argc, char **argv);
int archive_main(int argc, char **argv);
