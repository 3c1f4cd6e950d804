// The configuration file reader: sections, entries, comments and the
// include and import directives. Entries are handed to apply_config_entry.
#pragma once

int load_config(const char *path);
void import_section(const char *source, const char *current);

// Splits `line` at the first `separator` into two texts of 1024 bytes
// (without a separator both are the whole line), each trimmed, stripped of
// one pair of enclosing quotes and trimmed again: how entries and
// directives are read, and the database's report lines too.
void split_config_line(const char *line, char separator, char *left, char *right);
