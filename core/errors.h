// Errors are raised, not returned: an input/output failure or a failed text
// conversion throws one of these. The outermost handler (the one the toolkit
// invoked) catches it and shows errorBoxText(what()) in an error box.
#pragma once

#include <stdexcept>
#include <string>

namespace t2000 {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IOError : public Error {
public:
    enum class Reason { FileNotFound, AccessDenied, ReadBeyondEnd, DiskFull, FileNotOpen, Other };

    IOError(Reason reason, const std::string &message) : Error(message), reason_(reason) {}
    explicit IOError(Reason reason);

    // Maps an errno value to the message that names its reason.
    static IOError fromErrno(int err);

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// A text that is not a decimal integer.
class ConvertError : public Error {
public:
    explicit ConvertError(const std::string &text);
};

// Decimal text to a signed 32-bit integer; anything else throws ConvertError.
int strToInt(const std::string &text);

// The text an error box shows: the message, with a full stop added when its
// last character sorts after ".".
std::string errorBoxText(const std::string &message);

} // namespace t2000
