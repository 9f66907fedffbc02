/*
 * Builds a per-user path under the temporary folder, creates and checks it, and only then exports
 * it, so a failed step leaves the environment unchanged.
 */
#include "app/runtime_dir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace t2000 {

namespace {

std::string userName()
{
    const uid_t uid = geteuid();
    if (const passwd *pw = getpwuid(uid); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return std::to_string(uid);
}

// A folder, not a link to one, owned by the user, that nobody else may enter.
bool isPrivateFolder(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    // The mask keeps the setuid, setgid and sticky bits, so 01700 is refused just as 0750 is.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

} // namespace

std::string providePrivateRuntimeDir()
{
    const char *set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return {};
    const std::string path =
        QFile::encodeName(QDir::tempPath()).toStdString() + "/runtime-" + userName();
    // EEXIST is let through because an earlier run may have made the folder; its type, owner and
    // mode are still unknown here.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(path))
        return {};
    if (setenv("XDG_RUNTIME_DIR", path.c_str(), 1) != 0)
        return {};
    return path;
}

} // namespace t2000
