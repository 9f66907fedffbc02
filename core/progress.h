// How a long stage (the walk, the robust decoder, a scan) tells whoever runs
// it how far it has come, and asks whether it is to stop. One interface for
// them all, so that the window and the tool drive every stage alike.
#pragma once

#include <cstdint>
#include <exception>

namespace t2000 {

class Progress {
public:
    virtual ~Progress() = default;
    // done of total units of work; the stage names its units (the walk: the
    // samples it has walked of those between the first and the last window;
    // the robust decoder: samples read, weighted by each reader's cost).
    // Called often: keep it cheap.
    virtual void progress(int64_t /*done*/, int64_t /*total*/) {}
    // Whether the stage is to end as soon as it can.
    virtual bool cancelled() const { return false; }
};

// One stage's share of a longer run: the stage's done of its total is told
// to the run's Progress as the thousandths from `from` to `to`, so that a bar
// over the whole run moves on from stage to stage instead of starting again;
// the stage stops when the run is told to.
class ProgressShare final : public Progress {
public:
    ProgressShare(Progress *run, int from, int to) : run_(run), from_(from), to_(to) {}
    void progress(int64_t done, int64_t total) override
    {
        if (!run_)
            return;
        const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
        run_->progress(from_ + static_cast<int64_t>((to_ - from_) * part), 1000);
    }
    bool cancelled() const override { return run_ && run_->cancelled(); }
    // The stage is done: the run is at the end of its share.
    void finish()
    {
        if (run_)
            run_->progress(to_, 1000);
    }

private:
    Progress *run_;
    int from_, to_;
};

// Thrown by a stage told to stop part way, where what it would return would
// not be whole. The walk does not throw it: a stopped walk keeps the symbols
// it has read, as stop does.
struct Stopped : std::exception {
    const char *what() const noexcept override { return "stopped"; }
};

} // namespace t2000
