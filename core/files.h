// Byte-wise file access. Every operation is checked; a failure throws IOError
// naming its reason.
//
// InFile reads through a buffer of its own, so a walk that reads 1,024 bytes
// per step costs one system call every few thousand steps, while the byte
// position, the short read at the end of the file and the errors behave as
// for a plain unbuffered file.
//
// InFile also reads an image held in memory (openImage): the same byte
// position, short read at the end, size and errors as for a file of those
// bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace t2000 {

// The message of an open that finds no regular file (a FIFO, a device, a
// socket): such a file could block or never end, and is not read.
inline constexpr const char *kNotRegularFile = "Not a regular file";

class InFile {
public:
    InFile() = default;
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;
    ~InFile();

    // Opens an existing regular file for reading, without ever blocking.
    // Throws IOError: a folder is "Access denied", any other file that is
    // not a regular one kNotRegularFile. On failure the object stays closed.
    void open(const std::string &path);
    // Opens bytes held in memory for reading, in place of a file; what was
    // open before is closed. The image is shared and never written.
    void openImage(std::shared_ptr<const std::vector<uint8_t>> image);
    // Throws IOError(FileNotOpen) when nothing is open.
    void close();
    bool isOpen() const { return fd_ >= 0 || image_ != nullptr; }

    // Sets the byte position; a position past the end is allowed.
    void seek(int64_t pos);
    int64_t position() const { return pos_; }
    int64_t size() const;

    // Reads up to n bytes; returns how many were read (fewer, or none, at the
    // end of the file). Advances the position by that many.
    int read(uint8_t *dst, int n);
    // Reads one byte; at the end of the file throws ReadBeyondEnd.
    uint8_t readByte();

private:
    void requireOpen() const;
    void fill(int64_t pos);

    int fd_ = -1;
    std::shared_ptr<const std::vector<uint8_t>> image_;
    int64_t pos_ = 0;
    std::vector<uint8_t> buf_;
    int64_t bufStart_ = 0;
    int64_t bufLen_ = 0;
};

class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile();

    // Creates the file, or truncates an existing one. Throws IOError.
    void create(const std::string &path);
    void writeByte(uint8_t b);
    // Writes n bytes, as n calls of writeByte would.
    void write(const uint8_t *bytes, size_t n);
    // Writes what is pending and closes. Throws IOError (a full disk shows
    // here at the latest); the bytes that were stored before stay in the file.
    void close();

private:
    void flush();

    int fd_ = -1;
    std::vector<uint8_t> pending_;
};

// Writes the file whole or not at all: the bytes go to a temporary file in
// the target's folder, which is synced and then renamed over the target. On
// any failure the temporary file is removed, the target keeps what it held,
// and IOError names the reason.
void writeWholeFile(const std::string &path, const uint8_t *bytes, size_t n);

} // namespace t2000
