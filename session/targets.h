// Where the session's files go: an output never replaces the recording it
// comes from, nor, without force, any existing file.
#pragma once

#include <stdexcept>
#include <string>

namespace t2000 {

// A file the session refuses to write; the message says why.
class TargetRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether anything (a file, a folder, a dangling link) is at path.
bool pathExists(const std::string &path);

// Whether a and b name the same file, or the same place when neither exists.
bool sameFile(const std::string &a, const std::string &b);

// Throws TargetRefused when path is the recording itself or, without force,
// when something is already there. `what` names the file in the message:
// "output file 'x.xex' exists; --force replaces it".
void checkTarget(const std::string &path, const std::string &recording, bool force,
                 const char *what);

} // namespace t2000
