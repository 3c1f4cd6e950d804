// String helpers shared by every subsystem.
//
// All text in the server lives in fixed-capacity, NUL-terminated byte
// buffers. These helpers are the only way buffers are filled and edited:
// every write is bounded by a capacity counted in bytes (terminator
// included), a null argument is a no-op with a defined result, and no
// memory outlives a call. Bytes are bytes: nothing here decodes UTF-8.
//
// Results follow one rule: 0 for success, 1 for an unusable argument,
// except where a helper returns a length, an index or a count.
#pragma once

#include <sys/stat.h>

int copy_bounded(char *dst, const char *src, int capacity);
int append_bounded(char *dst, const char *src, int capacity);

int is_blank(const char *s);
int count_char(const char *s, char c);
int find_char(const char *s, char c, int n);
int find_string(const char *s, const char *needle, int n);

int get_field(const char *s, char separator, int n, char *dst, int capacity);
int substring(const char *s, int from, int to, char *dst, int capacity);

int to_upper(char *s);
int trim(char *s);
int strip_quotes(char *s);
int strip_newline(char *s);
int replace_char(char *s, char from, char to);
int remove_char(char *s, char c);
int replace_all(char *text, const char *token, const char *replacement, int capacity);

int hex_to_int(const char *s);
int url_char_class(const char *extra, unsigned char c);
int url_encode(const char *extra, const char *src, char *dst, int capacity, int *needed);

int file_status(const char *path, struct stat *status);
int fd_status(int descriptor, struct stat *status);
int link_status(const char *path, struct stat *status);

// Case-insensitive comparisons used for header, section, key and module
// names. `prefix_equal` compares exactly `length` bytes, as the reserved
// words of the configuration and the module table are matched.
int equal_nocase(const char *a, const char *b);
int prefix_equal(const char *text, const char *word, int length);

// printf into a fixed buffer, cut to capacity-1 like copy_bounded.
int format_bounded(char *dst, int capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
