// Base64 and the Basic authorisation check against a handler's settings.
#include "config/config_lists.h"
#include "http/auth.h"
#include "http/request.h"
#include "http/response.h"
#include "fresh_state.h"

#include <crypt.h>
#include <string>

// Each case passes a length of 0 and still expects the whole text encoded, so the test relies on 0
// meaning the text is measured up to its nul. The capacity counts the terminator: "foobar" encodes
// to eight characters, but with a capacity of 5 only "Zm9v" plus the nul fit, so output stops at a
// whole group of four.
TEST(Base64, StandardAlphabetWithPadding)
{
    struct Case {
        const char *text;
        int capacity;
        const char *expected;
    } cases[] = {
        {"", 64, ""},
        {"f", 64, "Zg=="},
        {"fo", 64, "Zm8="},
        {"foo", 64, "Zm9v"},
        {"foob", 64, "Zm9vYg=="},
        {":", 64, "Og=="},
        {"\xff\xfe", 64, "//4="},
        {"foobar", 5, "Zm9v"},
    };
    for (const Case &c : cases) {
        // Prefilled with "junk" so that the empty case proves the encoder writes its terminator
        // even when it has nothing to encode.
        char out[64] = "junk";
        base64_encode(out, c.capacity, c.text, 0);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
    char out[128];
    // 60 bytes make 20 groups of three, each 4 characters, so 80 characters with no line breaks
    // inserted.
    base64_encode(out, sizeof out, std::string(60, 'x').c_str(), 60);
    EXPECT_EQ(std::string(out).find('\n'), std::string::npos);
    EXPECT_EQ(strlen(out), 80u);
}

class Auth : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        // auth_basic finds the Auth settings under the handler name "admin", so both the handler
        // and the request must name it.
        add_handler("admin", "mod_config");
        copy_bounded(request_info.handler, "admin", sizeof request_info.handler);
    }

    // auth_basic with these settings (null: absent) and this Authorization value.
    static int check(const char *type, const char *user, const char *password, const std::string &header)
    {
        // Settings and the response are cleared on every call, so no earlier case's AuthType,
        // status or www_authenticate carries into the next.
        reset_response_info();
        config_lists.module_settings.clear();
        if (type)
            add_module_setting("admin", "AuthType", type);
        if (user)
            add_module_setting("admin", "AuthUsername", user);
        if (password)
            add_module_setting("admin", "AuthPassword", password);
        copy_bounded(request_info.authorization, header.c_str(), sizeof request_info.authorization);
        return auth_basic("mod_config");
    }

    static std::string basic(const std::string &pair)
    {
        char encoded[1024];
        base64_encode(encoded, sizeof encoded, pair.c_str(), (int)pair.size());
        // The "Basic " prefix is 6 characters, which the tests cut with substr(6) to reach the
        // encoded part alone.
        return "Basic " + std::string(encoded);
    }
};

TEST_F(Auth, HandlersWithoutBasicAreNotChecked)
{
    // "Bas" shows the type must be the whole word, not a prefix; these handlers pass unchecked and
    // never ask for credentials.
    for (const char *type : {(const char *)nullptr, "Digest", "Bas"}) {
        EXPECT_EQ(check(type, "admin", "secret", ""), 1);
        EXPECT_STREQ(response_info.www_authenticate, "");
    }
}

TEST_F(Auth, PlainPassword)
{
    std::string good = basic("admin:secret");
    std::string lowered = good;
    // Only the encoded part after "Basic " is lowered; the scheme word is matched without regard
    // to case, the credentials are not.
    for (size_t i = 6; i < lowered.size(); i++)
        lowered[i] = (char)tolower((unsigned char)lowered[i]);
    struct Case {
        const char *type;
        std::string header;
        int result;
    } cases[] = {
        {"Basic", good, 1},
        {"basic", good, 1},
        {"Basic", "BASIC " + good.substr(6), 1},
        {"Basic", "bAsIc " + good.substr(6), 1},
        {"Basic", "Basic " + lowered.substr(6), 0}, // credentials keep their case
        {"Basic", "Basic  " + good.substr(6), 0},
        {"Basic", good + "=", 0},
        {"Basic", basic("admin:wrong"), 0},
        {"Basic", basic("Admin:secret"), 0},
        {"Basic", "", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check(c.type, "admin", "secret", c.header), c.result) << c.header;
        // Every check under a Basic handler sets www_authenticate, whether it accepts or not.
        EXPECT_STREQ(response_info.www_authenticate, "true");
        if (c.result == 0) {
            EXPECT_EQ(response_info.status, 401);
            EXPECT_STREQ(response_info.error_message, "You are not authorized to make this request.\n");
        }
    }
}

TEST_F(Auth, AbsentCredentialsAcceptOnlyAColon)
{
    // With neither username nor password set, only "Og==", the encoding of ":", is accepted.
    EXPECT_EQ(check("Basic", nullptr, nullptr, "Basic Og=="), 1);
    EXPECT_EQ(check("Basic", nullptr, nullptr, "Basic "), 0);
    EXPECT_EQ(check("Basic", nullptr, nullptr, basic("x:")), 0);
}

TEST_F(Auth, PlainPasswordIsCutTo63Characters)
{
    std::string password(70, 'p');
    // A 70-character plain password matches when just its first 63 characters are sent, and fails
    // when all 70 are.
    EXPECT_EQ(check("Basic", "u", password.c_str(), basic("u:" + password.substr(0, 63))), 1);
    EXPECT_EQ(check("Basic", "u", password.c_str(), basic("u:" + password)), 0);
}

TEST_F(Auth, CryptHashIsVerifiedWhole)
{
    struct crypt_data work {};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    for (const char *prefix : {"$6$", "$y$"}) {
        ASSERT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt), nullptr) << prefix;
        const char *made = crypt_r("right password", salt, &work);
        ASSERT_NE(made, nullptr);
        std::string hash = made;
        // Each hash is longer than 63 characters, so a match here shows hashes are verified by
        // crypt as a whole rather than cut like plain passwords; sending the hash itself as the
        // password fails.
        ASSERT_GT(hash.size(), 63u);
        EXPECT_EQ(check("Basic", "admin", hash.c_str(), basic("admin:right password")), 1) << hash;
        EXPECT_EQ(check("Basic", "admin", hash.c_str(), basic("admin:wrong password")), 0);
        EXPECT_EQ(check("Basic", "admin", hash.c_str(), basic("other:right password")), 0);
        EXPECT_EQ(check("Basic", "admin", hash.c_str(), basic("admin:" + hash)), 0);
        EXPECT_EQ(check("Basic", "admin", hash.c_str(), "Basic !!!!"), 0);
    }
}

TEST_F(Auth, DebugLogNamesNoCredentials)
{
    // With debug on, the log records the outcome but neither the encoded credentials nor the
    // password.
    server_config.debug = 1;
    std::string good = basic("admin:secret");
    EXPECT_EQ(check("Basic", "admin", "secret", good), 1);
    EXPECT_EQ(check("Basic", "admin", "secret", basic("admin:guess")), 0);
    std::string text = log();
    EXPECT_NE(text.find("Authorization succeeded."), std::string::npos);
    EXPECT_EQ(text.find(good.substr(6)), std::string::npos);
    EXPECT_EQ(text.find(basic("admin:guess").substr(6)), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}
