// SPDX-License-Identifier: Apache-2.0
// Fuzzes the tar walker: the first byte chooses extraction, listing or
// printing (and a single member to do), the rest is the archive.
// Extraction goes into a fresh directory inside a sentinel directory.
// Oracle: afterwards the sentinel holds that directory and nothing else,
// and it is still a directory.
#include "fuzz_support.h"
#include "tools/tar_extract.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

static std::string sentinel, target, archive;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    sentinel = fuzz::scratch_directory() + "/sentinel";
    target = sentinel + "/target";
    archive = fuzz::scratch_directory() + "/archive.tar";
    return 0;
}

static void check_sentinel()
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(sentinel, error)) {
        if (entry.path() != target) {
            fprintf(stderr, "extraction wrote outside its directory: %s\n", entry.path().c_str());
            abort();
        }
    }
    if (!fs::is_directory(fs::symlink_status(target))) {
        fprintf(stderr, "the extraction directory is no longer a directory\n");
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    if (size < 1)
        return 0;
    std::error_code ignored;
    fs::remove_all(sentinel, ignored);
    if (mkdir(sentinel.c_str(), 0700) != 0 || mkdir(target.c_str(), 0700) != 0)
        abort();
    fuzz::write_file(archive, std::string((const char *)data + 1, size - 1));

    std::vector<std::string> args = {"cxvoduzo", "unarchive", "-p", target + (data[0] & 8 ? "/" : ""), "-i", archive};
    if ((data[0] & 3) == 1)
        args.push_back("-l");
    else if ((data[0] & 3) == 2)
        args.push_back("-s");
    if (data[0] & 4)
        args.insert(args.end(), {"-o", "a.txt"});
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::optional<TarOptions> options = read_tar_options((int)args.size(), argv.data());
    if (!options)
        abort();
    TarExtractor extractor(std::move(*options));
    extractor.open();
    if (!extractor.failed())
        extractor.walk();
    fflush(stdout);

    check_sentinel();
    fs::remove_all(sentinel, ignored);
    return 0;
}
