// A reading error: the message in the reader's words and, when the input was JSON text, the
// line (from 1) and column (bytes from the start of the line) where the reader stood.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tw::json {

struct JsonError {
  std::string message;
  uint32_t line = 0;  // 0: no position (a parsed document or buffered content)
  uint32_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line {line} column {column}" when it has a position.
  std::string text() const;
  bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

inline std::unexpected<JsonError> json_fail(std::string message) {
  return std::unexpected(JsonError{std::move(message)});
}

}  // namespace tw::json
