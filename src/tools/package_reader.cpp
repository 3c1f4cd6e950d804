// SPDX-License-Identifier: Apache-2.0
// The readpkg sub-mode, which prints the ".pkginfo" description of an
// application package without extracting anything, and the archive
// sub-mode, which only answers that archives cannot be made.
#include "tools/tar_extract.h"
#include "tools/tools.h"

#include "base/text.h"

#include <cstdio>
#include <string_view>

// The package is the argument after the sub-mode word, as the dashboard
// gives it, or the one after "-i", as the error text for a missing
// package asks.
static std::string_view package_argument(int argc, char **argv)
{
    if (argc > 2 && std::string_view(argv[2]) == "-i")
        return argc > 3 ? argv[3] : "";
    return argc > 2 ? argv[2] : "";
}

int readpkg_main(int argc, char **argv)
{
    TarOptions options;
    options.archive_path = cut(package_argument(argc, argv), max_tar_option_bytes);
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
