// The syntax tree of a formula, and the error that refuses a formula text.
//
// Every node owns its children. Trees can be deep (a long chain of one operator nests to the
// left), so destroying a tree and walking it for references never recurse: neither can run out
// of stack whatever the tree's depth. Parentheses leave no node; there is no null literal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::pure {

// A refused formula text: the message and where, counted in characters (Unicode scalar values,
// from 0) of the formula text, so that a caller can point into what the person typed.
struct ParseError {
  std::string error;
  std::size_t position = 0;

  bool operator==(const ParseError&) const = default;
  // ParseError { error: "...", position: N }
  std::string debug() const;
};

// Declaration order is part of the contract.
enum class UnaryOp : uint8_t { Negate, Not };
enum class BinaryOp : uint8_t { Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod };

class Expr {
 public:
  struct Number {
    double value = 0;
  };
  struct Text {
    std::string value;
  };
  struct Bool {
    bool value = false;
  };
  // The key of `values.<key>` or the literal of `prop("...")`: both forms give this node.
  struct Ref {
    std::string text;
  };
  struct Unary {
    UnaryOp op;
    std::unique_ptr<Expr> operand;
  };
  struct Binary {
    BinaryOp op;
    std::unique_ptr<Expr> left;
    std::unique_ptr<Expr> right;
  };
  // The function name as written; names are checked only when the call is evaluated.
  struct Call {
    std::string name;
    std::vector<Expr> args;
  };
  using Node = std::variant<Number, Text, Bool, Ref, Unary, Binary, Call>;

  Expr(Node node) : node(std::move(node)) {}
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  static Expr number(double value) { return Expr(Number{value}); }
  static Expr text(std::string value) { return Expr(Text{std::move(value)}); }
  static Expr boolean(bool value) { return Expr(Bool{value}); }
  static Expr ref(std::string text) { return Expr(Ref{std::move(text)}); }
  static Expr unary(UnaryOp op, Expr operand) { return Expr(Unary{op, std::make_unique<Expr>(std::move(operand))}); }
  static Expr binary(BinaryOp op, Expr left, Expr right) {
    return Expr(Binary{op, std::make_unique<Expr>(std::move(left)), std::make_unique<Expr>(std::move(right))});
  }
  static Expr call(std::string name, std::vector<Expr> args) { return Expr(Call{std::move(name), std::move(args)}); }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }

  Node node;
};

// Appends the text of every Ref node to `out`, depth first from left to right (unary operands,
// binary left before right, call arguments in order), skipping texts already in `out`.
void collect_references(const Expr& expr, std::vector<std::string>& out);

// A compact one-line rendering of the tree with every operator parenthesised, e.g.
// `(1 + (-x))`, refs as `values[key]`. For tests and diagnostics; recursive, so only for trees
// of modest depth.
std::string expr_debug(const Expr& expr);

}  // namespace tw::pure
