/*
 * Packs each place as a 16-bit distance from the first place of its run, and puts what does not
 * fit into far_. That list stays sorted because push_back adds rising indexes, which the binary
 * search in far relies on. Removal rebuilds all three arrays.
 */
#include "signal/window_starts.h"

#include <algorithm>

namespace t2000 {

void WindowStarts::push_back(int32_t sample)
{
    const size_t k = offsets_.size();
    if ((k & ((size_t{1} << kShift) - 1)) == 0) {
        bases_.push_back(sample);
        offsets_.push_back(0);
        return;
    }
    // kFar itself is the mark for a place kept aside, so the largest distance stored is 65534; a
    // step back, such as 900 after a base of 1000, goes aside too.
    const int64_t d = int64_t{sample} - bases_.back();
    if (d >= 0 && d < kFar) {
        offsets_.push_back(static_cast<uint16_t>(d));
        return;
    }
    offsets_.push_back(kFar);
    far_.push_back({k, sample});
}

void WindowStarts::clear()
{
    bases_.clear();
    offsets_.clear();
    far_.clear();
}

void WindowStarts::reserve(size_t n)
{
    offsets_.reserve(n);
    bases_.reserve((n >> kShift) + 1);
}

void WindowStarts::release()
{
    std::vector<int32_t>().swap(bases_);
    std::vector<uint16_t>().swap(offsets_);
    std::vector<std::pair<size_t, int32_t>>().swap(far_);
}

void WindowStarts::erase(size_t k)
{
    if (k >= size())
        return;
    // Runs follow the index, so a removal shifts their bounds: old place 64, a base, becomes place
    // 63.
    std::vector<int32_t> all = toVector();
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(k));
    assign(all);
}

void WindowStarts::assign(const std::vector<int32_t> &samples)
{
    clear();
    reserve(samples.size());
    for (int32_t s : samples)
        push_back(s);
}

std::vector<int32_t> WindowStarts::toVector() const
{
    std::vector<int32_t> out;
    out.reserve(size());
    for (size_t k = 0; k < size(); ++k)
        out.push_back((*this)[k]);
    return out;
}

int32_t WindowStarts::far(size_t k) const
{
    const auto at = std::lower_bound(far_.begin(), far_.end(), k,
                                     [](const auto &p, size_t i) { return p.first < i; });
    return at->second;
}

} // namespace t2000
