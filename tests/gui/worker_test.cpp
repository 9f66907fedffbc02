// The window's long stages run off its thread: while Open converts a
// recording and while make walks one, the window handles its events and
// repaints, and what the stages leave is what they left on one thread.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>

using namespace t2000;
using namespace t2000::test;

namespace {

// Counts the paints of one widget and the calls of a timer while a press
// runs.
class Watch : public QObject {
public:
    explicit Watch(QWidget *w) : w_(w)
    {
        w_->installEventFilter(this);
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [this] {
            if (during && during())
                ++ticksDuring;
        });
        tick.start();
    }
    ~Watch() override { w_->removeEventFilter(this); }
    std::function<bool()> during; // whether the press is still at work
    int paintsDuring = 0, ticksDuring = 0;
    QTimer tick;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && during && during())
            ++paintsDuring;
        return false;
    }

private:
    QWidget *w_;
};

synth::Tape longTape()
{
    synth::Tape t = sampleTape();
    t.data.resize(20000, 0x5A);
    return t;
}

} // namespace

TEST_F(FormTest, MakeRunsAsideWhileTheWindowRepaints)
{
    const synth::Tape t = longTape();
    const synth::Recording rec = synth::synthesize(t);
    const std::string path = dir.file("long.wav");
    synth::writeFile(path, rec.wav);
    open(path);
    form->Button2->click();
    form->cb_kresli->setChecked(true);

    Watch watch(form->Image1);
    bool making = false;
    watch.during = [&] { return making; };
    Qt::HANDLE walker = nullptr;
    form->Track1->model().onMoved = [&, sync = form->Track1->model().onMoved] {
        if (making && !walker)
            walker = QThread::currentThreadId();
        if (sync)
            sync();
    };
    making = true;
    form->Button3->click();
    making = false;
    EXPECT_EQ(form->bits, rec.expectedWalk());
    EXPECT_NE(walker, nullptr);
    EXPECT_NE(walker, QThread::currentThreadId()) << "the walk moves the track on a worker";
    EXPECT_GT(watch.ticksDuring, 0) << "timers run during make";
    EXPECT_GT(watch.paintsDuring, 0) << "the waveform is repainted during make";
    EXPECT_EQ(form->Track1->value(), form->Track1->model().position())
        << "the thumb shows where the walk ended";
}

TEST_F(FormTest, OpenConvertsAsideWhileTheWindowHandlesEvents)
{
    synth::AudioForm flac;
    flac.container = synth::Container::Flac;
    flac.sample = synth::SampleType::S16;
    flac.channels = 2;
    flac.rate = 48000;
    const std::vector<uint8_t> bytes = synth::encodeAudio(synth::synthesize(longTape()), flac);
    Watch watch(form.get());
    bool inside = false;
    watch.during = [&] { return inside; };
    const std::string path = dir.file("long.flac");
    writeBytes(path, bytes);
    dialogs.answers.push_back(path);
    // Inside the press, Open still waits for the import: the recording is
    // not open yet and Open stays enabled.
    QTimer probe;
    bool seenWaiting = false;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (inside && !form->wav.isOpen() && form->Button1->isEnabled())
            seenWaiting = true;
    });
    probe.start();
    inside = true;
    form->Button1->click();
    inside = false;
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    EXPECT_TRUE(form->wav.isOpen());
    EXPECT_TRUE(form->input.info.converted);
    EXPECT_TRUE(seenWaiting) << "events are handled while the recording is converted";
    EXPECT_GT(watch.ticksDuring, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is gone";
}

TEST_F(FormTest, FailedConversionAsideLeavesNothingOpen)
{
    synth::AudioForm flac;
    flac.container = synth::Container::Flac;
    std::vector<uint8_t> bytes = synth::encodeAudio(synth::synthesize(sampleTape()), flac);
    bytes.resize(bytes.size() / 3);
    openBytes(bytes, "cut.flac");
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_FALSE(form->wav.isOpen());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
