// SPDX-License-Identifier: Apache-2.0
// What the program says about itself on the command line.
#pragma once

// The usage text of the server mode, on standard output.
void print_usage();
