// Fuzzes the request reader: the request line and the header block as a
// client sends them on standard input, then Basic authentication against
// a handler that asks for it. Oracle: a request is let in only with the
// exact credentials of the handler.
#include "http/auth.h"
#include "http/client_input.h"
#include "fuzz_support.h"

#include <crypt.h>

static const char user[] = "admin";
static const char password[] = "s3cret";
static std::string password_hash;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    // The fewest rounds SHA-256 crypt allows: a hash costs little per run.
    struct crypt_data work = {};
    const char *hashed = crypt_r(password, "$5$rounds=1000$fuzzsalt", &work);
    if (hashed == nullptr || hashed[0] != '$')
        abort();
    password_hash = hashed;
    return 0;
}

// Standard Base64 of what the client offered, trailing "=" ignored;
// false when it is not Base64.
static bool decode(const char *text, std::string &out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned value = 0;
    int bits = 0;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '=')
        length--;
    for (size_t i = 0; i < length; i++) {
        const char *at = strchr(alphabet, text[i]);
        if (text[i] == '\0' || at == nullptr)
            return false;
        value = (value << 6) | (unsigned)(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((value >> bits) & 0xff);
        }
    }
    return true;
}

static void configure(bool hashed)
{
    fuzz::fresh_records(fuzz::scratch_directory().c_str());
    add_handler("h", "mod_static");
    add_module_setting("H", "AuthType", "Basic");
    add_module_setting("H", "AuthUsername", user);
    add_module_setting("H", "AuthPassword", hashed ? password_hash.c_str() : password);
    add_module_setting("H", "extraHeaders", "X-One, Origin ,X-Two");
}

// Whatever the reader left unread goes now, so the next run starts with
// an empty input buffer as a new process does.
static void drain_input()
{
    char rest[4096];
    while (read_input_line(rest, sizeof rest - 1) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool hashed = (data[0] & 7) == 0;
    configure(hashed);
    fuzz::StandardInput input(data + 1, size - 1);
    if (read_request_line() && read_request_headers()) {
        int allowed = auth_basic("mod_static");
        if (allowed && equal_nocase(request_info.handler, "h")) {
            const char *offered = request_info.authorization;
            std::string pair;
            if (strncasecmp(offered, "Basic ", 6) != 0 || !decode(offered + 6, pair) ||
                pair != std::string(user) + ":" + password) {
                fprintf(stderr, "let in with Authorization \"%s\"\n", offered);
                abort();
            }
        }
    }
    drain_input();
    return 0;
}
