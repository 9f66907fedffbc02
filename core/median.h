// The median of a list of measurements (pulse periods, levels), the middle
// one of them sorted; `otherwise` for an empty list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace t2000 {

inline double median(std::vector<double> v, double otherwise = 0)
{
    if (v.empty())
        return otherwise;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

} // namespace t2000
