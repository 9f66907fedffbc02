// Which decoder reads a recording, and what became of a literal block whose
// check bytes agree over a slip in its reading.
#pragma once

#include <cstdint>
#include <string>

namespace t2000 {

// Which decoder reads the recording: the literal walk, the robust decoder,
// or the literal walk first and the robust one for whatever it did not
// recover.
enum class Method { Literal, Robust, Auto };

// "literal", "robust", "auto"; and back, false for any other text.
const char *methodName(Method m);
bool parseMethod(const std::string &text, Method &m);

// What became of a literal block whose check bytes agree although its
// reading lost a byte's place (a pulse gained or lost, a period outside
// every class, a gap inside the block): an 8-bit check passes such a
// reading by chance, so auto takes it only on the robust decoder's word.
enum class SlipCheck : uint8_t {
    None,        // no slip, or no literal block taken
    Passed,      // taken on its check alone (the literal walk alone)
    Confirmed,   // the robust decoder read it with the same bytes
    Replaced,    // the robust decoder read it with other bytes, which were taken
    Unconfirmed, // the robust decoder did not read it: the file is not ok
};

// "passed", "confirmed", "replaced", "unconfirmed"; nullptr for None.
const char *slipCheckName(SlipCheck c);
// What the reports say of it; empty for None.
std::string slipCheckText(SlipCheck c);

// What the reports say of a block the literal walk's own road took on its
// check bytes although the acceptance rule refuses it for `why` (the text of
// its refusal).
std::string takenOnCheckText(const char *why);

} // namespace t2000
