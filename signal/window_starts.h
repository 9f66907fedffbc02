// The first sample of the window that classified each symbol of a walk, held
// in about two bytes a symbol rather than four: each run of 64 symbols keeps
// its first sample whole, and every symbol of the run its distance from it.
// A walk moves the window on by at most one window and a sample a step, so a
// run of 64 steps stays within 16 bits; a place that does not (a window
// moved by hand during a walk) is kept whole aside. Reads as a vector of
// 32-bit samples would: by index, in order, and with random-access
// iterators for a search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace t2000 {

class WindowStarts {
public:
    size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    int32_t operator[](size_t k) const
    {
        const uint16_t o = offsets_[k];
        if (o != kFar) [[likely]]
            return bases_[k >> kShift] + o;
        return far(k);
    }

    void push_back(int32_t sample);
    // Forgets the places; the room set aside stays.
    void clear();
    // Sets aside room for n places.
    void reserve(size_t n);
    // Lets the places go with the room set aside for them.
    void release();
    // Removes place k; those behind it move up by one.
    void erase(size_t k);
    void assign(const std::vector<int32_t> &samples);
    std::vector<int32_t> toVector() const;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = int32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = int32_t;

        const_iterator() = default;
        const_iterator(const WindowStarts *of, size_t at) : of_(of), at_(at) {}
        int32_t operator*() const { return (*of_)[at_]; }
        int32_t operator[](difference_type n) const
        {
            return (*of_)[static_cast<size_t>(static_cast<difference_type>(at_) + n)];
        }
        const_iterator &operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator &operator--()
        {
            --at_;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator was = *this;
            --at_;
            return was;
        }
        const_iterator &operator+=(difference_type n)
        {
            at_ = static_cast<size_t>(static_cast<difference_type>(at_) + n);
            return *this;
        }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.at_ <=> b.at_;
        }

    private:
        const WindowStarts *of_ = nullptr;
        size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    static constexpr unsigned kShift = 6; // 64 places a run
    static constexpr uint16_t kFar = 0xFFFF;
    int32_t far(size_t k) const;

    std::vector<int32_t> bases_;                  // the first place of each run
    std::vector<uint16_t> offsets_;               // each place less its run's first, or kFar
    std::vector<std::pair<size_t, int32_t>> far_; // the places kept whole, by index
};

} // namespace t2000
