// HTTP Basic authentication. A handler that asks for it names one user and
// one password in its settings. The password is either plain text or a
// crypt(3) hash (a value beginning with "$"); with a hash, the client's
// credentials are decoded and the password is verified by libcrypt. The
// scheme word compares ignoring case, the credentials exactly and in
// constant time, and neither the expected nor the offered value is logged.
#include "http/auth.h"

#include "config/config_lists.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <crypt.h>
#include <cstring>

static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64_encode(char *out, int capacity, const char *text, int length)
{
    (void)length; // the text ends at its terminator
    if (out == nullptr || capacity < 1)
        return;
    out[0] = '\0';
    if (text == nullptr)
        return;
    const unsigned char *in = (const unsigned char *)text;
    size_t size = strlen(text);
    for (size_t i = 0; i < size; i += 3) {
        unsigned value = in[i] << 16;
        if (i + 1 < size)
            value |= in[i + 1] << 8;
        if (i + 2 < size)
            value |= in[i + 2];
        char group[5] = {alphabet[(value >> 18) & 63], alphabet[(value >> 12) & 63],
                         i + 1 < size ? alphabet[(value >> 6) & 63] : '=',
                         i + 2 < size ? alphabet[value & 63] : '=', '\0'};
        append_bounded(out, group, capacity);
    }
}

// Decodes standard Base64 into `out`; 0 when the text is not valid Base64.
static int base64_decode(const char *text, char *out, int capacity)
{
    int used = 0, bits = 0, padding = 0;
    unsigned value = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '=') {
            padding++;
            continue;
        }
        const char *at = strchr(alphabet, *p);
        if (at == nullptr || padding > 0)
            return 0;
        value = (value << 6) | (unsigned)(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (used >= capacity - 1)
                return 0;
            out[used++] = (char)((value >> bits) & 0xff);
        }
    }
    out[used] = '\0';
    return (int)strlen(out) == used; // a NUL inside is not a credential
}

static bool equal_constant_time(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    unsigned char diff = la != lb;
    for (size_t i = 0; i < la && i < lb; i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

static bool credentials_match(const char *offered, const char *user, const char *password)
{
    if (password[0] != '$') {
        char pair[1024], encoded[1024];
        char plain[64];
        copy_bounded(plain, password, sizeof plain);
        format_bounded(pair, sizeof pair, "%s:%s", user, plain);
        base64_encode(encoded, sizeof encoded, pair, (int)strlen(pair));
        return equal_constant_time(offered, encoded);
    }
    char pair[1024];
    if (!base64_decode(offered, pair, sizeof pair))
        return false;
    char *colon = strchr(pair, ':');
    if (colon == nullptr)
        return false;
    *colon = '\0';
    static struct crypt_data work;
    memset(&work, 0, sizeof work);
    const char *hashed = crypt_r(colon + 1, password, &work);
    bool password_ok = hashed != nullptr && hashed[0] != '*' && equal_constant_time(hashed, password);
    bool user_ok = equal_constant_time(pair, user);
    return password_ok && user_ok;
}

int auth_basic(const char *module_name)
{
    (void)module_name; // the settings are those of the request's handler
    const char *handler = request_info.handler;
    if (server_config.debug)
        log_message("Entering auth_basic");
    char type[64] = "";
    get_module_setting(handler, "AuthType", type, sizeof type);
    if (!prefix_equal(type, "Basic", 5))
        return 1;
    copy_bounded(response_info.www_authenticate, "true", sizeof response_info.www_authenticate);
    if (server_config.debug)
        log_message("This handler requires authorization.");

    char user[64] = "", password[1024] = "";
    get_module_setting(handler, "AuthUsername", user, sizeof user);
    get_module_setting(handler, "AuthPassword", password, sizeof password);

    const char *offered = request_info.authorization;
    const char *space = strchr(offered, ' ');
    bool ok = space != nullptr && space - offered == 5 && prefix_equal(offered, "Basic", 5) &&
              credentials_match(space + 1, user, password);
    if (!ok) {
        if (server_config.debug)
            log_message("Authorization failed: the credentials do not match.");
        response_info.status = 401;
        copy_bounded(response_info.error_message, "You are not authorized to make this request.\n",
                     sizeof response_info.error_message);
        return 0;
    }
    if (server_config.debug)
        log_message("Authorization succeeded.");
    return 1;
}
