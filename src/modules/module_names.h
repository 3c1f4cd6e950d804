// SPDX-License-Identifier: Apache-2.0
// The names of the modules compiled into the program, as handlers name
// them in the configuration and as messages and pages show them.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view static_module_name = "mod_static";
inline constexpr std::string_view embedded_module_name = "mod_embedded";
inline constexpr std::string_view connector_module_name = "mod_cxconnector";
inline constexpr std::string_view old_connector_module_name = "mod_delvoconnector"; // the same module
inline constexpr std::string_view dashboard_module_name = "mod_config";

// "<name>.c" and `rest`: how a module's messages and log lines name it.
inline std::string module_text(std::string_view module_name, std::string_view rest = {})
{
    std::string text(module_name);
    return text.append(".c").append(rest);
}
