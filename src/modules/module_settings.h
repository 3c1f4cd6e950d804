// SPDX-License-Identifier: Apache-2.0
// The settings a module reads from its handler's section: the table of
// keys that each module declares, and the one helper that reads them in
// `init`. The same tables tell the configuration loader which keys a
// handler's section may hold (src/server/module_registry.cpp).
#pragma once

#include "base/outcome.h"
#include "base/text.h"
#include "config/settings.h"
#include "modules/module_names.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class SettingNeed { required, optional };

struct SettingKey {
    std::string_view name;
    SettingNeed need = SettingNeed::optional;
    size_t limit = max_setting_bytes; // a longer value is cut to this many bytes
};

using SettingKeys = std::span<const SettingKey>;

// Whether the table holds `key`, ignoring letter case as the look-ups do.
inline bool knows_key(SettingKeys keys, std::string_view key)
{
    for (const SettingKey &known : keys)
        if (equal_nocase(known.name, key))
            return true;
    return false;
}

// The values of a module's keys for one request, in its table's order.
class HandlerSettings {
public:
    // The key's value, cut to its limit; none when the section lacks it.
    std::optional<std::string> value(std::string_view name) const
    {
        for (const auto &[key, value] : values_)
            if (key == name)
                return value;
        return std::nullopt;
    }
    std::optional<std::string> value(const SettingKey &key) const { return value(key.name); }
    std::string text(const SettingKey &key) const { return value(key).value_or(""); }

    // Reads every key of `keys` from the section of `handler`. Fails 500
    // with "<module>.c "<key>" element is missing in module configuration."
    // for the first required key that the section lacks.
    Outcome read(const Settings &settings, std::string_view handler, SettingKeys keys, std::string_view module_name)
    {
        values_.clear();
        for (const SettingKey &key : keys) {
            std::optional<std::string> value = settings.module_setting(handler, key.name);
            if (!value && key.need == SettingNeed::required)
                return Outcome::fail(500,
                                     cut(module_text(module_name, " \"" + std::string(key.name) +
                                                                      "\" element is missing in module configuration."),
                                         max_error_message_bytes));
            if (value)
                value = cut(*value, key.limit);
            values_.emplace_back(key.name, std::move(value));
        }
        return Outcome::done();
    }

private:
    std::vector<std::pair<std::string_view, std::optional<std::string>>> values_;
};
