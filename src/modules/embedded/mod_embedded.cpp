// The embedded resource module: the table of built-in files, the lookup
// by name (ignoring letter case) and the answer for one of them.
#include "modules/embedded/mod_embedded.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <vector>

// Serves files compiled into the program from this static table, which every function here shares.
// embedded_init empties it and add_embedded_resource appends to it. embedded_execute fills it
// through add_builtin_resources and looks up the requested resource, ignoring letter case. It then
// sends a status line, headers and the raw bytes, or sets 404 and an error message on a miss.
static std::vector<EmbeddedResource> embedded_resources;

// Name and type are copied into fixed fields and cut to their sizes, but only the pointer to the
// bytes is kept, so those bytes must outlive the table.
void add_embedded_resource(const char *name, const char *type, int size, const unsigned char *bytes)
{
    EmbeddedResource entry = {};
    copy_bounded(entry.type, type, sizeof entry.type);
    copy_bounded(entry.name, name, sizeof entry.name);
    entry.size = size;
    entry.data = bytes;
    embedded_resources.push_back(entry);
}

const EmbeddedResource *find_embedded_resource(const char *name)
{
    // The first case-insensitive match in insertion order wins.
    for (const EmbeddedResource &entry : embedded_resources)
        if (equal_nocase(entry.name, name))
            return &entry;
    return nullptr;
}

int embedded_init()
{
    embedded_resources.clear();
    return 1;
}

int embedded_execute()
{
    add_builtin_resources();
    const EmbeddedResource *entry = find_embedded_resource(request_info.resource);
    if (entry == nullptr) {
        response_info.status = 404;
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_embedded.c Cannot locate resource at %s", request_info.resource);
        log_message(response_info.error_message);
        return 0;
    }
    get_mime_type(entry->type, response_info.content_type, sizeof response_info.content_type);
    response_info.content_length = entry->size;
    if (server_config.debug)
        log_message("Sending the HTTP response String.");
    write_status_line();
    if (server_config.debug)
        log_message("Sending the HTTP response headers.");
    write_response_headers(1);
    client_write(entry->data, (size_t)entry->size);
    if (server_config.debug)
        log_message("module execution complete.");
    return 1;
}
