// The tokenizer of the formula language.
//
// It reads the formula as characters (Unicode scalar values), so every position it reports is a
// character index into the text. A malformed UTF-8 byte counts as one character, U+FFFD. The
// token list always ends with exactly one Eof token at the number of characters. Recognising a
// reference (`values.<key>`) is done here, with its friendly refusals of keys that contain
// spaces or capitals; whether the namespace is known is the parser's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/syntax.h"

namespace tw::pure {

// Declaration order is part of the contract.
enum class TokenKind : uint8_t {
  Number,
  String,
  Ident,
  Ref,
  LParen,
  RParen,
  Comma,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  EqEq,
  NotEq,
  Lt,
  Le,
  Gt,
  Ge,
  Eof,
};

// The name messages print for a kind: "number", "string", "ident", "ref", "(", ")", ",", "+",
// ..., ">=", "eof".
std::string_view token_display_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::size_t position = 0;  // character index of the token's first character
  double number = 0;         // Number
  std::string text;          // String: the text after escapes; Ident: the word; Ref: the key
  std::string name_space;    // Ref: the word before the dot

  bool operator==(const Token&) const = default;
};

std::expected<std::vector<Token>, ParseError> tokenize_formula(std::string_view formula);

// The reference form for a display name: prop("{name}").
std::string prop_form(std::string_view name);

// “`{word}` must name a property — write {word}.<key>, or prop("Some Name") for a name with
// spaces”: shared by the tokenizer (a dot with no key) and the parser (a bare `values`).
std::string must_name_property_message(std::string_view word);

}  // namespace tw::pure
