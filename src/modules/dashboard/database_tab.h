// SPDX-License-Identifier: Apache-2.0
// The database tab's state for one request, shared by its parts: the
// platform record as the settings, the platform's defaults and the form
// make it, and what the tab reports.
#pragma once

#include "base/text.h"
#include "config/settings.h"
#include "modules/dashboard/tab_page.h"
#include "platform/database_status.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class DatabaseMode { display, platform, setup, install };

struct DatabaseTab {
    PlatformRecord record;
    // The platform's platform.conf, read into settings of the tab's own:
    // its platform defaults (the request's settings are never written).
    Settings platform;
    DatabaseMode mode = DatabaseMode::display;
    std::string directory; // the platform's directory under core/, or empty
    // The package ("[DB_PACKAGE]": the directory, or the package directory
    // entered) and the dm_ values of the platform's defaults and the form.
    InstallValues install;
    std::string dm_behavior;
    bool loaded = false;  // the platform's platform.conf was read
    bool changed = false; // the form chose another platform than the configured one
    // The form names another platform than the configured one, loaded or not.
    bool other_platform = false;
    // The parameters of another platform are valid, but replacing a
    // configured platform waits for the administrator's confirmation.
    bool awaiting_confirmation = false;
    bool success = true;
    bool line_break = false; // a form field held one; the error text names it
    std::string error = "Unknown Error";
    ResultsText results;
    std::vector<FieldError> problems; // the fields of the form that failed their checks
    // The number fields that the form sent, by name, as they were typed.
    std::vector<std::pair<std::string, std::string>> typed_numbers;

    void set_error(std::string_view text) { error = cut(text, max_error_text_bytes); }
    // A failed field: the first message for a field is the one it shows.
    void add_problem(std::string_view field, std::string message)
    {
        for (const FieldError &problem : problems)
            if (problem.field == field)
                return;
        problems.push_back({std::string(field), "", std::move(message)});
    }
    std::optional<std::string> typed_number(std::string_view field) const
    {
        for (const auto &[name, text] : typed_numbers)
            if (name == field)
                return text;
        return std::nullopt;
    }
    void fail(std::string_view text)
    {
        success = false;
        set_error(text);
    }
};

// Writes config/dbc_database.conf from the record; false with the reason
// in the tab's error text.
bool write_database_config(const Settings &settings, DatabaseTab &tab);

// Each setting whose line in config/dbc_database.conf would be longer
// than the loader reads: its key and the message for the field (it does
// not name the setting).
std::vector<std::pair<std::string, std::string>> overlong_settings(const PlatformRecord &record);

// The checks of the platform's check_ routines, with their message as
// the tab's error text.
bool check_required(DatabaseTab &tab);

// Checks the installation's values, runs the platform's installation
// commands (the platform defaults of `platform`: its platform.conf) and checks that the database then reports its dashboard
// software: its version, or none with the reason in the tab.
std::optional<std::string> install_dashboard_software(const Settings &platform, DatabaseTab &tab);

// The platform selector's options: the configured platforms, the record's
// one marked, after "(select a platform)" when none is set.
std::string platform_options(const Settings &settings, std::string_view selected);
