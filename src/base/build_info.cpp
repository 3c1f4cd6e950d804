// SPDX-License-Identifier: Apache-2.0
// The build facts, given to this file alone by the build in a header it
// writes (cmake/build_info.cmake).
#include "base/build_info.h"

#include "base/build_facts.h"

const char default_install_path[] = CXVODUZO_INSTALL_PATH;

std::string build_line()
{
    return std::string(CXVODUZO_BUILD_DATE) + ", (" + CXVODUZO_BUILD_USER + "@" + CXVODUZO_BUILD_HOST + ")";
}
