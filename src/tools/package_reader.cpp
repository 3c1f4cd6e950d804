// The readpkg sub-mode, which prints the ".pkginfo" description of an
// application package without extracting anything, and the archive
// sub-mode, which only answers that archives cannot be made.
#include "tools/tar_extract.h"
#include "tools/tools.h"

#include "base/string_helpers.h"

int readpkg_main(int argc, char **argv)
{
    tarBall *t = tarball_new(0, nullptr);
    if (t == nullptr) {
        printf("ERROR: Cannot allocate archive client\n");
        return 1;
    }
    if (argc > 2)
        copy_bounded(t->input_file, argv[2], sizeof t->input_file);
    t->extract_flag = 0;
    t->list_flag = 1;
    t->stdout_flag = 1;
    copy_bounded(t->only_do_file, ".pkginfo", sizeof t->only_do_file);
    t->parent_dir[0] = '\0';

    tarball_open(t);
    if (!t->error_flag)
        tarball_extract(t);
    if (t->error_flag)
        printf("ERROR: %s\n", t->error_string);
    int status = t->error_flag ? 1 : 0;
    tarball_delete(t);
    return status;
}

int archive_main(int, char **)
{
    printf("ERROR: Archive creation is not supported.\n");
    return 1;
}
