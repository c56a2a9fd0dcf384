// Small text tests that the design check asks of the values it reads out of a design's CSS.
// They only read: no state, no allocation, no failure.
#pragma once

#include <string_view>

namespace tw::core::design {

// Whether `text` holds a character other than an ASCII digit or letter (0-9, A-Z, a-z). Every
// character beyond ASCII counts, accented letters and other scripts' digits included, and so do
// "_", "-", the space and the quotes. The empty text gives false. Stops at the first such
// character.
bool has_non_alphanumeric(std::string_view text);

}  // namespace tw::core::design
