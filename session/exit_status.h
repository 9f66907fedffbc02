// How a run ended, for one recording and for a batch; the values are the
// command-line tool's exit statuses.
#pragma once

#include <span>

namespace t2000 {

enum class ExitStatus : int {
    Written = 0,  // every file found was ok and written (decode: the output file was written)
    Failed = 2,   // a usage or input/output error, a refused target or a file not written
    NoHeader = 3, // no header on the recording ("Header not found")
    NotOk = 4,    // a file found is not ok: no block whose check bytes agree, or the row
                  // asked for holds none
};

// The status as the process's exit code.
constexpr int exitCode(ExitStatus s)
{
    return static_cast<int>(s);
}

// The worse of two statuses: Failed, then NotOk, then NoHeader, then Written.
ExitStatus worse(ExitStatus a, ExitStatus b);

// The worst status of a batch; Written for none.
ExitStatus worstOf(std::span<const ExitStatus> statuses);

} // namespace t2000
