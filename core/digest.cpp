/*
 * Runs bytes through one accumulator that updates a SHA-256 and a CRC-32 together, so a buffer or
 * file is walked once for both sums. The functions that sum bytes each build a fresh accumulator,
 * add to it and then read the result; reading the SHA-256 ends it. The background variant hands
 * the file digest to cores::Aside and shares one Digest with that work, so start() has to come
 * before take().
 */
#include "core/digest.h"

#include "core/errors.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace t2000 {

namespace {

std::string hex(const unsigned char *bytes, size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

// An incremental SHA-256 and CRC-32 over pieces of bytes.
class Summer {
public:
    Summer() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw Error("SHA-256 is not available");
    }
    void add(const uint8_t *bytes, size_t n)
    {
        // An empty vector may give a null pointer with n 0; both sums then stay as they are.
        if (n > 0 && EVP_DigestUpdate(ctx_.get(), bytes, n) != 1)
            throw Error("SHA-256 failed");
        // zlib takes at most 4 GiB less one byte per call.
        while (n > 0) {
            const auto piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
            crc_ = ::crc32(crc_, bytes, piece);
            bytes += piece;
            n -= piece;
        }
    }
    std::string sha256()
    {
        // Finalising ends the context, so this may be called once, after the last add().
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1)
            throw Error("SHA-256 failed");
        return hex(md, len);
    }
    uint32_t crc() const { return static_cast<uint32_t>(crc_); }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx_;
    uLong crc_ = ::crc32(0L, Z_NULL, 0);
};

} // namespace

std::string sha256Hex(const uint8_t *bytes, size_t n)
{
    Summer s;
    s.add(bytes, n);
    return s.sha256();
}

std::string sha256Hex(const std::vector<uint8_t> &bytes)
{
    return sha256Hex(bytes.data(), bytes.size());
}

uint32_t crc32Of(const uint8_t *bytes, size_t n)
{
    Summer s;
    s.add(bytes, n);
    return s.crc();
}

std::string crc32Hex(uint32_t crc)
{
    // Shifts put the most significant byte first on any machine: 0xcbf43926 becomes cb, f4, 39,
    // 26.
    const unsigned char be[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return hex(be, 4);
}

Digest digestOf(const std::vector<uint8_t> &bytes)
{
    Summer s;
    s.add(bytes.data(), bytes.size());
    Digest d;
    d.size = static_cast<int64_t>(bytes.size());
    d.crc32 = s.crc();
    d.sha256 = s.sha256();
    return d;
}

Digest digestFile(const std::string &path)
{
    // Closed on every way out.
    struct Fd {
        int fd;
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    const int fd = file.fd;
    if (fd < 0)
        throw IOError::fromErrno(errno);
    Summer s;
    std::vector<uint8_t> buf(1 << 20);
    int64_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw IOError::fromErrno(errno);
        }
        if (got == 0)
            break;
        s.add(buf.data(), static_cast<size_t>(got));
        size += got;
    }
    Digest d;
    d.size = size;
    d.crc32 = s.crc();
    d.sha256 = s.sha256();
    return d;
}

void DigestAside::start(const std::string &path)
{
    // The work owns a share of the result and a copy of the path, so a later start() cannot pull
    // either from under work still running.
    auto made = std::make_shared<Digest>();
    made_ = made;
    pending_ = std::make_unique<cores::Aside>([made, path] {
        // A failure leaves the size at -1, which is how take() reports it as unknown.
        try {
            *made = digestFile(path);
        } catch (const std::exception &) {
            *made = {};
        }
    });
}

Digest DigestAside::take()
{
    if (!pending_)
        return {};
    // The wait must come before reading *made_, which the work may still be writing.
    pending_->wait();
    pending_.reset();
    return *made_;
}

} // namespace t2000
