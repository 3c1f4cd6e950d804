// SPDX-License-Identifier: Apache-2.0
// The static file module: files of a handler's directory tree on disk,
// with the handler's settings "Directory", "DefaultMime",
// "DefaultResource" and "404Redirect".
#pragma once

#include "modules/module.h"

#include <memory>

std::unique_ptr<Module> make_static_module();
