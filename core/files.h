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
// and IOError names the reason (writeErrorText). Where the file system
// offers unnamed temporary files, the temporary file has a name only for the
// moment between its link and the rename (on one without hard links, such as
// FAT, it is named from the start); a process killed then leaves it, and
// removeStaleTemporaries takes it away later.
void writeWholeFile(const std::string &path, const uint8_t *bytes, size_t n);

// Creates path with these bytes, whole or not at all, only when nothing is
// there: returns false, having written nothing, when the name is taken (also
// by a dangling link, or by another process a moment before). Throws IOError
// (writeErrorText) for any other failure. The name appears only once the
// bytes are on the disk where the file system has hard links or a rename
// that does not replace; on one with neither, the name itself is created
// exclusively and written, and removed again when the write fails.
bool createNewFile(const std::string &path, const uint8_t *bytes, size_t n);

// What is at a path, following links. The name is looked at once, on a
// descriptor that reads nothing (so a FIFO or a device is never opened for
// reading), and the kind is that descriptor's own: a file that appears or
// goes away meanwhile is never taken for something else.
struct PathFacts {
    enum class Kind { None, Regular, Folder, Fifo, Device, Socket, BrokenLink, Other };
    Kind kind = Kind::None;
    bool link = false; // the name itself is a symbolic link (kind is what it leads to)
    int64_t size = 0;
    int64_t changedNs = 0; // the inode's status change time, in ns since 1970
    uint64_t device = 0, inode = 0;
    // The same file as it was: the same inode, not changed since.
    bool sameAs(const PathFacts &o) const
    {
        return kind == o.kind && link == o.link && device == o.device && inode == o.inode &&
               changedNs == o.changedNs && size == o.size;
    }
};
// Throws IOError (writeErrorText) for an error other than "nothing there".
PathFacts pathFacts(const std::string &path);
// "a folder", "a FIFO", "a device", "a socket", "a link that leads nowhere",
// "not a regular file".
const char *kindText(PathFacts::Kind kind);

// Whether the regular file at path holds exactly these bytes. Its type and
// size are checked before any byte is read: anything but a regular file of
// n bytes is different without being opened.
bool holdsBytes(const std::string &path, const uint8_t *bytes, size_t n);

// Removes, in folder, the temporary files writeWholeFile and createNewFile
// left behind when their process was killed: only regular files owned by
// this user, whose name is one these writers make (".NAME.part-PID-xxxxxx",
// for a NAME a scan writes, or for another NAME with the last characters a
// check of the rest) and whose process no longer runs (and those of the
// pattern earlier versions used beside a scan's files, once they are ten
// minutes old). Returns how many were removed; errors are ignored.
int removeStaleTemporaries(const std::string &folder);

// Called, when set, just before a temporary file takes its final name (the
// link of createNewFile, the rename of writeWholeFile), so that a test can
// stop the process at that moment.
extern void (*beforeFinalName)();

// For tests: makes the writers behave as on a file system without hard links
// (unnamed temporary files are still made: some FUSE folders are so), or as
// on one with neither those, nor unnamed temporary files, nor a rename that
// refuses to replace, so that each way of naming a new file can be tried on
// any file system.
enum class WriterLimit { None, NoHardLinks, NoHardLinksNoExclusiveRename };
extern WriterLimit writerLimit;

// The reason of a failed write in a message: "read-only file system", "not a
// folder", "no such folder", "Disk full", "permission denied", ...
std::string writeErrorText(int err);

} // namespace t2000
