#include "session/targets.h"

#include "core/errors.h"
#include "core/files.h"
#include "session/session.h"
#include "signal/window.h"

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

void checkRecording(const std::string &path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_directory(st))
        throw TargetRefused("'" + path + "' is a folder");
    if (fs::exists(st) && !fs::is_regular_file(st))
        throw TargetRefused("'" + path + "' is not a regular file");
}

void openWhole(Session &session, const std::string &path, audio::ChannelChoice channel,
               Progress *importing)
{
    checkRecording(path);
    if (session.open(path, channel, kWindowReach, importing) > 0)
        throw TargetRefused("'" + path + "' is longer than the track can reach (" +
                            std::to_string(kWindowReach) +
                            " samples, about 13.5 hours at 44,100 Hz); split it into shorter "
                            "recordings");
}

void checkTarget(const std::string &path, const std::string &recording, bool force,
                 const char *what)
{
    if (sameFile(path, recording))
        throw TargetRefused(std::string(what) + " '" + path + "' is the recording itself");
    // Only a regular file is ever replaced: a FIFO could block the write, a
    // device take it, a folder is not a file, and a link (as for scan) is
    // left as it is, wherever it leads.
    PathFacts facts;
    try {
        facts = pathFacts(path);
    } catch (const IOError &) {
        // The write names the reason.
    }
    if (facts.kind != PathFacts::Kind::None && facts.kind != PathFacts::Kind::Regular)
        throw TargetRefused(std::string(what) + " '" + path + "' is " + kindText(facts.kind));
    if (facts.link)
        throw TargetRefused(std::string(what) + " '" + path +
                            "' is a link, which is never replaced");
    if (!force && pathExists(path))
        throw TargetRefused(std::string(what) + " '" + path + "' exists; --force replaces it");
}

void writeTarget(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // A free name is taken exclusively: a file another process puts there
    // after checkTarget looked is never replaced.
    if (pathFacts(path).kind == PathFacts::Kind::None) {
        if (createNewFile(path, bytes.data(), bytes.size()))
            return;
        throw TargetRefused("file '" + path + "' was made by another program just now; run again");
    }
    writeWholeFile(path, bytes.data(), bytes.size());
}

} // namespace t2000
