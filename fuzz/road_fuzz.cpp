// The recording's whole road as the tool runs it: the input is a recording
// (its first byte, which the walk never reads, picks the header variant, the
// block row and the decoder), decoded by t2000-cli decode with a JSON report
// and an output file. Nothing may crash, and the report must parse.
#include "cli/cli.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The recording lives in memory, as a file the tool can open by name.
struct MemFile {
    MemFile() : fd(::memfd_create("recording.wav", MFD_CLOEXEC)) {}
    ~MemFile() { ::close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
    int fd;
};

std::string outputPath()
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/t2000-road-fuzz-" +
           std::to_string(::getpid()) + ".out";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const MemFile file;
    static const std::string out = outputPath();
    if (::ftruncate(file.fd, 0) != 0 || ::pwrite(file.fd, data, size, 0) != ssize_t(size))
        std::abort();

    const uint8_t pick = size > 0 ? data[0] : 0;
    const std::string variant = std::to_string(pick & 3);
    const int row = (pick >> 2) % 10;
    // Half the runs take the literal walk alone, which is many times faster
    // than the robust decoder that auto and robust bring in.
    static const char *const kMethods[] = {"literal", "literal", "auto", "robust"};
    const char *method = kMethods[(pick >> 6) & 3];
    std::ostringstream report, err;
    const int status = t2000::runCli({"decode", file.path(), "--variant", variant, "--block",
                                      row == 0 ? "auto" : std::to_string(row), "--method", method,
                                      "-o", out, "--force", "--json"},
                                     report, err);
    if (status != 0 && status != 2 && status != 3 && status != 4)
        std::abort();
    if (!report.str().empty())
        (void)nlohmann::json::parse(report.str()); // throws, and so fails, when it does not parse
    std::remove(out.c_str());
    return 0;
}
