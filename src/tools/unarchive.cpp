// The unarchive sub-mode: options and usage of the archive tools, opening
// the archive, and the closing verdict line that callers look for.
#include "tools/tar_extract.h"
#include "tools/tools.h"

#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

void tarball_set_error(tarBall *t, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(t->error_string, sizeof t->error_string, format, args);
    va_end(args);
    t->error_flag = 1;
}

void tarball_usage()
{
    printf("Corvex Dashboard VozOzadur by Orvane v%s\n", CXVODUZO_VERSION);
    printf("Archive mode\n");
    print_build_line();
    printf("\n\n");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-p <dir>\t\tThe parent directory that the archive files will be extracted into.\n");
    printf("-i <file>\t\tSystem path to the archive file.\n");
    printf("-l\t\t\tOnly list the contents of the archive, do not extract them.\n");
    printf("\n");
}

static void read_options(tarBall *t, int argc, char **argv)
{
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "o:p:i:v?ls")) != -1) {
        switch (option) {
        case 'i': copy_bounded(t->input_file, optarg, sizeof t->input_file); break;
        case 'p': copy_bounded(t->parent_dir, optarg, sizeof t->parent_dir); break;
        case 'o': copy_bounded(t->only_do_file, optarg, sizeof t->only_do_file); break;
        case 'l':
            t->list_flag = 1;
            t->extract_flag = 0;
            break;
        case 's':
            t->stdout_flag = 1;
            t->list_flag = 1;
            t->extract_flag = 0;
            break;
        default:
            tarball_usage();
            exit(0);
        }
    }
}

tarBall *tarball_new(int argc, char **argv)
{
    tarBall *t = new (std::nothrow) tarBall{};
    if (t == nullptr)
        return nullptr;
    t->extract_flag = 1;
    t->parent_fd = -1;
    if (argc > 1)
        read_options(t, argc - 1, argv + 1);
    size_t length = strlen(t->parent_dir);
    if (length > 0 && t->parent_dir[length - 1] == '/')
        t->parent_dir[length - 1] = '\0';
    return t;
}

void tarball_open(tarBall *t)
{
    if (t->extract_flag == 1 && is_blank(t->parent_dir))
        tarball_set_error(t, "-p is a required flag.");
    if (is_blank(t->input_file))
        tarball_set_error(t, "-i is a required flag.");
    struct stat status;
    if (!t->error_flag && t->extract_flag == 1) {
        if (file_status(t->parent_dir, &status) != 0)
            tarball_set_error(t, "Cannot stat: '%s'", t->parent_dir);
        else if (!S_ISDIR(status.st_mode))
            tarball_set_error(t, "'%s' is not a directory.", t->parent_dir);
        else if ((t->parent_fd = open(t->parent_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
            tarball_set_error(t, "Cannot open: '%s'", t->parent_dir);
    }
    if (t->error_flag)
        return;
    if (file_status(t->input_file, &status) != 0)
        tarball_set_error(t, "stat failed, cannot open archive file.");
    else if ((t->archive_ifp = fopen(t->input_file, "rb")) == nullptr)
        tarball_set_error(t, "fopen failed, cannot open archive file.");
}

void tarball_delete(tarBall *t)
{
    if (t->archive_ifp != nullptr)
        fclose(t->archive_ifp);
    if (t->parent_fd >= 0)
        close(t->parent_fd);
    delete t;
}

int unarchive_main(int argc, char **argv)
{
    tarBall *t = tarball_new(argc, argv);
    if (t == nullptr) {
        printf("ERROR: Cannot allocate archive client\n");
        return 1;
    }
    if (!t->error_flag)
        tarball_open(t);
    if (!t->error_flag)
        tarball_extract(t);
    const char *verb = t->extract_flag == 1 ? "extracted" : "listed";
    if (t->error_flag) {
        printf("ERROR: %s\n", t->error_string);
        printf("\nArchive file was %s with errors\n\n", verb);
    } else {
        printf("\nArchive file was %s successfully\n\n", verb);
    }
    int status = t->error_flag ? 1 : 0;
    tarball_delete(t);
    return status;
}
