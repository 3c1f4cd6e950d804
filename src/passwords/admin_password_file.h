// SPDX-License-Identifier: Apache-2.0
// The administrator's password file, config/admin_password.conf: a crypt(3)
// hash of the password of the dashboard's user "admin".
#pragma once

#include "base/files.h"

#include <optional>
#include <string>
#include <string_view>

// written, kept (an existing file left alone) or failed.
using PasswordFileResult = ReplaceResult;

// What becomes of a password file that exists already.
enum class ExistingPassword { replace, keep };

// The fewest characters a new administrator password has: the dashboard it
// opens runs commands on the server.
constexpr size_t min_admin_password_chars = 12;

// The most bytes an administrator password may have, so that it works end
// to end: its hash is made from all of it (the hashing library refuses 512
// bytes and more) and, with the user name, it fits the one header line a
// browser sends it in (Authorization: Basic and its base64 text within
// the server's 1023-byte header line).
constexpr size_t max_admin_password_bytes = 256;

// True when `password` has at least min_admin_password_chars characters
// (a multi-byte UTF-8 character counts once).
bool long_enough_password(std::string_view password);

// True when `password` has at most max_admin_password_bytes bytes.
bool short_enough_password(std::string_view password);

// Why the password file in place cannot serve the dashboard (a link to a
// file that does not exist, or something other than a file); nullopt when
// nothing is there or it is a file.
std::optional<std::string> unusable_password_file(const std::string &path);

// config/admin_password.conf under the installation directory.
std::string admin_password_path(const std::string &install_path);

// Hashes `password` with libcrypt's default (strongest) method and a fresh
// random salt; nullopt on failure, with `error` set.
std::optional<std::string> hash_password(const std::string &password, std::string &error);

// Writes the file for `hash` under `install_path`, replacing it as a whole
// (never a half-written file), mode 0600; with ExistingPassword::keep an
// existing file is left alone. When run by root, the file gets the owner
// of config/, the account the server runs as, which must be able to read it.
PasswordFileResult write_admin_password(const std::string &install_path, const std::string &hash,
                                        ExistingPassword existing, std::string &error);
