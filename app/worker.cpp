#include "app/worker.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace t2000 {

void runAside(const std::function<void()> &work, StepGate *gate,
              const std::function<void()> &quitting)
{
    std::exception_ptr error;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::optional<GateKeeper> keeper;
    if (gate) {
        keeper.emplace(*gate);
        gate->setHandler(&*keeper);
    }
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        if (gate)
            gate->finish();
        done = true;
        // Posted to the loop's thread; handled once the loop runs.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // exec() returns at once, with -1, when the application is quitting.
    while (!done && loop.exec() == 0) {
    }
    if (!done && quitting) {
        if (gate)
            gate->hold();
        quitting();
        if (gate)
            gate->release();
    }
    if (gate)
        gate->endTurns();
    worker.join();
    keeper.reset();
    // A quit posted after the loop last returned must not reach a loop that
    // is gone.
    QCoreApplication::removePostedEvents(&loop);
    if (error)
        std::rethrow_exception(error);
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
