// Parsed formulas shared by every evaluation of the same formula text.
//
// A formula property is evaluated once per entry, so views over many entries would otherwise
// tokenize and parse the same text thousands of times. parsed_formula parses a text once and
// hands out the same immutable result (the tree or the parser's refusal, and the tree's
// references) to every caller on any thread. The cache is bounded: when it holds
// kMaxParsedFormulas texts it starts over, and results already handed out stay valid for as long
// as their holders keep them. The result is exactly what parse_formula and collect_references
// give for the text.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/syntax.h"

namespace tw::pure {

struct ParsedFormula {
  std::expected<Expr, ParseError> tree;
  std::vector<std::string> references;  // collect_references of the tree; empty when refused
};

inline constexpr std::size_t kMaxParsedFormulas = 256;

// The parse of `text`, exactly as given (callers trim first where they mean to). Never null.
std::shared_ptr<const ParsedFormula> parsed_formula(std::string_view text);

}  // namespace tw::pure
