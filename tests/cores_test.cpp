// The budget of cores: jobs hold one each, helpers get only the idle ones
// (none where every core is held, then the work is the asking thread's), and
// a pool takes cores that become idle while its work lasts.
#include "core/cores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace t2000 {
namespace {

using cores::Helpers;
using cores::Job;
using cores::Spare;

std::vector<std::unique_ptr<Job>> holdAll()
{
    std::vector<std::unique_ptr<Job>> jobs;
    for (int k = 0; k < cores::count(); ++k)
        jobs.push_back(std::make_unique<Job>());
    return jobs;
}

TEST(Cores, SpareTakesOnlyIdleCores)
{
    const int n = cores::count();
    ASSERT_GE(n, 1);
    {
        // The asking thread holds no core: one is left for it.
        Spare all(1000);
        EXPECT_EQ(all.count(), n - 1);
        EXPECT_EQ(Spare(1).count(), 0);
        if (n > 1) {
            all.giveBack();
            EXPECT_EQ(Spare(1000).count(), 1);
        }
    }
    EXPECT_EQ(Spare(1000).count(), n - 1);
    {
        // A job's core is its thread's: asking adds none for it.
        const Job job;
        EXPECT_EQ(Spare(1000).count(), n - 1);
        EXPECT_EQ(Spare(0).count(), 0);
    }
    {
        // Jobs are counted beyond the cores; what they leave is none.
        std::vector<std::unique_ptr<Job>> jobs = holdAll();
        const Job more;
        EXPECT_EQ(Spare(1).count(), 0);
    }
    // A spare moved on still holds its cores until it ends.
    std::vector<Spare> held;
    held.push_back(Spare(1000));
    EXPECT_EQ(Spare(1).count(), 0);
    held.clear();
    EXPECT_EQ(Spare(1000).count(), n - 1);
}

TEST(Cores, HelpersRunOnTheCallerAloneUntilCoresAreIdle)
{
    const int n = cores::count();
    std::atomic<int> entered{0};
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<Job>> jobs = holdAll();
    // Each helper keeps its core until let go.
    Helpers pool(3, [&] {
        while (!go)
            std::this_thread::yield();
        ++entered;
    });
    pool.recruit();
    EXPECT_EQ(pool.threads(), 1);
    // Asked from another thread, recruiting does nothing.
    jobs.clear();
    std::thread([&] { pool.recruit(); }).join();
    EXPECT_EQ(pool.threads(), 1);
    // The cores the jobs gave back are taken by the next call, up to the
    // three asked for.
    pool.recruit();
    const int want = 1 + std::min(3, n - 1);
    EXPECT_EQ(pool.threads(), want);
    pool.recruit();
    EXPECT_EQ(pool.threads(), want);
    go = true;
    pool.join();
    EXPECT_EQ(entered, want - 1);
    // Their cores are given back as their bodies return.
    EXPECT_EQ(Spare(1000).count(), n - 1);
}

// Work set aside waits for a core: it begins when one is given back, is done
// by the waiting thread when none was, and is dropped when no one waits.
TEST(Cores, AsideBeginsWhenACoreIsGivenBack)
{
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::unique_ptr<Job>> jobs = holdAll();
    {
        std::thread::id ranOn;
        cores::Aside aside([&] { ranOn = std::this_thread::get_id(); });
        aside.wait();
        EXPECT_EQ(ranOn, self);
        EXPECT_FALSE(aside.ranAside());
    }
    bool ran = false;
    {
        const cores::Aside dropped([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
    std::thread::id ranOn;
    cores::Aside aside([&] { ranOn = std::this_thread::get_id(); });
    jobs.pop_back(); // a core given back: the work begins on it
    aside.wait();
    EXPECT_TRUE(aside.ranAside());
    EXPECT_NE(ranOn, self);
    jobs.clear();
    EXPECT_EQ(Spare(1000).count(), cores::count() - 1);
}

// Work shared through a counter is done once, whatever the threads.
TEST(Cores, HelpersShareTheWork)
{
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "every core held" : "cores idle");
        std::vector<std::unique_ptr<Job>> jobs;
        if (busy)
            jobs = holdAll();
        constexpr int kItems = 200;
        std::vector<std::atomic<int>> done(kItems);
        std::atomic<int> next{0};
        Helpers *helpers = nullptr;
        auto body = [&] {
            for (int k; (k = next++) < kItems;) {
                ++done[static_cast<size_t>(k)];
                if (helpers)
                    helpers->recruit();
            }
        };
        Helpers pool(7, body);
        helpers = &pool;
        pool.recruit();
        body();
        pool.join();
        for (const std::atomic<int> &d : done)
            EXPECT_EQ(d, 1);
        if (busy) {
            EXPECT_EQ(pool.threads(), 1);
        }
    }
}

} // namespace
} // namespace t2000
