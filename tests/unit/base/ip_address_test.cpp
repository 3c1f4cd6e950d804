// SPDX-License-Identifier: Apache-2.0
// IP addresses and address blocks: which texts parse, which addresses a
// block holds, lists of blocks, and the last entry of a proxy's list.
#include "base/ip_address.h"

#include <gtest/gtest.h>

// Each case parses a block and then an address and checks containment; an empty address marks a
// block text that parse_address_block must refuse.
TEST(IpAddress, BlocksHoldTheirAddresses)
{
    // An empty address: the block text itself is refused.
    struct Case {
        const char *block, *address;
        bool contains;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1/32", "127.0.0.1", true},
        {"10.0.0.0/8", "10.255.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/25", "192.168.1.127", true},
        {"192.168.1.0/25", "192.168.1.128", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true}, // an IPv4 peer of a dual-stack socket
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::/0", "fe80::1", true},
        {"localhost", "", false},
        {"127.0.0.1/33", "", false},
        {"::1/129", "", false},
        {"10.0.0.0/", "", false},
        {"10.0.0.0/-1", "", false},
        {"10.0.0.0/+8", "", false},
        {"10.0.0.0/8/8", "", false},
        {"010.0.0.1", "", false},
        {"10.0.0", "", false},
        {"1.2.3.256", "", false},
        {"fe80::1%eth0", "", false},
        {" 127.0.0.1", "", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        std::optional<AddressBlock> block = parse_address_block(c.block);
        if (*c.address == '\0') {
            EXPECT_FALSE(block) << c.block;
            continue;
        }
        ASSERT_TRUE(block) << c.block;
        std::optional<IpAddress> address = parse_ip_address(c.address);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(block_contains(*block, *address), c.contains) << c.block << " " << c.address;
    }
}

// Canonical text uses lowercase hex and compressed zero groups, and writes an IPv4-mapped address
// as plain IPv4; ports, brackets, words, two addresses and nine groups are refused.
TEST(IpAddress, AddressesAreWrittenCanonically)
{
    struct Case {
        const char *text, *canonical; // null: no address
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},  {"2001:DB8:0:0::1", "2001:db8::1"},
        {"::ffff:10.1.2.3", "10.1.2.3"}, {"203.0.113.7:8080", nullptr},
        {"[2001:db8::1]", nullptr},      {"unknown", nullptr},
        {"1.2.3.4 5.6.7.8", nullptr},    {"1111:2222:3333:4444:5555:6666:7777:8888:9999", nullptr},
    };
    for (const Case &c : cases) {
        std::optional<IpAddress> address = parse_ip_address(c.text);
        // "none" stands in on both sides, so a refused text and an expected null compare equal.
        EXPECT_EQ(address ? ip_address_text(*address) : "none", c.canonical ? c.canonical : "none") << c.text;
    }
}

TEST(IpAddress, ListsTakeCommasAndBlanksAndKeepTheInvalidApart)
{
    // Commas and blanks both separate entries and empty entries are skipped; entries that do not
    // parse go to invalid in their order, and all five entries fit the limit of 10.
    AddressBlockList list = parse_address_block_list(" 127.0.0.1,10.0.0.0/8 \t::1 ,, bad 1.2.3.4/33,", 10);
    EXPECT_EQ(list.blocks.size(), 3u);
    EXPECT_EQ(list.invalid, (std::vector<std::string>{"bad", "1.2.3.4/33"}));
    EXPECT_FALSE(list.cut);
    list = parse_address_block_list("1.1.1.1 2.2.2.2 x 3.3.3.3", 3);
    EXPECT_EQ(list.blocks.size(), 2u);
    EXPECT_EQ(list.invalid.size(), 1u);
    EXPECT_TRUE(list.cut);
    EXPECT_TRUE(parse_address_block_list("", 3).blocks.empty());
}

// The result is the text after the last comma with surrounding blanks trimmed, so a trailing comma
// gives an empty entry and not the one before it.
TEST(IpAddress, LastListEntry)
{
    struct Case {
        const char *list, *last;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"10.0.0.1, 203.0.113.7", "203.0.113.7"},
        {"10.0.0.1,203.0.113.7  ", "203.0.113.7"},
        {"203.0.113.7, ", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(last_list_entry(c.list), c.last) << c.list;
}
