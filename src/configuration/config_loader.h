// The configuration file reader: sections, entries, comments and the
// include and import directives. Entries are handed to apply_config_entry.
#pragma once

int load_config(const char *path);
void import_section(const char *source, const char *current);
