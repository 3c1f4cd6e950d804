// SPDX-License-Identifier: Apache-2.0
// Child processes of the server and line reads from them and from sockets.
//
// The server's standard input and output are the client connection, so a
// child started here gets pipes in their place and no other descriptor of
// the server: a child that outlives its answer never holds the connection.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Runs `command` through /bin/sh with `input` (null for none) on its
// standard input and returns its standard output, or null on failure.
// The input is fed while the caller reads, so input and output of any
// size cannot block each other.
FILE *popen2(const char *command, const char *input);

// The same for a program started directly with its argument vector
// (argv[0] first, a null pointer last): no shell reads any of it.
FILE *popen_program(const char *program, const char *const argv[], const char *input);

// popen2 with the command as the leader of a process group of its own,
// whose id goes to `group` (0 when nothing was started; set also when the
// stream could not be had), so that end_process_group can stop the
// command and everything it started. On failure errno says why (EAGAIN
// or ENOMEM: no process could be made); a fork that fails is left to
// the caller to log, which knows whether it will try again.
FILE *popen2_group(const char *command, const char *input, pid_t *group);

// popen2_group for a command that is a plain sequence of words, `argv`
// (argv[0] a path, a null pointer last), which the shell would run as
// the program argv[0] with argv as its arguments: the program is started
// without the shell, with the environment the shell would give it (PWD
// as the shell sets it). When the environment holds what the shell
// would change otherwise, `command` goes through the shell as
// popen2_group would run it; so it does when argv[0] cannot be executed,
// so that every failure reads as the shell reports it.
FILE *popen_words_group(const char *const argv[], const char *command, const char *input, pid_t *group);

// A group's processes get SIGTERM, and SIGKILL when any is left after
// this long.
constexpr int terminate_grace_ms = 2000;

// Stops a group of popen2_group and waits until none of its processes is
// left (a bounded wait: a group that survives SIGKILL is logged).
void end_process_group(pid_t group);

// Closes a stream of popen2; the child is not waited for.
void pclose2(FILE *stream);

// One line, newline kept, NUL bytes dropped, at most size - 1 bytes; null
// at end of input or when the whole line took longer than `seconds`.
char *read_line_timed(char *buffer, int size, FILE *stream, int seconds);

// One line from a connected socket (newline kept, NUL bytes dropped, at
// most size - 1 bytes): the count stored, or -1 when the peer closed.
int recv_line(char *buffer, int size, int socket);
