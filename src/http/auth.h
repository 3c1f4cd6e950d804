// HTTP Basic authentication against the handler's own settings.
#pragma once

int auth_basic(const char *module_name);
void base64_encode(char *out, int capacity, const char *text, int length);
