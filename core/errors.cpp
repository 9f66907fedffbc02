/*
 * Builds the exceptions for failed input/output and failed number parsing, and the text an error
 * box shows. An errno value is sorted into one of a few reasons with fixed wording; one that fits
 * none keeps the system's own description.
 */
#include "core/errors.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace t2000 {

namespace {
const char *reasonText(IOError::Reason reason)
{
    switch (reason) {
    case IOError::Reason::FileNotFound: return "File not found";
    case IOError::Reason::AccessDenied: return "Access denied";
    case IOError::Reason::ReadBeyondEnd: return "Read beyond end of file";
    case IOError::Reason::DiskFull: return "Disk full";
    case IOError::Reason::FileNotOpen: return "File not open";
    case IOError::Reason::Other: break;
    }
    return "I/O error";
}
} // namespace

IOError::IOError(Reason reason) : IOError(reason, reasonText(reason))
{
}

IOError IOError::fromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return IOError(Reason::FileNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return IOError(Reason::AccessDenied);
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return IOError(Reason::DiskFull);
    case EBADF: return IOError(Reason::FileNotOpen);
    default: return IOError(Reason::Other, std::strerror(err));
    }
}

ConvertError::ConvertError(const std::string &text)
    : Error("'" + text + "' is not a valid integer value")
{
}

int strToInt(const std::string &text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text and a lone sign have no digits and are refused here.
    if (i == text.size())
        throw ConvertError(text);
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            throw ConvertError(text);
        value = value * 10 + (c - '0');
        // Checked after each digit, so value cannot overflow long long. One above INT_MAX passes
        // for now because "-2147483648" needs it; without the minus, the range check below refuses
        // it.
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw ConvertError(text);
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        throw ConvertError(text);
    return static_cast<int>(value);
}

std::string errorBoxText(const std::string &message)
{
    // The cast makes the bytes of non-ASCII letters sort after "."; "Done" becomes "Done.", while
    // "Done!" and "Done." stay as they are.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace t2000
