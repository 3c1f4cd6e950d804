// SPDX-License-Identifier: Apache-2.0
// The connector module: init reads the handler's settings and turns the
// request into the parameter string; execute checks the platform and runs
// the request's database work.
#include "modules/connector/connector_module.h"

#include "base/log.h"
#include "base/program_name.h"
#include "base/request_reference.h"
#include "base/text.h"
#include "modules/connector/connector_execute.h"
#include "modules/connector/connector_request.h"
#include "modules/module_names.h"

// The resource alone for the default handler, else handler/resource.
static std::string program_name(const RequestContext &context)
{
    const Request &request = context.request;
    if (equal_nocase(request.handler, context.settings.default_handler))
        return request.resource;
    return request.handler + "/" + request.resource;
}

// Platforms whose name begins with "OI" are served by an OpenInsight
// engine over a socket, not by a program started through the shell.
static bool is_openinsight(const PlatformRecord &record)
{
    return starts_with_nocase(record.platform_name, "OI");
}

namespace {

class ConnectorModule final : public Module {
public:
    SettingKeys setting_keys() const override { return connector_setting_keys(); }
    Outcome init(RequestContext &context) override;
    Outcome execute(RequestContext &context) override;

private:
    ConnectorSettings settings_;
    ParameterString parameters_{ParameterMode::command_line};
};

Outcome ConnectorModule::init(RequestContext &context)
{
    log_debug(module_text(connector_module_name, " - Running Initialization code."));
    Outcome read = read_connector_settings(context, settings_);
    if (!read.ok())
        return read;
    parameters_ =
        ParameterString(settings_.platform.var_mode.variable() ? ParameterMode::variable : ParameterMode::command_line);
    return gather_parameters(context, settings_, parameters_);
}

Outcome ConnectorModule::execute(RequestContext &context)
{
    log_debug(module_text(connector_module_name, " Starting request"));
    const PlatformRecord &record = settings_.platform;
    if (!settings_.platform_named)
        return connector_failure(
            context, module_text(connector_module_name, " \"dbType\" element is missing in module configuration."));
    if (std::optional<std::string> missing = missing_required_parameter(record))
        return connector_failure(context, *missing); // empty: the entry routine's own message
    // A name no program can have is the client's mistake (once the handler
    // itself is sound): no database is asked, and nothing is retried.
    const std::string program = program_name(context);
    if (!valid_program_name(program))
        return Outcome::fail(400, "Invalid program name '" + cut(program, 100) + "'");
    CommandBuilder commands(record, program, start_request_reference());
    DatabaseRequest request{context, record, commands, parameters_};
    Outcome outcome = is_openinsight(record) ? run_openinsight_request(request) : run_database_request(request);
    if (outcome.ok())
        log_debug(module_text(connector_module_name, " - module execution complete."));
    return outcome;
}

} // namespace

std::unique_ptr<Module> make_connector_module()
{
    return std::make_unique<ConnectorModule>();
}
