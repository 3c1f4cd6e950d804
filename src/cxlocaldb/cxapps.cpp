// SPDX-License-Identifier: Apache-2.0
// CXAPPS.STATUS and CXAPPS.INSTALLER.
#include "cxapps.h"

#include "account.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The plain names in a directory, sorted; false when it cannot be read.
static bool list_directory(const std::string &path, std::vector<std::string> &names)
{
    // Every entry but "." and ".." is kept, whatever its name. Names are appended, and on failure
    // errno is still opendir's, which package_programs reads.
    DIR *directory = opendir(path.c_str());
    if (directory == nullptr)
        return false;
    while (dirent *entry = readdir(directory))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(directory);
    std::sort(names.begin(), names.end());
    return true;
}

int run_cxapps_status()
{
    std::string version = installer_version();
    if (version.empty()) {
        printf("ERROR: LOCAL account %s is not set up\n", account_root.c_str());
        return 1;
    }
    printf("INSTALLER-VERSION: %s\n", version.c_str());
    std::vector<std::string> apps;
    // An apps/ that cannot be read just yields no APP lines, and the status still returns 0.
    list_directory(account_path("apps"), apps);
    for (const std::string &app : apps) {
        // Lines come in file-name order, that is by handler. A name that is not plain is never
        // opened, and an empty or unreadable first line is skipped.
        std::string entry = plain_name(app) ? first_line(account_path("apps/" + app)) : "";
        if (!entry.empty())
            printf("APP: %s\n", entry.c_str());
    }
    return 0;
}

struct Manifest {
    std::string name, version, handler;
};

static std::string trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    // "  NAME \n" gives "NAME", and an all-blank text gives "".
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// A name or version for the "name,version,handler" line.
static bool registry_value(const std::string &value, size_t limit)
{
    if (value.empty() || value.size() > limit)
        return false;
    for (unsigned char c : value)
        if (c < ' ' || c == 0x7f || c == ',')
            return false;
    return true;
}

static bool read_manifest(const std::string &path, Manifest &manifest, std::string &error)
{
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        // Only the first colon splits, so "VERSION: 1:2" gives "1:2". Keys match exactly after
        // trimming, and a later repeat overwrites the earlier value. A line longer than 1023 bytes
        // is read in parts, each taken as a line of its own.
        size_t colon = text.find(':');
        if (text[0] == '#' || colon == std::string::npos)
            continue;
        std::string key = trimmed(text.substr(0, colon)), value = trimmed(text.substr(colon + 1));
        if (key == "NAME")
            manifest.name = value;
        else if (key == "VERSION")
            manifest.version = value;
        else if (key == "HANDLER")
            manifest.handler = value;
    }
    fclose(file);
    if (!registry_value(manifest.name, 64) || !registry_value(manifest.version, 32) || !plain_name(manifest.handler)) {
        error = path + " needs NAME (up to 64 characters), VERSION (up to 32), neither with a comma, "
                       "and HANDLER (a plain name)";
        return false;
    }
    return true;
}

// The package's programs: plain names of regular files only, checked
// before anything is installed.
static bool package_programs(const std::string &directory, std::vector<std::string> &programs, std::string &error)
{
    if (!list_directory(directory, programs)) {
        // ENOENT here means programs/ is absent, which gives an empty list.
        if (errno == ENOENT)
            return true; // a package without programs
        error = "cannot read " + directory + ": " + strerror(errno);
        return false;
    }
    for (const std::string &program : programs) {
        struct stat status;
        // lstat does not follow links, so a symbolic link fails S_ISREG and the package is refused
        // before anything is written.
        if (!plain_name(program) || lstat((directory + "/" + program).c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode)) {
            error = directory + "/" + program + " is not a plain file with a plain name";
            return false;
        }
    }
    return true;
}

static bool copy_program(const std::string &source, const std::string &target, std::string &error)
{
    // O_NOFOLLOW makes open fail when the last part of source is a symbolic link, matching the
    // lstat check.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = "cannot read " + source + ": " + strerror(errno);
        return false;
    }
    bool copied = replace_account_file(
        target, 0755,
        [in](int out) {
            char buffer[65536];
            ssize_t n;
            while ((n = read(in, buffer, sizeof buffer)) > 0)
                if (!write_all(out, std::string_view(buffer, (size_t)n)))
                    return false;
            // n is 0 only at end of file. A read error leaves it -1, and the fill reports failure.
            return n == 0;
        },
        error);
    close(in);
    return copied;
}

static bool make_directory(const std::string &path, int mode, std::string &error)
{
    // EEXIST is accepted for any kind of entry, not only a directory.
    if (mkdir(path.c_str(), (mode_t)mode) == 0 || errno == EEXIST)
        return true;
    error = "cannot create " + path + ": " + strerror(errno);
    return false;
}

static bool install_package(const std::string &package, std::string &error)
{
    Manifest manifest;
    std::vector<std::string> programs;
    if (!read_manifest(package + "/manifest", manifest, error) ||
        !package_programs(package + "/programs", programs, error))
        return false;
    printf("Installing %s version %s for handler %s\n", manifest.name.c_str(), manifest.version.c_str(),
           manifest.handler.c_str());
    // The apps/ line is written only after every program is copied, so a failure midway leaves the
    // earlier registration in place, while programs already copied stay replaced. Programs of an
    // earlier installation that the new package lacks are not removed.
    std::string target = account_path("programs/" + manifest.handler);
    if (!make_directory(target, 0755, error) || !make_directory(account_path("data/" + manifest.handler), 0700, error))
        return false;
    for (const std::string &program : programs) {
        if (!copy_program(package + "/programs/" + program, target + "/" + program, error))
            return false;
        printf("Installed program %s/%s\n", manifest.handler.c_str(), program.c_str());
    }
    std::string entry = manifest.name + "," + manifest.version + "," + manifest.handler + "\n";
    return write_account_file(account_path("apps/" + manifest.handler), entry, 0644, error);
}

int run_cxapps_installer(const std::string &package)
{
    std::string error;
    // Set-up is checked before the package argument, and error stays empty only when both checks
    // pass.
    if (installer_version().empty())
        error = "LOCAL account " + account_root + " is not set up";
    else if (package.empty())
        error = "no package given";
    if (error.empty() && install_package(package, error)) {
        printf("Application Install Complete\n");
        return 0;
    }
    printf("ERROR: %s\n", error.c_str());
    return 1;
}
