// SPDX-License-Identifier: Apache-2.0
// The usage text and the build facts it shows, fixed when the program is
// built.
#include "server/startup.h"

#include "base/build_info.h"

#include <cstdio>

void print_usage()
{
    printf("Corvex VozOzadur v%.*s\n", (int)program_version.size(), program_version.data());
    printf("%s\n", build_line().c_str());
    printf("\n\n");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-d\t\t\tEnable debugging code.  [extra logging]\n");
    printf("-l <logfile>\t\tSpecify the path to the log file.\n");
    printf("-b <install_path>\tSpecify the alternate installation path.\n");
    printf("\n");
    fflush(stdout);
}
