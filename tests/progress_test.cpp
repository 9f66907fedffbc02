// One progress and stop interface for the long stages: the walk tells its
// track position and ends after the step at which it is told to stop, the
// robust decoder stops before its next stream, and a scan told to stop keeps
// the files it found before. (How well the bar follows the time the stages
// take is measured by the benchmarks.)
#include "core/progress.h"
#include "robust/recover.h"
#include "session/scan.h"
#include "session/session.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The walk has begun once it holds a symbol (auto lets them go again
    // after it).
    struct BeforeTheWalk : Progress {
        const Session *s = nullptr;
        int64_t most = 0;
        bool walked = false;
        void progress(int64_t done, int64_t total) override
        {
            walked = walked || !s->state().bits.empty();
            if (!walked && total == 1000)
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
