// SPDX-License-Identifier: Apache-2.0
// cxlocaldb, the database program of the LOCAL platform. One run serves
// one database command line against one account directory:
//
//   cxlocaldb -a <account> <command line>
//
// The command line may come as one word or as several (they are joined
// with blanks); when it is absent or empty, the first line of standard
// input is the command line. Commands:
//   WDB.INIT <program> <id>-<seq>-<cnt> <parameters>   a web request
//   CXAPPS.STATUS                                      installer version, applications
//   CXAPPS.INSTALLER <path of CX-PACKAGE>              install an application
//   CXAPPS.SETUP                                       set the account up
#include "account.h"
#include "cxapps.h"
#include "pieces.h"
#include "wdb_init.h"
#include "wdb_output.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

// The first line of standard input, ended by LF, CR or CR LF.
static std::string read_command_line()
{
    std::string line;
    int c;
    while ((c = getchar()) != EOF && c != '\n' && c != '\r' && line.size() < 65536)
        line += (char)c;
    if (c == '\r') {
        int next = getchar();
        if (next != '\n' && next != EOF)
            ungetc(next, stdin);
    }
    return line;
}

static std::string command_line_from(int argc, char **argv, int first)
{
    std::string line;
    for (int i = first; i < argc; i++) {
        if (i > first)
            line += ' ';
        line += argv[i];
    }
    return line.empty() ? read_command_line() : line;
}

static int dispatch(const std::string &line)
{
    size_t space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "WDB.INIT")
        return run_wdb_init(rest);
    if (command == "CXAPPS.STATUS")
        return run_cxapps_status();
    if (command == "CXAPPS.INSTALLER")
        return run_cxapps_installer(rest);
    if (command == "CXAPPS.SETUP")
        return run_account_setup();
    return emit_wdb_error("cxlocaldb: unknown command '" + command + "'", WdbFailure::refused);
}

int main(int argc, char **argv)
{
    // A parent that ignores SIGCHLD would pass that on, and the program's
    // exit status could not be had.
    signal(SIGCHLD, SIG_DFL);
    static char output_buffer[65536];
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    const char *account = nullptr;
    int option;
    while ((option = getopt(argc, argv, "+a:")) != -1) {
        if (option != 'a') {
            fprintf(stderr, "usage: cxlocaldb -a <account> <command line>\n");
            return 2;
        }
        account = optarg;
    }
    int status;
    if (account == nullptr || *account == '\0')
        status = emit_wdb_error("cxlocaldb: no account directory given (-a)", WdbFailure::refused);
    else {
        set_account_root(account);
        remove_stale_work_files();
        status = dispatch(command_line_from(argc, argv, optind));
    }
    fflush(stdout);
    return status;
}
