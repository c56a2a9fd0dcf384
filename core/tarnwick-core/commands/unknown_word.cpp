#include "core/tarnwick-core/commands/unknown_word.h"

#include "core/json/codec.h"

namespace tw::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes from `i` form one well-formed sequence (0 when none does), and otherwise how
// many bytes the malformed prefix spans (at least 1), so that it is replaced as one.
size_t sequence_length(std::string_view s, size_t i, bool& well_formed) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  well_formed = true;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    well_formed = false;
    return 1;
  }
  size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    const unsigned char b = at(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
  }
  if (k < need) well_formed = false;
  return k;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    bool well_formed = true;
    const size_t n = sequence_length(bytes, i, well_formed);
    if (well_formed) {
      out.append(bytes.substr(i, n));
    } else {
      out.append(kReplacement);
    }
    i += n;
  }
  return out;
}

json::JsonError unknown_word_error(std::string_view word, const std::string_view* words, size_t count) {
  return json::JsonError{"unknown variant `" + utf8_lossy(word) + "`, expected " + json::expected_names(words, count)};
}

}  // namespace tw::core
