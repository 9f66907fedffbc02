#include "session/exit_status.h"

namespace t2000 {

namespace {

// A status's place from the best: a batch's status is its worst.
int rank(ExitStatus s)
{
    switch (s) {
    case ExitStatus::Written: return 0;
    case ExitStatus::NoHeader: return 1;
    case ExitStatus::NotOk: return 2;
    case ExitStatus::Failed: return 3;
    }
    return 3;
}

} // namespace

ExitStatus worse(ExitStatus a, ExitStatus b)
{
    return rank(b) > rank(a) ? b : a;
}

ExitStatus worstOf(std::span<const ExitStatus> statuses)
{
    ExitStatus out = ExitStatus::Written;
    for (ExitStatus s : statuses)
        out = worse(out, s);
    return out;
}

} // namespace t2000
