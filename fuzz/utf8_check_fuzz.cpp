// Reads arbitrary bytes as stored text: the block pass that checks long texts (and copies them
// while checking) must agree with the character walk on whether they are UTF-8, count the same
// characters and UTF-16 units as the lead-byte counts, and copy every byte; anything else stops
// the program. Short inputs are also judged inside a long text of ASCII, at a block seam, so
// that every input reaches the block pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crdt/common/utf8.h"

namespace {

void judge(const std::vector<std::uint8_t>& text) {
  const auto checked = vorn::checked_utf8_lengths(text);
  std::vector<std::uint8_t> copy(text.size());
  const auto copied = vorn::copy_checked_utf8(text, copy.data());
  const bool valid = vorn::is_valid_utf8(text);
  if (checked.has_value() != valid || copied.has_value() != valid) std::abort();
  if (!valid) return;
  if (copy != text) std::abort();
  if (checked->chars != vorn::count_unicode_len(text) || checked->utf16 != vorn::count_utf16_len(text)) std::abort();
  if (copied->chars != checked->chars || copied->utf16 != checked->utf16) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input(data, data + size);
  judge(input);
  std::vector<std::uint8_t> framed(130, 'a');  // the input starts at the last byte of the first block
  framed.insert(framed.end(), input.begin(), input.end());
  framed.resize(framed.size() + 140, 'b');
  judge(framed);
  return 0;
}
