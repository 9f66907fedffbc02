#include "session/outputs.h"

#include "core/errors.h"
#include "core/files.h"
#include "session/targets.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// When a process began, in clock ticks since boot (0 where it cannot be
// told): with its number, it tells a process from a later one that got the
// same number.
uint64_t processStart(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The fields after the name: state is the 3rd of the line, the start
    // time the 22nd.
    for (int k = 3; k <= 22 && fields >> field; ++k)
        if (k == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// The runs of this process that are still going.
std::mutex liveLock;
std::set<uint64_t> &liveRuns()
{
    static std::set<uint64_t> runs;
    return runs;
}
std::atomic<uint64_t> lastRun{0};

// One file a run made in a folder: which run, and the file.
struct Entry {
    int64_t pid = 0;
    uint64_t start = 0, run = 0, device = 0, inode = 0;
};

// This process's start, read once per process (a child made by fork reads
// its own).
uint64_t ownStart()
{
    thread_local pid_t pid = 0;
    thread_local uint64_t start = 0;
    if (pid != ::getpid()) {
        pid = ::getpid();
        start = processStart(pid);
    }
    return start;
}

bool goingOn(const Entry &e)
{
    if (e.pid == ::getpid() && e.start == ownStart()) {
        std::lock_guard<std::mutex> hold(liveLock);
        return liveRuns().count(e.run) != 0;
    }
    if (e.start != 0)
        return processStart(static_cast<pid_t>(e.pid)) == e.start;
    return ::kill(static_cast<pid_t>(e.pid), 0) == 0 || errno == EPERM;
}

// Takes the result of a call whose failure leaves nothing more to do.
template <typename T> void unchecked(T)
{
}

// An exclusive lock on a folder's lock file, taken when made and held until
// destroyed. Where the lock file cannot be made (a folder the user cannot
// write to, a name taken by something that is not a regular file) nothing is
// held, and the writes that follow fail or go on as they would.
class FolderLock {
public:
    explicit FolderLock(const std::string &folder)
        : path_((fs::path(folder) / RunOutputs::kLockName).string())
    {
        for (int tries = 0; tries < 100; ++tries) {
            const int fd =
                ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            int got;
            do
                got = ::flock(fd, LOCK_EX);
            while (got != 0 && errno == EINTR);
            // The file locked must still be the one at the name: a run
            // that left the folder may have removed it in the meantime.
            struct stat held {
            }, named{};
            if (got == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                fd_ = fd;
                return;
            }
            ::close(fd);
            if (got != 0 || !S_ISREG(held.st_mode))
                return;
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool held() const { return fd_ >= 0; }

    std::vector<Entry> entries() const
    {
        std::vector<Entry> list;
        if (fd_ < 0)
            return list;
        std::string text;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd_, buf, sizeof buf, at);
            if (got <= 0)
                break;
            text.append(buf, static_cast<size_t>(got));
            at += got;
        }
        std::istringstream lines(text);
        Entry e;
        while (lines >> e.pid >> e.start >> e.run >> e.device >> e.inode)
            list.push_back(e);
        return list;
    }

    // The files that runs still going, other than `run` of this process,
    // have entered.
    std::set<std::pair<uint64_t, uint64_t>> filesOfOthers(uint64_t run) const
    {
        std::set<std::pair<uint64_t, uint64_t>> files;
        for (const Entry &e : entries())
            if (!(e.pid == ::getpid() && e.run == run) && goingOn(e))
                files.insert({e.device, e.inode});
        return files;
    }

    // Adds an entry; one that cannot be stored (a full disk) is left out.
    void add(const Entry &e) const
    {
        if (fd_ < 0)
            return;
        const std::string line = lineOf(e);
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end >= 0 &&
            ::pwrite(fd_, line.data(), line.size(), end) != static_cast<ssize_t>(line.size()))
            unchecked(::ftruncate(fd_, end));
    }

    // Keeps only these entries; with none left, the lock file goes.
    void keep(const std::vector<Entry> &list) const
    {
        if (fd_ < 0)
            return;
        if (list.empty()) {
            ::unlink(path_.c_str());
            return;
        }
        std::string text;
        for (const Entry &e : list)
            text += lineOf(e);
        if (::ftruncate(fd_, 0) == 0)
            unchecked(::pwrite(fd_, text.data(), text.size(), 0));
    }

private:
    static std::string lineOf(const Entry &e)
    {
        return std::to_string(e.pid) + " " + std::to_string(e.start) + " " + std::to_string(e.run) +
               " " + std::to_string(e.device) + " " + std::to_string(e.inode) + "\n";
    }

    std::string path_;
    int fd_ = -1;
};

} // namespace

namespace {

int64_t nsOf(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// When this process began, in ns since 1970: now, less the time since its
// start as the clock since boot counts it. The start is kept in clock ticks,
// so this is up to a tick early, which only makes more files "changed
// during the run".
int64_t processBeganNs()
{
    const uint64_t ticks = ownStart();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ticks == 0 || hz <= 0)
        return nsOf(CLOCK_REALTIME);
    const int64_t startBoot =
        static_cast<int64_t>(ticks / static_cast<uint64_t>(hz)) * 1'000'000'000 +
        static_cast<int64_t>(ticks % static_cast<uint64_t>(hz)) * 1'000'000'000 / hz;
    return nsOf(CLOCK_REALTIME) - (nsOf(CLOCK_BOOTTIME) - startBoot);
}

std::atomic<bool> fromProcessStart{false};

// How far a file system's time stamp may lag the clock: it is taken from a
// clock that ticks coarsely. Allowed for where the run counts from the
// process's start, which another process's write may follow closely.
constexpr int64_t kStampLagNs = 10'000'000;

} // namespace

void RunOutputs::beginAtProcessStart()
{
    fromProcessStart = true;
}

RunOutputs::RunOutputs(bool force)
    : force_(force), run_(++lastRun),
      beganNs_(fromProcessStart ? processBeganNs() - kStampLagNs : nsOf(CLOCK_REALTIME))
{
    std::lock_guard<std::mutex> hold(liveLock);
    liveRuns().insert(run_);
}

RunOutputs::~RunOutputs()
{
    {
        std::lock_guard<std::mutex> hold(liveLock);
        liveRuns().erase(run_);
    }
    for (const std::string &folder : locked_) {
        const FolderLock held(folder);
        std::vector<Entry> others;
        for (const Entry &e : held.entries())
            if (goingOn(e))
                others.push_back(e);
        held.keep(others);
    }
}

void RunOutputs::noteExisting(const std::string &folder)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!noted_.insert(keyOf(folder)).second)
        return;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    // Looked at under the lock, so that no run writes into the folder
    // meanwhile; what runs still going made there, and what was changed
    // since the run began, is not "from before".
    const FolderLock held(folder);
    if (held.held())
        locked_.insert(folder);
    const std::set<std::pair<uint64_t, uint64_t>> theirs = held.filesOfOthers(run_);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->path().filename() == kLockName)
            continue;
        try {
            const PathFacts f = pathFacts(path);
            if (f.kind == PathFacts::Kind::Regular && !f.link &&
                !theirs.count({f.device, f.inode}) && f.changedNs < beganNs_)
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
    // Every create and every replacement is made under the folder's lock,
    // with its entry: another run's check of what is at a name and its
    // replacement of an old file cannot come between.
    const FolderLock held(folder);
    if (held.held())
        locked_.insert(folder);

    const uint8_t *data = bytes.data();
    const size_t n = bytes.size();
    auto pathOf = [&](int k) { return (fs::path(folder) / name(k)).string(); };
    // The files other runs still going have made or claimed here: never
    // replaced, though they may have been there before this run began.
    const std::set<std::pair<uint64_t, uint64_t>> theirs = held.filesOfOthers(run_);
    // A file kept unchanged is entered too: it is this run's program as
    // much as one it wrote.
    auto claim = [&](const std::string &path, bool unchanged, int k) {
        try {
            const PathFacts f = pathFacts(path);
            held.add({::getpid(), ownStart(), run_, f.device, f.inode});
        } catch (const IOError &) {
        }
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
                if (!force_ || was == before_.end() || !was->second.sameAs(f) ||
                    theirs.count({f.device, f.inode}))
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
