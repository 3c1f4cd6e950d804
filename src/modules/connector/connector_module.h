// SPDX-License-Identifier: Apache-2.0
// The database connector module (mod_cxconnector, also mod_delvoconnector):
// the request becomes a parameter string, and the handler's database
// program runs once per chunk of it (or once with the whole string on its
// input, in variable mode), or an OpenInsight engine runs each chunk's
// command; failed runs are retried and the output is relayed.
#pragma once

#include "modules/module.h"

#include <memory>
#include <string>

std::unique_ptr<Module> make_connector_module();
