// SPDX-License-Identifier: Apache-2.0
// What the program says about itself: its version (in usage texts, the
// dashboard and the HTTP client's User-Agent) and the facts of its build.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view program_version = "1.6.3.8071";

// "date, (user@host)" of the build, fixed when the program is built.
std::string build_line();

// The installation directory the programs were built for (the build's
// installation prefix): the default of their -b option.
extern const char default_install_path[];
