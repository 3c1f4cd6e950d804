// SPDX-License-Identifier: Apache-2.0
// The unarchive sub-mode: options and usage of the archive tools, the run,
// and the closing verdict line that callers look for.
#include "tools/program_banner.h"
#include "tools/tar_extract.h"
#include "tools/tools.h"

#include "base/text.h"

#include <cstdio>
#include <unistd.h>

static void print_usage()
{
    print_usage_head("Archive mode");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-p <dir>\t\tThe parent directory that the archive files will be extracted into.\n");
    printf("-i <file>\t\tSystem path to the archive file.\n");
    printf("-l\t\t\tOnly list the contents of the archive, do not extract them.\n");
    printf("\n");
}

std::optional<TarOptions> read_tar_options(int argc, char **argv)
{
    TarOptions options;
    if (argc <= 1)
        return options;
    // The sub-mode word stands where getopt expects the program's name.
    optind = 1;
    int option;
    while ((option = getopt(argc - 1, argv + 1, "o:p:i:v?ls")) != -1) {
        switch (option) {
        case 'i': options.archive_path = cut(optarg, max_tar_option_bytes); break;
        case 'p': options.parent_directory = cut(optarg, max_tar_option_bytes); break;
        case 'o': options.only_member = cut(optarg, max_tar_option_bytes); break;
        // The -l switch only downgrades extract to list, so -s wins whichever order the two come
        // in: "-l -s" and "-s -l" both end as print.
        case 'l':
            if (options.action == TarAction::extract)
                options.action = TarAction::list;
            break;
        case 's': options.action = TarAction::print; break;
        default: print_usage(); return std::nullopt;
        }
    }
    // Only one trailing slash is dropped, so joined paths read "parent/name". "-p /" becomes empty
    // here, and open() then refuses it with "-p is a required flag."
    if (options.parent_directory.ends_with('/'))
        options.parent_directory.pop_back();
    return options;
}

int unarchive_main(int argc, char **argv)
{
    std::optional<TarOptions> options = read_tar_options(argc, argv);
    // The usage text was printed, for -v, -? or an unknown option, and each of these counts as a
    // successful run.
    if (!options)
        return 0;
    // The verb is taken before the options are moved into the extractor. A print run is reported
    // as "listed".
    const char *verb = options->action == TarAction::extract ? "extracted" : "listed";
    TarExtractor extractor(std::move(*options));
    extractor.open();
    if (!extractor.failed())
        extractor.walk();
    // This test comes after walk() returns because some failures, such as a member without a name,
    // are recorded while the walk goes on. Such a run still ends with the error verdict.
    if (extractor.failed()) {
        printf("ERROR: %s\n", extractor.error().c_str());
        printf("\nArchive file was %s with errors\n\n", verb);
        return 1;
    }
    printf("\nArchive file was %s successfully\n\n", verb);
    return 0;
}
