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
//
// The threads of one run write at the same time: each name is decided under
// a lock of its own (what is there, whether the run has it, the create or the
// replacement and its entry), and the threads share the run's hold on a
// folder's lock file, taken by the first that enters the folder and let go by
// the last that leaves it. What the run keeps of the files it wrote or found
// is their size and SHA-256, not their bytes.
#pragma once

#include "core/digest.h"
#include "core/files.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    // Safe to call from several threads, for one folder or for several.
    void noteExisting(const std::string &folder);

    // Holds every place() back until allowWrites(): for a run whose threads
    // begin to read while they take note of its folders, so that none writes
    // before every folder is noted.
    void holdWrites();
    // Lets the writes held back go on; with `refused` set (what kept a
    // folder from being noted), every place() held back or made later throws
    // it in place of writing.
    void allowWrites(std::exception_ptr refused = nullptr);

    struct Placed {
        std::string path;       // where the bytes are
        bool unchanged = false; // they were there already
        bool renamed = false;   // the first name was taken: `path` is a distinct one
        Digest digest;          // the bytes' size, SHA-256 and CRC-32
    };

    // Puts bytes into folder (made when missing) under name(1), or under the
    // first name(k) that holds these bytes or is free (with force, also one
    // whose file from before the run is replaced). Only regular files are
    // read or replaced, and a file's size is compared before its bytes.
    // Throws TargetRefused for a name blocked by something that is not a
    // regular file (naming the path and what is there) or by the recording
    // itself; IOError, its message naming the path, for a failed write or a
    // folder that cannot be made. Safe to call from several threads: files
    // of different names are written at the same time, also in one folder.
    Placed place(const std::string &folder, const std::function<std::string(int)> &name,
                 const std::vector<uint8_t> &bytes, const std::string &recording);

    // The k-th name of a file name: "01-GAME.xex", then "01-GAME.2.xex", ...
    static std::string numbered(const std::string &first, int k);

private:
    struct Folder;
    class Inside;
    // The folder's state in this run, made on first use.
    Folder &folderOf(const std::string &folder);
    // The lock under which this run decides what goes at the name `key`.
    std::mutex &nameLock(const std::string &key);
    // Whether the run has the name `key`, and with these bytes or others.
    enum class Taken { No, Same, Other };
    Taken takenAs(const std::string &key, const Digest &digest);

    // Waits while writes are held back; throws what refused them.
    void awaitWrites();

    std::mutex gate_; // guards what follows
    std::condition_variable opened_;
    bool held_ = false;
    std::exception_ptr refused_;

    // Guards the tables below; held only to look up or store, never across
    // a disk operation.
    std::mutex table_;
    const bool force_;
    std::map<std::string, std::unique_ptr<Folder>> folders_; // by the folder's key
    std::map<std::string, PathFacts> before_; // the regular files there before the run
    std::map<std::string, Digest> taken_;     // paths the run wrote or found, and their digests
    std::map<std::string, std::mutex> names_; // the lock of every name the run looked at
    const uint64_t run_;                      // this run among the process's runs
    const int64_t beganNs_; // files changed since (ns since 1970) are not from before
};

} // namespace t2000
