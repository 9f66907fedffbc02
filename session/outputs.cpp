#include "session/outputs.h"

#include "core/cores.h"
#include "core/errors.h"
#include "core/files.h"
#include "session/targets.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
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

// A folder as the run writes to it. Its threads share one hold on the
// folder's lock file: the first thread that enters takes it (waiting while
// another run has it), the others go in beside it, and the last one out lets
// it go, so that other runs get their turn whenever none of this run's
// threads is writing there.
struct RunOutputs::Folder {
    explicit Folder(std::string at) : path(std::move(at)) {}
    const std::string path; // as the run first named it
    std::once_flag noted, cleaned;
    std::mutex lock; // guards what follows
    std::condition_variable changed;
    int inside = 0;      // threads of the run in the folder
    bool taking = false; // the first of them is taking the lock file
    std::unique_ptr<FolderLock> held;
    bool used = false; // the lock file was held: tidied as the run ends
    // Reads and writes of the lock file's entries, one thread at a time.
    std::mutex entries;
};

// One thread of the run in a folder, for as long as it lives.
class RunOutputs::Inside {
public:
    explicit Inside(Folder &f) : f_(f)
    {
        std::unique_lock<std::mutex> hold(f_.lock);
        f_.changed.wait(hold, [&] { return !f_.taking; });
        if (f_.inside++ > 0)
            return;
        f_.taking = true;
        hold.unlock();
        std::unique_ptr<FolderLock> taken;
        try {
            taken = std::make_unique<FolderLock>(f_.path);
        } catch (...) {
            hold.lock();
            --f_.inside;
            f_.taking = false;
            f_.changed.notify_all();
            throw;
        }
        hold.lock();
        f_.used = f_.used || taken->held();
        f_.held = std::move(taken);
        f_.taking = false;
        f_.changed.notify_all();
    }
    ~Inside()
    {
        std::lock_guard<std::mutex> hold(f_.lock);
        if (--f_.inside == 0)
            f_.held.reset();
    }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;

    // The files that runs still going, other than `run` of this process,
    // have entered.
    std::set<std::pair<uint64_t, uint64_t>> filesOfOthers(uint64_t run) const
    {
        std::lock_guard<std::mutex> hold(f_.entries);
        return f_.held->filesOfOthers(run);
    }
    void add(const Entry &e) const
    {
        std::lock_guard<std::mutex> hold(f_.entries);
        f_.held->add(e);
    }

private:
    Folder &f_;
};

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
    std::vector<const Folder *> used;
    for (const auto &[key, f] : folders_)
        if (f->used)
            used.push_back(f.get());
    // The folders are tidied side by side, on the cores that are idle.
    std::atomic<size_t> next{0};
    const std::function<void()> tidy = [&] {
        for (size_t k; (k = next++) < used.size();) {
            try {
                const FolderLock held(used[k]->path);
                std::vector<Entry> others;
                for (const Entry &e : held.entries())
                    if (goingOn(e))
                        others.push_back(e);
                held.keep(others);
            } catch (...) {
                // An entry left behind counts for nothing once the run has
                // ended.
            }
        }
    };
    cores::Helpers helpers(static_cast<int>(std::min<size_t>(used.size(), 8)) - 1, tidy);
    helpers.recruit();
    tidy();
}

RunOutputs::Folder &RunOutputs::folderOf(const std::string &folder)
{
    const std::string key = keyOf(folder);
    std::lock_guard<std::mutex> hold(table_);
    std::unique_ptr<Folder> &f = folders_[key];
    if (!f)
        f = std::make_unique<Folder>(folder);
    return *f;
}

std::mutex &RunOutputs::nameLock(const std::string &key)
{
    std::lock_guard<std::mutex> hold(table_);
    return names_[key];
}

RunOutputs::Taken RunOutputs::takenAs(const std::string &key, const Digest &digest)
{
    std::lock_guard<std::mutex> hold(table_);
    const auto t = taken_.find(key);
    if (t == taken_.end())
        return Taken::No;
    return t->second.size == digest.size && t->second.sha256 == digest.sha256 ? Taken::Same
                                                                              : Taken::Other;
}

void RunOutputs::noteExisting(const std::string &folder)
{
    Folder &f = folderOf(folder);
    std::call_once(f.noted, [&] {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return;
        // Looked at under the lock, so that no other run writes into the
        // folder meanwhile; what runs still going made there, and what was
        // changed since the run began, is not "from before".
        const Inside in(f);
        const std::set<std::pair<uint64_t, uint64_t>> theirs = in.filesOfOthers(run_);
        std::map<std::string, PathFacts> found;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (it->path().filename() == kLockName)
                continue;
            try {
                const PathFacts p = pathFacts(path);
                if (p.kind == PathFacts::Kind::Regular && !p.link &&
                    !theirs.count({p.device, p.inode}) && p.changedNs < beganNs_)
                    found[keyOf(path)] = p;
            } catch (const IOError &) {
            }
        }
        std::lock_guard<std::mutex> hold(table_);
        before_.merge(found);
    });
}

void RunOutputs::holdWrites()
{
    std::lock_guard<std::mutex> hold(gate_);
    held_ = true;
}

void RunOutputs::allowWrites(std::exception_ptr refused)
{
    {
        std::lock_guard<std::mutex> hold(gate_);
        held_ = false;
        refused_ = std::move(refused);
    }
    opened_.notify_all();
}

void RunOutputs::awaitWrites()
{
    std::unique_lock<std::mutex> hold(gate_);
    opened_.wait(hold, [&] { return !held_; });
    if (refused_)
        std::rethrow_exception(refused_);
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
    auto ioFailed = [](const std::string &where, const IOError &e) {
        return IOError(e.reason(), where + ": " + e.what());
    };
    awaitWrites();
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
    Folder &at = folderOf(folder);
    std::call_once(at.cleaned, [&] { removeStaleTemporaries(folder); });
    // What the run keeps of the bytes, to tell them at a name it has.
    const Digest digest = digestOf(bytes);
    // Every create and every replacement is made under the folder's lock,
    // with its entry: another run's check of what is at a name and its
    // replacement of an old file cannot come between. The run's own threads
    // share the lock; one name is decided by one of them at a time.
    const Inside in(at);

    const uint8_t *data = bytes.data();
    const size_t n = bytes.size();
    auto pathOf = [&](int k) { return (fs::path(folder) / name(k)).string(); };
    // A file kept unchanged is entered too: it is this run's program as
    // much as one it wrote.
    auto claim = [&](const std::string &path, const std::string &key, bool unchanged, int k) {
        try {
            const PathFacts f = pathFacts(path);
            in.add({::getpid(), ownStart(), run_, f.device, f.inode});
        } catch (const IOError &) {
        }
        {
            std::lock_guard<std::mutex> hold(table_);
            taken_[key] = digest;
        }
        return Placed{path, unchanged, k > 1, digest};
    };
    // A name that holds these bytes already: the run's own, or one from
    // before, up to the first free name.
    for (int k = 1; k <= kNames; ++k) {
        const std::string path = pathOf(k), key = keyOf(path);
        const std::lock_guard<std::mutex> deciding(nameLock(key));
        if (const Taken t = takenAs(key, digest); t != Taken::No) {
            if (t == Taken::Same)
                return Placed{path, true, k > 1, digest};
            continue;
        }
        try {
            const PathFacts f = pathFacts(path);
            if (f.kind == PathFacts::Kind::None)
                break;
            if (f.kind == PathFacts::Kind::Regular && !sameFile(path, recording) &&
                holdsBytes(path, data, n))
                return claim(path, key, true, k);
        } catch (const IOError &e) {
            throw ioFailed(path, e);
        }
    }
    // The first name this run has not taken where the bytes may go. A name
    // that another thread of the run took meanwhile with these bytes is
    // theirs as much.
    for (int k = 1; k <= kNames; ++k) {
        const std::string path = pathOf(k), key = keyOf(path);
        const std::lock_guard<std::mutex> deciding(nameLock(key));
        if (const Taken t = takenAs(key, digest); t != Taken::No) {
            if (t == Taken::Same)
                return Placed{path, true, k > 1, digest};
            continue;
        }
        if (sameFile(path, recording))
            throw TargetRefused("file '" + path + "' is the recording itself");
        try {
            // A name taken by another process between the look and the
            // create is looked at again.
            for (int tries = 0; tries < 8; ++tries) {
                const PathFacts f = pathFacts(path);
                if (f.kind == PathFacts::Kind::None) {
                    if (createNewFile(path, data, n))
                        return claim(path, key, false, k);
                    continue;
                }
                if (f.kind != PathFacts::Kind::Regular)
                    blocked(path, f.kind);
                if (holdsBytes(path, data, n))
                    return claim(path, key, true, k);
                // Other bytes: replaced only with force and only when the
                // file was there before the run and no run still going has
                // entered it; else kept, and the bytes take the next name.
                if (!force_)
                    break;
                {
                    std::lock_guard<std::mutex> hold(table_);
                    const auto was = before_.find(key);
                    if (was == before_.end() || !was->second.sameAs(f))
                        break;
                }
                if (in.filesOfOthers(run_).count({f.device, f.inode}))
                    break;
                writeWholeFile(path, data, n);
                return claim(path, key, false, k);
            }
        } catch (const IOError &e) {
            throw ioFailed(path, e);
        }
    }
    throw TargetRefused("file '" + pathOf(1) + "' and its " + std::to_string(kNames - 1) +
                        " other names are taken");
}

} // namespace t2000
