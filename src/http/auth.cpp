// SPDX-License-Identifier: Apache-2.0
// HTTP Basic authentication. The password is either plain text or a
// crypt(3) hash (a value beginning with "$"); with a hash, the client's
// credentials are decoded and the password is verified by libcrypt. The
// scheme word compares ignoring case, the credentials exactly and in
// constant time, and neither the expected nor the offered value is logged.
#include "http/auth.h"

#include "base/text.h"

#include <crypt.h>
#include <cstring>

static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A plain password counts with its first 63 bytes only.
static const size_t max_plain_password_bytes = 63;
// The longest pair ("user:password") that is encoded or decoded.
static const size_t max_credentials_bytes = 1023;

std::string base64_encode(std::string_view text)
{
    const unsigned char *in = (const unsigned char *)text.data();
    size_t size = text.size();
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        unsigned value = in[i] << 16;
        if (i + 1 < size)
            value |= in[i + 1] << 8;
        if (i + 2 < size)
            value |= in[i + 2];
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < size ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[value & 63] : '=';
    }
    return out;
}

// Decodes standard Base64; false when the text is not valid Base64, when
// it decodes to more than max_credentials_bytes or to a NUL byte (which
// is no part of a credential).
static bool base64_decode(std::string_view text, std::string &out)
{
    int bits = 0, padding = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c == '=') {
            padding++;
            continue;
        }
        const char *at = c != '\0' ? strchr(alphabet, c) : nullptr;
        if (at == nullptr || padding > 0)
            return false;
        value = (value << 6) | (unsigned)(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            char byte = (char)((value >> bits) & 0xff);
            if (out.size() >= max_credentials_bytes || byte == '\0')
                return false;
            out += byte;
        }
    }
    return true;
}

static bool equal_constant_time(std::string_view a, std::string_view b)
{
    unsigned char diff = a.size() != b.size();
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

static bool hashed_credentials_match(std::string_view offered, std::string_view user, const std::string &hash)
{
    std::string pair;
    if (!base64_decode(offered, pair))
        return false;
    size_t colon = pair.find(':');
    if (colon == std::string::npos)
        return false;
    static struct crypt_data work; // large: kept off the stack
    memset(&work, 0, sizeof work);
    const char *hashed = crypt_r(pair.c_str() + colon + 1, hash.c_str(), &work);
    bool password_ok = hashed != nullptr && hashed[0] != '*' && equal_constant_time(hashed, hash);
    bool user_ok = equal_constant_time(std::string_view(pair).substr(0, colon), user);
    return password_ok && user_ok;
}

static bool credentials_match(std::string_view offered, std::string_view user, std::string_view password)
{
    if (password.empty() || password[0] != '$') {
        std::string pair =
            cut(std::string(user) + ":" + cut(password, max_plain_password_bytes), max_credentials_bytes);
        return equal_constant_time(offered, cut(base64_encode(pair), max_credentials_bytes));
    }
    return hashed_credentials_match(offered, user, std::string(password));
}

bool basic_credentials_match(std::string_view authorization, std::string_view user, std::string_view password)
{
    size_t space = authorization.find(' ');
    return space == 5 && starts_with_nocase(authorization, "Basic") &&
           credentials_match(authorization.substr(space + 1), user, password);
}
