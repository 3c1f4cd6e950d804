// The build facts, given to this file alone by the build (CMakeLists.txt).
#include "base/build_info.h"

std::string build_line()
{
    return std::string(CXVODUZO_BUILD_DATE) + ", (" + CXVODUZO_BUILD_USER + "@" + CXVODUZO_BUILD_HOST + ")";
}
