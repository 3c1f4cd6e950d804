// SPDX-License-Identifier: Apache-2.0
// The administration dashboard (mod_config): its pages show the server's
// state and let the administrator choose and set up the database, change
// the dashboard's password and install application packages.
#pragma once

#include "modules/module.h"

#include <memory>

std::unique_ptr<Module> make_dashboard_module();
