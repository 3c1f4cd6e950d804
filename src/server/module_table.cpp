// The fixed module table. A handler's module name selects the first entry
// whose name it begins with (ignoring letter case, over the entry's whole
// length); both connector names lead to the same routines. A module's
// routines are listed here once the module is built; until then its name
// finds no routines and the request is answered as unsupported.
#include "server/module_table.h"

#include "base/log.h"
#include "http/response.h"
#include "base/string_helpers.h"
#include "modules/dashboard/mod_config.h"
#include "modules/connector/connector.h"
#include "modules/embedded/mod_embedded.h"
#include "modules/static/mod_static.h"

#include <cstring>

static const ModuleEntry module_table[] = {
    {"mod_static", static_init, static_execute},
    {"mod_embedded", embedded_init, embedded_execute},
    {"mod_delvoconnector", connector_init, connector_execute},
    {"mod_cxconnector", connector_init, connector_execute},
    {"mod_config", config_init, config_execute},
};

static const ModuleEntry *find_module(const char *module_name)
{
    for (const ModuleEntry &entry : module_table)
        if (prefix_equal(module_name, entry.name, (int)strlen(entry.name)))
            return &entry;
    return nullptr;
}

static int finish_call(int result)
{
    if (result == 0 && response_info.status == 200)
        response_info.status = 500;
    return result;
}

int init_module(const char *module_name)
{
    const ModuleEntry *entry = find_module(module_name);
    if (entry == nullptr || entry->init == nullptr) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Cannot locate a valid initialization routine for handler: %s", module_name);
        log_message(response_info.error_message);
        return finish_call(0);
    }
    return finish_call(entry->init());
}

int execute_module(const char *module_name, const char *resource)
{
    (void)resource; // modules read the resource from the request record
    const ModuleEntry *entry = find_module(module_name);
    if (entry == nullptr || entry->execute == nullptr) {
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "Cannot locate a valid execute routine for handler: %s", module_name);
        log_message(response_info.error_message);
        return finish_call(0);
    }
    return finish_call(entry->execute());
}

int module_list_text(char *out, int capacity)
{
    static const char gap[] = "                           "; // 27 spaces
    char text[256];
    format_bounded(text, sizeof text, "mod_static<br>%smod_config<br>%smod_cxconnector<br>%smod_embedded",
                   gap, gap, gap);
    copy_bounded(out, text, capacity);
    return 1;
}
