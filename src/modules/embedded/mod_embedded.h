// The embedded resource module: the dashboard's style sheets, script and
// images, compiled into the program and served under /embedded/.
#pragma once

struct EmbeddedResource {
    char type[16];  // extension key looked up in the mime_types list
    char name[64];
    int size;
    const unsigned char *data; // compiled-in bytes, alive for the whole process
};

int embedded_init();
int embedded_execute();

void add_embedded_resource(const char *name, const char *type, int size, const unsigned char *bytes);
const EmbeddedResource *find_embedded_resource(const char *name);

// Generated at build time from the asset files: one add_embedded_resource
// call per asset, in the order of the table.
void add_builtin_resources();
