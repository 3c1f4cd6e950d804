// SPDX-License-Identifier: Apache-2.0
// The connector's table of keys covers every key that the platform record
// is read with, so that no setting of a connector handler is dropped on
// the way or reported as unknown.
#include "modules/connector/connector_request.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(ConnectorKeys, TableHoldsEveryPlatformKey)
{
    std::vector<std::string> asked;
    PlatformRecord record;
    read_platform_settings(record, [&asked](std::string_view key) -> std::optional<std::string> {
        asked.emplace_back(key);
        return std::nullopt; // absent: every fallback key is asked too
    });
    ASSERT_FALSE(asked.empty());
    for (const std::string &key : asked)
        EXPECT_TRUE(knows_key(connector_setting_keys(), key)) << key;
}
