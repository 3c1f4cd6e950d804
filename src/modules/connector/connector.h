// The database connector module (mod_cxconnector, also mod_delvoconnector):
// the request's parameter string, the database command lines, and running
// the database program (or an OpenInsight engine's command) once per chunk
// with retries.
#pragma once

#include "platform/platform.h"

#include <string>

// The module's routines.
int connector_init();
int connector_execute();

// --- the parameter string (connector_setup.cpp) ------------------------------

// Value classes: 0 fixed values, 1 request properties and headers, 2 text
// that is already query-encoded.
int append_query_param(const char *name, const char *value, int value_class, int variable_mode);
int gather_request_body(int variable_mode);

// The request's identifier, "[UNIQUEID]" of the command line: decimal
// digits only, distinct for all processes alive at the same time.
const char *connector_unique_id();
void format_unique_id(char *out, int size, int seconds, int milliseconds, int pid);

// --- commands (connector_commands.cpp) ---------------------------------------

// "WDB.INIT <program> <id>-<seq>-<cnt> <parameters>": with `use_chunk`
// the chunk `seq` of the parameter string, else "%%" (the parameters come
// on standard input).
void build_database_command_line(const PlatformRecord *record, char *out, int size, const char *seq,
                                 const char *cnt, int use_chunk);

// The shell command of one run; then enters the platform's directory and
// sets its environment. An empty `out` when the template gives none.
void build_executable_command(const PlatformRecord *record, char *out, int size, const char *seq, const char *cnt,
                              int use_chunk, int with_command_line);

// The same command as plain text, for an OpenInsight engine.
void build_plain_executable_command(const PlatformRecord *record, char *out, int size, const char *seq,
                                    const char *cnt, int use_chunk, int with_command_line);

// The parameter string as the log shows it: cookie values blanked out
// with asterisks, lengths unchanged.
std::string parameters_for_log();

// Either command (`plain` for the OpenInsight one) with the password and
// cookie values masked.
void executable_command_for_log(const PlatformRecord *record, char *out, int size, const char *seq,
                                const char *cnt, int use_chunk, int with_command_line, int plain);

// --- execution (connector_execute.cpp) ---------------------------------------

int run_database_request(PlatformRecord *record);
