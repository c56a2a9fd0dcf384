// Helpers shared by the model's tests: the outcome of a read as one comparable text.
#pragma once

#include <string>
#include <string_view>

#include "core/json/codec.h"

namespace tw::core::test_support {

inline constexpr std::string_view kNoError = "<no error>";

template <class T>
std::string outcome(const json::JsonResult<T>& r) {
  return r ? std::string(kNoError) : r.error().text();
}

// Reads T three ways from one text: as JSON text, from the document parsed out of it, and as
// buffered content.
template <class T>
std::string from_text_outcome(std::string_view text) {
  return outcome(json::from_text<T>(text));
}
template <class T>
std::string from_document_outcome(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  if (!v) return "<bad json: " + v.error().text() + ">";
  return outcome(json::from_value<T>(*v));
}
template <class T>
std::string from_buffered_outcome(std::string_view text) {
  return outcome(json::from_buffered_text<T>(text));
}

// Reads T from text and writes it back.
template <class T>
std::string rewritten(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_json(*r) : "<error: " + r.error().text() + ">";
}
template <class T>
std::string rewritten_buffered(std::string_view text) {
  auto r = json::from_buffered_text<T>(text);
  return r ? json::to_json(*r) : "<error: " + r.error().text() + ">";
}

}  // namespace tw::core::test_support
