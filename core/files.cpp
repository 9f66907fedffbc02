#include "core/files.h"

#include "core/errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace t2000 {

namespace {
constexpr int64_t kBufferSize = 256 * 1024;
constexpr size_t kPendingLimit = 64 * 1024;
} // namespace

InFile::~InFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void InFile::open(const std::string &path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    image_.reset();
    // Opened without blocking, so that a FIFO with no writer (or a device
    // that waits) cannot hang the open; only a regular file is kept.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw IOError::fromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw IOError::fromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            throw IOError::fromErrno(EACCES);
        throw IOError(IOError::Reason::Other, kNotRegularFile);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    pos_ = 0;
    bufStart_ = 0;
    bufLen_ = 0;
}

void InFile::openImage(std::shared_ptr<const std::vector<uint8_t>> image)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    image_ = image ? std::move(image) : std::make_shared<const std::vector<uint8_t>>();
    pos_ = 0;
    bufStart_ = 0;
    bufLen_ = 0;
}

void InFile::requireOpen() const
{
    if (!isOpen())
        throw IOError(IOError::Reason::FileNotOpen);
}

void InFile::close()
{
    requireOpen();
    if (image_) {
        image_.reset();
        return;
    }
    int fd = fd_;
    fd_ = -1;
    bufLen_ = 0;
    if (::close(fd) != 0)
        throw IOError::fromErrno(errno);
}

void InFile::seek(int64_t pos)
{
    requireOpen();
    if (pos < 0)
        throw IOError(IOError::Reason::Other, "Invalid file position");
    pos_ = pos;
}

int64_t InFile::size() const
{
    requireOpen();
    if (image_)
        return static_cast<int64_t>(image_->size());
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw IOError::fromErrno(errno);
    return st.st_size;
}

void InFile::fill(int64_t pos)
{
    buf_.resize(kBufferSize);
    bufStart_ = pos;
    bufLen_ = 0;
    while (bufLen_ < kBufferSize) {
        ssize_t got = ::pread(fd_, buf_.data() + bufLen_, kBufferSize - bufLen_, pos + bufLen_);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            bufLen_ = 0;
            throw IOError::fromErrno(err);
        }
        if (got == 0)
            break;
        bufLen_ += got;
    }
}

int InFile::read(uint8_t *dst, int n)
{
    requireOpen();
    if (image_) {
        const int64_t size = static_cast<int64_t>(image_->size());
        const int64_t take = pos_ < size && n > 0 ? std::min<int64_t>(n, size - pos_) : 0;
        if (take > 0)
            std::memcpy(dst, image_->data() + pos_, static_cast<size_t>(take));
        pos_ += take;
        return static_cast<int>(take);
    }
    int done = 0;
    while (done < n) {
        int64_t at = pos_ + done;
        if (at < bufStart_ || at >= bufStart_ + bufLen_) {
            fill(at);
            if (bufLen_ == 0)
                break;
        }
        int64_t avail = bufStart_ + bufLen_ - at;
        int64_t take = std::min<int64_t>(avail, n - done);
        std::memcpy(dst + done, buf_.data() + (at - bufStart_), static_cast<size_t>(take));
        done += static_cast<int>(take);
    }
    pos_ += done;
    return done;
}

uint8_t InFile::readByte()
{
    uint8_t b = 0;
    if (read(&b, 1) != 1)
        throw IOError(IOError::Reason::ReadBeyondEnd);
    return b;
}

OutFile::~OutFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::create(const std::string &path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw IOError::fromErrno(errno);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    pending_.clear();
}

void OutFile::flush()
{
    size_t done = 0;
    while (done < pending_.size()) {
        ssize_t put = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            pending_.clear();
            throw IOError::fromErrno(err);
        }
        if (put == 0) {
            pending_.clear();
            throw IOError(IOError::Reason::DiskFull);
        }
        done += static_cast<size_t>(put);
    }
    pending_.clear();
}

void OutFile::writeByte(uint8_t b)
{
    if (fd_ < 0)
        throw IOError(IOError::Reason::FileNotOpen);
    pending_.push_back(b);
    if (pending_.size() >= kPendingLimit)
        flush();
}

void OutFile::write(const uint8_t *bytes, size_t n)
{
    if (fd_ < 0)
        throw IOError(IOError::Reason::FileNotOpen);
    while (n > 0) {
        size_t take = std::min(n, kPendingLimit - pending_.size());
        pending_.insert(pending_.end(), bytes, bytes + take);
        bytes += take;
        n -= take;
        if (pending_.size() >= kPendingLimit)
            flush();
    }
}

void OutFile::close()
{
    if (fd_ < 0)
        throw IOError(IOError::Reason::FileNotOpen);
    try {
        flush();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        int err = errno;
        ::close(fd);
        throw IOError::fromErrno(err);
    }
    if (::close(fd) != 0)
        throw IOError::fromErrno(errno);
}

namespace {

IOError writeError(int err)
{
    return IOError(IOError::fromErrno(err).reason(), writeErrorText(err));
}

// A path's folder (for opening) and its last part.
struct Place {
    std::string folder; // "." for a bare name
    std::string prefix; // what goes in front of a name in that folder
    std::string base;
};

Place placeOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", "", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(0, slash + 1),
            path.substr(slash + 1)};
}

// The temporary files' names: ".BASE.part-PID-XXXXXX", so that a later run
// can tell its own stale ones from anything else and see whether the
// process that made one still runs. Of the six characters, the first three
// are random and the last three a check over the whole name before them: a
// file of a like name that another program made is not taken for one.
constexpr const char *kTempMark = ".part-";
constexpr size_t kTempRandom = 3;
constexpr size_t kTempCheck = 3;
constexpr char kTempDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string tempCheck(const std::string &named)
{
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (const char c : named) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    std::string check;
    for (size_t k = 0; k < kTempCheck; ++k, h /= 36)
        check += kTempDigits[h % 36];
    return check;
}

std::string tempName(const Place &p)
{
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t v = static_cast<uint64_t>(now.tv_nsec) ^ (counter++ * 0x9E3779B97F4A7C15ull) ^
                 (static_cast<uint64_t>(now.tv_sec) << 32);
    std::string name = "." + p.base + kTempMark + std::to_string(::getpid()) + "-";
    for (size_t k = 0; k < kTempRandom; ++k, v /= 36)
        name += kTempDigits[v % 36];
    return p.prefix + name + tempCheck(name);
}

void syncFolder(const std::string &folder)
{
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Writes all n bytes to fd and syncs them; 0, or the errno of the failure.
int writeAllAndSync(int fd, const uint8_t *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return ENOSPC;
        done += static_cast<size_t>(put);
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// The failures of a hard link that say the file system has none (FAT, some
// FUSE and network folders), as opposed to a reason that any way of naming
// the file would meet too.
bool noHardLinks(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV || err == EMLINK;
}

// The same for a rename that must not replace anything.
bool noExclusiveRename(int err)
{
    return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS;
}

// A temporary file in the target's folder holding the bytes, synced:
// unnamed where the file system offers that (and `named` is not asked),
// else under a tempName. It is closed, and a name it has removed, when the
// object goes.
struct Temp {
    int fd = -1;
    std::string name;
    Temp() = default;
    Temp(const Temp &) = delete;
    Temp &operator=(const Temp &) = delete;
    ~Temp() { drop(); }

    void drop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!name.empty())
            ::unlink(name.c_str());
        name.clear();
    }

    void make(const Place &p, const uint8_t *bytes, size_t n, bool named)
    {
        drop();
        int err = EOPNOTSUPP;
        if (!named && writerLimit != WriterLimit::NoHardLinksNoExclusiveRename) {
            fd = ::open(p.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            err = fd < 0 ? errno : 0;
        }
        if (fd < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
            for (;;) {
                std::string candidate = tempName(p);
                fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
                if (fd >= 0) {
                    name = std::move(candidate);
                    break;
                }
                err = errno;
                if (err != EEXIST)
                    break;
            }
        }
        if (fd < 0)
            throw writeError(err);
        if (const int failed = writeAllAndSync(fd, bytes, n))
            throw writeError(failed);
    }

    // Gives the file the name `to` by a hard link; 0, or the errno of the
    // failure (EEXIST when the name is taken).
    int link(const std::string &to) const
    {
        if (writerLimit != WriterLimit::None)
            return EPERM;
        if (!name.empty())
            return ::link(name.c_str(), to.c_str()) == 0 ? 0 : errno;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        const int err = errno;
        if (err != ENOENT)
            return err;
        // Without /proc, the same through the descriptor itself.
        if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        return errno == ENOENT ? err : errno;
    }

    // Moves the named file to `to` where nothing is; 0, or the errno.
    int renameNoReplace(const std::string &to) const
    {
        if (writerLimit == WriterLimit::NoHardLinksNoExclusiveRename)
            return EINVAL;
        return ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0
                   ? 0
                   : errno;
    }
};

// Creates path itself, exclusively and never through a link, and writes the
// bytes into it: the way for a file system that can neither link nor
// rename without replacing. A failed write takes the file away again.
bool createInPlace(const std::string &path, const uint8_t *bytes, size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw writeError(errno);
    }
    const int err = writeAllAndSync(fd, bytes, n);
    if (err != 0) {
        // Only the file this call made is removed, not one put at the name
        // since (the name is ours until then, so this is the usual case).
        struct stat mine {
        }, there{};
        if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
        throw writeError(err);
    }
    if (::close(fd) != 0) {
        const int closeErr = errno;
        ::unlink(path.c_str());
        throw writeError(closeErr);
    }
    return true;
}

} // namespace

void (*beforeFinalName)() = nullptr;
WriterLimit writerLimit = WriterLimit::None;

void writeWholeFile(const std::string &path, const uint8_t *bytes, size_t n)
{
    const Place p = placeOf(path);
    Temp temp;
    temp.make(p, bytes, n, false);
    if (temp.name.empty()) {
        // rename needs a name to move: one for the moment until it.
        for (;;) {
            std::string name = tempName(p);
            const int err = temp.link(name);
            if (err == 0) {
                temp.name = std::move(name);
                break;
            }
            if (noHardLinks(err)) {
                // No links here: the bytes again, into a named file.
                temp.make(p, bytes, n, true);
                break;
            }
            if (err != EEXIST)
                throw writeError(err);
        }
    }
    if (beforeFinalName)
        beforeFinalName();
    if (::rename(temp.name.c_str(), path.c_str()) != 0)
        throw writeError(errno);
    temp.name.clear();
    // The new name is kept once the folder itself is on the disk.
    syncFolder(p.folder);
}

bool createNewFile(const std::string &path, const uint8_t *bytes, size_t n)
{
    const Place p = placeOf(path);
    Temp temp;
    temp.make(p, bytes, n, false);
    if (beforeFinalName)
        beforeFinalName();
    int err = temp.link(path);
    if (noHardLinks(err)) {
        // No hard links: a named temporary file renamed where nothing is,
        // else the name created and written in place.
        if (temp.name.empty())
            temp.make(p, bytes, n, true);
        err = temp.renameNoReplace(path);
        if (err == 0)
            temp.name.clear();
        if (noExclusiveRename(err)) {
            temp.drop();
            if (!createInPlace(path, bytes, n))
                return false;
            err = 0;
        }
    }
    if (err == EEXIST)
        return false;
    if (err != 0)
        throw writeError(err);
    syncFolder(p.folder);
    return true;
}

PathFacts pathFacts(const std::string &path)
{
    PathFacts f;
    // O_PATH opens the name itself, whatever it is, without reading: a FIFO
    // does not wait for a writer and a device is not woken.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT)
            throw writeError(err);
        return f;
    }
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && S_ISLNK(st.st_mode)) {
        f.link = true;
        // Where this link leads, read from the link that was opened.
        std::string to(PATH_MAX, '\0');
        const ssize_t len = ::readlinkat(fd, "", to.data(), to.size());
        if (len < 0) {
            err = errno;
        } else {
            to.resize(static_cast<size_t>(len));
            if (to.empty() || to[0] != '/')
                to = placeOf(path).prefix + to;
            if (::stat(to.c_str(), &st) != 0) {
                err = errno;
                if (err == ENOENT) {
                    ::close(fd);
                    f.kind = PathFacts::Kind::BrokenLink;
                    return f;
                }
            }
        }
    }
    ::close(fd);
    if (err != 0)
        throw writeError(err);
    using Kind = PathFacts::Kind;
    f.kind = S_ISREG(st.st_mode)                          ? Kind::Regular
             : S_ISDIR(st.st_mode)                        ? Kind::Folder
             : S_ISFIFO(st.st_mode)                       ? Kind::Fifo
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? Kind::Device
             : S_ISSOCK(st.st_mode)                       ? Kind::Socket
                                                          : Kind::Other;
    f.size = st.st_size;
    f.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    return f;
}

const char *kindText(PathFacts::Kind kind)
{
    switch (kind) {
    case PathFacts::Kind::Folder: return "a folder";
    case PathFacts::Kind::Fifo: return "a FIFO";
    case PathFacts::Kind::Device: return "a device";
    case PathFacts::Kind::Socket: return "a socket";
    case PathFacts::Kind::BrokenLink: return "a link that leads nowhere";
    case PathFacts::Kind::None:
    case PathFacts::Kind::Regular:
    case PathFacts::Kind::Other: break;
    }
    return "not a regular file";
}

bool holdsBytes(const std::string &path, const uint8_t *bytes, size_t n)
{
    const PathFacts f = pathFacts(path);
    if (f.kind != PathFacts::Kind::Regular || f.size != static_cast<int64_t>(n))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw writeError(errno);
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == f.size;
    uint8_t buf[64 * 1024];
    size_t done = 0;
    while (same && done < n) {
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            throw writeError(err);
        }
        if (got == 0 || std::memcmp(buf, bytes + done, static_cast<size_t>(got)) != 0)
            same = false;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return same;
}

int removeStaleTemporaries(const std::string &folder)
{
    // Ours: ".BASE.part-PID-xxxxxx", stale once its process has ended, for
    // a BASE a scan writes (a name no other program makes), or for any other
    // BASE when its check (tempName) holds: another program's file of a like
    // name is left. Those of earlier versions of the tool,
    // ".NN-NAME.xex.partXXXXXX" beside a scan's files, carry no process
    // number: stale when older than a write of a few kilobytes could ever
    // take.
    static const std::regex current(R"(^\.(.+)\.part-([0-9]{1,9})-[0-9a-z]{6}$)");
    static const std::regex scanName(
        R"(^[0-9]{2,}-[A-Za-z0-9_-]+(?:(?:\.[0-9]+)?\.(?:xex|tba)|\.bad(?:\.[0-9]+)?\.bin)$)");
    static const std::regex earlier(
        R"(^\.[0-9]{2,}-[A-Za-z0-9_-]+\.(xex|tba)\.part[A-Za-z0-9]{6}$)");
    constexpr time_t kEarlierAge = 10 * 60;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] != '.')
            continue;
        std::smatch m;
        const bool ours = std::regex_match(name, m, current) &&
                          (std::regex_match(m[1].str(), scanName) ||
                           tempCheck(name.substr(0, name.size() - kTempCheck)) ==
                               name.substr(name.size() - kTempCheck));
        if (!ours && !std::regex_match(name, earlier))
            continue;
        if (ours) {
            const pid_t pid = static_cast<pid_t>(std::stol(m[2].str()));
            if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
                continue;
        }
        const std::string path = prefix + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (!ours && st.st_mtime > ::time(nullptr) - kEarlierAge)
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string writeErrorText(int err)
{
    switch (err) {
    case ENOTDIR: return "not a folder";
    case ENOENT: return "no such folder";
    case EROFS: return "read-only file system";
    case ENOSPC: return "disk full";
#ifdef EDQUOT
    case EDQUOT: return "disk quota exceeded";
#endif
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "a folder";
    case EEXIST: return "exists";
    case ENAMETOOLONG: return "name too long";
    default: break;
    }
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace t2000
