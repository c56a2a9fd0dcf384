// The parser of the formula language: formula text to syntax tree, or the first ParseError.
//
// Recursive descent over a fixed precedence ladder (lowest first): or, and, not / equality,
// comparison, additive, multiplicative, unary minus, primary. Every binary level is
// left-associative. Two limits keep hostile input harmless: a formula longer than
// kMaxFormulaBytes is refused before it is tokenized, and a nesting counter (parenthesised
// groups, function arguments, `not`, unary minus and the operators of a chain while it is being
// read) may not exceed kMaxParseNesting, so the parser's own recursion stays shallow.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/core-pure/formula/syntax.h"

namespace tw::pure {

inline constexpr std::size_t kMaxFormulaBytes = 10000;
inline constexpr int kMaxParseNesting = 128;

std::expected<Expr, ParseError> parse_formula(std::string_view formula);

}  // namespace tw::pure
