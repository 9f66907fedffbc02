#include "app/worker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <exception>

namespace t2000 {

namespace {

// The least time between two progress reports to the interface thread.
constexpr std::chrono::milliseconds kReportEvery{16};
// The steps of a stepped job between two looks at the clock.
constexpr uint64_t kStepsPerLook = 64;

} // namespace

// The Progress a job reports to: a step of a stepped job starts at the gate;
// the latest figures go to the interface thread as a queued call, one at a
// time and not more often than kReportEvery. A free job may report from
// several threads of its own at once.
class Worker::Relay : public Progress {
public:
    explicit Relay(Worker &worker) : worker_(worker) {}

    // The interface thread, before the job's thread starts.
    void reset(uint64_t job, StepGate *gate)
    {
        job_ = job;
        gate_ = gate;
        posted_.store(false, std::memory_order_relaxed);
        next_.store(0, std::memory_order_relaxed);
        done_.store(-1, std::memory_order_relaxed);
        total_.store(-1, std::memory_order_relaxed);
        steps_ = 0;
    }

    void progress(int64_t done, int64_t total) override
    {
        if (gate_)
            gate_->step();
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        // A stepped job (one thread, a step as short as a pulse) looks at the
        // clock only at every kStepsPerLook-th step, from its first on.
        if (gate_ && steps_++ % kStepsPerLook != 0)
            return;
        if (posted_.load(std::memory_order_relaxed))
            return;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now < next_.load(std::memory_order_relaxed) ||
            posted_.exchange(true, std::memory_order_acq_rel))
            return;
        next_.store(now + std::chrono::nanoseconds(kReportEvery).count(),
                    std::memory_order_relaxed);
        QMetaObject::invokeMethod(
            &worker_, [w = &worker_, job = job_, done, total] { w->delivered(job, done, total); },
            Qt::QueuedConnection);
    }
    bool cancelled() const override { return worker_.cancel_.load(std::memory_order_relaxed); }

    // The interface thread, once a report has been delivered.
    void taken() { posted_.store(false, std::memory_order_release); }
    // The figures reported last; read once the job's thread has ended.
    int64_t done() const { return done_.load(std::memory_order_relaxed); }
    int64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    Worker &worker_;
    uint64_t job_ = 0;
    StepGate *gate_ = nullptr;
    uint64_t steps_ = 0; // of a stepped job, on its thread alone
    std::atomic<bool> posted_{false};
    std::atomic<int64_t> next_{0}; // steady clock, in nanoseconds
    std::atomic<int64_t> done_{-1}, total_{-1};
};

Worker::Worker(Turns turns, QObject *parent)
    : QObject(parent), turns_(turns), relay_(std::make_unique<Relay>(*this))
{
}

Worker::~Worker()
{
    abandon();
}

Progress &Worker::progress()
{
    return *relay_;
}

void Worker::start(Job job)
{
    abandon();
    const uint64_t id = ++job_;
    cancel_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    shownDone_ = shownTotal_ = -1;
    if (turns_ == Turns::Stepped) {
        gate_ = std::make_unique<StepGate>();
        keeper_ = std::make_unique<GateKeeper>(*gate_);
        gate_->setHandler(keeper_.get());
    }
    relay_->reset(id, gate_.get());
    over_.store(false, std::memory_order_relaxed);
    busy_ = true;
    thread_.reset(QThread::create([this, id, job = std::move(job)] {
        try {
            job(*relay_);
        } catch (...) {
            error_ = std::current_exception();
        }
        if (gate_)
            gate_->finish();
        QMetaObject::invokeMethod(
            this, [this, id] { ended(id); }, Qt::QueuedConnection);
        over_.store(true, std::memory_order_release);
    }));
    thread_->start();
}

void Worker::run(Job job)
{
    start(std::move(job));
    QEventLoop loop;
    waiting_ = &loop;
    // exec() returns at once, with -1, when the application is quitting.
    while (busy_ && loop.exec() == 0) {
    }
    waiting_ = nullptr;
    if (busy_) {
        // The application is quitting: the job is asked to end and waited
        // for; the steps no longer wait for the events.
        cancel();
        reap();
        report();
    }
    if (error_)
        std::rethrow_exception(error_);
}

void Worker::cancel()
{
    cancel_.store(true, std::memory_order_relaxed);
}

void Worker::abandon()
{
    if (!busy_)
        return;
    cancel();
    reap();
}

void Worker::ended(uint64_t job)
{
    if (job != job_ || !busy_)
        return;
    reap();
    report();
}

void Worker::delivered(uint64_t job, int64_t done, int64_t total)
{
    if (job != job_ || !busy_)
        return;
    relay_->taken();
    shownDone_ = done;
    shownTotal_ = total;
    if (onProgress)
        onProgress(done, total);
}

void Worker::reap()
{
    if (gate_) {
        // A gate held for an event that is no longer handled is let go.
        gate_->endTurns();
        gate_->release();
    }
    thread_->wait();
    // What the job left is read from here on: everything it did before it
    // ended is seen.
    while (!over_.load(std::memory_order_acquire)) {
    }
    thread_.reset();
    keeper_.reset();
    gate_.reset();
    busy_ = false;
}

void Worker::report()
{
    if (onProgress && relay_->total() >= 0 &&
        (relay_->done() != shownDone_ || relay_->total() != shownTotal_))
        onProgress(relay_->done(), relay_->total());
    if (waiting_)
        waiting_->quit();
    if (onFinished)
        onFinished();
}

template <class Ready> void StepGate::waitParked(std::unique_lock<std::mutex> &lock, Ready ready)
{
    parked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return ready() && !request_.load(std::memory_order_relaxed); });
    parked_ = false;
    resumed_ = std::chrono::steady_clock::now();
}

void StepGate::park()
{
    if (std::chrono::steady_clock::now() - resumed_ < kTurn)
        return;
    std::unique_lock<std::mutex> lock(m_);
    waitParked(lock, [] { return true; });
}

void StepGate::pump()
{
    std::unique_lock<std::mutex> lock(m_);
    if (!handler_)
        return;
    const uint64_t turn = ++turnsAsked_;
    // The turn's own event holds the gate as every event does; within it the
    // interface thread handles what is pending (timers and input included),
    // and the worker goes on once the gate is let go after it.
    QMetaObject::invokeMethod(
        handler_,
        [this, turn] {
            QCoreApplication::processEvents();
            std::lock_guard<std::mutex> done(m_);
            turnsTaken_ = std::max(turnsTaken_, turn);
            cv_.notify_all();
        },
        Qt::QueuedConnection);
    waitParked(lock, [this, turn] { return turnsTaken_ >= turn; });
}

void StepGate::endTurns()
{
    std::lock_guard<std::mutex> lock(m_);
    handler_ = nullptr;
    turnsTaken_ = turnsAsked_;
    cv_.notify_all();
}

void StepGate::finish()
{
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    cv_.notify_all();
}

void StepGate::hold()
{
    std::unique_lock<std::mutex> lock(m_);
    if (held_)
        return;
    request_.store(true, std::memory_order_release);
    cv_.wait(lock, [this] { return parked_ || done_; });
    held_ = true;
}

void StepGate::release()
{
    std::lock_guard<std::mutex> lock(m_);
    if (!held_)
        return;
    held_ = false;
    request_.store(false, std::memory_order_release);
    cv_.notify_all();
}

GateKeeper::GateKeeper(StepGate &gate) : gate_(gate)
{
    QCoreApplication::instance()->installEventFilter(this);
}

GateKeeper::~GateKeeper()
{
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::removePostedEvents(this);
}

bool GateKeeper::eventFilter(QObject *, QEvent *)
{
    if (!gate_.held()) {
        gate_.hold();
        // Handled after the events already pending.
        QMetaObject::invokeMethod(
            this, [this] { gate_.release(); }, Qt::QueuedConnection);
    }
    return false;
}

} // namespace t2000
