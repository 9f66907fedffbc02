#include "session/targets.h"

#include <filesystem>

namespace t2000 {

namespace fs = std::filesystem;

bool pathExists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

void checkTarget(const std::string &path, const std::string &recording, bool force,
                 const char *what)
{
    if (sameFile(path, recording))
        throw TargetRefused(std::string(what) + " '" + path + "' is the recording itself");
    if (!force && pathExists(path))
        throw TargetRefused(std::string(what) + " '" + path + "' exists; --force replaces it");
}

} // namespace t2000
