// The walk done literally, as the yardstick for the others: per step one
// seek and one read of 1,024 bytes with plain system calls, a fresh marking
// of all 561 samples, and the classification of the window's second run. No
// window, no buffering, nothing marked on demand.
#include "bench_support.h"

#include "core/timing.h"
#include "signal/levels.h"
#include "signal/pulses.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace t2000::bench {

namespace {

constexpr int kWinlen = 561;
constexpr int kAvrlen = 64;
constexpr int kRead = 1024;
constexpr off_t kFirstSample = timing::kSkippedBytes;
constexpr int kLongGap = timing::kLongGap;

struct Fd {
    explicit Fd(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd < 0)
            throw std::runtime_error(std::string("open: ") + std::strerror(errno));
    }
    ~Fd() { ::close(fd); }
    int fd;
};

std::string literalWalk(const std::string &path)
{
    Fd file(path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw std::runtime_error(std::string("fstat: ") + std::strerror(errno));
    const int max = static_cast<int>(st.st_size - kFirstSample - kWinlen);
    if (max < 0)
        throw std::runtime_error("recording too short");

    std::array<uint8_t, kRead> samples{};
    std::array<uint8_t, kWinlen + 1> levels{};
    // A marker over no window reads the marks as they are held, so that the
    // classification sees exactly what markLevels wrote.
    LevelMarker held;
    held.begin(samples.data(), 0, 1, levels.data());

    auto refresh = [&](int position) {
        if (::lseek(file.fd, kFirstSample + position, SEEK_SET) < 0)
            throw std::runtime_error(std::string("lseek: ") + std::strerror(errno));
        if (::read(file.fd, samples.data(), kRead) < 0)
            throw std::runtime_error(std::string("read: ") + std::strerror(errno));
        markLevels(samples.data(), kWinlen, kAvrlen, levels.data());
    };

    std::string bits;
    std::vector<int32_t> positions;
    int position = 0;
    refresh(position);
    for (;;) {
        const Step step = classifyStep(held, kWinlen);
        bits.push_back(step.symbol);
        positions.push_back(position);
        const int target = std::min(position + step.advance, max);
        if (target != position) {
            position = target;
            refresh(position);
        }
        if (step.advance > kLongGap || position >= max)
            break;
    }
    benchmark::DoNotOptimize(positions.data());
    return bits;
}

void BM_Baseline(benchmark::State &state)
{
    timeWalks(state, "baseline", [] { return literalWalk(benchRecording().path); });
}
BENCHMARK(BM_Baseline)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
