// One progress and stop interface for the long stages: the walk tells its
// track position and ends after the step at which it is told to stop, the
// robust decoder stops before its next stream, and a scan told to stop keeps
// the files it found before. A scan's bar moves with the time it takes.
#include "core/progress.h"
#include "robust/readers.h"
#include "robust/recover.h"
#include "robust/robust.h"
#include "session/scan.h"
#include "session/session.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace t2000 {
namespace {

// Counts the calls and says stop from call `stopAt` on (0: never).
struct Counting : Progress {
    explicit Counting(int64_t stop) : stopAt(stop) {}
    void progress(int64_t done, int64_t total) override
    {
        ++calls;
        increasing = increasing && done >= last;
        last = done;
        lastTotal = total;
    }
    bool cancelled() const override { return stopAt > 0 && calls >= stopAt; }
    int64_t stopAt, calls = 0, last = 0, lastTotal = 0;
    bool increasing = true;
};

std::string recording(test::TempDir &dir)
{
    const std::string path = dir.file("tape.wav");
    synth::writeFile(path, synth::synthesize(test::sampleTape(0, 200), {}).wav);
    return path;
}

TEST(Progress, WalkTellsItsPositionAndEndsAfterTheStepItIsStopped)
{
    test::TempDir dir;
    const std::string path = recording(dir);
    for (int64_t stopAt : {int64_t{0}, int64_t{1}, int64_t{500}}) {
        SCOPED_TRACE(stopAt);
        Session s;
        Counting c(stopAt);
        s.progress = &c;
        s.open(path);
        s.average();
        s.makeWhole();
        if (stopAt == 0) {
            EXPECT_LT(c.last, s.lastWindow() - timing::kFirstWalkSample)
                << "the last step moves the track to the end";
            EXPECT_EQ(static_cast<int64_t>(s.state().bits.size()), c.calls);
        } else {
            EXPECT_EQ(static_cast<int64_t>(s.state().bits.size()), stopAt);
        }
        EXPECT_TRUE(c.increasing);
        EXPECT_EQ(c.lastTotal, s.lastWindow() - timing::kFirstWalkSample);
    }
}

TEST(Progress, RobustDecoderAndScanStopWhenTold)
{
    synth::Damage damage;
    damage.noise = 35;
    const synth::FloatRecording worn = synth::render(test::sampleTape(0, 100), {}, damage);
    Counting stop(1);
    stop.calls = 1;
    robust::RecoverOptions o;
    o.progress = &stop;
    EXPECT_THROW(robust::recover(worn.samples, worn.rate, o), Stopped);

    test::TempDir dir;
    Session s;
    s.progress = &stop;
    ScanOptions so;
    so.write = false;
    const RecordingResult r = scanRecording(recording(dir), so, s);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, ExitStatus::NoHeader) << "stopped after one step, it found nothing";
    EXPECT_TRUE(r.message.empty());
}

// Stopped while the robust decoder reads the gaps, a scan keeps the files
// the walk found, as they are.
TEST(Progress, StoppedScanKeepsWhatItFound)
{
    struct PastTheWalk : Progress {
        void progress(int64_t done, int64_t total) override
        {
            // The walk of a recording read as it lies takes the bar's first
            // two fifths.
            past = past || (total == 1000 && done > 400);
        }
        bool cancelled() const override { return past; }
        bool past = false;
    } stop;
    test::TempDir dir;
    const std::string path = dir.file("three.wav");
    test::writeBytes(path, test::threeOnATape().wav);
    Session s;
    s.progress = &stop;
    ScanOptions so;
    so.write = false;
    const RecordingResult r = scanRecording(path, so, s);
    ASSERT_TRUE(stop.past);
    EXPECT_TRUE(r.stopped);
    ASSERT_EQ(r.files.size(), 3u);
    for (const FileResult &f : r.files)
        EXPECT_TRUE(f.ok());
    EXPECT_EQ(r.status, ExitStatus::Written);
}

// The seconds one call takes, the least of three.
double secondsOf(const std::function<void()> &f)
{
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A noisy recording whose file only the later readers of a stretch read:
// most of its decode is the sequence reader's.
synth::FloatRecording noisyLowPassed()
{
    synth::Damage damage;
    damage.noise = 42;
    damage.lowpass = 4000;
    return synth::render(test::sampleTape(0, 300), {}, damage);
}

// What the progress weighs each reader by is its time against the first
// pass, within a factor of three either way: a reader counted far too cheap
// holds the bar while it reads.
TEST(Progress, ReadersAreWeighedByWhatTheyCost)
{
    const synth::FloatRecording rec = noisyLowPassed();
    const std::span<const float> x(rec.samples);
    robust::SymbolStream first;
    const double pass =
        secondsOf([&] { first = robust::decodeSymbols(x, rec.rate, robust::kDefaultPass); });
    auto weight = [](const char *name) {
        for (const robust::Reader &r : robust::readers())
            if (std::string_view(r.name) == name)
                return r.cost;
        ADD_FAILURE() << name;
        return 0.0;
    };
    const struct {
        const char *name;
        std::function<void()> read;
    } cases[] = {
        {"integrating", [&] { robust::integrateStream(first, x); }},
        {"wide", [&] { robust::decodeSymbols(x, rec.rate, robust::kWidePass); }},
        {"resolved copies", [&] { robust::resolveByIntegral(first, x); }},
        {"sequence", [&] { robust::sequenceStream(first, x); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double measured = secondsOf(c.read) / pass;
        EXPECT_GT(weight(c.name), measured / 3);
        EXPECT_LT(weight(c.name), measured * 3);
    }
}

// Over a scan that the robust decoder's later readers make long, the bar
// moves on through it: it never stands still for a third of the scan, and
// halfway through the scan it is neither near its start nor near its end.
TEST(Progress, BarMovesWithTheTimeOfANoisyScan)
{
    struct Timed : Progress {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::vector<std::pair<double, int64_t>> points; // seconds, thousandths
        void progress(int64_t done, int64_t total) override
        {
            const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            points.push_back({t, total > 0 ? done * 1000 / total : 0});
        }
    } bar;
    test::TempDir dir;
    const std::string path = dir.file("noisy.wav");
    test::writeBytes(path, synth::wav8(noisyLowPassed()));
    Session s;
    s.progress = &bar;
    ScanOptions so;
    so.write = false;
    const RecordingResult r = scanRecording(path, so, s);
    ASSERT_EQ(r.files.size(), 1u);
    ASSERT_TRUE(r.files[0].ok()) << "read by a later reader";
    ASSERT_FALSE(bar.points.empty());
    const double end = bar.points.back().first;
    double still = 0, since = 0;
    int64_t shown = -1, atHalf = 0;
    for (const auto &[t, v] : bar.points) {
        if (v != shown) {
            still = std::max(still, t - since);
            since = t;
            shown = v;
        }
        if (t <= end / 2)
            atHalf = v;
    }
    EXPECT_LT(still, end / 3) << "the bar stood still";
    EXPECT_GT(atHalf, 250);
    EXPECT_LT(atHalf, 900);
}

// The import of a converted recording takes its share of the bar before the
// walk: the bar moves while the recording is decoded, not from 0 when the
// walk begins.
TEST(Progress, ImportOfAConvertedRecordingMovesTheBar)
{
    synth::Damage damage;
    damage.rate = 96000;
    test::TempDir dir;
    const std::string path = dir.file("hi.wav");
    test::writeBytes(path, synth::wav16(synth::render(test::sampleTape(0, 2000), {}, damage)));
    struct BeforeTheWalk : Progress {
        const Session *s = nullptr;
        int64_t most = 0;
        void progress(int64_t done, int64_t total) override
        {
            if (s->state().bits.empty() && total == 1000)
                most = std::max(most, done);
        }
    } bar;
    Session s;
    bar.s = &s;
    s.progress = &bar;
    ScanOptions so;
    so.write = false;
    const RecordingResult r = scanRecording(path, so, s);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files[0].ok());
    EXPECT_GT(bar.most, 100) << "the import's share, told as it decodes";
    EXPECT_LT(bar.most, 900);
}

// A scan's progress is one bar over its stages: the walk's share, then the
// robust decoder's, never going back, and whole at the end.
TEST(Progress, ScanMovesOnFromTheWalkToTheRobustDecoder)
{
    test::TempDir dir;
    const std::string worn = dir.file("worn.wav");
    test::writeBytes(worn, test::wornRecording());
    for (Method m : {Method::Auto, Method::Literal, Method::Robust}) {
        SCOPED_TRACE(methodName(m));
        Counting c(0);
        Session s;
        s.progress = &c;
        ScanOptions so;
        so.write = false;
        so.method = m;
        scanRecording(worn, so, s);
        EXPECT_TRUE(c.increasing);
        EXPECT_GT(c.calls, 2) << "the stages' own steps, then each stage's end";
        EXPECT_EQ(c.lastTotal, 1000);
        EXPECT_EQ(c.last, 1000);
        EXPECT_EQ(s.progress, &c);
    }
}

} // namespace
} // namespace t2000
