// Helpers shared by the tests: temporary folders and small files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace t2000::test {

// A fresh folder that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readBytes(const std::string &path);
// The names of the entries of folder, sorted.
std::vector<std::string> namesIn(const std::string &folder);

// The folder of the running test executable (Default.fnt lies there).
std::string programDir();

} // namespace t2000::test
