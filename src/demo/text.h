// SPDX-License-Identifier: Apache-2.0
// UTF-8 text as the demo's forms take it: its characters (code points)
// counted, and letters folded to one case for a search.
#pragma once

#include <optional>
#include <string>

// The code points of `text`, or nullopt when it is not well-formed UTF-8
// (a cut sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<std::u32string> code_points(const std::string &text);

// False until the C.UTF-8 locale, whose case mappings cover every script,
// could be had; `error` then says why.
bool prepare_case_folding(std::string &error);

// `text` with each letter in one case (ASCII and beyond: "ZOË" and "zoë"
// fold alike, once prepare_case_folding succeeded; before, ASCII letters
// only); bytes that are not well-formed UTF-8 are kept as they are.
std::string case_folded(const std::string &text);
