// SPDX-License-Identifier: Apache-2.0
// Base64 and the Basic credentials check against one user and password.
#include "http/auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <string>

TEST(Base64, StandardAlphabetWithPadding)
{
    struct Case {
        std::string text;
        const char *expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {":", "Og=="},
        {"\xff\xfe", "//4="},
        {"foobar", "Zm9vYmFy"},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(base64_encode(c.text), c.expected) << c.text;
    // 60 bytes encode to 60 / 3 × 4 = 80 characters, with no line breaks put in.
    std::string out = base64_encode(std::string(60, 'x'));
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(out.size(), 80u);
}

// Builds an Authorization value from the text "user:password".
static std::string basic(const std::string &pair)
{
    return "Basic " + base64_encode(pair);
}

TEST(Auth, PlainPassword)
{
    std::string good = basic("admin:secret");
    std::string lowered = good;
    // Lowering starts at 6, past "Basic ", so only the Base64 text changes case and decodes to
    // other bytes.
    for (size_t i = 6; i < lowered.size(); i++)
        lowered[i] = (char)tolower((unsigned char)lowered[i]);
    // The cases show that the scheme word matches without regard to case and must be followed by
    // exactly one space. A trailing "=" after full padding fails, and so does an empty header.
    struct Case {
        std::string header;
        bool result;
    } cases[] = {
        {good, true},
        {"BASIC " + good.substr(6), true},
        {"bAsIc " + good.substr(6), true},
        {"Basic " + lowered.substr(6), false}, // credentials keep their case
        {"Basic  " + good.substr(6), false},
        {"Basicx" + good.substr(6), false},
        {good + "=", false},
        {basic("admin:wrong"), false},
        {basic("Admin:secret"), false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(basic_credentials_match(c.header, "admin", "secret"), c.result) << c.header;
}

TEST(Auth, AbsentCredentialsAcceptOnlyAColon)
{
    // With an empty user and password, only credentials that decode to exactly ":" match. An empty
    // credential text fails, and so does "x:".
    EXPECT_TRUE(basic_credentials_match("Basic Og==", "", ""));
    EXPECT_FALSE(basic_credentials_match("Basic ", "", ""));
    EXPECT_FALSE(basic_credentials_match(basic("x:"), "", ""));
}

TEST(Auth, PlainPasswordIsCutTo63Characters)
{
    std::string password(70, 'p');
    // Only the first 63 characters of the configured 70-character password are compared. Sending
    // those 63 matches, and sending all 70 does not.
    EXPECT_TRUE(basic_credentials_match(basic("u:" + password.substr(0, 63)), "u", password));
    EXPECT_FALSE(basic_credentials_match(basic("u:" + password), "u", password));
}

TEST(Auth, CryptHashIsVerifiedWhole)
{
    struct crypt_data work {};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The SHA-512 ("$6$") and yescrypt ("$y$") hashes are longer than 63 characters, so a match
    // shows they are checked through crypt as a whole rather than cut.
    for (const char *prefix : {"$6$", "$y$"}) {
        ASSERT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt), nullptr) << prefix;
        const char *made = crypt_r("right password", salt, &work);
        ASSERT_NE(made, nullptr);
        std::string hash = made;
        ASSERT_GT(hash.size(), 63u);
        EXPECT_TRUE(basic_credentials_match(basic("admin:right password"), "admin", hash)) << hash;
        EXPECT_FALSE(basic_credentials_match(basic("admin:wrong password"), "admin", hash));
        EXPECT_FALSE(basic_credentials_match(basic("other:right password"), "admin", hash));
        // Sending the hash itself as the password fails, so a configured hash is not compared as
        // plain text.
        EXPECT_FALSE(basic_credentials_match(basic("admin:" + hash), "admin", hash));
        EXPECT_FALSE(basic_credentials_match("Basic !!!!", "admin", hash));
        // These 22 bytes are "admin", a NUL, "x" and ":right password". The user does not match
        // "admin", so the user comparison goes past the NUL.
        EXPECT_FALSE(basic_credentials_match(basic(std::string("admin\0x:right password", 22)), "admin", hash));
    }
}
