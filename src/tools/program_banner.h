// What the sub-modes tell about the program: its version (also the HTTP
// client's User-Agent) and the head of every usage text.
#pragma once

#include <string_view>

inline constexpr std::string_view tool_version = "1.6.3.8071";

// The program's name and version, `mode` ("HTTP Client mode"), the facts
// of the build and two empty lines.
void print_usage_head(std::string_view mode);
