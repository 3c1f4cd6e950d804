// SPDX-License-Identifier: Apache-2.0
// The walk over a tar archive: header decoding and checksum, the listing
// lines, and the extraction of files and directories under the parent
// directory with their modes and times.
#include "tools/tar_extract.h"

#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Large enough that a big member costs few reads and writes, and that
// the headers and data of many small members come in one read.
static constexpr size_t copy_buffer_bytes = 1 << 20;
static constexpr size_t archive_buffer_bytes = 128 << 10;
// The longest error message kept.
static constexpr size_t max_error_bytes = 1024;
// The parent directory, "/" and a member's name may take this much; a
// longer path is refused.
static constexpr size_t max_member_path_bytes = 256;
// How much of a member's base name is compared with -o.
static constexpr size_t max_compared_name_bytes = 127;

static uint64_t octal_value(const unsigned char *text, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        if (text[i] >= '0' && text[i] <= '7')
            value = value * 8 + (uint64_t)(text[i] - '0');
    return value;
}

// Text of a header field that is NUL-terminated only when shorter than it.
static std::string field_text(const unsigned char *field, size_t width)
{
    const char *text = (const char *)field;
    return std::string(text, strnlen(text, width));
}

// Long paths are split by ustar writers into the prefix field and the name
// field; other tar dialects keep other data in the prefix bytes.
static std::string member_name(const unsigned char *block)
{
    std::string name = field_text(block, 100);
    std::string prefix = memcmp(block + 257, "ustar", 6) == 0 ? field_text(block + 345, 155) : "";
    if (!prefix.empty())
        name = prefix + "/" + name;
    return name.substr(std::min(name.find_first_not_of("/\\"), name.size()));
}

std::optional<TarEntry> parse_tar_header(const unsigned char *block)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < tar_block_bytes; i++)
        sum += block[i];
    for (int i = 148; i < 156; i++)
        sum -= block[i];
    sum += 8 * ' ';
    if (sum != octal_value(block + 148, 8))
        return std::nullopt;
    TarEntry entry;
    entry.name = member_name(block);
    entry.mode = (unsigned)octal_value(block + 100, 8);
    entry.size = octal_value(block + 124, 12);
    entry.mtime = octal_value(block + 136, 12);
    entry.typeflag = (char)block[156];
    return entry;
}

bool TarArchive::open(const std::string &path)
{
    stream_.reset(fopen(path.c_str(), "rb"));
    if (stream_ == nullptr)
        return false;
    if (buffer_ == nullptr)
        buffer_.reset(new char[archive_buffer_bytes]);
    setvbuf(stream_.get(), buffer_.get(), _IOFBF, archive_buffer_bytes);
    return true;
}

static bool all_zero(const unsigned char *block, size_t size)
{
    return std::all_of(block, block + size, [](unsigned char byte) { return byte == 0; });
}

bool TarArchive::read_header(unsigned char *block)
{
    return fread(block, 1, tar_block_bytes, stream_.get()) == tar_block_bytes && !all_zero(block, tar_block_bytes);
}

size_t TarArchive::read(char *buffer, size_t size)
{
    return fread(buffer, 1, size, stream_.get());
}

TarExtractor::TarExtractor(TarOptions options) : options_(std::move(options)) {}

void TarExtractor::fail(std::string_view message)
{
    error_ = cut(message, max_error_bytes);
}

void TarExtractor::open()
{
    if (extracting() && options_.parent_directory.empty())
        fail("-p is a required flag.");
    if (options_.archive_path.empty())
        fail("-i is a required flag.");
    const char *parent = options_.parent_directory.c_str();
    struct stat status;
    if (!failed() && extracting()) {
        if (stat(parent, &status) != 0)
            fail(format_text("Cannot stat: '%s'", parent));
        else if (!S_ISDIR(status.st_mode))
            fail(format_text("'%s' is not a directory.", parent));
        else if (!(parent_ = OwnedDescriptor(::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC))).valid())
            fail(format_text("Cannot open: '%s'", parent));
    }
    if (failed())
        return;
    if (stat(options_.archive_path.c_str(), &status) != 0)
        fail("stat failed, cannot open archive file.");
    else if (!archive_.open(options_.archive_path))
        fail("fopen failed, cannot open archive file.");
}

// The parent directory joined with a member name; a path that does not fit
// would name another file than the member's, so it is refused.
bool TarExtractor::path_fits(const std::string &name)
{
    if (options_.parent_directory.size() + 1 + name.size() <= max_member_path_bytes)
        return true;
    fail(format_text("Path too long, cannot extract: '%s'", name.c_str()));
    return false;
}

// A member that steps up with ".." could land anywhere on the system.
static bool leaves_parent(std::string_view name)
{
    for (size_t start = 0; start <= name.size();) {
        size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..")
            return true;
        start = slash + 1;
    }
    return false;
}

// Reads the member's data blocks, padding included, handing the data bytes
// to `out` (-1 for none) and to standard output when asked; with neither
// it skips them.
bool TarExtractor::copy_member_data(const TarEntry &entry, int out, bool to_stdout)
{
    if (copy_buffer_ == nullptr)
        copy_buffer_.reset(new char[copy_buffer_bytes]);
    char *buffer = copy_buffer_.get();
    uint64_t done = 0;
    while (done < entry.size) {
        uint64_t remainder = entry.size - done;
        size_t keep = remainder > copy_buffer_bytes ? copy_buffer_bytes : (size_t)remainder;
        size_t want = remainder > copy_buffer_bytes ? copy_buffer_bytes : (keep + 511) / 512 * 512;
        errno = 0;
        size_t got = archive_.read(buffer, want);
        if (got == 0) {
            fail(format_text("Incorrect End of File, Aborting with '%s'", strerror(errno)));
            return false;
        }
        done += got;
        keep = std::min(keep, got);
        if (out >= 0 && !write_all(out, std::string_view(buffer, keep))) {
            fail(format_text("Write failed, Aborting with '%s'", strerror(errno)));
            return false;
        }
        if (to_stdout)
            fwrite(buffer, 1, keep, stdout);
    }
    return true;
}

// Links, devices, directories and fifos announce no data; every other unsupported type
// (extended and long-name headers among them) is followed by its data.
static bool carries_data(char typeflag)
{
    switch (typeflag) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6': return false;
    default: return true;
    }
}

bool TarExtractor::skip_member_data(const TarEntry &entry)
{
    return !carries_data(entry.typeflag) || copy_member_data(entry, -1, false);
}

// Packages are extracted by root: an archive sets no set-id or sticky bit
// and nothing writable by group or others, and never an owner.
static unsigned allowed_mode(unsigned mode)
{
    return mode & 0777 & ~022u;
}

// Failures are left unreported: the entry is in place either way, and a
// mode that did not take keeps the narrower one it was created with.
static void restore_attributes(int descriptor, const TarEntry &entry)
{
    fchmod(descriptor, allowed_mode(entry.mode));
    struct timespec times[2] = {{0, UTIME_NOW}, {(time_t)entry.mtime, 0}};
    futimens(descriptor, times);
}

// A member name cut into its path components (views into `name`); empty
// ones and "." name no directory of their own and are left out.
static void member_parts(std::string_view name, std::vector<std::string_view> &parts)
{
    parts.clear();
    for (size_t start = 0; start <= name.size();) {
        size_t slash = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
}

// The directory named by the first `count` parts below the parent
// directory, creating the missing ones; -1 with the failure noted. The
// descriptor stays open_directories_'s.
//
// Each step is taken without following a symbolic link, so a link planted
// in the tree cannot lead the member elsewhere. A directory this run
// already opened is used again without a new walk: nothing in an archive
// can put another file where it stands, as members only create files
// where nothing or a non-directory stood (a directory's name fails them),
// and a directory member, which may change the directory's mode, drops it
// from the ones kept.
int TarExtractor::open_directories(const std::vector<std::string_view> &parts, size_t count, unsigned mode)
{
    size_t kept = 0;
    while (kept < count && kept < open_directories_.size() && open_directories_[kept].name == parts[kept])
        kept++;
    if (kept < count)
        open_directories_.erase(open_directories_.begin() + (ptrdiff_t)kept, open_directories_.end());
    // Directories must be searchable wherever they are readable, or nothing
    // could be created inside them.
    unsigned directory_mode = allowed_mode(mode == 0 ? 0777 : mode | ((mode & 0444) >> 2));
    for (size_t i = kept; i < count; i++) {
        int current = i == 0 ? parent_.get() : open_directories_[i - 1].descriptor.get();
        std::string part(parts[i]);
        int next = -1;
        if (mkdirat(current, part.c_str(), directory_mode) == 0 || errno == EEXIST)
            next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            std::string shown = options_.parent_directory + "/";
            for (size_t j = 0; j <= i; j++)
                shown.append(parts[j]).append("/");
            fail(format_text("mkpath: '%s': %s\n", shown.c_str(), strerror(error)));
            return -1;
        }
        open_directories_.push_back({std::move(part), OwnedDescriptor(next)});
    }
    return count == 0 ? parent_.get() : open_directories_[count - 1].descriptor.get();
}

// Whatever holds the file's name is replaced, never written through: a
// symbolic link or a second name of a file elsewhere stays untouched.
static OwnedDescriptor create_exclusively(int directory, const char *name)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int file = openat(directory, name, flags, 0600);
    if (file < 0 && errno == EEXIST && unlinkat(directory, name, 0) == 0)
        file = openat(directory, name, flags, 0600);
    return OwnedDescriptor(file);
}

OwnedDescriptor TarExtractor::create_member_file(const TarEntry &entry)
{
    if (!path_fits(entry.name))
        return {};
    member_parts(entry.name, parts_);
    if (parts_.empty()) {
        fail(format_text("Cannot create output file: %s, (%s)\n", entry.name.c_str(), strerror(EISDIR)));
        return {};
    }
    int directory = open_directories(parts_, parts_.size() - 1, entry.mode);
    if (directory < 0)
        return {};
    OwnedDescriptor file = create_exclusively(directory, std::string(parts_.back()).c_str());
    if (!file.valid())
        fail(format_text("Cannot create output file: %s, (%s)\n", entry.name.c_str(), strerror(errno)));
    return file;
}

bool TarExtractor::extract_directory(const TarEntry &entry)
{
    if (!extracting())
        return true;
    if (!path_fits(entry.name))
        return false;
    member_parts(entry.name, parts_);
    // "." and its kind name the extraction directory, which is not the
    // archive's to change.
    if (parts_.empty())
        return true;
    int directory = open_directories(parts_, parts_.size(), entry.mode);
    if (directory < 0)
        return false;
    restore_attributes(directory, entry);
    // Its new mode may shut it: later members open it (and what is below
    // it) again the way a first one does, so they meet that mode.
    open_directories_.erase(open_directories_.begin() + (ptrdiff_t)(parts_.size() - 1), open_directories_.end());
    return true;
}

bool TarExtractor::extract_file(const TarEntry &entry)
{
    std::string_view base = entry.name;
    base.remove_prefix(base.rfind('/') + 1); // npos + 1: the whole name
    bool selected = options_.only_member.empty() || options_.only_member == cut(base, max_compared_name_bytes);

    OwnedDescriptor out;
    if (selected && extracting() && !(out = create_member_file(entry)).valid())
        return false;
    bool copied = copy_member_data(entry, out.get(), selected && options_.action == TarAction::print);
    if (!out.valid())
        return copied;
    if (copied)
        restore_attributes(out.get(), entry);
    if (!out.close() && copied) {
        fail(format_text("Write failed, Aborting with '%s'", strerror(errno)));
        copied = false;
    }
    return copied;
}

static std::string size_text(uint64_t size)
{
    if (size <= 1024)
        return std::to_string(size);
    return std::to_string(size / 1024) + "k";
}

// One member; false when the walk must stop.
bool TarExtractor::walk_member(const TarEntry &entry)
{
    const char *name = entry.name.c_str();
    char type = entry.typeflag;
    bool plain = type == '0' || type == '\0';
    bool slash_end = entry.name.ends_with('/');
    bool file = plain && !slash_end;
    bool directory = type == '5' || (plain && slash_end);
    if (!file && !directory) {
        printf("? %s\nUnsupported file type: %i\n", name, (int)(unsigned char)type);
        return skip_member_data(entry);
    }
    if (extracting() && leaves_parent(entry.name)) {
        fail(format_text("Member leaves the parent directory, aborting extraction: '%s'", name));
        return false;
    }
    bool listed = options_.only_member.empty();
    if (file) {
        if (listed)
            printf("f %s (%s)\n", name, size_text(entry.size).c_str());
        return extract_file(entry);
    }
    if (listed)
        printf("d %s\n", name);
    return extract_directory(entry);
}

// Only a block of zeros ends the archive. A member whose name is empty
// (once its leading slashes are gone) is passed over as an error, so what
// follows it is neither lost nor taken for a complete extraction.
void TarExtractor::walk()
{
    unsigned char block[tar_block_bytes];
    while (archive_.read_header(block)) {
        std::optional<TarEntry> entry = parse_tar_header(block);
        if (!entry) {
            fail("Invalid Header, aborting extraction.");
            return;
        }
        bool walked;
        if (entry->name.empty()) {
            fail("Member without a name, skipped.");
            walked = skip_member_data(*entry);
        } else {
            walked = walk_member(*entry);
        }
        if (!walked)
            return;
    }
}
