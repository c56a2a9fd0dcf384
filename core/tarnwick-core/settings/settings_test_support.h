// Helpers for the settings documents' tests: read a text by either way (as a stored column's
// text, or as buffered content an enclosing command or row holds) and compare the outcomes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/codec.h"

namespace tw::core::test_support {

// Reads `text` as buffered content, as a union's variant hands a nested document over.
template <class T>
json::JsonResult<T> read_buffered(std::string_view text) {
  return json::from_buffered_text<T>(text);
}

// The error text of reading `text` from text ("<no error>" when it reads).
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "<no error>" : r.error().text();
}

template <class T>
std::string buffered_error(std::string_view text) {
  auto r = read_buffered<T>(text);
  return r ? "<no error>" : r.error().text();
}

// The text written back after reading `text` from text, or the reading error.
template <class T>
std::string rewrite(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_json(*r) : "error: " + r.error().text();
}

// Both ways of reading give equal records and write back the same text; returns that text.
template <class T>
std::string rewrite_both_ways(std::string_view text) {
  auto from_text = json::from_text<T>(text);
  auto from_buffered = read_buffered<T>(text);
  EXPECT_TRUE(from_text.has_value()) << text << ": " << (from_text ? "" : from_text.error().text());
  EXPECT_TRUE(from_buffered.has_value()) << text << ": " << (from_buffered ? "" : from_buffered.error().text());
  if (!from_text || !from_buffered) return "<error>";
  EXPECT_TRUE(*from_text == *from_buffered) << text;
  const std::string written = json::to_json(*from_text);
  EXPECT_EQ(json::to_json(*from_buffered), written) << text;
  return written;
}

// The message without position: both ways refuse with it (the text way adds a position).
template <class T>
std::string refused_both_ways(std::string_view text) {
  auto from_text = json::from_text<T>(text);
  auto from_buffered = read_buffered<T>(text);
  EXPECT_FALSE(from_text.has_value()) << text;
  EXPECT_FALSE(from_buffered.has_value()) << text;
  if (from_text || from_buffered) return "<read>";
  EXPECT_TRUE(from_text.error().has_position()) << text;
  EXPECT_EQ(from_text.error().message, from_buffered.error().message) << text;
  return from_text.error().message;
}

}  // namespace tw::core::test_support
