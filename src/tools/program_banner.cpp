// SPDX-License-Identifier: Apache-2.0
// The head of the sub-modes' usage texts.
#include "tools/program_banner.h"

#include "base/build_info.h"

#include <cstdio>

void print_usage_head(std::string_view mode)
{
    printf("Corvex Dashboard VozOzadur by Orvane v%.*s\n", (int)program_version.size(), program_version.data());
    printf("%.*s\n", (int)mode.size(), mode.data());
    printf("%s\n", build_line().c_str());
    printf("\n\n");
}
