// The walk's window places in their compact store read back as they were
// put in: steps of a walk, jumps a run's 16 bits do not reach, and moves
// back, across the runs' edges; deleting one, and a search over them.
#include "signal/window_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace t2000 {
namespace {

std::vector<int32_t> readBack(const WindowStarts &w)
{
    std::vector<int32_t> out;
    for (size_t k = 0; k < w.size(); ++k)
        out.push_back(w[k]);
    return out;
}

struct Case {
    std::string name;
    std::vector<int32_t> places;
};

std::vector<Case> cases()
{
    std::mt19937 gen(3);
    // A walk: one to 562 samples a step, over several runs of 64.
    std::vector<int32_t> walk{1492};
    for (int k = 0; k < 1000; ++k)
        walk.push_back(walk.back() + 1 + static_cast<int32_t>(gen() % 562));
    // The same with the window moved by hand now and then: back, and far on.
    std::vector<int32_t> moved = walk;
    for (size_t k = 7; k < moved.size(); k += 97)
        moved[k] = k % 2 ? moved[k] - 5000 : moved[k] + 70000;
    // Places 0xFFFF and 0xFFFE past their run's first (the one kept whole
    // aside, the other the largest distance held), and the range's ends.
    const std::vector<int32_t> ends{100, 100 + 0xFFFF, 100 + 0xFFFE, 99, INT32_MAX, 0, INT32_MAX};
    return {{"empty", {}},
            {"one", {1492}},
            {"a walk", walk},
            {"moved by hand", moved},
            {"the range's ends", ends}};
}

TEST(WindowStarts, ReadsBackWhatWasPut)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        WindowStarts w;
        for (int32_t p : c.places)
            w.push_back(p);
        EXPECT_EQ(w.size(), c.places.size());
        EXPECT_EQ(w.empty(), c.places.empty());
        EXPECT_EQ(readBack(w), c.places);
        EXPECT_EQ(w.toVector(), c.places);
        EXPECT_TRUE(std::equal(w.begin(), w.end(), c.places.begin(), c.places.end()));
        WindowStarts copy;
        copy.assign(c.places);
        EXPECT_EQ(readBack(copy), c.places);
        // Cleared and filled again, the old places are gone.
        w.clear();
        EXPECT_TRUE(w.empty());
        w.push_back(5);
        EXPECT_EQ(readBack(w), std::vector<int32_t>{5});
    }
}

TEST(WindowStarts, EraseMovesTheRestUp)
{
    for (const Case &c : cases()) {
        if (c.places.size() < 200)
            continue;
        SCOPED_TRACE(c.name);
        for (size_t k : {size_t{0}, size_t{63}, size_t{64}, size_t{100}, c.places.size() - 1}) {
            WindowStarts w;
            w.assign(c.places);
            std::vector<int32_t> want = c.places;
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(k));
            w.erase(k);
            EXPECT_EQ(readBack(w), want) << "erased " << k;
        }
        WindowStarts w;
        w.assign(c.places);
        w.erase(c.places.size()); // past the end: nothing
        EXPECT_EQ(readBack(w), c.places);
    }
}

TEST(WindowStarts, SearchFindsAsOverAVector)
{
    const std::vector<int32_t> walk = cases()[2].places;
    WindowStarts w;
    w.assign(walk);
    for (int32_t v : {int32_t{0}, walk[0], walk[0] + 1, walk[300], walk[300] + 1, walk.back(),
                      walk.back() + 1}) {
        const auto a = std::lower_bound(w.begin(), w.end(), v);
        const auto b = std::lower_bound(walk.begin(), walk.end(), v);
        EXPECT_EQ(a - w.begin(), b - walk.begin()) << v;
    }
    w.release();
    EXPECT_TRUE(w.empty());
}

} // namespace
} // namespace t2000
