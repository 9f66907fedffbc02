#include "session/outputs.h"

#include "core/errors.h"
#include "core/files.h"
#include "session/targets.h"

#include <filesystem>

namespace t2000 {

namespace fs = std::filesystem;

namespace {

// How many names a file tries before it gives up.
constexpr int kNames = 99;

// A path as a key of the run's names: the same folder however it is spelled.
std::string keyOf(const std::string &path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path, ec).lexically_normal().string() : p.string();
}

[[noreturn]] void blocked(const std::string &path, PathFacts::Kind kind)
{
    throw TargetRefused("file '" + path + "' is " + kindText(kind));
}

} // namespace

RunOutputs::RunOutputs(bool force) : force_(force)
{
}

void RunOutputs::noteExisting(const std::string &folder)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!noted_.insert(keyOf(folder)).second)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        try {
            const PathFacts f = pathFacts(path);
            if (f.kind == PathFacts::Kind::Regular && !f.link)
                before_[keyOf(path)] = f;
        } catch (const IOError &) {
        }
    }
}

std::string RunOutputs::numbered(const std::string &first, int k)
{
    if (k <= 1)
        return first;
    const size_t dot = first.rfind('.');
    const size_t at = dot == std::string::npos || dot == 0 ? first.size() : dot;
    return first.substr(0, at) + "." + std::to_string(k) + first.substr(at);
}

RunOutputs::Placed RunOutputs::place(const std::string &folder,
                                     const std::function<std::string(int)> &name,
                                     const std::vector<uint8_t> &bytes,
                                     const std::string &recording)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto ioFailed = [](const std::string &where, const IOError &e) {
        return IOError(e.reason(), where + ": " + e.what());
    };
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const PathFacts f = pathFacts(folder);
        if (f.kind == PathFacts::Kind::None && ec)
            throw IOError(IOError::Reason::Other, writeErrorText(ec.value()));
        if (f.kind != PathFacts::Kind::Folder)
            throw IOError(IOError::Reason::FileNotFound, "not a folder");
    } catch (const IOError &e) {
        throw ioFailed(folder, e);
    }
    if (cleaned_.insert(keyOf(folder)).second)
        removeStaleTemporaries(folder);

    const uint8_t *data = bytes.data();
    const size_t n = bytes.size();
    auto pathOf = [&](int k) { return (fs::path(folder) / name(k)).string(); };
    auto claim = [&](const std::string &path, bool unchanged, int k) {
        taken_[keyOf(path)] = bytes;
        return Placed{path, unchanged, k > 1};
    };
    // A name that holds these bytes already: the run's own, or one from
    // before, up to the first free name.
    for (int k = 1; k <= kNames; ++k) {
        const std::string path = pathOf(k);
        if (auto t = taken_.find(keyOf(path)); t != taken_.end()) {
            if (t->second == bytes)
                return Placed{path, true, k > 1};
            continue;
        }
        try {
            const PathFacts f = pathFacts(path);
            if (f.kind == PathFacts::Kind::None)
                break;
            if (f.kind == PathFacts::Kind::Regular && !sameFile(path, recording) &&
                holdsBytes(path, data, n))
                return claim(path, true, k);
        } catch (const IOError &e) {
            throw ioFailed(path, e);
        }
    }
    // The first name this run has not taken where the bytes may go.
    for (int k = 1; k <= kNames; ++k) {
        const std::string path = pathOf(k);
        if (taken_.count(keyOf(path)))
            continue;
        if (sameFile(path, recording))
            throw TargetRefused("file '" + path + "' is the recording itself");
        try {
            // A name taken by another process between the look and the
            // create is looked at again.
            for (int tries = 0; tries < 8; ++tries) {
                const PathFacts f = pathFacts(path);
                if (f.kind == PathFacts::Kind::None) {
                    if (createNewFile(path, data, n))
                        return claim(path, false, k);
                    continue;
                }
                if (f.kind != PathFacts::Kind::Regular)
                    blocked(path, f.kind);
                if (holdsBytes(path, data, n))
                    return claim(path, true, k);
                // Other bytes: replaced only with force and only when the
                // file was there before the run; else kept, and the bytes
                // take the next name.
                const auto was = before_.find(keyOf(path));
                if (!force_ || was == before_.end() || !was->second.sameAs(f))
                    break;
                writeWholeFile(path, data, n);
                return claim(path, false, k);
            }
        } catch (const IOError &e) {
            throw ioFailed(path, e);
        }
    }
    throw TargetRefused("file '" + pathOf(1) + "' and its " + std::to_string(kNames - 1) +
                        " other names are taken");
}

} // namespace t2000
