// The tar archive walker shared by the unarchive and readpkg sub-modes:
// the run's state record, the decoded member header and the routines that
// open an archive and list, print or extract its members.
#pragma once

#include <cstdint>
#include <cstdio>

struct tarBall {
    char input_file[257];
    char parent_dir[257];
    int extract_flag;
    int list_flag;
    int stdout_flag;
    int error_flag;
    char error_string[1025];
    char only_do_file[257];
    FILE *archive_ifp;
    int parent_fd; // parent_dir, open while extracting; -1 otherwise
};

struct TarEntry {
    char name[257]; // the ustar prefix, "/" and the name field, leading "/" and "\" skipped
    unsigned mode;
    unsigned uid;
    unsigned gid;
    uint64_t size;
    uint64_t mtime;
    char typeflag;
    char linkname[101];
    unsigned devmajor;
    unsigned devminor;
};

// A new record with its initial values; the options are read from argv[2]
// on when argc > 2. Null only when memory runs out.
tarBall *tarball_new(int argc, char **argv);
void tarball_usage();
void tarball_set_error(tarBall *t, const char *format, ...) __attribute__((format(printf, 2, 3)));

void tarball_open(tarBall *t);
void tarball_extract(tarBall *t);
// Closes what tarball_open opened and releases the record.
void tarball_delete(tarBall *t);

bool parse_tar_header(const unsigned char *block, TarEntry *entry);
uint64_t octal_value(const char *text, int width);

bool extract_file(const TarEntry *entry, tarBall *t);
bool extract_directory(const TarEntry *entry, tarBall *t);
