// SPDX-License-Identifier: Apache-2.0
// The tar archive walker shared by the unarchive and readpkg sub-modes:
// the run's options, the decoded member header, the archive (which owns
// its stream) and the extractor (which owns the archive and the
// extraction directory's descriptor) that lists, prints or extracts the
// members.
#pragma once

#include "base/files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a run does with the members it walks.
enum class TarAction {
    extract, // lists them and creates them under the parent directory
    list,    // lists them
    print,   // lists them and copies their data to standard output
};

// The longest paths taken from the command line (-i, -p, -o).
constexpr size_t max_tar_option_bytes = 256;

struct TarOptions {
    std::string archive_path;     // -i
    std::string parent_directory; // -p, without a trailing "/"
    std::string only_member;      // -o: base name of the one member to do; "" for all (and the listing)
    TarAction action = TarAction::extract;
};

// The options of argv[2] on (argv[1] is the sub-mode word); nullopt when
// the usage text was asked for (-v, -?) or shown for an unknown option.
std::optional<TarOptions> read_tar_options(int argc, char **argv);

constexpr size_t tar_block_bytes = 512;

struct TarEntry {
    std::string name; // the ustar prefix, "/" and the name field, leading "/" and "\" skipped
    unsigned mode = 0;
    uint64_t size = 0;
    uint64_t mtime = 0;
    char typeflag = '\0';
};

// The member a header block describes; nullopt when its checksum is wrong.
std::optional<TarEntry> parse_tar_header(const unsigned char *block);

// The archive file, read from its start through a buffer large enough
// that a run of small members costs few reads; closed when it goes.
class TarArchive {
public:
    bool open(const std::string &path);
    // The next header block into `block`; false at the end of the file or
    // at a block of zeros, which ends an archive.
    bool read_header(unsigned char *block);
    // Up to `size` bytes; 0 at the end of the file or on a read error.
    size_t read(char *buffer, size_t size);

private:
    std::unique_ptr<char[]> buffer_; // the stream's, so it must outlive it
    OwnedStream stream_;
};

class TarExtractor {
public:
    explicit TarExtractor(TarOptions options);

    // Checks the options, opens the extraction directory (when
    // extracting) and the archive.
    void open();
    // Every member, up to the archive's end or a failure that stops the walk.
    void walk();

    bool failed() const { return error_.has_value(); }
    // The message of the last failure.
    const std::string &error() const { return *error_; }

private:
    // A later failure replaces the message of an earlier one; some leave
    // the walk going on.
    void fail(std::string_view message);
    bool extracting() const { return options_.action == TarAction::extract; }

    bool walk_member(const TarEntry &entry);
    bool extract_file(const TarEntry &entry);
    bool extract_directory(const TarEntry &entry);
    bool copy_member_data(const TarEntry &entry, int out, bool to_stdout);
    bool skip_member_data(const TarEntry &entry);
    bool path_fits(const std::string &name);
    int open_directories(const std::vector<std::string_view> &parts, size_t count, unsigned mode);
    OwnedDescriptor create_member_file(const TarEntry &entry);

    // A directory below the parent directory that this run made or opened.
    struct OpenDirectory {
        std::string name; // one path component
        OwnedDescriptor descriptor;
    };

    TarOptions options_;
    TarArchive archive_;
    OwnedDescriptor parent_; // the parent directory, open while extracting
    // The directories of the last member's path, each inside the one
    // before it (the first inside parent_): members of one directory follow
    // each other in an archive, so they reuse these instead of walking the
    // path again. At most one per component of the longest path allowed.
    std::vector<OpenDirectory> open_directories_;
    std::vector<std::string_view> parts_; // the current member's path components
    std::unique_ptr<char[]> copy_buffer_; // member data on its way to the file
    std::optional<std::string> error_;
};
