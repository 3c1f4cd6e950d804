// SPDX-License-Identifier: Apache-2.0
// The names of database programs: what the connector may ask a database
// to run, and what the LOCAL platform finds under its programs/.
#pragma once

#include <string_view>

// One part of a name: 1 to 64 letters, digits, ".", "_" or "-", not
// starting with "." (so never "." or "..").
bool plain_name_part(std::string_view part);

// "NAME" or "HANDLER/NAME", each part plain. No other name can be a
// program: "..", more slashes and encoded bytes ("%2f") never are.
bool valid_program_name(std::string_view name);
