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
    // done of total units of work; the stage names its units (the walk: its
    // track position of the track's maximum). Called often: keep it cheap.
    virtual void progress(int64_t /*done*/, int64_t /*total*/) {}
    // Whether the stage is to end as soon as it can.
    virtual bool cancelled() const { return false; }
};

// Thrown by a stage told to stop part way, where what it would return would
// not be whole. The walk does not throw it: a stopped walk keeps the symbols
// it has read, as stop does.
struct Stopped : std::exception {
    const char *what() const noexcept override { return "stopped"; }
};

} // namespace t2000
