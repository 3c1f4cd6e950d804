// SPDX-License-Identifier: Apache-2.0
// The modules compiled into the program: a fixed table of names and
// factories, and the two calls the entry routine makes on the module a
// handler names.
#pragma once

#include "base/outcome.h"

#include <memory>
#include <string_view>

class Module;
struct RequestContext;

struct ModuleEntry {
    std::string_view name;
    std::unique_ptr<Module> (*make)();
};

// The first entry whose name `module_name` begins with, ignoring letter
// case, over the entry's whole length; nullptr when there is none.
const ModuleEntry *find_module_entry(std::string_view module_name);

// Whether `module_name` selects the dashboard (its pages, saves and
// metrics), which has rules of its own for clients and kept connections.
bool selects_dashboard(std::string_view module_name);

// Whether the entry routine or the module that `module_name` selects reads
// `key` in a handler's section (true for a module that none selects):
// Settings::known_setting for the configuration of a request.
bool handler_setting_known(std::string_view module_name, std::string_view key);

// The module that `module_name` selects; nullptr when none does.
std::unique_ptr<Module> create_module(std::string_view module_name);

// The module's init and execute. Without a module they fail 500 with
// "Cannot locate a valid initialization (execute) routine for handler:"
// and the name.
Outcome init_module(Module *module, std::string_view module_name, RequestContext &context);
Outcome execute_module(Module *module, std::string_view module_name, RequestContext &context);
