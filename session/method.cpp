/*
 * Turns decoder methods and slip-check outcomes into text, and a method's text back into its
 * value.
 */
#include "session/method.h"

namespace t2000 {

const char *methodName(Method m)
{
    switch (m) {
    case Method::Literal: return "literal";
    case Method::Robust: return "robust";
    case Method::Auto: return "auto";
    }
    return "auto";
}

bool parseMethod(const std::string &text, Method &m)
{
    // Compares with methodName's own words, so both directions agree; a new method must join this
    // list too. The match is exact: "Robust" returns false and leaves m untouched.
    for (Method c : {Method::Literal, Method::Robust, Method::Auto})
        if (text == methodName(c)) {
            m = c;
            return true;
        }
    return false;
}

const char *slipCheckName(SlipCheck c)
{
    switch (c) {
    // Null, not an empty string: test the result before building a std::string from it.
    case SlipCheck::None: return nullptr;
    case SlipCheck::Passed: return "passed";
    case SlipCheck::Confirmed: return "confirmed";
    case SlipCheck::Replaced: return "replaced";
    case SlipCheck::Unconfirmed: return "unconfirmed";
    }
    return nullptr;
}

std::string slipCheckText(SlipCheck c)
{
    const std::string slip = "the literal check passed over a slip";
    switch (c) {
    case SlipCheck::None: return {};
    case SlipCheck::Passed: return slip + ", taken on its check alone";
    case SlipCheck::Confirmed: return slip + "; confirmed: the robust decoder read the same bytes";
    case SlipCheck::Replaced:
        return slip + "; the robust decoder read other bytes, which were taken";
    case SlipCheck::Unconfirmed: return slip + " and was not confirmed";
    }
    return {};
}

// why must not be null, since it is appended as a C string.
std::string takenOnCheckText(const char *why)
{
    return std::string("taken on its check bytes alone, but ") + why;
}

} // namespace t2000
