// The processor cores the threads of the process share. A thread that works
// on one task from start to end (a recording of a batch scan) holds a core
// while it works (Job); threads that would only speed a task up (the audio
// import's passes, a checksum summed on the side) run on idle cores alone
// (Spare, Helpers, Aside): those that no job and no other helper holds. Where
// none is idle, the work is done on the asking thread, as it would be on one
// core (or, set aside, waits for a core to be given back), so a scan of many
// recordings on as many jobs as there are cores starts no more threads than
// there are cores. How the work is cut never depends on how many
// threads do it, so the results are the same on any number of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace t2000::cores {

// How many threads of the process can run at the same time: the processors
// it may run on (at least 1).
int count();

// A thread's hold on a core for the whole of a task. Every job is counted,
// also one more than there are cores: the jobs are what was asked for.
class Job {
public:
    Job();
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
};

// Up to `wanted` idle cores, held until destroyed (or given back one at a
// time): the cores no job and no helper holds, less one for the asking
// thread where that thread holds none. Maybe none.
class Spare {
public:
    explicit Spare(int wanted);
    ~Spare();
    Spare(Spare &&other) noexcept;
    Spare &operator=(Spare &&) = delete;
    Spare(const Spare &) = delete;
    Spare &operator=(const Spare &) = delete;

    int count() const { return held_; }
    // Gives one of the cores back.
    void giveBack();

private:
    int held_;
};

// Marks the calling thread, while it lives, as one that runs on a core a
// Spare holds: what it asks for in turn is counted beside it.
class OnCore {
public:
    OnCore();
    ~OnCore();
    OnCore(const OnCore &) = delete;
    OnCore &operator=(const OnCore &) = delete;
};

// One piece of work for an idle core: begun on a thread of its own at once
// where a core is idle, else as soon as a core is given back; wait() returns
// once it is done, and does it on the calling thread where it has not begun
// by then. Destroyed unwaited, it waits for work that has begun and drops
// work that has not.
class Aside {
public:
    explicit Aside(std::function<void()> work);
    ~Aside();
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;

    void wait();
    // Whether the work ran on a thread of its own (after wait()).
    bool ranAside() const;

    struct State;

private:
    void finish(bool doIt);

    std::shared_ptr<State> state_;
};

// Runs body() on up to `extra` threads beside the calling one, as many as
// there are idle cores: recruit() starts those that are idle when it is
// called, so the calling thread calls it once before its own share of the
// work and again between its pieces of work, to take cores that have
// become idle since. The body takes its work from a counter it shares with
// the calling thread and returns when none is left; it must not throw.
// join() waits for every thread; the destructor joins too. Should the system
// refuse a thread, the work goes on with those there are.
class Helpers {
public:
    Helpers(int extra, std::function<void()> body);
    ~Helpers();
    Helpers(const Helpers &) = delete;
    Helpers &operator=(const Helpers &) = delete;

    // From the calling thread only: adds threads where cores have become
    // idle, up to `extra` in all; from any other thread it does nothing.
    void recruit();
    // Waits for the threads started.
    void join();
    // How many threads have run or run the body, the calling one among them.
    int threads() const { return 1 + static_cast<int>(pool_.size()); }

private:
    void add(int n);

    const std::function<void()> body_;
    const std::thread::id caller_;
    int left_; // threads that may still be added
    std::atomic<bool> ending_{false};
    std::vector<std::thread> pool_;
};

} // namespace t2000::cores
