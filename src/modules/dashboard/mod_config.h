// The administration dashboard (mod_config): the module's two routines,
// the request's variables, and the tab handlers that fill a page's tags.
//
// Variables come from the query string and, for a POST, from its
// form-encoded body. Reading one with get_query_var finds the first of
// that name wherever it came from. Anything that changes a file or runs a
// database command reads its fields with get_form_var instead, which sees
// only the body of a POST sent from the dashboard's own pages, so that a
// link or a foreign page cannot make an administrator's browser change
// the server.
#pragma once

int config_init();
int config_execute();

// --- request variables (config_module.cpp) -------------------------------------

void add_query_var(const char *name, const char *value);
int get_query_var(const char *name, char *buffer, int size);
int get_form_var(const char *name, char *buffer, int size);

// Percent-decoding into `out` (at most capacity - 1 bytes). A "+" stays a
// "+" unless `plus_is_blank`, as in a form body.
void url_decode(const char *text, char *out, int capacity, bool plus_is_blank);

// --- tab handlers ------------------------------------------------------------------

int modconf_tab_status();
int modconf_tab_database();
int modconf_tab_security();
int modconf_tab_docs();
int modconf_tab_apps();

// Copies a file byte for byte; the target is replaced whole (see
// replace_file). 0 when either file cannot be opened or a read or write
// fails, and the target then stays as it was.
int copy_file(const char *source_path, const char *target_path);
