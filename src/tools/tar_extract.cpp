// The walk over a tar archive: header decoding and checksum, the listing
// lines, and the extraction of files and directories under the parent
// directory with their modes, owners and times.
#include "tar_extract.h"

#include "frontend/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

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

void restore_attributes(const char *path, const TarEntry *entry)
{
    if (chown(path, entry->uid, entry->gid) != 0) {
        // not allowed for an ordinary user: the files stay the runner's own
    }
    chmod(path, entry->mode);
    struct utimbuf times = {time(nullptr), (time_t)entry->mtime};
    utime(path, &times);
}

static bool is_directory(const char *path)
{
    struct stat status;
    return file_status(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool mkpath(const char *name, unsigned mode, tarBall *t)
{
    char joined[257];
    if (!member_path(t, name, joined, sizeof joined))
        return false;
    // Directories must be searchable wherever they are readable, or nothing
    // could be created inside them.
    unsigned directory_mode = mode == 0 ? 0777 : mode | ((mode & 0444) >> 2);
    int slashes = 0;
    for (int i = 0; joined[i] != '\0'; i++) {
        if (joined[i] != '/' || ++slashes < 2 || t->extract_flag != 1)
            continue;
        char prefix[257];
        copy_bounded(prefix, joined, i + 2);
        if (mkdir(prefix, directory_mode) == 0)
            continue;
        int error = errno;
        if (error == EEXIST && is_directory(prefix))
            continue;
        tarball_set_error(t, "mkpath: '%s': %s\n", prefix, strerror(error));
        return false;
    }
    return true;
}

bool extract_directory(const TarEntry *entry, tarBall *t)
{
    if (t->extract_flag != 1)
        return true;
    char path[257];
    if (!mkpath(entry->name, entry->mode, t) || !member_path(t, entry->name, path, sizeof path))
        return false;
    mkdir(path, entry->mode);
    restore_attributes(path, entry);
    return true;
}

bool extract_file(const TarEntry *entry, tarBall *t)
{
    const char *slash = strrchr(entry->name, '/');
    char base[128];
    copy_bounded(base, slash ? slash + 1 : entry->name, sizeof base);
    bool selected = is_blank(t->only_do_file) || strcmp(t->only_do_file, base) == 0;

    char path[257] = "";
    FILE *out = nullptr;
    if (selected && t->extract_flag == 1) {
        if (!mkpath(entry->name, entry->mode, t) || !member_path(t, entry->name, path, sizeof path))
            return false;
        out = fopen(path, "wb");
        if (out == nullptr) {
            tarball_set_error(t, "Cannot create output file: %s, (%s)\n", entry->name, strerror(errno));
            return false;
        }
    }
    bool copied = copy_member_data(entry, t, out, selected && t->stdout_flag == 1);
    if (out == nullptr)
        return copied;
    // Buffered data reaches the disk only now; a failure here loses it.
    if (fclose(out) != 0 && copied) {
        tarball_set_error(t, "Write failed, Aborting with '%s'", strerror(errno));
        copied = false;
    }
    if (copied)
        restore_attributes(path, entry);
    return copied;
}

// Links, devices and fifos announce no data; every other unsupported type
// (extended and long-name headers among them) is followed by its data.
static bool carries_data(char typeflag)
{
    switch (typeflag) {
    case '1': case '2': case '3': case '4': case '6': return false;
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

void tarball_extract(tarBall *t)
{
    unsigned char block[512];
    TarEntry entry;
    for (;;) {
        if (fread(block, 1, sizeof block, t->archive_ifp) < sizeof block)
            return;
        bool valid = parse_tar_header(block, &entry);
        if (entry.name[0] == '\0')
            return;
        if (!valid) {
            tarball_set_error(t, "Invalid Header, aborting extraction.");
            return;
        }
        if (!walk_member(&entry, t))
            return;
    }
}
