// SPDX-License-Identifier: Apache-2.0
// An index of a list's records by name, ignoring ASCII letter case as
// equal_nocase does: for each name, the positions of its first and last
// record. The names are not copied: the index holds positions only and
// reads a record's name through the `name_at` function it is given, so
// a list and its index can be copied and moved together. Nothing here
// allocates per record.
#pragma once

#include "base/text.h"

#include <cstddef>
#include <string_view>
#include <vector>

class NameIndex {
public:
    static constexpr size_t none = static_cast<size_t>(-1);
    struct Entry {
        size_t first = none;
        size_t last = none;
    };

    // The entry of `name`, or nullptr when no record has it.
    template <typename NameAt>
    const Entry *find(std::string_view name, NameAt name_at) const
    {
        if (slots_.empty())
            return nullptr;
        for (size_t slot = hash(name) & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            const Entry &entry = slots_[slot];
            if (entry.first == none)
                return nullptr;
            if (equal_nocase(name_at(entry.first), name))
                return &entry;
        }
    }

    // Files the record at `position`, the newest of its list, under its
    // name; returns the position of the record that was last of that name
    // before it, or none when it is the first.
    template <typename NameAt>
    size_t add(size_t position, NameAt name_at)
    {
        if ((used_ + 1) * 2 > slots_.size())
            grow(name_at);
        Entry &entry = slot_for(name_at(position), name_at);
        size_t previous = entry.last;
        if (entry.first == none) {
            entry.first = position;
            used_++;
        }
        entry.last = position;
        return previous;
    }

private:
    static size_t hash(std::string_view name)
    {
        // FNV-1a over the upper-case bytes: names that equal_nocase finds
        // equal hash alike.
        size_t value = 14695981039346656037ULL;
        for (unsigned char c : name) {
            value ^= c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
            value *= 1099511628211ULL;
        }
        return value;
    }

    // The slot that holds `name`, or the empty one where it goes.
    template <typename NameAt>
    Entry &slot_for(std::string_view name, NameAt name_at)
    {
        for (size_t slot = hash(name) & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            Entry &entry = slots_[slot];
            if (entry.first == none || equal_nocase(name_at(entry.first), name))
                return entry;
        }
    }

    template <typename NameAt>
    void grow(NameAt name_at)
    {
        static const size_t first_size = 16;
        std::vector<Entry> old = std::move(slots_);
        slots_.assign(old.empty() ? first_size : old.size() * 2, Entry{});
        for (const Entry &entry : old)
            if (entry.first != none)
                slot_for(name_at(entry.first), name_at) = entry;
    }

    std::vector<Entry> slots_; // a power of two of them, at most half in use
    size_t used_ = 0;
};
