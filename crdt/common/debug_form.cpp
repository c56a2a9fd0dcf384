/*
 * Builds debug text for structs, tuples and byte strings from field values that are already
 * formatted, so nesting works by passing one result in as another's value.
 */
#include "crdt/common/debug_form.h"

#include "crdt/common/value.h"

namespace vorn {

std::string DebugStruct::finish(bool pretty) const {
  // Without fields the name stands alone, with no braces, in both layouts.
  if (fields_.empty()) return name_;
  std::string out = name_ + " {";
  if (pretty) {
    out += "\n";
    for (const auto& [k, v] : fields_) {
      // A nested multi-line value keeps its own lines indented under the field.
      std::string indented;
      for (char c : v) {
        indented += c;
        // The value's first line follows its key, so only later lines are indented. A nested "A
        // {\n    x: 1,\n}" gets its x at eight spaces and its brace at four.
        if (c == '\n') indented += "    ";
      }
      out += "    " + k + ": " + indented + ",\n";
    }
    return out + "}";
  }
  bool first = true;
  for (const auto& [k, v] : fields_) {
    out += first ? " " : ", ";
    first = false;
    out += k + ": " + v;
  }
  return out + " }";
}

std::string debug_tuple(std::string_view name, std::span<const std::string> values) {
  std::string out(name);
  out += "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += values[i];
  }
  return out + ")";
}

std::string debug_byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string debug_hex(std::span<const std::uint8_t> bytes) { return fractional_index_to_hex(bytes); }

}  // namespace vorn
