// SPDX-License-Identifier: Apache-2.0
// The embedded resource module: the dashboard's style sheets, script and
// images, compiled into the program and served under /embedded/.
#pragma once

#include "modules/module.h"

#include <memory>

std::unique_ptr<Module> make_embedded_module();
