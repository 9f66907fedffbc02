// Work off the user-interface thread. The window's long stages (the audio
// import of Open, make's walk, the tape contents' scan) run as jobs of a
// Worker: on a thread of its own, while the interface thread goes on
// handling events, so that the window repaints and every control acts. The
// job tells its progress and asks whether to stop through a Progress; its
// progress and its end reach the interface thread as queued calls. A
// handler that must go on only once the job is done runs it with run(),
// which returns when it is done, with its error, as if it had run in place.
#pragma once

#include "core/progress.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QEventLoop;
class QThread;

namespace t2000 {

class GateKeeper;
class StepGate;

// Runs one job at a time on its own thread. A stepped worker lets the job
// and the interface thread take turns with the shared state (StepGate): the
// job's progress() is the start of a step, and every event of the interface
// thread is handled between two steps.
class Worker : public QObject {
public:
    enum class Turns {
        Free,    // the job runs beside the interface thread
        Stepped, // the job and the interface thread's events take turns
    };
    // The job, on the worker's thread: it reports to `progress`, and ends
    // early (or throws Stopped) once progress.cancelled() says so.
    using Job = std::function<void(Progress &progress)>;

    explicit Worker(Turns turns = Turns::Free, QObject *parent = nullptr);
    // A job under way is cancelled and waited for; its end is not reported.
    ~Worker() override;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the job and returns at once; onFinished tells when it has
    // ended. A job under way is abandoned first.
    void start(Job job);
    // Runs the job, handling the interface thread's events until it has
    // ended, and rethrows what it threw. When the application quits
    // meanwhile, the job is cancelled and waited for.
    void run(Job job);
    // Asks the job to end: its progress's cancelled() turns true.
    void cancel();
    // Cancels a job under way and waits for it, without handling events; its
    // end is not reported.
    void abandon();

    // From start until its end has been reported (onFinished has run).
    bool busy() const { return busy_; }
    // The job under way, or the one that ended last, was asked to end.
    bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }
    // What the job that ended last threw; null when it returned.
    std::exception_ptr error() const { return error_; }
    // The job's Progress, for a job that hands it on to a host of its own.
    Progress &progress();

    // Called on the interface thread. onProgress gets the job's latest
    // done and total, at most about every 16 ms and once more at its end
    // when they moved since; onFinished once the job has ended.
    std::function<void(int64_t done, int64_t total)> onProgress;
    std::function<void()> onFinished;

private:
    class Relay;
    // The interface thread, when the job's end or progress arrives.
    void ended(uint64_t job);
    void delivered(uint64_t job, int64_t done, int64_t total);
    // Joins the thread and takes down what the job ran with.
    void reap();
    // Tells the figures the job reported last, unless they were told, and
    // its end.
    void report();

    const Turns turns_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<StepGate> gate_;
    std::unique_ptr<GateKeeper> keeper_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> over_{false}; // the job's thread is past the job
    std::exception_ptr error_;
    uint64_t job_ = 0;
    bool busy_ = false;
    QEventLoop *waiting_ = nullptr; // run()'s loop
    int64_t shownDone_ = -1, shownTotal_ = -1;
};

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
