// SPDX-License-Identifier: Apache-2.0
// IP addresses and address blocks: parsed with inet_pton, so only the
// standard forms pass.
#include "base/ip_address.h"

#include "base/text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

std::optional<IpAddress> parse_ip_address(std::string_view text)
{
    if (text.empty() || text.size() > max_ip_address_text_bytes)
        return std::nullopt;
    // inet_pton needs a NUL-terminated string, and a string_view need not end in one.
    const std::string terminated(text);
    IpAddress address;
    if (inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1)
        return address;
    if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(address.bytes.data(), mapped_prefix, sizeof mapped_prefix) == 0) {
        memmove(address.bytes.data(), address.bytes.data() + 12, 4);
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        return address;
    }
    address.v6 = true;
    return address;
}

std::string ip_address_text(const IpAddress &address)
{
    // Starts empty, so a failed inet_ntop yields "".
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

std::optional<AddressBlock> parse_address_block(std::string_view text)
{
    size_t slash = text.find('/');
    // With no slash, find gives npos and substr takes the whole text.
    std::optional<IpAddress> address = parse_ip_address(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const int width = address->v6 ? 128 : 32;
    AddressBlock block{*address, width};
    if (slash == std::string_view::npos)
        return block;
    std::string_view bits = text.substr(slash + 1);
    // Three digits at most keep the sum below 1000, so the loop cannot overflow. Leading zeros
    // pass: "/08" gives 8.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int prefix = 0;
    for (char digit : bits)
        prefix = prefix * 10 + (digit - '0');
    if (prefix > width)
        return std::nullopt;
    block.prefix_bits = prefix;
    return block;
}

bool block_contains(const AddressBlock &block, const IpAddress &address)
{
    // Mapped addresses were folded to IPv4 when parsed, so a dual-stack peer still meets IPv4
    // blocks here.
    if (block.base.v6 != address.v6)
        return false;
    int bits = block.prefix_bits;
    // A whole byte is compared per 8 bits, then a partial mask. For prefix 20, bytes 0 and 1 use
    // 0xff and byte 2 uses 0xf0 (bits 4). A prefix of 0 matches every address of the family.
    for (size_t i = 0; bits > 0; i++, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xff : (uint8_t)(0xff << (8 - bits));
        if ((block.base.bytes[i] & mask) != (address.bytes[i] & mask))
            return false;
    }
    return true;
}

bool any_block_contains(const std::vector<AddressBlock> &blocks, const IpAddress &address)
{
    for (const AddressBlock &block : blocks)
        if (block_contains(block, address))
            return true;
    return false;
}

AddressBlockList parse_address_block_list(std::string_view text, size_t max_entries)
{
    static const char separators[] = ", \t";
    AddressBlockList list;
    for (size_t start = text.find_first_not_of(separators); start != std::string_view::npos;) {
        // find_first_of gives npos for the last entry; min turns that into the end of the text.
        size_t end = std::min(text.find_first_of(separators, start), text.size());
        std::string_view entry = text.substr(start, end - start);
        start = text.find_first_not_of(separators, end);
        // Invalid entries count toward the cap. The check runs before an entry is parsed, so `cut`
        // is set only when an entry beyond max_entries exists.
        if (list.blocks.size() + list.invalid.size() == max_entries) {
            list.cut = true;
            break;
        }
        if (std::optional<AddressBlock> block = parse_address_block(entry))
            list.blocks.push_back(*block);
        else
            list.invalid.emplace_back(entry);
    }
    return list;
}

std::string_view last_list_entry(std::string_view list)
{
    // The text after the last comma, or the whole list when there is none, goes to trim_view.
    size_t comma = list.rfind(',');
    return trim_view(comma == std::string_view::npos ? list : list.substr(comma + 1));
}
