// SPDX-License-Identifier: Apache-2.0
// The fixed module table. Both connector names lead to the same module.
#include "server/module_registry.h"

#include "base/text.h"
#include "modules/connector/connector_module.h"
#include "modules/dashboard/dashboard_module.h"
#include "modules/embedded/embedded_module.h"
#include "modules/module.h"
#include "modules/module_names.h"
#include "modules/static/static_module.h"

#include <iterator>
#include <optional>

static const ModuleEntry module_table[] = {
    {static_module_name, make_static_module},           {embedded_module_name, make_embedded_module},
    {old_connector_module_name, make_connector_module}, {connector_module_name, make_connector_module},
    {dashboard_module_name, make_dashboard_module},
};

// The keys of every handler's section that the entry routine reads
// (handler.cpp): the default resource, extra headers and Basic credentials.
static constexpr SettingKey entry_routine_keys[] = {
    {"DefaultResource"}, {"extraHeaders"}, {"AuthType"}, {"AuthUsername"}, {"AuthPassword"},
};

// A module's key table is static: it is asked of one made module, once
// per module and process, not once per configuration line.
static SettingKeys module_setting_keys(const ModuleEntry &entry)
{
    static std::optional<SettingKeys> known[std::size(module_table)];
    std::optional<SettingKeys> &keys = known[&entry - module_table];
    if (!keys)
        keys = entry.make()->setting_keys();
    return *keys;
}

bool handler_setting_known(std::string_view module_name, std::string_view key)
{
    if (knows_key(entry_routine_keys, key))
        return true;
    const ModuleEntry *entry = find_module_entry(module_name);
    // A module that is not compiled in fails the requests of its handler.
    return entry == nullptr || knows_key(module_setting_keys(*entry), key);
}

const ModuleEntry *find_module_entry(std::string_view module_name)
{
    for (const ModuleEntry &entry : module_table)
        if (starts_with_nocase(module_name, entry.name))
            return &entry;
    return nullptr;
}

bool selects_dashboard(std::string_view module_name)
{
    const ModuleEntry *entry = find_module_entry(module_name);
    return entry != nullptr && entry->name == dashboard_module_name;
}

std::unique_ptr<Module> create_module(std::string_view module_name)
{
    const ModuleEntry *entry = find_module_entry(module_name);
    return entry != nullptr ? entry->make() : nullptr;
}

static Outcome cannot_locate(const char *routine, std::string_view module_name)
{
    return Outcome::fail(500, format_text("Cannot locate a valid %s routine for handler: %.*s", routine,
                                          (int)module_name.size(), module_name.data()));
}

Outcome init_module(Module *module, std::string_view module_name, RequestContext &context)
{
    return module != nullptr ? module->init(context) : cannot_locate("initialization", module_name);
}

Outcome execute_module(Module *module, std::string_view module_name, RequestContext &context)
{
    return module != nullptr ? module->execute(context) : cannot_locate("execute", module_name);
}
