// SPDX-License-Identifier: Apache-2.0
// Filling the tags of a text: the one routine behind every substitution
// of the server (replace_all, the platform templates, the dashboard's
// pages). It walks the text once, left to right; text that it puts in is
// never scanned again, so a value that holds a tag, its own included,
// arrives as written and every fill ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A tag found in the text.
struct TagHit {
    std::string_view tag;   // as it stands in the text; empty when none stands there
    std::string_view value; // what replaces it
    int id = -1;            // the finder's own number for it
};

// Looks at `rest`, the text from the walk's position on, and tells which
// tag starts there, if any.
using TagFinder = std::function<TagHit(std::string_view rest)>;
// Receives the result in order: text between tags (with `hit` null) and
// each tag found (`hit` set; the receiver writes its value or whatever
// else it decides).
using TagSink = std::function<void(std::string_view text, const TagHit *hit)>;

// Asks `find` only at the bytes equal to `lead` (every tag starts with it).
void fill_tags(std::string_view text, char lead, const TagFinder &find, const TagSink &put);

// The finder of one literal token: `token` with `value` when `rest` starts
// with it. An empty token is never found.
TagHit token_at(std::string_view rest, std::string_view token, std::string_view value);
// `text` with every occurrence of `token` replaced by `value`, in one pass.
std::string replace_every(std::string_view text, std::string_view token, std::string_view value);
