// SPDX-License-Identifier: Apache-2.0
// IP addresses and address blocks (CIDR), as written in the configuration
// and in proxy headers: strict parsing, canonical text and the
// block-contains-address test. IPv4 addresses written in IPv6 form
// ("::ffff:127.0.0.1", how a dual-stack socket names an IPv4 peer) count
// as the IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{}; // IPv4 in the first four
};

struct AddressBlock {
    IpAddress base;
    int prefix_bits = 0; // 32 (IPv4) or 128 (IPv6) for a single address
};

// Longest address text taken from outside: the longest IPv6 text.
constexpr size_t max_ip_address_text_bytes = 45;

// A dotted IPv4 address or an IPv6 address, nothing around it; none for
// anything else (names, zones, ports, leading zeros in IPv4).
std::optional<IpAddress> parse_ip_address(std::string_view text);
// The address in its canonical text (an IPv4-mapped IPv6 one as IPv4).
std::string ip_address_text(const IpAddress &address);

// "ADDRESS" or "ADDRESS/BITS".
std::optional<AddressBlock> parse_address_block(std::string_view text);
bool block_contains(const AddressBlock &block, const IpAddress &address);
bool any_block_contains(const std::vector<AddressBlock> &blocks, const IpAddress &address);

struct AddressBlockList {
    std::vector<AddressBlock> blocks;
    std::vector<std::string> invalid; // entries that are no address block, as written
    bool cut = false;                 // entries beyond `max_entries` were left out
};
// Entries separated by commas and/or blanks; at most `max_entries` kept.
AddressBlockList parse_address_block_list(std::string_view text, size_t max_entries);

// The last entry of a comma-separated list, without its blanks: the one
// the nearest proxy appended to X-Forwarded-For.
std::string_view last_list_entry(std::string_view list);
