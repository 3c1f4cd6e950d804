// SPDX-License-Identifier: Apache-2.0
// Database platforms: the record of one platform's settings, the tag
// language of its templates, and running its commands. Shared by the
// connector and the administration dashboard.
//
// A shell command is only ever made by build_platform_command or
// build_platform_shell_command, which keep every tag value literal for the
// shell (shell_quote.h). substitute_platform_tags is plain text
// substitution for everything that is not shell text: directories and
// file names. Every fill is one pass over its template: text put in is
// never scanned for tags again.
#pragma once

#include "base/child_process.h"
#include "platform/shell_quote.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Settings;

// The longest text that a field of the record keeps, and the longest
// directory or file name that plain substitution gives.
constexpr size_t max_platform_text_bytes = 1023;
// The longest command that a template gives.
constexpr size_t max_platform_command_bytes = 10239;

// dbVarMode, kept as the number it was given (the dashboard writes it
// back): 0 passes the parameters on the command line; any other value
// gives them to the program's standard input (variable mode), bits 0 and
// 1 choosing the ending of its lines, bit 2 putting the database command
// line first.
struct VarMode {
    int number = 0;

    bool variable() const { return number != 0; }
    bool command_line_first() const { return (number & 4) != 0; }
    std::string_view line_ending() const
    {
        switch (number & 3) {
        case 2: return "\r\n";
        case 3: return "\r";
        default: return "\n";
        }
    }
};

// The connector's defaults: empty texts, port 8088, 3 attempts, chunks of
// 1024, dbTimeout 300.
struct PlatformRecord {
    std::string platform_name;   // dbType
    std::string binary;          // dbBinary
    std::string working_dir;     // dbWorkingDir
    std::string username;        // dbUsername
    std::string password;        // dbPassword
    std::string vme;             // dbVME
    std::string command;         // dbCommand, the command template
    std::string app_name;        // dbAppName
    std::string host_name;       // dbHostName
    std::string account;         // dbAccount, else d3Account
    int port = 8088;             // dbPortNum
    bool ctype_is_start = false; // cTypeIsStart
    int fails = 3;               // dbFails: attempts per chunk
    int max_request = 1024;      // maxRequest: chunk size
    std::string required;        // dbRequired
    std::string env_vars;        // dbEnvVars
    std::string acct_path;       // dbAcctPath
    VarMode var_mode;            // dbVarMode
    int timeout_seconds = 300;   // dbTimeout: longest silence of a database program
};

// A value as a text field of the record keeps it: its bytes before any
// NUL, cut to max_platform_text_bytes.
std::string platform_text(std::string_view value);

// Looks a setting up by key.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Reads every key that is present, with the limits of each number; true
// when dbType was among them.
bool read_platform_settings(PlatformRecord &record, const SettingLookup &lookup);

// The same from the module settings of a handler's section.
bool read_handler_platform(PlatformRecord &record, const Settings &settings, std::string_view handler);

// --- templates -------------------------------------------------------------

// The values that only the installation of the dashboard software gives
// to a command template.
struct InstallValues {
    std::string package;
    std::string dm_username;
    std::string dm_password;
    std::string dm_acct_name;
    std::string dm_acct_pass;
};

// What a template's tags stand for besides the record's fields.
struct TemplateValues {
    // The package tags ([DB_PACKAGE], [PACKAGE_FOLDER], [DM_...]) are
    // filled only with these; without them they stay as written.
    const InstallValues *install = nullptr;
    std::string_view command_line = {}; // [DBCMDLINE]
};

// The shell command for `command_line` from the record's template; none
// for an empty template, and none (the reason logged) for a template
// that cannot be filled safely or a command longer than
// max_platform_command_bytes.
std::optional<std::string> build_platform_command(const PlatformRecord &record, std::string_view command_line);

// The same template filled as plain text, for a command that no shell
// reads (an OpenInsight engine's); none as above.
std::optional<std::string> build_platform_text(const PlatformRecord &record, std::string_view command_line);

// The value of an environment entry (the text after its "=") for
// expand_word: shell-style text whose tags each give one literal word; the
// reason when a tag stands where its value cannot be kept literal, or the
// value would be longer than max_environment_value_bytes.
constexpr size_t max_environment_value_bytes = 8191;
FilledText fill_environment_value(std::string_view value_template, const PlatformRecord &record);

// Any command template (an installation command, for instance) with every
// tag; none as for build_platform_command.
std::optional<std::string> build_platform_shell_command(std::string_view command_template, const PlatformRecord &record,
                                                        const TemplateValues &values);

// Keeps each {group} whose first tag has a value (without its braces) and
// removes the others.
std::string apply_optional_groups(std::string_view text, const PlatformRecord &record, const TemplateValues &values);

// Plain text substitution of the tags in one pass: a value that holds a
// tag goes in as it is. None when the result would be longer than
// max_platform_text_bytes.
std::optional<std::string> substitute_platform_tags(std::string_view text, const PlatformRecord &record,
                                                    const TemplateValues &values);

// Visits each comma-separated entry of `list`, trimmed, until `visit`
// returns false; returns false when it stopped early.
bool for_each_list_entry(std::string_view list, const std::function<bool(std::string_view entry)> &visit);

// --- checks ----------------------------------------------------------------

// None when every parameter that dbRequired names has a value; else the
// message, empty when dbRequired names none.
std::optional<std::string> missing_required_parameter(const PlatformRecord &record);
// A parameter of the record that fails a check: its key ("dbBinary") and
// the message (plain text).
struct ParameterProblem {
    std::string_view key;
    std::string message;
};
// Each parameter that dbRequired names and that has no value, in the
// list's order.
std::vector<ParameterProblem> missing_required_parameters(const PlatformRecord &record);
// The parameters whose values would make every command of the platform
// fail, in the record's order: a database program (dbBinary) that is no
// executable file; an account directory (dbAcctPath) that is not a full
// path; an environment entry (dbEnvVars) that is not a name, "=" and a
// value. Each is checked only when it is set, so a platform without such
// a parameter (one that reaches its database over the network) passes;
// whether one must be set is dbRequired's to say.
std::vector<ParameterProblem> unusable_parameters(const PlatformRecord &record);
// None when every file of the comma-separated `file_list`, its tags
// filled with `package`, exists; else the message.
std::optional<std::string> missing_install_file(const PlatformRecord &record, std::string_view file_list,
                                                std::string_view package);

// --- running -----------------------------------------------------------------

// Sets the record's environment entries in the server's own environment,
// for every child started afterwards, and CXDB_REQUEST_ID, the request's
// reference.
void set_platform_environment(const PlatformRecord &record);

// The first word of the shell-style expansion of `text` (variables,
// tilde, quoting), command substitution refused; none when it fails.
std::optional<std::string> expand_word(const std::string &text);

// Changes to the record's working directory (tags substituted) when it
// has one; a failure is logged and the current directory stays.
void enter_platform_directory(const PlatformRecord &record);

// Builds the command for `command_line`, enters the working directory,
// sets the environment and starts the command through the shell with
// `input` on its standard input. Not started when the command cannot be
// built or started.
ChildProcess start_platform_command(const PlatformRecord &record, std::string_view command_line,
                                    std::string_view input = {});

// For the log: `text` with every occurrence of the record's password
// replaced by asterisks.
std::string mask_password(std::string_view text, const PlatformRecord &record);
