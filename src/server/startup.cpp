// The usage text and the build facts it shows, fixed when the program is
// built.
#include "server/startup.h"

#include "config/settings.h"

#include <cstdio>

void print_build_line()
{
    printf("%s, (%s@%s)\n", CXVODUZO_BUILD_DATE, CXVODUZO_BUILD_USER, CXVODUZO_BUILD_HOST);
}

void print_usage()
{
    printf("Corvex VozOzadur v%s\n", CXVODUZO_VERSION);
    print_build_line();
    printf("\n\n");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-d\t\t\tEnable debugging code.  [extra logging]\n");
    printf("-l <logfile>\t\tSpecify the path to the log file.\n");
    printf("-b <install_path>\tSpecify the alternate installation path.\n");
    printf("\n");
    fflush(stdout);
}
