// The modules compiled into the program and the dispatch to their
// initialisation and execution routines.
#pragma once

struct ModuleEntry {
    const char *name;
    int (*init)();
    int (*execute)();
};

int init_module(const char *module_name);
int execute_module(const char *module_name, const char *resource);
int module_list_text(char *out, int capacity);
