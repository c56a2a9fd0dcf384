#include "core/tarnwick-core/design/text_tests.h"

namespace tw::core::design {

bool has_non_alphanumeric(std::string_view text) {
  // A byte from 0x80 up belongs to a character beyond ASCII, which never passes, so the bytes
  // can be read one by one without decoding the UTF-8.
  for (const char c : text) {
    const bool passes = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!passes) return true;
  }
  return false;
}

}  // namespace tw::core::design
