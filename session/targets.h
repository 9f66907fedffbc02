// Where the session's files go: an output never replaces the recording it
// comes from, nor, without force, any existing file.
#pragma once

#include "audio/import.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace t2000 {

class Session;

// A file the session refuses to write; the message says why.
class TargetRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether anything (a file, a folder, a dangling link) is at path.
bool pathExists(const std::string &path);

// Whether a and b name the same file, or the same place when neither exists.
bool sameFile(const std::string &a, const std::string &b);

// Throws TargetRefused unless path is a regular file (or a link to one) that
// can be read as a recording: "'x' is a folder", "'x' is not a regular
// file" (a FIFO, a device, a socket). A missing file is left to the open.
void checkRecording(const std::string &path);

// Opens the recording on the session as a whole: only a regular file
// (checkRecording), and refused with TargetRefused when it runs on past the
// last window the track can reach, rather than read in part. importing,
// when given, is told the import's progress (audio::importRecording).
void openWhole(Session &session, const std::string &path, audio::ChannelChoice channel,
               Progress *importing = nullptr);

// Throws TargetRefused when path is the recording itself, anything but a
// regular file (a folder, a FIFO, a device, a socket) or, without force, when
// something is already there. `what` names the file in the message:
// "output file 'x.xex' exists; --force replaces it".
void checkTarget(const std::string &path, const std::string &recording, bool force,
                 const char *what);

// Writes bytes to path whole or not at all: a free name is created
// exclusively (createNewFile; TargetRefused when another program takes it
// first), an existing file is replaced (writeWholeFile).
void writeTarget(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace t2000
