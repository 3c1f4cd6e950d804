// SPDX-License-Identifier: Apache-2.0
// HTTP Basic authentication: whether an Authorization header carries the
// one user and password that a handler names.
#pragma once

#include <string>
#include <string_view>

// `password` is plain text, or a crypt(3) hash when it begins with "$".
// The scheme word compares ignoring case, the credentials exactly and in
// constant time.
bool basic_credentials_match(std::string_view authorization, std::string_view user, std::string_view password);

std::string base64_encode(std::string_view text);
