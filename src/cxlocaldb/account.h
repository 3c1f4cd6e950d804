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

#include <cstddef>
#include <functional>
#include <string>

#define CXLOCALDB_VERSION "1.0"

// Absolute path of the account directory, without a trailing "/".
extern std::string account_root;

void set_account_root(const char *path);
std::string account_path(const std::string &sub_path);

// 1 to 64 characters of letters, digits, ".", "_" and "-", not starting
// with ".": such a name stays inside the directory it is joined to.
bool plain_name(const std::string &name);

// write(2) until all is written.
bool write_all(int fd, const char *data, size_t size);

// Replaces `path` by a file that `fill` writes: a temporary file in the
// same directory, renamed over `path` once complete.
bool replace_file(const std::string &path, int mode, const std::function<bool(int)> &fill, std::string &error);
bool write_file_atomic(const std::string &path, const std::string &content, int mode, std::string &error);

// Creates a temporary file in work/ that is already unlinked; -1 on failure.
int open_work_file(std::string &error);

// The file's first line without its line end; "" when it cannot be read.
std::string first_line(const std::string &path);

// The version recorded by set-up, or "" when the account is not set up.
std::string installer_version();

// CXAPPS.SETUP: creates the account's directories and records the version.
int run_account_setup();
