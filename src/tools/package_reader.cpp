// The readpkg sub-mode, which prints the ".pkginfo" description of an
// application package without extracting anything, and the archive
// sub-mode, which only answers that archives cannot be made.
#include "tools/tar_extract.h"
#include "tools/tools.h"

#include "base/text.h"

#include <cstdio>

int readpkg_main(int argc, char **argv)
{
    TarOptions options;
    if (argc > 2)
        options.archive_path = cut(argv[2], max_tar_option_bytes);
    options.action = TarAction::print;
    options.only_member = ".pkginfo";
    TarExtractor extractor(std::move(options));
    extractor.open();
    if (!extractor.failed())
        extractor.walk();
    if (!extractor.failed())
        return 0;
    printf("ERROR: %s\n", extractor.error().c_str());
    return 1;
}

int archive_main(int, char **)
{
    printf("ERROR: Archive creation is not supported.\n");
    return 1;
}
