// Bounded copies, fields, trimming, searching, substitution and encoding.
#include "frontend/string_helpers.h"

#include <gtest/gtest.h>

TEST(Strings, Placeholder) { char b[4]; EXPECT_EQ(copy_bounded(b, "abcdef", 4), 6); }
