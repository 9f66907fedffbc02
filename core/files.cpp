#include "core/files.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

void writeWholeFile(const std::string &path, const uint8_t *bytes, size_t n)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : folder) + "." + base + ".partXXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw IOError::fromErrno(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw IOError::fromErrno(err);
    };
    // mkstemp makes the file for its owner only; give it the mode a newly
    // created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            fail(errno);
        if (put == 0)
            fail(ENOSPC);
        done += static_cast<size_t>(put);
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw IOError::fromErrno(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw IOError::fromErrno(err);
    }
    // The new name is kept once the folder itself is on the disk.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace t2000
