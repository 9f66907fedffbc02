// The window's long stages run off its thread: while Open converts a
// recording and while make walks one, the window handles its events and
// repaints, and what the stages leave is what they left on one thread. The
// worker they run on delivers a job's progress and end on the interface
// thread, honours a cancel request, takes turns with the events when
// stepped, and brings its job to an end when the application quits.
#include "gui/form_fixture.h"

#include "app/worker.h"

#include "support/tapes.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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

// A job that runs until it is cancelled (10 s at most, so that a worker that
// never cancels fails the test instead of hanging it), then throws Stopped.
struct UntilCancelled {
    std::atomic<bool> *ended;
    void operator()(Progress &p) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!p.cancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *ended = true;
        if (p.cancelled())
            throw Stopped();
    }
};

// Runs f inside the application's own event loop, as a handler of the running
// program runs, and returns once that loop has ended.
void insideTheApplication(const std::function<void()> &f)
{
    QTimer::singleShot(0, [&] {
        f();
        QCoreApplication::exit(0);
    });
    QApplication::exec();
}

} // namespace

TEST(Worker, ProgressAndEndReachTheInterfaceThreadCoalesced)
{
    Worker worker;
    std::vector<std::pair<int64_t, int64_t>> seen;
    bool onGuiThread = true, finished = false;
    const Qt::HANDLE gui = QThread::currentThreadId();
    worker.onProgress = [&](int64_t done, int64_t total) {
        onGuiThread = onGuiThread && QThread::currentThreadId() == gui;
        seen.emplace_back(done, total);
    };
    worker.onFinished = [&] {
        finished = true;
        EXPECT_FALSE(worker.busy());
    };
    constexpr int64_t n = 200000;
    worker.run([](Progress &p) {
        for (int64_t k = 0; k <= n; ++k) {
            p.progress(k, n);
            if (k == n / 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    EXPECT_TRUE(finished) << "the end is told before run returns";
    EXPECT_TRUE(onGuiThread);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(seen.size(), 100u) << "reports are coalesced, not one per call";
    EXPECT_EQ(seen.front(), std::make_pair(int64_t{0}, n));
    EXPECT_EQ(seen.back(), std::make_pair(n, n)) << "the last figures are always told";
    for (size_t k = 1; k < seen.size(); ++k)
        EXPECT_LE(seen[k - 1].first, seen[k].first);

    // run() rethrows what the job threw, as if the job had run in place.
    EXPECT_THROW(worker.run([](Progress &) { throw std::runtime_error("broken"); }),
                 std::runtime_error);
    EXPECT_FALSE(worker.busy());
}

TEST(Worker, CancelAbandonAndRestart)
{
    Worker worker;
    int finished = 0;
    worker.onFinished = [&] { ++finished; };

    // A cancelled job ends, and its end is told.
    std::atomic<bool> ended{false};
    worker.start(UntilCancelled{&ended});
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.cancelRequested());
    worker.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.busy(); }, 10000));
    EXPECT_TRUE(ended);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(worker.cancelRequested());
    EXPECT_THROW(std::rethrow_exception(worker.error()), Stopped);

    // An abandoned job has ended when abandon returns; its end is not told.
    ended = false;
    worker.start(UntilCancelled{&ended});
    worker.abandon();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(worker.busy());
    QTest::qWait(50);
    EXPECT_EQ(finished, 1);

    // A job started over one under way replaces it: one end is told, that of
    // the second, which is not cancelled.
    std::atomic<bool> first{false};
    worker.start(UntilCancelled{&first});
    bool second = false;
    worker.start([&](Progress &) { second = true; });
    EXPECT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.busy(); }, 10000));
    QTest::qWait(20);
    EXPECT_TRUE(second);
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(worker.cancelRequested());
    EXPECT_FALSE(worker.error());
}

TEST(Worker, SteppedJobNeverRunsWhileAnEventIsHandled)
{
    // The job changes `state` at every step; each event's handler reads it
    // twice, some time apart, and must see the same value: the state between
    // two steps.
    Worker worker(Worker::Turns::Stepped);
    std::atomic<int64_t> state{0};
    int handled = 0, torn = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const int64_t before = state.load();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        torn += state.load() != before;
        ++handled;
    });
    probe.start();
    constexpr int64_t n = 300000;
    worker.run([&](Progress &p) {
        for (int64_t k = 1; k <= n; ++k) {
            p.progress(k, n);
            state.store(k);
        }
    });
    probe.stop();
    EXPECT_EQ(state.load(), n) << "the events did not starve the job";
    EXPECT_GT(handled, 0);
    EXPECT_EQ(torn, 0);
}

TEST(Worker, QuittingTheApplicationEndsTheJobAndWaitsForIt)
{
    for (Worker::Turns turns : {Worker::Turns::Free, Worker::Turns::Stepped}) {
        Worker worker(turns);
        std::atomic<bool> ended{false};
        bool stopped = false, returned = false;
        insideTheApplication([&] {
            QTimer::singleShot(30, [] { QCoreApplication::quit(); });
            try {
                worker.run([&](Progress &p) {
                    for (int k = 0; !p.cancelled(); ++k)
                        p.progress(k, 0);
                    UntilCancelled{&ended}(p);
                });
            } catch (const Stopped &) {
                stopped = true;
            }
            returned = true;
            EXPECT_TRUE(ended) << "the job has ended when run returns";
        });
        EXPECT_TRUE(returned);
        EXPECT_TRUE(stopped) << "the job's error reaches the caller";
        EXPECT_FALSE(worker.busy());
    }
}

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

TEST_F(FormTest, QuittingDuringMakeEndsTheWalkAsStopDoes)
{
    const synth::Tape t = longTape();
    const synth::Recording rec = synth::synthesize(t);
    const std::string path = dir.file("long.wav");
    synth::writeFile(path, rec.wav);
    open(path);
    form->Button2->click();
    form->cb_kresli->setChecked(false);
    QTimer quit;
    quit.setInterval(0);
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (form->bits.size() >= 1000) {
            quit.stop();
            QCoreApplication::quit();
        }
    });
    insideTheApplication([&] {
        quit.start();
        form->Button3->click();
    });
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_GE(form->bits.size(), 1000u);
    EXPECT_LT(form->bits.size(), rec.expectedWalk().size()) << "the walk ended early";
    EXPECT_EQ(form->bits, rec.expectedWalk().substr(0, form->bits.size()));
    EXPECT_EQ(form->stopreq, 0);
    EXPECT_FALSE(form->making());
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
