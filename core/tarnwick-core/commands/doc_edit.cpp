#include "core/tarnwick-core/commands/doc_edit.h"

#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::core {
namespace {

constexpr auto& kKinds = json::Union<DocEdit>::tags;

// The six-bit value of a base64 character of either alphabet; -1 for a character that is
// skipped, -2 for one that does not belong.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  switch (c) {
    case '+':
    case '-': return 62;
    case '/':
    case '_': return 63;
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '=': return -1;
    default: return -2;
  }
}

}  // namespace

std::string_view doc_edit_kind_name(const DocEdit& edit) { return kKinds[edit.index()]; }

json::JsonResult<size_t> doc_edit_kind_from_name(std::string_view word) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == word) return i;
  }
  return std::unexpected(unknown_word_error(word, kKinds.data(), kKinds.size()));
}

std::string doc_edit_to_json(const DocEdit& edit) { return json::to_json(edit); }

json::Value doc_edit_to_value(const DocEdit& edit) { return json::to_value(edit); }

std::optional<std::vector<uint8_t>> base64_decode_lenient(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;  // bits waiting in `bits`
  for (unsigned char c : text) {
    const int v = sextet(c);
    if (v == -1) continue;
    if (v == -2) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

}  // namespace tw::core
