// The walk over a tar archive: header decoding and checksum, the listing
// lines, and the extraction of files and directories under the parent
// directory with their modes and times.
#include "tools/tar_extract.h"

#include "base/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t copy_buffer_size = 16384;

uint64_t octal_value(const char *text, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        if (text[i] >= '0' && text[i] <= '7')
            value = value * 8 + (uint64_t)(text[i] - '0');
    return value;
}

// Text of a header field that is NUL-terminated only when shorter than it.
static void field_text(const unsigned char *field, int width, char *out)
{
    int length = 0;
    while (length < width && field[length] != '\0')
        length++;
    memcpy(out, field, length);
    out[length] = '\0';
}

// Long paths are split by ustar writers into the prefix field and the name
// field; other tar dialects keep other data in the prefix bytes.
static void member_name(const unsigned char *block, char *out)
{
    char name[101], prefix[156] = "", joined[257];
    field_text(block, 100, name);
    if (memcmp(block + 257, "ustar", 6) == 0)
        field_text(block + 345, 155, prefix);
    if (prefix[0] != '\0')
        format_bounded(joined, sizeof joined, "%s/%s", prefix, name);
    else
        copy_bounded(joined, name, sizeof joined);
    const char *start = joined;
    while (*start == '/' || *start == '\\')
        start++;
    copy_bounded(out, start, sizeof TarEntry::name);
}

bool parse_tar_header(const unsigned char *block, TarEntry *entry)
{
    *entry = TarEntry{};
    member_name(block, entry->name);
    const char *text = (const char *)block;
    entry->mode = (unsigned)octal_value(text + 100, 8);
    entry->uid = (unsigned)octal_value(text + 108, 8);
    entry->gid = (unsigned)octal_value(text + 116, 8);
    entry->size = octal_value(text + 124, 12);
    entry->mtime = octal_value(text + 136, 12);
    entry->typeflag = text[156];
    field_text(block + 157, 100, entry->linkname);
    entry->devmajor = (unsigned)octal_value(text + 329, 8);
    entry->devminor = (unsigned)octal_value(text + 337, 8);

    uint64_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum += block[i];
    for (int i = 148; i < 156; i++)
        sum -= block[i];
    sum += 8 * ' ';
    return sum == octal_value(text + 148, 8);
}

// The parent directory joined with a member name; a path that does not fit
// would name another file than the member's, so it is refused.
static bool member_path(tarBall *t, const char *name, char *out, int capacity)
{
    if (format_bounded(out, capacity, "%s/%s", t->parent_dir, name) < capacity)
        return true;
    tarball_set_error(t, "Path too long, cannot extract: '%s'", name);
    return false;
}

// A member that steps up with ".." could land anywhere on the system.
static bool leaves_parent(const char *name)
{
    for (const char *part = name; part != nullptr;) {
        const char *slash = strchr(part, '/');
        size_t length = slash ? (size_t)(slash - part) : strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return true;
        part = slash ? slash + 1 : nullptr;
    }
    return false;
}

// Reads the member's data blocks, padding included, handing the data bytes
// to `out` and to standard output when asked; with neither it skips them.
static bool copy_member_data(const TarEntry *entry, tarBall *t, FILE *out, bool to_stdout)
{
    char buffer[copy_buffer_size];
    uint64_t done = 0;
    while (done < entry->size) {
        uint64_t remainder = entry->size - done;
        size_t keep = remainder > copy_buffer_size ? copy_buffer_size : (size_t)remainder;
        size_t want = remainder > copy_buffer_size ? copy_buffer_size : (keep + 511) / 512 * 512;
        errno = 0;
        size_t got = fread(buffer, 1, want, t->archive_ifp);
        if (got == 0) {
            tarball_set_error(t, "Incorrect End of File, Aborting with '%s'", strerror(errno));
            return false;
        }
        done += got;
        if (got < keep)
            keep = got;
        if (out != nullptr && fwrite(buffer, 1, keep, out) < keep) {
            tarball_set_error(t, "Write failed, Aborting with '%s'", strerror(errno));
            return false;
        }
        if (to_stdout)
            fwrite(buffer, 1, keep, stdout);
    }
    return true;
}

// Packages are extracted by root: an archive sets no set-id or sticky bit
// and nothing writable by group or others, and never an owner.
static unsigned allowed_mode(unsigned mode)
{
    return mode & 0777 & ~022u;
}

// Failures are left unreported: the entry is in place either way, and a
// mode that did not take keeps the narrower one it was created with.
static void restore_attributes(int descriptor, const TarEntry *entry)
{
    fchmod(descriptor, allowed_mode(entry->mode));
    struct timespec times[2] = {{0, UTIME_NOW}, {(time_t)entry->mtime, 0}};
    futimens(descriptor, times);
}

// A member name cut into its path components; empty ones and "." name no
// directory of their own and are left out.
struct MemberPath {
    char text[sizeof TarEntry::name];
    const char *parts[sizeof TarEntry::name / 2 + 1];
    int count = 0;
};

static void split_member_name(const char *name, MemberPath *path)
{
    copy_bounded(path->text, name, sizeof path->text);
    for (char *part = path->text; part != nullptr;) {
        char *slash = strchr(part, '/');
        if (slash != nullptr)
            *slash = '\0';
        if (part[0] != '\0' && strcmp(part, ".") != 0)
            path->parts[path->count++] = part;
        part = slash ? slash + 1 : nullptr;
    }
}

// Opens the directory named by the first `count` components below the
// parent directory, creating the missing ones, and returns its descriptor
// (-1 with the error set). Each step is taken without following a symbolic
// link, so a link planted in the tree cannot lead the member elsewhere.
static int open_directories(tarBall *t, const MemberPath &path, int count, unsigned mode)
{
    // Directories must be searchable wherever they are readable, or nothing
    // could be created inside them.
    unsigned directory_mode = allowed_mode(mode == 0 ? 0777 : mode | ((mode & 0444) >> 2));
    char shown[sizeof tarBall::parent_dir + sizeof TarEntry::name + 2];
    format_bounded(shown, sizeof shown, "%s/", t->parent_dir);
    int current = fcntl(t->parent_fd, F_DUPFD_CLOEXEC, 0);
    for (int i = 0; i < count && current >= 0; i++) {
        const char *part = path.parts[i];
        format_bounded(shown + strlen(shown), sizeof shown - strlen(shown), "%s/", part);
        int next = -1;
        if (mkdirat(current, part, directory_mode) == 0 || errno == EEXIST)
            next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(current);
        current = next;
        errno = error;
    }
    if (current < 0)
        tarball_set_error(t, "mkpath: '%s': %s\n", shown, strerror(errno));
    return current;
}

// Whatever holds the file's name is replaced, never written through: a
// symbolic link or a second name of a file elsewhere stays untouched.
static int create_exclusively(int directory, const char *name)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int file = openat(directory, name, flags, 0600);
    if (file < 0 && errno == EEXIST && unlinkat(directory, name, 0) == 0)
        file = openat(directory, name, flags, 0600);
    return file;
}

static FILE *create_member_file(const TarEntry *entry, tarBall *t)
{
    char path[257];
    if (!member_path(t, entry->name, path, sizeof path))
        return nullptr;
    MemberPath parts;
    split_member_name(entry->name, &parts);
    if (parts.count == 0) {
        tarball_set_error(t, "Cannot create output file: %s, (%s)\n", entry->name, strerror(EISDIR));
        return nullptr;
    }
    int directory = open_directories(t, parts, parts.count - 1, entry->mode);
    if (directory < 0)
        return nullptr;
    int file = create_exclusively(directory, parts.parts[parts.count - 1]);
    int error = errno;
    close(directory);
    FILE *out = nullptr;
    if (file >= 0 && (out = fdopen(file, "wb")) == nullptr) {
        error = errno;
        close(file);
    }
    if (out == nullptr)
        tarball_set_error(t, "Cannot create output file: %s, (%s)\n", entry->name, strerror(error));
    return out;
}

bool extract_directory(const TarEntry *entry, tarBall *t)
{
    if (t->extract_flag != 1)
        return true;
    char path[257];
    if (!member_path(t, entry->name, path, sizeof path))
        return false;
    MemberPath parts;
    split_member_name(entry->name, &parts);
    // "." and its kind name the extraction directory, which is not the
    // archive's to change.
    if (parts.count == 0)
        return true;
    int directory = open_directories(t, parts, parts.count, entry->mode);
    if (directory < 0)
        return false;
    restore_attributes(directory, entry);
    close(directory);
    return true;
}

bool extract_file(const TarEntry *entry, tarBall *t)
{
    const char *slash = strrchr(entry->name, '/');
    char base[128];
    copy_bounded(base, slash ? slash + 1 : entry->name, sizeof base);
    bool selected = is_blank(t->only_do_file) || strcmp(t->only_do_file, base) == 0;

    FILE *out = nullptr;
    if (selected && t->extract_flag == 1 && (out = create_member_file(entry, t)) == nullptr)
        return false;
    bool copied = copy_member_data(entry, t, out, selected && t->stdout_flag == 1);
    if (out == nullptr)
        return copied;
    // Buffered data reaches the disk only now; a failure here loses it.
    if (copied && fflush(out) != 0) {
        tarball_set_error(t, "Write failed, Aborting with '%s'", strerror(errno));
        copied = false;
    }
    if (copied)
        restore_attributes(fileno(out), entry);
    if (fclose(out) != 0 && copied) {
        tarball_set_error(t, "Write failed, Aborting with '%s'", strerror(errno));
        copied = false;
    }
    return copied;
}

// Links, devices, directories and fifos announce no data; every other unsupported type
// (extended and long-name headers among them) is followed by its data.
static bool carries_data(char typeflag)
{
    switch (typeflag) {
    case '1': case '2': case '3': case '4': case '5': case '6': return false;
    default: return true;
    }
}

// One member; false when the walk must stop.
static bool walk_member(const TarEntry *entry, tarBall *t)
{
    const char *name = entry->name;
    char type = entry->typeflag;
    bool plain = type == '0' || type == '\0';
    bool slash_end = name[strlen(name) - 1] == '/';
    bool file = plain && !slash_end;
    bool directory = type == '5' || (plain && slash_end);
    if (!file && !directory) {
        printf("? %s\nUnsupported file type: %i\n", name, (int)(unsigned char)type);
        return !carries_data(type) || copy_member_data(entry, t, nullptr, false);
    }
    if (t->extract_flag == 1 && leaves_parent(name)) {
        tarball_set_error(t, "Member leaves the parent directory, aborting extraction: '%s'", name);
        return false;
    }
    bool listed = is_blank(t->only_do_file);
    if (file) {
        char size_text[32];
        if (entry->size <= 1024)
            snprintf(size_text, sizeof size_text, "%llu", (unsigned long long)entry->size);
        else
            snprintf(size_text, sizeof size_text, "%lluk", (unsigned long long)(entry->size / 1024));
        if (listed)
            printf("f %s (%s)\n", name, size_text);
        return extract_file(entry, t);
    }
    if (listed)
        printf("d %s\n", name);
    return extract_directory(entry, t);
}

static bool all_zero(const unsigned char *block, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (block[i] != 0)
            return false;
    return true;
}

// Only a block of zeros ends the archive. A member whose name is empty
// (once its leading slashes are gone) is passed over as an error, so what
// follows it is neither lost nor taken for a complete extraction.
void tarball_extract(tarBall *t)
{
    unsigned char block[512];
    TarEntry entry;
    for (;;) {
        if (fread(block, 1, sizeof block, t->archive_ifp) < sizeof block || all_zero(block, sizeof block))
            return;
        if (!parse_tar_header(block, &entry)) {
            tarball_set_error(t, "Invalid Header, aborting extraction.");
            return;
        }
        bool walked;
        if (entry.name[0] == '\0') {
            tarball_set_error(t, "Member without a name, skipped.");
            walked = !carries_data(entry.typeflag) || copy_member_data(&entry, t, nullptr, false);
        } else {
            walked = walk_member(&entry, t);
        }
        if (!walked)
            return;
    }
}
