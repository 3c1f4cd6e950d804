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

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Settings;

struct PlatformRecord {
    char platform_name[1024]; // dbType
    char binary[1024];        // dbBinary
    char working_dir[1024];   // dbWorkingDir
    char username[1024];      // dbUsername
    char password[1024];      // dbPassword
    char vme[1024];           // dbVME
    char command[1024];       // dbCommand, the command template
    char app_name[1024];      // dbAppName
    char host_name[1024];     // dbHostName
    char account[1024];       // dbAccount, else d3Account
    int port;                 // dbPortNum
    int ctype_is_start;       // cTypeIsStart
    int fails;                // dbFails: attempts per chunk
    int max_request;          // maxRequest: chunk size
    char required[1024];      // dbRequired
    char env_vars[1024];      // dbEnvVars
    char acct_path[1024];     // dbAcctPath
    int var_mode;             // dbVarMode
    int timeout_seconds;      // dbTimeout: longest silence of a database program
};

// The connector's defaults: empty texts, port 8088, 3 attempts, chunks of
// 1024, cTypeIsStart 0, dbVarMode 0, dbTimeout 300.
void reset_platform_record(PlatformRecord *record);

// Sets a text field of the record, cut to the field.
template <size_t Size>
void set_platform_text(char (&field)[Size], std::string_view value)
{
    size_t length = value.size() < Size - 1 ? value.size() : Size - 1;
    value.copy(field, length);
    field[length] = '\0';
}

// Looks a setting up by key.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Reads every key that is present, with the limits of each number;
// returns 1 when dbType was among them.
int read_platform_settings(PlatformRecord *record, const SettingLookup &lookup);

// The same from the module settings of a handler's section.
int read_handler_platform(PlatformRecord *record, const Settings &settings, std::string_view handler);

// --- templates -------------------------------------------------------------

// The shell command for `command_line` from the record's template; 0 and
// `out` untouched for a null buffer, size below 1, no record or an empty
// template; 0 and `out` empty (the reason logged) for a template that
// cannot be filled safely.
int build_platform_command(char *out, int size, const PlatformRecord *record, const char *command_line);

// The same template filled as plain text, for a command that no shell
// reads (an OpenInsight engine's); 0 and `out` untouched as above; 0 and
// `out` empty (logged) when the filled text would not fit.
int build_platform_text(char *out, int size, const PlatformRecord *record, const char *command_line);

// The value of an environment entry (the text after its "=") for
// expand_word: shell-style text whose tags each give one literal word. 0
// with the reason in `problem` when a tag stands where its value cannot be
// kept literal, or the value would not fit.
int fill_environment_value(char *out, int size, const char *value_template, const PlatformRecord *record,
                           char *problem, int problem_size);

// Any command template (an installation command, for instance) with every
// tag, the package tags included when `package` is not null.
int build_platform_shell_command(char *out, int size, const char *command_template, const PlatformRecord *record,
                                 const char *package, const char *dm_username, const char *dm_password,
                                 const char *dm_acct_name, const char *dm_acct_pass, const char *command_line);

// Keeps each {group} whose first tag has a value (without its braces) and
// removes the others.
void apply_optional_groups(char *buffer, int size, const PlatformRecord *record, const char *package,
                           const char *dm_username, const char *dm_password, const char *dm_acct_name,
                           const char *dm_acct_pass, const char *command_line);

// Plain text substitution of the tags in one pass: a value that holds a
// tag goes in as it is. The package tags only when `package` is not null.
// Returns 0 for a null buffer or size below 1, and 0 with the buffer
// unchanged when the result would not fit.
int substitute_platform_tags(char *buffer, int size, const PlatformRecord *record, const char *package,
                             const char *dm_username, const char *dm_password, const char *dm_acct_name,
                             const char *dm_acct_pass, const char *command_line);

// Visits each comma-separated entry of `list`, trimmed, until `visit`
// returns false; returns false when it stopped early.
bool for_each_list_entry(std::string_view list, const std::function<bool(std::string_view entry)> &visit);

// --- checks ----------------------------------------------------------------

int check_required_parameters(const PlatformRecord *record, char *message, int message_size);
int check_install_files(const PlatformRecord *record, const char *file_list, const char *package, char *message,
                        int message_size);

// --- running -----------------------------------------------------------------

// Sets the record's environment entries in the server's own environment,
// for every child started afterwards.
void set_platform_environment(const PlatformRecord *record);

// The first word of the shell-style expansion of `text` (variables,
// tilde, quoting), command substitution refused; 0 when it fails.
int expand_word(const char *text, char *out, int out_size);

// Changes to the record's working directory (tags substituted) when it
// has one; a failure is logged and the current directory stays.
void enter_platform_directory(const PlatformRecord *record);

// Builds the command for `command_line`, enters the working directory,
// sets the environment and starts the command with `input` (null for
// none) on its standard input. Null when the command cannot be built or
// started. Read it with read_line_timed; close it with pclose2.
FILE *start_platform_command(const PlatformRecord *record, const char *command_line, const char *input);

// For the log: replaces every occurrence of the record's password in
// `text` by asterisks; a text that no longer fits is cut.
void mask_password(char *text, int size, const PlatformRecord *record);
