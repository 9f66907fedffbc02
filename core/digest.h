// Checksums of the bytes a run reads and writes, so that a report names a
// recording beyond doubt and a recovered file can be checked years later:
// SHA-256 (OpenSSL's libcrypto) and the CRC-32 of zip and PNG (zlib).
#pragma once

#include "core/cores.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace t2000 {

// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256Hex(const uint8_t *bytes, size_t n);
std::string sha256Hex(const std::vector<uint8_t> &bytes);

// CRC-32 (polynomial $04C11DB7, reflected, as zip, PNG and zlib compute it).
uint32_t crc32Of(const uint8_t *bytes, size_t n);
// A CRC-32 as 8 lowercase hexadecimal digits: "cbf43926".
std::string crc32Hex(uint32_t crc);

// A file's bytes summed up: its size, SHA-256 and CRC-32.
struct Digest {
    int64_t size = -1; // -1: nothing summed up
    std::string sha256;
    uint32_t crc32 = 0;
    bool known() const { return size >= 0; }
};

Digest digestOf(const std::vector<uint8_t> &bytes);

// The digest of the file at path, read in pieces so that a recording of any
// length costs little memory. Throws IOError when the file cannot be read.
Digest digestFile(const std::string &path);

// A file's digest made on a thread of its own while the caller goes on, so
// that summing up a recording adds no time beside its decoding: on a core
// that is idle, now or once one is given back (core/cores.h); should none be
// by the time it is taken, it is made then, on the taking thread.
class DigestAside {
public:
    void start(const std::string &path);
    // The digest; unknown when none was started or the file could not be
    // read. Waits for it.
    Digest take();

private:
    std::shared_ptr<Digest> made_;
    std::unique_ptr<cores::Aside> pending_;
};

} // namespace t2000
