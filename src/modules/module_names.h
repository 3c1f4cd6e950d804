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

// The modules as the dashboard's status page lists them: "<br>" and 27
// spaces between names.
inline std::string module_list_text()
{
    const std::string gap = "<br>" + std::string(27, ' ');
    return std::string(static_module_name) + gap + std::string(dashboard_module_name) + gap +
           std::string(connector_module_name) + gap + std::string(embedded_module_name);
}

// "<name>.c" and `rest`: how a module's messages and log lines name it.
inline std::string module_text(std::string_view module_name, std::string_view rest = {})
{
    std::string text(module_name);
    return text.append(".c").append(rest);
}
