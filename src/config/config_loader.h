// The configuration file reader: sections, entries, comments and the
// include and import directives. Entries are handed to apply_config_entry.
#pragma once

// The longest line, in bytes without its line ending, that load_config
// reads; a longer one is skipped whole. Whatever writes configuration
// lines keeps to it.
constexpr int config_line_limit = 1023;
// The most files that one load reads, the first file and every include
// under it counted (docs/configuration.md).
constexpr int max_config_loads = 256;
// The most settings that the %import lines of one load copy in all: an
// import may copy a section into itself, so repeated imports would
// otherwise double it each time.
constexpr int max_imported_settings = 16384;

int load_config(const char *path);
void import_section(const char *source, const char *current);

// Splits `line` at the first `separator` into two texts of 1024 bytes
// (without a separator both are the whole line), each trimmed, stripped of
// one pair of enclosing quotes and trimmed again: how entries and
// directives are read, and the database's report lines too.
void split_config_line(const char *line, char separator, char *left, char *right);
