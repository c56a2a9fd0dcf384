// The developer-facing text forms of engine records, built one way everywhere: a struct prints
// `Name { a: 1, b: 2 }` on one line, or one field a line indented by four spaces, each followed by
// a comma, when the pretty layout is asked for; a tuple prints `Name(a, b)`; an enum prints only
// its variant. Values arrive already in their own forms (numbers in decimal, texts quoted).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : name_(name) {}
  DebugStruct& field(std::string_view name, std::string value) {
    fields_.emplace_back(name, std::move(value));
    return *this;
  }
  std::string finish(bool pretty = false) const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

std::string debug_tuple(std::string_view name, std::span<const std::string> values);
// A byte array as a bracketed list of its values: [1, 2].
std::string debug_byte_list(std::span<const std::uint8_t> bytes);
// A byte string in diagnostics: two upper-case hex digits a byte, no separators (0AFF).
std::string debug_hex(std::span<const std::uint8_t> bytes);

}  // namespace vorn
