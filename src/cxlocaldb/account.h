// SPDX-License-Identifier: Apache-2.0
// The LOCAL account: where its parts lie, which names may enter it, and
// how files in it are replaced so that a crash never leaves half a file.
//
// Layout under the account directory:
//   VERSION            written by set-up; the installer version it reports
//   programs/          the programs; "handler/RESOURCE" is programs/handler/RESOURCE
//   apps/<handler>     one line "name,version,handler" per installed application
//   data/              files the programs keep (data/<handler>/ per application)
//   work/              pieces of chunked requests and spool files (cxlocaldb's own)
//   log/programs.log   the programs' standard error
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#define CXLOCALDB_VERSION "1.0"

// Absolute path of the account directory, without a trailing "/".
extern std::string account_root;

void set_account_root(const char *path);
std::string account_path(const std::string &sub_path);

// 1 to 64 characters of letters, digits, ".", "_" and "-", not starting
// with ".": such a name stays inside the directory it is joined to.
bool plain_name(const std::string &name);

// Replaces `path` by a file that `fill` writes (base/files.h's
// replace_file), with this program's messages: "cannot create a file in
// <directory>: <reason>" or "cannot write <path>: <reason>".
// On failure errno is the failed step's.
// A request's pieces live for that request only: `Lifetime::request`
// skips the flush to disk that the account's lasting files get.
enum class Lifetime { lasting, request };
bool replace_account_file(const std::string &path, mode_t mode, const std::function<bool(int descriptor)> &fill,
                          std::string &error, Lifetime lifetime = Lifetime::lasting);
bool write_account_file(const std::string &path, std::string_view content, mode_t mode, std::string &error,
                        Lifetime lifetime = Lifetime::lasting);

// Creates a temporary file in work/ that is already unlinked; -1 on
// failure, with errno saying why.
int open_work_file(std::string &error);

// A program is started only while work/ has this much room, and a free
// inode: its answer is spooled there, and a spool cut short by a full
// disk would be an answer cut short.
constexpr unsigned long long min_work_room_bytes = 64 * 1024;

// Whether work/ has that room; false with the reason in `error` and
// errno ENOSPC when it has not.
bool work_has_room(std::string &error);

// Whether the file system of `descriptor` has no block left: a spool
// written there may have been cut short.
bool file_system_full(int descriptor);

// The file's first line without its line end; "" when it cannot be read.
std::string first_line(const std::string &path);

// The version recorded by set-up, or "" when the account is not set up.
std::string installer_version();

// CXAPPS.SETUP: creates the account's directories and records the version.
int run_account_setup();
