// The head of the sub-modes' usage texts. The build facts are given to
// this file by the build (CMakeLists.txt), the same as to the server's
// own usage text.
#include "tools/program_banner.h"

#include <cstdio>

void print_usage_head(std::string_view mode)
{
    printf("Corvex Dashboard VozOzadur by Orvane v%.*s\n", (int)tool_version.size(), tool_version.data());
    printf("%.*s\n", (int)mode.size(), mode.data());
    printf("%s, (%s@%s)\n", CXVODUZO_BUILD_DATE, CXVODUZO_BUILD_USER, CXVODUZO_BUILD_HOST);
    printf("\n\n");
}
