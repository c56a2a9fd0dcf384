// Helpers for the command tests: the outcome of reading a command (from text or from a parsed
// document) as one comparable text, and the text written back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::core::test_support {

inline constexpr std::string_view kRead = "<no error>";

// The error text of reading `text` as a command, or kRead.
inline std::string refusal(std::string_view text) {
  auto r = command_from_text(text);
  return r ? std::string(kRead) : r.error().text();
}
// The error message alone (no place), reading `text` as JSON text.
inline std::string message(std::string_view text) {
  auto r = command_from_text(text);
  return r ? std::string(kRead) : r.error().message;
}
// The same for the parsed document of `text`.
inline std::string value_refusal(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  if (!v) return "<bad json: " + v.error().text() + ">";
  auto r = command_from_value(*v);
  return r ? std::string(kRead) : r.error().text();
}
// The compact text written back after reading `text`, or the reading error.
inline std::string rewritten(std::string_view text) {
  auto r = command_from_text(text);
  return r ? command_to_json(*r) : "<error: " + r.error().text() + ">";
}
// The command read from `text`; fails the test when it does not read.
inline Command read_ok(std::string_view text) {
  auto r = command_from_text(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : Command(RestoreChat{});
}
template <class Alt>
Alt payload(std::string_view text) {
  const Command c = read_ok(text);
  EXPECT_TRUE(std::holds_alternative<Alt>(c)) << text;
  return std::holds_alternative<Alt>(c) ? std::get<Alt>(c) : Alt{};
}

struct Case {
  std::string_view text;
  std::string_view want;  // the refusal, or kRead
};

}  // namespace tw::core::test_support
