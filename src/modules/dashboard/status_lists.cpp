// SPDX-License-Identifier: Apache-2.0
// The Status tab's lists of handlers and modules.
#include "modules/dashboard/status_lists.h"

#include "base/text.h"
#include "modules/module_names.h"

#include <string_view>

static void add_to_handler_list_text(std::string &text, std::string_view name)
{
    // The first name is only cut to the limit, since there is nothing yet to compare it with or to
    // separate it from.
    if (text.empty()) {
        text = cut(name, max_handler_list_text_bytes);
        return;
    }
    // The 4 counts the "<br>" in front. With 1000 bytes held, a 19-byte name makes 1023, which
    // reaches the limit, so that name is skipped.
    if (text.size() + name.size() + 4 >= max_handler_list_text_bytes)
        return;
    // The probe had room for 63 bytes: a longer name is probed without "<".
    const size_t max_probe_bytes = 63;
    std::string probe = cut(std::string(name) + "<", max_probe_bytes);
    if (text.find(probe) != std::string::npos)
        return;
    // Every name except the last listed is followed by "<br>", which is what the "<" in the probe
    // finds.
    text.append("<br>").append(name);
}

std::string handler_list_text(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        add_to_handler_list_text(text, name);
    return text;
}

std::string module_list_text()
{
    // Only the four compiled-in module names, in a fixed order, with the same gap between each
    // pair.
    const std::string gap = "<br>" + std::string(27, ' ');
    return std::string(static_module_name) + gap + std::string(dashboard_module_name) + gap +
           std::string(connector_module_name) + gap + std::string(embedded_module_name);
}
