// The names a run of the tool gives the files it writes. Within one run no
// file ever replaces another: a name that a file of the run already took
// gives the next file of that name a distinct one (01-GAME.xex, then
// 01-GAME.2.xex, 01-GAME.3.xex, ...). Every file is created exclusively, so
// that two runs writing into one folder at the same time each keep their
// files under names of their own. A file of other bytes at a name is kept,
// and the new one takes the next name; only with force is a file that was
// there before the run (noteExisting) replaced. One made or changed while
// the run goes on, by it or by anyone else, never is; nor one that another
// run still going made before this one began.
//
// Runs that write into one folder agree through a lock file in it
// (kLockName): every file is created or replaced while the run holds an
// exclusive lock on it, and the lock file lists the files that runs still
// going have made there, so that a run beginning later does not count them
// as "from before". The last run to leave the folder removes the lock file;
// a run that is killed leaves it, and its entries count for nothing once
// its process has ended. A file changed after the run began is not "from
// before" either, whoever changed it.
#pragma once

#include "core/files.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace t2000 {

class RunOutputs {
public:
    // The name of the lock file in a folder runs write to.
    static constexpr const char *kLockName = ".t2000.lock";

    explicit RunOutputs(bool force);
    // Runs made after this call count as begun when the process began, not
    // when they are made: a file changed since then (by a run of another
    // process that has ended meanwhile) is not "from before". For a program
    // that makes one run, called first thing in main.
    static void beginAtProcessStart();
    // Removes this run's entries from the lock files of its folders, and a
    // lock file that no other run still going has entries in.
    ~RunOutputs();
    RunOutputs(const RunOutputs &) = delete;
    RunOutputs &operator=(const RunOutputs &) = delete;

    // Takes note of the regular files in folder as the run begins: only
    // those are "from before the run". Call it for every folder the run
    // writes to before it writes anything; a folder noted once stays so.
    void noteExisting(const std::string &folder);

    struct Placed {
        std::string path;       // where the bytes are
        bool unchanged = false; // they were there already
        bool renamed = false;   // the first name was taken: `path` is a distinct one
    };

    // Puts bytes into folder (made when missing) under name(1), or under the
    // first name(k) that holds these bytes or is free (with force, also one
    // whose file from before the run is replaced). Only regular files are
    // read or replaced, and a file's size is compared before its bytes.
    // Throws TargetRefused for a name blocked by something that is not a
    // regular file (naming the path and what is there) or by the recording
    // itself; IOError, its message naming the path, for a failed write or a
    // folder that cannot be made. Safe to call from several threads.
    Placed place(const std::string &folder, const std::function<std::string(int)> &name,
                 const std::vector<uint8_t> &bytes, const std::string &recording);

    // The k-th name of a file name: "01-GAME.xex", then "01-GAME.2.xex", ...
    static std::string numbered(const std::string &first, int k);

private:
    std::mutex lock_;
    const bool force_;
    std::set<std::string> noted_;             // folders whose files are noted
    std::map<std::string, PathFacts> before_; // the regular files there before the run
    std::map<std::string, std::vector<uint8_t>>
        taken_;                     // paths the run wrote or found, and their bytes
    std::set<std::string> cleaned_; // folders whose stale temporary files are gone
    std::set<std::string> locked_;  // folders whose lock file the run has used
    const uint64_t run_;            // this run among the process's runs
    const int64_t beganNs_;         // files changed since (ns since 1970) are not from before
};

} // namespace t2000
