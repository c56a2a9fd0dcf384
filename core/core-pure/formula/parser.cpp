/*
 * Turns formula text into an expression tree, or into the first error met. The text is checked for
 * length, tokenized, and handed to a recursive-descent parser in which each precedence level reads
 * its operands through the next tighter one, down to literals, references, calls and groups. The
 * levels share a token cursor that moves forward and a nesting counter that each successful level
 * puts back as it found it. A failure passes straight up through the callers and ends the parse.
 */
#include "core/core-pure/formula/parser.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/core-pure/formula/token.h"

namespace tw::pure {
namespace {

using ExprResult = std::expected<Expr, ParseError>;

// The namespaces a reference may use, joined by ", " in the unknown-namespace message.
constexpr std::string_view kNamespaces = "values";

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The whole token list must be used up: `1 2` parses the 1 and is then refused at position 2,
  // where the second number starts.
  ExprResult formula() {
    auto expr = parse_or();
    if (!expr) return expr;
    if (current().kind != TokenKind::Eof) return fail("Unexpected token after expression", current().position);
    return expr;
  }

 private:
  // Never runs past the end: the list ends with Eof, and advancing stops there.
  const Token& current() const { return index_ < tokens_.size() ? tokens_[index_] : tokens_.back(); }
  void advance() {
    if (current().kind != TokenKind::Eof) ++index_;
  }
  bool at_word(std::string_view word) const { return current().kind == TokenKind::Ident && current().text == word; }

  static std::unexpected<ParseError> fail(std::string message, size_t position) {
    return std::unexpected(ParseError{std::move(message), position});
  }

  // Raises the nesting counter, refusing to pass the limit.
  std::optional<ParseError> enter() {
    // The position is that of the current token. Callers that step past an operator or an opening
    // parenthesis first therefore report the token after it.
    if (nesting_ + 1 > kMaxParseNesting) return ParseError{"Formula is nested too deeply", current().position};
    ++nesting_;
    return std::nullopt;
  }

  // operand { op operand }, left-associative. Each operator of the chain counts toward the
  // nesting limit until the chain is complete.
  template <class Operand, class OperatorOf>
  ExprResult chain(Operand operand, OperatorOf operator_of) {
    // Only the success path restores the counter. The error returns leave it raised, which has no
    // effect because no caller resumes after a failure.
    const int on_entry = nesting_;
    // The first operand is read before any operator of this chain is counted, so chains inside it
    // have already given their counts back.
    auto left = (this->*operand)();
    if (!left) return left;
    while (std::optional<BinaryOp> op = operator_of(current())) {
      advance();
      // Each operator makes the left-leaning tree one level deeper: `1 - 2 - 3` becomes (1 - 2),
      // then ((1 - 2) - 3). Counting them bounds the depth of the tree and not just the parser's
      // recursion.
      if (auto too_deep = enter()) return std::unexpected(std::move(*too_deep));
      auto right = (this->*operand)();
      if (!right) return right;
      left = Expr::binary(*op, std::move(*left), std::move(*right));
    }
    nesting_ = on_entry;
    return left;
  }

  // Entered for the whole formula, for each parenthesised group and for each function argument, so
  // the level is counted here. The outermost expression takes one of the 128 levels, which leaves
  // room for 127 nested parentheses.
  ExprResult parse_or() {
    const int on_entry = nesting_;
    if (auto too_deep = enter()) return std::unexpected(std::move(*too_deep));
    auto expr = chain(&Parser::parse_and, [](const Token& t) -> std::optional<BinaryOp> {
      if (t.kind == TokenKind::Ident && t.text == "or") return BinaryOp::Or;
      return std::nullopt;
    });
    nesting_ = on_entry;
    return expr;
  }

  ExprResult parse_and() {
    return chain(&Parser::parse_not, [](const Token& t) -> std::optional<BinaryOp> {
      if (t.kind == TokenKind::Ident && t.text == "and") return BinaryOp::And;
      return std::nullopt;
    });
  }

  // `not` binds more loosely than the equality operators: `not a == b` is `not (a == b)`.
  ExprResult parse_not() {
    // The operand is read by parse_not again, which allows `not not true` and lets `not` cover a
    // whole equality chain. An equality operand starts one level lower, so `1 == not true` reaches
    // parse_word and is refused as a misplaced keyword.
    if (at_word("not")) {
      const int on_entry = nesting_;
      advance();
      if (auto too_deep = enter()) return std::unexpected(std::move(*too_deep));
      auto operand = parse_not();
      if (!operand) return operand;
      nesting_ = on_entry;
      return Expr::unary(UnaryOp::Not, std::move(*operand));
    }
    return chain(&Parser::parse_comparison, [](const Token& t) -> std::optional<BinaryOp> {
      if (t.kind == TokenKind::EqEq) return BinaryOp::Eq;
      if (t.kind == TokenKind::NotEq) return BinaryOp::Ne;
      return std::nullopt;
    });
  }

  // Comparisons chain like the other operators: `1 < 2 < 3` is accepted and read as ((1 < 2) < 3).
  ExprResult parse_comparison() {
    return chain(&Parser::parse_additive, [](const Token& t) -> std::optional<BinaryOp> {
      switch (t.kind) {
        case TokenKind::Lt:
          return BinaryOp::Lt;
        case TokenKind::Le:
          return BinaryOp::Le;
        case TokenKind::Gt:
          return BinaryOp::Gt;
        case TokenKind::Ge:
          return BinaryOp::Ge;
        default:
          return std::nullopt;
      }
    });
  }

  ExprResult parse_additive() {
    return chain(&Parser::parse_multiplicative, [](const Token& t) -> std::optional<BinaryOp> {
      if (t.kind == TokenKind::Plus) return BinaryOp::Add;
      if (t.kind == TokenKind::Minus) return BinaryOp::Sub;
      return std::nullopt;
    });
  }

  ExprResult parse_multiplicative() {
    return chain(&Parser::parse_unary, [](const Token& t) -> std::optional<BinaryOp> {
      switch (t.kind) {
        case TokenKind::Star:
          return BinaryOp::Mul;
        case TokenKind::Slash:
          return BinaryOp::Div;
        case TokenKind::Percent:
          return BinaryOp::Mod;
        default:
          return std::nullopt;
      }
    });
  }

  ExprResult parse_unary() {
    // Minus is taken here, below multiplication, so `-2 * 3` is ((-2) * 3). Repeated signs
    // recurse, one nesting level each.
    if (current().kind != TokenKind::Minus) return parse_primary();
    const int on_entry = nesting_;
    advance();
    if (auto too_deep = enter()) return std::unexpected(std::move(*too_deep));
    auto operand = parse_unary();
    if (!operand) return operand;
    nesting_ = on_entry;
    return Expr::unary(UnaryOp::Negate, std::move(*operand));
  }

  std::optional<ParseError> expect_rparen() {
    if (current().kind != TokenKind::RParen) return ParseError{"Expected \")\"", current().position};
    advance();
    return std::nullopt;
  }

  ExprResult parse_primary() {
    // The reference stays valid across advance(), because tokens_ is not modified while parsing.
    const Token& token = current();
    switch (token.kind) {
      case TokenKind::Number: {
        double value = token.number;
        advance();
        return Expr::number(value);
      }
      case TokenKind::String: {
        std::string text = token.text;
        advance();
        return Expr::text(std::move(text));
      }
      case TokenKind::Ident:
        return parse_word();
      case TokenKind::Ref: {
        if (token.name_space != "values") {
          return fail(fmt::format("Unknown namespace \"{}\" — expected one of: {}", token.name_space, kNamespaces),
                      token.position);
        }
        std::string key = token.text;
        advance();
        return Expr::ref(std::move(key));
      }
      case TokenKind::LParen: {
        // A group adds no node of its own; it shows only in the shape of the tree.
        advance();
        auto inner = parse_or();
        if (!inner) return inner;
        if (auto err = expect_rparen()) return std::unexpected(std::move(*err));
        return inner;
      }
      case TokenKind::Eof:
        return fail("Unexpected end of input", token.position);
      default:
        return fail(fmt::format("Unexpected token \"{}\"", token_display_name(token.kind)), token.position);
    }
  }

  ExprResult parse_word() {
    const Token& token = current();
    const std::string& word = token.text;
    // Reached when an operator word stands where an operand should start. The match is
    // case-sensitive, so `AND()` is an ordinary call.
    if (word == "and" || word == "or" || word == "not") {
      return fail(fmt::format("Unexpected keyword \"{}\"", word), token.position);
    }
    // A following "(" is not consumed: `true(1)` yields the boolean, and formula() then refuses
    // the rest at position 4.
    if (word == "true" || word == "false") {
      bool value = word == "true";
      advance();
      return Expr::boolean(value);
    }
    if (word == "values") return fail(must_name_property_message(word), token.position);

    // Kept because the cursor moves on before the missing "(" is noticed, while the error should
    // point at the name.
    const size_t word_position = token.position;
    std::string name = word;
    advance();
    if (current().kind != TokenKind::LParen) {
      return fail(fmt::format("Unexpected identifier \"{}\"", name), word_position);
    }
    advance();

    // Gives the same kind of node as values.<key>. As the argument must be a string literal, the
    // referenced name is known without evaluating anything.
    if (name == "prop") {
      if (current().kind != TokenKind::String) {
        return fail("prop() requires a string literal argument", current().position);
      }
      std::string text = current().text;
      advance();
      if (auto err = expect_rparen()) return std::unexpected(std::move(*err));
      return Expr::ref(std::move(text));
    }

    // An empty list is accepted, but a comma must be followed by an argument: `max(1,)` fails at
    // the ")". The function name is not checked here, so an unknown one still parses.
    std::vector<Expr> args;
    if (current().kind != TokenKind::RParen) {
      while (true) {
        auto arg = parse_or();
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        if (current().kind != TokenKind::Comma) break;
        advance();
      }
    }
    if (auto err = expect_rparen()) return std::unexpected(std::move(*err));
    return Expr::call(std::move(name), std::move(args));
  }

  // Must not be empty and must end with Eof, since current() falls back to the last token.
  std::vector<Token> tokens_;
  size_t index_ = 0;
  int nesting_ = 0;
};

}  // namespace

std::expected<Expr, ParseError> parse_formula(std::string_view formula) {
  // The reported position is the limit itself, a byte count, whereas token positions count
  // characters.
  if (formula.size() > kMaxFormulaBytes) return std::unexpected(ParseError{"Formula is too long", kMaxFormulaBytes});
  auto tokens = tokenize_formula(formula);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(std::move(*tokens)).formula();
}

}  // namespace tw::pure
