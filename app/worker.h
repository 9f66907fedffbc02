// Work off the user-interface thread. The window's long stages (the audio
// import of Open, make's walk) run on a worker thread while the interface
// thread goes on handling events: the window repaints and every control
// acts. The handler that started the work returns when it is done, with its
// error, as if it had run in place.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace t2000 {

class StepGate;

// Runs work on a worker thread and handles the interface thread's events
// until it has ended; rethrows what it threw. With a gate, the work steps
// through it (StepGate) and every event holds it. When the application quits
// meanwhile, `quitting` runs (with the gate held) to bring the work to an
// end, and the work is waited for.
void runAside(const std::function<void()> &work, StepGate *gate = nullptr,
              const std::function<void()> &quitting = nullptr);

// Where a stepping worker and the interface thread take turns with the
// shared state: the worker calls step() at the start of each of its steps;
// the interface thread holds the worker there (hold(): it waits until the
// worker has stopped at a step's start, or has ended) whenever it handles an
// event, and lets it go on afterwards. So an event's handler sees the state
// between two steps, as if the steps ran on its own thread, and the worker
// never runs while the interface thread touches the state. Once let go, a
// worker runs at least a millisecond before it stops again, so that a
// stream of events cannot starve it. Nor can the worker outrun the events:
// when 5 ms of steps pass without the interface thread taking a turn (a
// busy machine that does not run that thread), the worker stops at the
// step's start until the thread has handled every event pending then, so a
// click during the work is taken between two steps, within a few
// milliseconds, however busy the machine is.
class StepGate {
public:
    // The worker, at the start of each step.
    void step()
    {
        if (request_.load(std::memory_order_acquire))
            park();
        else if ((++steps_ & 7) == 0 && std::chrono::steady_clock::now() - resumed_ >= kStarved)
            pump();
    }
    // The worker, when it has ended.
    void finish();

    // The interface thread.
    void hold();
    void release();
    bool held() const { return held_; }

    // Where the worker's turns end: the interface thread's object on which
    // a turn is posted to it.
    void setHandler(QObject *handler) { handler_ = handler; }
    // The interface thread, when it no longer handles events (the work is
    // waited for): the worker takes no more turns.
    void endTurns();

private:
    static constexpr std::chrono::milliseconds kTurn{1};
    static constexpr std::chrono::milliseconds kStarved{5};
    void park();
    void pump();
    // Waits, as parked, until `ready` holds and the gate is not held.
    template <class Ready> void waitParked(std::unique_lock<std::mutex> &lock, Ready ready);

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> request_{false};
    bool parked_ = false, done_ = false, held_ = false;
    std::chrono::steady_clock::time_point resumed_ = std::chrono::steady_clock::now();
    unsigned steps_ = 0;
    QObject *handler_ = nullptr;
    uint64_t turnsAsked_ = 0, turnsTaken_ = 0;
};

// While it lives, every event of the interface thread holds the gate; the
// worker is let go once the events pending at that moment have been handled.
class GateKeeper : public QObject {
public:
    explicit GateKeeper(StepGate &gate);
    ~GateKeeper() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StepGate &gate_;
};

} // namespace t2000
