/*
 * Destroys, assigns and walks formula trees, and renders trees and parse errors as debug text.
 * Destruction moves children onto a work list, so that a node is already a leaf when its own
 * destructor runs; collect_references likewise keeps its own stack of borrowed pointers. Only the
 * debug rendering recurses. A moved-from operator node keeps its kind but has null children, which
 * the teardown and the reference walk both allow for.
 */
#include "core/core-pure/formula/syntax.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/write.h"

namespace tw::pure {
namespace {

// This test ends the teardown: nodes emptied by detach_children come back through ~Expr and
// dismantle, and must return here instead of starting another round.
bool has_children(const Expr::Node& node) {
  if (auto* u = std::get_if<Expr::Unary>(&node)) return u->operand != nullptr;
  if (auto* b = std::get_if<Expr::Binary>(&node)) return b->left != nullptr || b->right != nullptr;
  if (auto* c = std::get_if<Expr::Call>(&node)) return !c->args.empty();
  return false;
}

// Moves the children of `node` out to `pending`, leaving `node` a leaf.
void detach_children(Expr::Node& node, std::vector<Expr>& pending) {
  auto take = [&](std::unique_ptr<Expr>& child) {
    if (!child) return;
    pending.push_back(std::move(*child));
    child.reset();  // destroys a moved-from, childless node: no recursion
  };
  if (auto* u = std::get_if<Expr::Unary>(&node)) {
    take(u->operand);
  } else if (auto* b = std::get_if<Expr::Binary>(&node)) {
    take(b->left);
    take(b->right);
  } else if (auto* c = std::get_if<Expr::Call>(&node)) {
    // Moving an argument out leaves a childless element behind, so the clear() that follows
    // destroys leaves only.
    for (Expr& arg : c->args) pending.push_back(std::move(arg));
    c->args.clear();
  }
}

// Tears a subtree down with an explicit work list instead of the call stack.
void dismantle(Expr::Node& node) {
  if (!has_children(node)) return;
  std::vector<Expr> pending;
  detach_children(node, pending);
  while (!pending.empty()) {
    // Taken out by value before the pop, because detaching its children may grow `pending` and
    // move its elements. At the end of each round `next` is a leaf, so its destructor goes no
    // deeper.
    Expr next = std::move(pending.back());
    pending.pop_back();
    detach_children(next.node, pending);
  }
}

std::string_view binary_op_text(BinaryOp op) {
  // Indexed by the enum value, so the texts must stay in the declaration order of BinaryOp: Or is
  // 0 and gives "or", Mod is 12 and gives "%".
  static constexpr std::string_view kTexts[] = {"or", "and", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%"};
  return kTexts[static_cast<size_t>(op)];
}

// Operands are dereferenced without a null check, so the tree must not contain moved-from operator
// nodes. Adding 1 and a negated 2 gives `(1 + (-2))`.
void append_debug(const Expr& expr, std::string& out) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Number>) {
          out += fmt::format("{}", n.value);
        } else if constexpr (std::is_same_v<T, Expr::Text>) {
          out += json::debug_quoted(n.value);
        } else if constexpr (std::is_same_v<T, Expr::Bool>) {
          out += n.value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Expr::Ref>) {
          out += "ref(" + json::debug_quoted(n.text) + ")";
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          out += n.op == UnaryOp::Negate ? "(-" : "(not ";
          append_debug(*n.operand, out);
          out += ")";
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          out += "(";
          append_debug(*n.left, out);
          out += " ";
          out += binary_op_text(n.op);
          out += " ";
          append_debug(*n.right, out);
          out += ")";
        } else {
          out += n.name;
          out += "(";
          for (size_t i = 0; i < n.args.size(); ++i) {
            if (i > 0) out += ", ";
            append_debug(n.args[i], out);
          }
          out += ")";
        }
      },
      expr.node);
}

}  // namespace

std::string ParseError::debug() const {
  return fmt::format("ParseError {{ error: {}, position: {} }}", json::debug_quoted(error), position);
}

Expr& Expr::operator=(Expr&& other) noexcept {
  // `other` may live inside this tree (e = std::move(child)): keep the old tree alive until the
  // new node is in place.
  if (this == &other) return *this;
  Expr old(std::move(node));
  node = std::move(other.node);
  return *this;
}

Expr::~Expr() { dismantle(node); }

void collect_references(const Expr& expr, std::vector<std::string>& out) {
  // The stack only borrows nodes, so the tree must stay unchanged during the walk.
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    if (e == nullptr) continue;  // a moved-from node
    if (auto* r = e->as<Expr::Ref>()) {
      if (std::find(out.begin(), out.end(), r->text) == out.end()) out.push_back(r->text);
    } else if (auto* u = e->as<Expr::Unary>()) {
      stack.push_back(u->operand.get());
    } else if (auto* b = e->as<Expr::Binary>()) {
      // Right goes on first so that left comes off first; the call arguments are pushed in reverse
      // for the same reason.
      stack.push_back(b->right.get());
      stack.push_back(b->left.get());
    } else if (auto* c = e->as<Expr::Call>()) {
      for (auto it = c->args.rbegin(); it != c->args.rend(); ++it) stack.push_back(&*it);
    }
  }
}

std::string expr_debug(const Expr& expr) {
  std::string out;
  append_debug(expr, out);
  return out;
}

}  // namespace tw::pure
