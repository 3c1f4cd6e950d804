// SPDX-License-Identifier: Apache-2.0
// The head of every sub-mode's usage text.
#pragma once

#include <string_view>

// The program's name and version, `mode` ("HTTP Client mode"), the facts
// of the build and two empty lines.
void print_usage_head(std::string_view mode);
