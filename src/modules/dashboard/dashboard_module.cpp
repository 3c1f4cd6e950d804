// SPDX-License-Identifier: Apache-2.0
// The dashboard module's two routines: reading the request's variables,
// and the choice of the tab that fills the page.
#include "modules/dashboard/dashboard_module.h"

#include "base/log.h"
#include "base/text.h"
#include "modules/dashboard/metrics_page.h"
#include "modules/dashboard/tab_page.h"
#include "modules/module_names.h"

namespace {

struct TabChoice {
    std::string_view value;
    void (*fill)(TabPage &page);
    std::string_view template_name;
};

// Compared exactly; anything else shows the status tab.
constexpr TabChoice tab_choices[] = {
    {"security", fill_security_tab, "security.html"}, {"docs", fill_docs_tab, "documentation.html"},
    {"database", fill_database_tab, "database.html"}, {"apps", fill_apps_tab, "apps.html"},
    {"activity", fill_activity_tab, "activity.html"},
};
constexpr TabChoice status_tab = {"status", fill_status_tab, "status.html"};

const TabChoice &chosen_tab(const RequestVariables &variables)
{
    std::string tab = variables.query_text("tab");
    for (const TabChoice &choice : tab_choices)
        if (tab == choice.value)
            return choice;
    return status_tab;
}

// The page is never cached: it shows the server's state of the moment.
void set_page_headers(Response &response)
{
    response.pragma = "no-cache";
    response.cache_control = "post-check=0, pre-check=0";
    response.expires = "Mon, 26 Jul 1997 05:00:00 GMT";
    response.content_type = "text/html; charset=UTF-8";
}

// The handler's own settings; the database's come from its section.
// MetricsOnly = "yes" gives the handler to the metrics alone: a monitoring
// user's credentials of its own section open no page of the dashboard.
constexpr SettingKey auth_password_key{"AuthPassword"};
constexpr SettingKey metrics_only_key{"MetricsOnly"};
constexpr SettingKey dashboard_keys[] = {auth_password_key, metrics_only_key};

bool yes_value(std::string_view text)
{
    return equal_nocase(text, "yes") || equal_nocase(text, "true") || text == "1";
}

class DashboardModule : public Module {
public:
    SettingKeys setting_keys() const override { return dashboard_keys; }

    Outcome init(RequestContext &context) override
    {
        HandlerSettings values;
        Outcome read = context.read_handler_settings(dashboard_keys, dashboard_module_name, values);
        if (!read.ok())
            return read;
        settings_.password_set = !values.text(auth_password_key).empty();
        metrics_only_ = yes_value(values.text(metrics_only_key));
        settings_.database_platform = context.settings.module_setting(database_section, "dbType").value_or("");
        return read_request_variables(context, variables_);
    }

    Outcome execute(RequestContext &context) override
    {
        if (equal_nocase(context.request.resource, metrics_resource))
            return write_metrics(context);
        if (metrics_only_)
            return Outcome::fail(404, "This handler answers only its metrics.");
        const TabChoice &tab = chosen_tab(variables_);
        const PageTemplate *page_template = find_page_template(page_templates(), tab.template_name);
        if (page_template == nullptr)
            return Outcome::fail(500, module_text(dashboard_module_name, " No page template ") +
                                          std::string(tab.template_name));
        TabPage page{context, settings_, variables_, {}};
        tab.fill(page);
        log_debug("Sending the HTTP response.");
        set_page_headers(context.response);
        context.response.write_status_line();
        context.response.write_headers(Response::Ending::with_content_type);
        page.tags.write(context.client, page_template->text);
        log_debug(module_text(dashboard_module_name, " - module execution complete."));
        return Outcome::done();
    }

private:
    DashboardSettings settings_;
    bool metrics_only_ = false;
    RequestVariables variables_;
};

} // namespace

std::unique_ptr<Module> make_dashboard_module()
{
    return std::make_unique<DashboardModule>();
}
