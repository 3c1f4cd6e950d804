// Reading the request from the environment that cxlocaldb builds.
#include "demo_request.h"

#include <cstdlib>

static std::string environment(const char *name)
{
    const char *value = getenv(name);
    return value == nullptr ? "" : value;
}

std::string request_field(const char *name)
{
    return environment(("CX_PARAM_" + std::string(name)).c_str());
}

std::string request_method()
{
    return environment("REQUEST_METHOD");
}

bool request_complete()
{
    return getenv("CX_PARAMS") != nullptr;
}

std::string handler_path()
{
    std::string handler = environment("RUZEZAZOD_HANDLER");
    return "/" + (handler.empty() ? std::string("demo") : handler) + "/";
}

// The program runs as <account>/programs/<handler>/<program>: the
// directory's own name (whatever letter case the request used) keeps one
// database per installed application.
std::string data_directory(const std::string &program_path)
{
    std::string account = environment("CX_ACCOUNT");
    if (account.empty())
        account = ".";
    size_t end = program_path.rfind('/');
    std::string handler;
    if (end == std::string::npos) {
        handler = environment("CX_PROGRAM");
        handler = handler.substr(0, handler.find('/'));
    } else {
        std::string directory = program_path.substr(0, end);
        handler = directory.substr(directory.rfind('/') + 1);
    }
    return account + "/data/" + handler;
}
