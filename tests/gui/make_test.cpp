// make through the window: the walk over synthesized recordings, its stop
// tests, stop, close and a second press during the walk, and its failures.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"
#include "views/canvas.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

using namespace t2000;
using namespace t2000::test;

namespace {

// A recording built from runs of low (0) and high (255) samples after the
// 1,536 skipped bytes.
std::vector<uint8_t> runsRecording(const std::vector<std::pair<bool, int>> &runs)
{
    std::vector<uint8_t> b(1536, 0x80);
    for (auto [low, n] : runs)
        b.insert(b.end(), static_cast<size_t>(n), low ? 0 : 255);
    return b;
}

// A tape long enough that its walk handles events several times (about
// 50,000 symbols).
synth::Tape longTape()
{
    synth::Tape t = sampleTape();
    t.data.resize(5000, 0x5A);
    return t;
}

// Runs a callback from the event loop once bits has reached n symbols, as a
// user's click during the walk would.
class DuringMake {
public:
    DuringMake(TForm1 &form, size_t n, std::function<void()> act)
        : form_(form), n_(n), act_(std::move(act))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!done && form_.bits.size() >= n_) {
                done = true;
                sizeAtAct = form_.bits.size();
                act_();
                timer_.stop();
            }
        });
        timer_.start();
    }
    bool done = false;
    size_t sizeAtAct = 0;

private:
    TForm1 &form_;
    size_t n_;
    std::function<void()> act_;
    QTimer timer_;
};

} // namespace

class MakeTest : public FormTest {
protected:
    // Writes a synthesized tape, opens it, presses average and turns drawing
    // off, ready for make.
    synth::Recording ready(const synth::Tape &tape = sampleTape(), const synth::Signal &signal = {})
    {
        synth::Recording rec = synth::synthesize(tape, signal);
        std::string path = dir.file("tape" + std::to_string(++n_) + ".wav");
        synth::writeFile(path, rec.wav);
        if (form->wav.isOpen())
            form->Button7->click();
        open(path);
        form->Button2->click();
        form->cb_kresli->setChecked(false);
        return rec;
    }

private:
    int n_ = 0;
};

TEST_F(MakeTest, CleanTapeGivesTheSymbolsWritten)
{
    synth::Recording rec = ready();
    form->Button3->click();
    ASSERT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(form->bits, rec.expectedWalk());

    // positions: 0 first, then one sample past the start of the pulse just
    // classified.
    size_t first = 0;
    while (rec.pulseStart[first] <= 1536)
        ++first;
    EXPECT_EQ(form->positions.get(0), 0);
    for (size_t k = 1; k + 1 < form->bits.size(); ++k)
        ASSERT_EQ(form->positions.get(static_cast<int64_t>(k)),
                  rec.pulseStart[first + k - 1] - 1536 + 1)
            << k;
    EXPECT_EQ(form->cellsperrow, 77);
    EXPECT_EQ(form->sb_bits->model().max(), static_cast<int>(form->bits.size() / 77));
    EXPECT_EQ(form->stopreq, 0);
    EXPECT_EQ(form->I_bits->canvas().pixel(3, 3),
              form->bits[0] == '1' ? colour::red : colour::green);
}

TEST_F(MakeTest, DrawingChangesNoResultAndLeavesAnExactPicture)
{
    synth::Recording rec = synth::synthesize(sampleTape());
    std::string path = dir.file("tape.wav");
    synth::writeFile(path, rec.wav);
    openAndMake(path);
    ASSERT_EQ(form->bits, rec.expectedWalk());
    // The picture left is that of the final window, as a fresh refresh draws it.
    const Canvas &img = form->Image1->canvas();
    std::vector<Rgb> after;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            after.push_back(img.pixel(x, y));
    form->Track1Change();
    size_t k = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_EQ(img.pixel(x, y), after[k++]) << x << "," << y;
}

TEST_F(MakeTest, DistortedTapesStillReadBack)
{
    struct Case {
        const char *what;
        synth::Signal signal;
    };
    auto with = [](auto f) {
        synth::Signal s;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"low amplitude", with([](synth::Signal &s) { s.amplitude = 12; })},
        {"dc offset", with([](synth::Signal &s) { s.dc = -40; })},
        {"rounded edges", with([](synth::Signal &s) { s.shape = synth::Shape::Rounded; })},
        {"noise", with([](synth::Signal &s) {
             s.noise = 6;
             s.seed = 11;
         })},
        {"speed drift", with([](synth::Signal &s) { s.drift = 0.08; })},
        {"short zeros", with([](synth::Signal &s) { s.zero = 4.5; })},
    };
    for (const Case &c : cases) {
        synth::Recording rec = ready(sampleTape(), c.signal);
        form->Button3->click();
        EXPECT_TRUE(dialogs.boxes.empty()) << c.what;
        EXPECT_EQ(form->bits, rec.expectedWalk()) << c.what;
    }
}

TEST_F(MakeTest, LongGapStopTestAt150)
{
    // Pulse of 10 at P, the next one at P + 150 (run 2 at window index 149:
    // advance 150, the walk goes on) and then at + 151 (index 150: advance 151,
    // the walk ends after appending it).
    std::vector<std::pair<bool, int>> runs;
    for (int i = 0; i < 6; ++i)
        runs.insert(runs.end(), {{true, 10}, {false, 10}});
    runs.insert(runs.end(), {{true, 10},
                             {false, 140},
                             {true, 10},
                             {false, 141},
                             {true, 10},
                             {false, 10},
                             {true, 10},
                             {false, 2000}});
    std::string path = dir.file("gap.wav");
    writeBytes(path, runsRecording(runs));
    form->cb_kresli->setChecked(false);
    openAndMake(path);
    // Window 0 starts on a low run: the walk reads the pulses from the second.
    EXPECT_EQ(form->bits, "1111111"
                          "1");
    size_t n = form->bits.size();
    EXPECT_EQ(form->positions.get(static_cast<int64_t>(n - 1)) + 151,
              form->Track1->model().position())
        << "the window is left where the last advance took it";
}

TEST_F(MakeTest, EndOfRecordingEndsTheWalk)
{
    // A tone right up to the end of the file: the last advance is clamped to
    // the track's maximum.
    std::vector<std::pair<bool, int>> runs;
    for (int i = 0; i < 100; ++i)
        runs.insert(runs.end(), {{true, 6}, {false, 6}});
    std::string path = dir.file("end.wav");
    writeBytes(path, runsRecording(runs));
    form->cb_kresli->setChecked(false);
    openAndMake(path);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form->Track1->model().position(), form->Track1->model().max());
    ASSERT_FALSE(form->bits.empty());
    EXPECT_EQ(form->bits.find_first_not_of('0'), std::string::npos) << form->bits;
}

TEST_F(MakeTest, StopAppendsExactlyOneMoreSymbol)
{
    synth::Recording rec = ready(longTape());
    DuringMake stop(*form, 1000, [this] { form->Button6->click(); });
    form->Button3->click();
    ASSERT_TRUE(stop.done);
    EXPECT_EQ(form->bits.size(), stop.sizeAtAct + 1);
    EXPECT_EQ(form->bits, rec.expectedWalk().substr(0, form->bits.size()));
    EXPECT_EQ(form->stopreq, 0) << "cleared when make ends";
    EXPECT_EQ(form->cellsperrow, 77) << "the grid is drawn";
}

TEST_F(MakeTest, StopWhileIdleIsForgotten)
{
    form->Button6->click();
    synth::Recording rec = ready();
    form->Button3->click();
    EXPECT_EQ(form->bits, rec.expectedWalk());
}

TEST_F(MakeTest, SecondPressDuringMakeIsIgnored)
{
    synth::Recording rec = ready(longTape());
    DuringMake again(*form, 1000, [this] { form->Button3->click(); });
    form->Button3->click();
    ASSERT_TRUE(again.done);
    EXPECT_EQ(form->bits, rec.expectedWalk());
}

TEST_F(MakeTest, CloseDuringMakeEndsItWithTheIOError)
{
    synth::Recording rec = ready(longTape());
    form->sb_bits->model().setMax(100);
    DuringMake close(*form, 1000, [this] { form->Button7->click(); });
    form->Button3->click();
    ASSERT_TRUE(close.done);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"File not open."});
    EXPECT_EQ(form->bits.size(), close.sizeAtAct + 1) << "the step's symbol is kept";
    EXPECT_EQ(form->cellsperrow, 0) << "the grid is not redrawn";
    EXPECT_EQ(form->sb_bits->model().max(), 100) << "the scroll maximum is not set";
    EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(MakeTest, MakeWithoutRecording)
{
    form->Button6->click();
    form->Button3->click();
    // The track is at 0: no move at the start; the first step works on the
    // marks held (all 0 at start), appends "5", and its move fails.
    EXPECT_EQ(form->bits, "5");
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"File not open."});
    EXPECT_EQ(form->stopreq, 0) << "make cleared the stop request when it started";
    EXPECT_EQ(form->Track1->model().position(), 10) << "the track kept its new position";

    // From elsewhere, the very first move fails and nothing is appended.
    dialogs.boxes.clear();
    form->Button3->click();
    EXPECT_EQ(form->bits, "");
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"File not open."});
}

TEST_F(MakeTest, TrackAtZeroUsesTheMarksHeld)
{
    synth::Recording rec = synth::synthesize(sampleTape());
    std::string path = dir.file("tape.wav");
    synth::writeFile(path, rec.wav);
    open(path); // no average: the marks are still those of the start, all 0
    form->Button3->click();
    EXPECT_EQ(form->bits, "5");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MakeTest, RecordingLongerThanTheFixedTableLosesNothing)
{
    // 600,000 pulses of 6 low / 6 high: more symbols than a 524,281-entry
    // table holds in one run.
    std::vector<uint8_t> b(1536, 0x80);
    b.reserve(1536 + 600000 * 12 + 3000);
    for (int i = 0; i < 600000; ++i) {
        b.insert(b.end(), 6, 0);
        b.insert(b.end(), 6, 255);
    }
    b.insert(b.end(), 3000, 255);
    std::string path = dir.file("long.wav");
    writeBytes(path, b);
    form->cb_kresli->setChecked(false);
    openAndMake(path);
    ASSERT_EQ(form->bits.size(), 600000u);
    EXPECT_EQ(form->positions.get(599998), 12 * 599998 + 1);
    EXPECT_EQ(form->bits.back(), '5');
}
