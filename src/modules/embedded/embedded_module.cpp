// SPDX-License-Identifier: Apache-2.0
// The embedded resource module: the lookup of a built-in file by name
// (ignoring letter case; the first match in table order) and the answer
// for it.
#include "modules/embedded/embedded_module.h"

#include "base/log.h"
#include "base/text.h"
#include "modules/embedded/builtin_resources.h"
#include "modules/module_names.h"

namespace {

class EmbeddedModule final : public Module {
public:
    // Only the entry routine's own keys: the module has none.
    SettingKeys setting_keys() const override { return {}; }
    Outcome init(RequestContext &) override { return Outcome::done(); }
    Outcome execute(RequestContext &context) override;
};

const EmbeddedResource *find_builtin_resource(std::string_view name)
{
    for (const EmbeddedResource &entry : builtin_resources())
        if (equal_nocase(entry.name, name))
            return &entry;
    return nullptr;
}

Outcome not_found(std::string_view name)
{
    return Outcome::fail(404, module_text(embedded_module_name, " Cannot locate resource at ").append(name));
}

Outcome EmbeddedModule::execute(RequestContext &context)
{
    const EmbeddedResource *entry = find_builtin_resource(context.request.resource);
    if (entry == nullptr)
        return not_found(context.request.resource);
    // No fallback: without a mime_types entry the header goes out empty.
    if (std::optional<std::string> type = context.settings.mime_type(entry->type))
        context.response.content_type = std::move(*type);
    context.response.content_length = static_cast<int>(entry->size);
    log_debug("Sending the HTTP response String.");
    context.response.write_status_line();
    log_debug("Sending the HTTP response headers.");
    context.response.write_headers(Response::Ending::with_content_type);
    context.client.write(entry->bytes());
    log_debug("module execution complete.");
    return Outcome::done();
}

} // namespace

std::unique_ptr<Module> make_embedded_module()
{
    return std::make_unique<EmbeddedModule>();
}
