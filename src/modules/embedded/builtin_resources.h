// SPDX-License-Identifier: Apache-2.0
// The table of files built into the program, generated from the asset
// files by embed_assets.cmake in the order of embedded_assets.cmake.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

struct EmbeddedResource {
    std::string_view name;     // as a request names it
    std::string_view type;     // extension key looked up in the mime_types list
    const unsigned char *data; // compiled-in bytes, alive for the whole process
    size_t size;

    std::string_view bytes() const { return {reinterpret_cast<const char *>(data), size}; }
};

std::span<const EmbeddedResource> builtin_resources();
