// SPDX-License-Identifier: Apache-2.0
// fill_tags: one walk over the text; the sink gets the text between tags
// and every tag found, and the walk goes on after the tag in the text.
#include "base/tag_fill.h"

#include <cstring>

void fill_tags(std::string_view text, char lead, const TagFinder &find, const TagSink &put)
{
    size_t done = 0;
    size_t at = 0;
    while (at < text.size()) {
        const void *next = memchr(text.data() + at, lead, text.size() - at);
        if (next == nullptr)
            break;
        at = (size_t)((const char *)next - text.data());
        TagHit hit = find(text.substr(at));
        if (hit.tag.empty()) {
            at++;
            continue;
        }
        if (at > done)
            put(text.substr(done, at - done), nullptr);
        put(hit.tag, &hit);
        at += hit.tag.size();
        done = at;
    }
    if (done < text.size())
        put(text.substr(done), nullptr);
}

TagHit token_at(std::string_view rest, std::string_view token, std::string_view value)
{
    if (token.empty() || rest.substr(0, token.size()) != token)
        return {};
    return {rest.substr(0, token.size()), value};
}

std::string replace_every(std::string_view text, std::string_view token, std::string_view value)
{
    std::string result;
    if (token.empty())
        return std::string(text);
    fill_tags(
        text, token[0], [&](std::string_view rest) { return token_at(rest, token, value); },
        [&](std::string_view piece, const TagHit *hit) { result += hit != nullptr ? value : piece; });
    return result;
}
