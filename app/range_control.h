// The position and range of a track bar or scroll bar, with the notification
// rules the window relies on: a position or range set by the program is clamped
// into [minimum, maximum], and the change handler runs to completion before
// the setter returns, when and only when the position really changed. A
// maximum below the minimum, or a minimum above the maximum, is ignored.
//
// The window's controls keep one of these as their model.
#pragma once

#include <algorithm>
#include <functional>

namespace t2000 {

class RangeControl {
public:
    RangeControl(int min, int max, int position) : min_(min), max_(max), pos_(position) {}

    int min() const { return min_; }
    int max() const { return max_; }
    int position() const { return pos_; }

    void setPosition(int p) { moveTo(p); }
    void setMax(int m)
    {
        if (m < min_)
            return;
        max_ = m;
        moveTo(pos_);
    }
    void setMin(int m)
    {
        if (m > max_)
            return;
        min_ = m;
        moveTo(pos_);
    }

    // A move by the user that notifies whether or not the position changed
    // (a track bar's scroll notification, such as the one that ends a drag).
    void userMove(int p)
    {
        pos_ = std::clamp(p, min_, max_);
        if (onMoved)
            onMoved();
        if (onChange)
            onChange();
    }

    // Runs on every change of the position made through this model. It may
    // throw; the exception reaches the caller of the setter.
    std::function<void()> onChange;
    // Told of every position change, before onChange runs (the view follows).
    std::function<void()> onMoved;

private:
    void moveTo(int p)
    {
        int q = std::clamp(p, min_, max_);
        if (q == pos_) {
            if (onMoved)
                onMoved();
            return;
        }
        pos_ = q;
        if (onMoved)
            onMoved();
        if (onChange)
            onChange();
    }

    int min_;
    int max_;
    int pos_;
};

} // namespace t2000
