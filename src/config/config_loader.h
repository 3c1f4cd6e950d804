// SPDX-License-Identifier: Apache-2.0
// The configuration file reader: sections, entries, comments and the
// include and import directives. Entries are filed with
// Settings::apply_entry.
#pragma once

#include "base/outcome.h"

#include <string>
#include <string_view>
#include <utility>

class Settings;

// The longest line, in bytes without its line ending, that load_config
// reads; a longer one is skipped whole. Whatever writes configuration
// lines keeps to it.
constexpr size_t config_line_limit = 1023;
// The largest configuration file that is read; a larger one counts as
// one that cannot be opened (docs/configuration.md).
constexpr size_t max_config_file_bytes = 16u << 20;
// The most files that one load reads, the first file and every include
// under it counted (docs/configuration.md).
constexpr int max_config_loads = 256;
// The most settings that the %import lines of one load copy in all: an
// import may copy a section into itself, so repeated imports would
// otherwise double it each time.
constexpr int max_imported_settings = 16384;

// Reads `path` (settings.config_path when empty) and everything it
// includes. Fails 500 with "Cannot open configuration file" (the log
// detail names the path; also for a file that cannot be read whole) or
// the entry's own failure; either is logged here. Whatever was filed
// before a failure stays filed.
Outcome load_config(Settings &settings, const std::string &path = "");

// Splits `line` at the first `separator` (without one, both parts are the
// whole line), each part cut to 1023 bytes and read with clean_text: how
// entries and directives are read, and the database's report lines too.
// True when a file the settings were loaded from is no longer as it was
// (changed, replaced, removed, or created where one was missing).
bool config_files_changed(const Settings &settings);

std::pair<std::string, std::string> split_config_line(std::string_view line, char separator);
