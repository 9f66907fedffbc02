#include "core/cores.h"

#include <algorithm>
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
    if (held_ > 0)
        busy.fetch_sub(held_);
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

} // namespace t2000::cores
