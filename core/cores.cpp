#include "core/cores.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <system_error>

namespace t2000::cores {

namespace {

// The cores jobs and helpers hold, and whether this thread is one of them.
std::atomic<int> busy{0};
thread_local int holds = 0; // the jobs and cores this thread holds

bool holding()
{
    return holds > 0;
}

// Offers a core given back to the work waiting for one.
void offer();

} // namespace

int count()
{
    static const int n = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return CPU_COUNT(&set);
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return n;
}

Job::Job()
{
    busy.fetch_add(1);
    ++holds;
}

Job::~Job()
{
    busy.fetch_sub(1);
    --holds;
    offer();
}

Spare::Spare(int wanted) : held_(0)
{
    if (wanted <= 0)
        return;
    const int total = cores::count() - (holding() ? 0 : 1);
    int now = busy.load(std::memory_order_relaxed);
    for (;;) {
        const int grant = std::clamp(total - now, 0, wanted);
        if (grant == 0)
            return;
        if (busy.compare_exchange_weak(now, now + grant)) {
            held_ = grant;
            return;
        }
    }
}

Spare::~Spare()
{
    if (held_ > 0) {
        busy.fetch_sub(held_);
        offer();
    }
}

Spare::Spare(Spare &&other) noexcept : held_(other.held_)
{
    other.held_ = 0;
}

void Spare::giveBack()
{
    if (held_ > 0) {
        --held_;
        busy.fetch_sub(1);
        offer();
    }
}

OnCore::OnCore()
{
    ++holds;
}

OnCore::~OnCore()
{
    --holds;
}

Helpers::Helpers(int extra, std::function<void()> body)
    : body_(std::move(body)), caller_(std::this_thread::get_id()), left_(std::max(0, extra))
{
}

Helpers::~Helpers()
{
    join();
}

void Helpers::recruit()
{
    if (left_ == 0 || std::this_thread::get_id() != caller_ || ending_.load())
        return;
    // Most calls find every core taken: one look, no exchange.
    if (busy.load(std::memory_order_relaxed) >= cores::count() - (holding() ? 0 : 1))
        return;
    add(left_);
}

void Helpers::add(int n)
{
    for (; n > 0 && left_ > 0; --n) {
        // One core for each thread, given back when its body returns.
        Spare core(1);
        if (core.count() == 0)
            return;
        try {
            pool_.emplace_back([this, core = std::move(core)]() mutable {
                const OnCore on;
                body_();
                core.giveBack();
            });
        } catch (const std::system_error &) {
            return; // no more threads to be had: the work goes on with those there are
        }
        --left_;
    }
}

void Helpers::join()
{
    ending_ = true;
    for (std::thread &t : pool_)
        if (t.joinable())
            t.join();
}

struct Aside::State {
    enum class Phase { Pending, Running, Done, Taken };
    std::function<void()> work;
    std::mutex lock; // guards what follows
    std::condition_variable done;
    Phase phase = Phase::Pending;
    std::thread thread;
};

namespace {

// The work waiting for a core, in the order it came.
std::mutex waitingLock;
std::deque<std::weak_ptr<Aside::State>> waiting;
std::atomic<int> waitingCount{0};

// Begins the pending work on a thread of its own that holds `core`; false
// where it is not pending or no thread is to be had.
bool launch(const std::shared_ptr<Aside::State> &s, Spare &core)
{
    using Phase = Aside::State::Phase;
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->phase != Phase::Pending)
        return false;
    try {
        // The thread ends by taking the lock, so it is stored before then.
        s->thread = std::thread([s, held = std::move(core)]() mutable {
            {
                const OnCore on;
                s->work();
            }
            held.giveBack();
            {
                std::lock_guard<std::mutex> end(s->lock);
                s->phase = Phase::Done;
            }
            s->done.notify_all();
        });
    } catch (const std::system_error &) {
        return false;
    }
    s->phase = Phase::Running;
    return true;
}

void offer()
{
    if (waitingCount.load() == 0)
        return;
    Spare core(1);
    if (core.count() == 0)
        return;
    for (;;) {
        std::shared_ptr<Aside::State> next;
        {
            std::lock_guard<std::mutex> hold(waitingLock);
            if (waiting.empty())
                return;
            next = waiting.front().lock();
            waiting.pop_front();
            --waitingCount;
        }
        if (next && launch(next, core))
            return;
        if (core.count() == 0)
            return; // given back by a thread that could not be made
    }
}

} // namespace

Aside::Aside(std::function<void()> work) : state_(std::make_shared<State>())
{
    state_->work = std::move(work);
    Spare core(1);
    if (core.count() > 0 && launch(state_, core))
        return;
    {
        std::lock_guard<std::mutex> hold(waitingLock);
        waiting.push_back(state_);
        ++waitingCount;
    }
    // A core given back meanwhile may have found the list empty.
    offer();
}

Aside::~Aside()
{
    finish(false);
}

void Aside::wait()
{
    finish(true);
}

void Aside::finish(bool doIt)
{
    std::unique_lock<std::mutex> hold(state_->lock);
    if (state_->phase == State::Phase::Pending) {
        state_->phase = State::Phase::Taken;
        hold.unlock();
        if (doIt)
            state_->work();
        return;
    }
    state_->done.wait(hold, [&] {
        return state_->phase == State::Phase::Done || state_->phase == State::Phase::Taken;
    });
    std::thread t = std::move(state_->thread);
    hold.unlock();
    if (t.joinable())
        t.join();
}

bool Aside::ranAside() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->phase == State::Phase::Done;
}

} // namespace t2000::cores
