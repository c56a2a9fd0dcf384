// The measure formula reader and its evaluation.
#include "core/tools/dashboard/formula.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

// Plain comparisons keep these tests free of the locale, and the bytes of a multi-byte character
// match none of them.
bool is_formula_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

using FormulaStep = std::expected<uint32_t, std::string>;

// The reader's state: the text, the position (a byte offset) and the nodes made so far, each
// appended after its children.
class FormulaReader {
 public:
  // The reader keeps a view, so the text must outlive it and the views it hands out. The nodes
  // copy the names they need.
  explicit FormulaReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  size_t pos() const { return pos_; }
  // Handed out as a mutable reference so that the finished list can be moved into the formula.
  std::vector<FormulaNode>& nodes() { return nodes_; }

  void skip_space() {
    while (pos_ < text_.size() && is_formula_space(text_[pos_])) ++pos_;
  }

  // The character that begins at byte `at`, whole (one byte when it is not UTF-8).
  std::string_view char_at(size_t at) const {
    // decode_utf8 moves the view past the character it reads, so the drop in size is the
    // character's length: from 5 bytes to 3 for a two-byte letter. Messages can then quote a whole
    // character instead of half of one.
    std::string_view rest = text_.substr(at);
    const size_t before = rest.size();
    if (!schema::decode_utf8(rest)) return text_.substr(at, 1);
    return text_.substr(at, before - rest.size());
  }

  // The loosest level: operands are products, so * and / bind tighter. The loop folds to the left,
  // so 8-3-2 becomes (8-3)-2, and a long chain costs no stack depth.
  FormulaStep sum() {
    auto left = product();
    if (!left) return left;
    while (true) {
      skip_space();
      // Any other character is left unread: a ")" is for the factor that opened the bracket, and
      // anything else is reported by parse_measure_formula.
      if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return left;
      const char op = text_[pos_++];
      auto right = product();
      if (!right) return right;
      left = operation(op, *left, *right);
    }
  }

  // Works as sum does, one level tighter: 1+2*3 gives the nodes 1, 2, 3, *, + in that order.
  FormulaStep product() {
    auto left = factor();
    if (!left) return left;
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || (text_[pos_] != '*' && text_[pos_] != '/')) return left;
      const char op = text_[pos_++];
      auto right = factor();
      if (!right) return right;
      left = operation(op, *left, *right);
    }
  }

  // Reads one operand: a number, a total, a bracket or a negated operand.
  FormulaStep factor() {
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(std::string("the formula ends too early"));
    const char c = text_[pos_];
    if (c == '-' || c == '(') {
      // Each bracket and minus sign open at once costs a level of this reader's stack.
      if (depth_ >= kMaxFormulaNesting) {
        return std::unexpected(fmt::format("the formula nests more than {} brackets deep", kMaxFormulaNesting));
      }
      ++pos_;
      ++depth_;
      // A minus takes just the next operand, so -2*3 reads as (-2)*3, while a bracket takes a
      // whole sum.
      FormulaStep inner = c == '-' ? factor() : sum();
      if (inner && c == '(') {
        if (auto closed = expect(')'); !closed) inner = std::unexpected(std::move(closed.error()));
      }
      // Reached on failure too, so the depth counts only what is open now: (1)+(2) never goes past
      // 1.
      --depth_;
      // A bracket makes no node of its own; the index of its content stands for it.
      if (!inner || c == '(') return inner;
      FormulaNode n;
      n.kind = FormulaNode::Kind::Negation;
      n.left = *inner;
      return add(std::move(n));
    }
    if (is_ascii_digit(c) || c == '.') return number();
    if (is_ascii_letter(c)) return total();
    // Positions in messages are byte offsets plus one: in "2*é" the letter is at 3.
    return std::unexpected(fmt::format("\"{}\" at {} is not allowed here", char_at(pos_), pos_ + 1));
  }

  std::string_view word() {
    const size_t from = pos_;
    while (pos_ < text_.size() && (is_ascii_letter(text_[pos_]) || is_ascii_digit(text_[pos_]) || text_[pos_] == '_')) {
      ++pos_;
    }
    return text_.substr(from, pos_ - from);
  }

  // Skips space before the wanted character but not after it, and moves on only when the character
  // matches.
  std::expected<void, std::string> expect(char ch) {
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(fmt::format("expected \"{}\" at the end", ch));
    if (text_[pos_] != ch) {
      return std::unexpected(fmt::format("expected \"{}\" at {}, found \"{}\"", ch, pos_ + 1, char_at(pos_)));
    }
    ++pos_;
    return {};
  }

  // Either quote mark opens an id and the same mark closes it, so 'a"b' holds a"b. There are no
  // escapes. The result is a view into the text without its quotes.
  std::expected<std::string_view, std::string> quoted_id() {
    skip_space();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return std::unexpected(fmt::format("expected a quoted \"@id\" at {}", pos_ + 1));
    }
    const char quote = text_[pos_];
    const size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return std::unexpected(std::string("a quote is not closed"));
    const std::string_view id = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return id;
  }

 private:
  // Takes the whole run of digits and points before judging it, so 1.2.3 is refused as one number
  // and not read as 1.2 with something left over.
  FormulaStep number() {
    const size_t from = pos_;
    while (pos_ < text_.size() && (is_ascii_digit(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    const std::string_view run = text_.substr(from, pos_ - from);
    const size_t point = run.find('.');
    const bool has_digit = run.find_first_of("0123456789") != std::string_view::npos;
    if (!has_digit || (point != std::string_view::npos && run.find('.', point + 1) != std::string_view::npos)) {
      return std::unexpected(fmt::format("\"{}\" is not a number", run));
    }
    // from_chars reads "5." and ".5" as fixed-point numbers, never with an exponent here.
    double value = 0;
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    // from_chars reports too large and too small alike and leaves the value unset, so the digits
    // decide. A 1 with 400 zeros has its first nonzero digit before the point (no point counts as
    // infinitely far) and becomes infinity; 0. followed by 400 zeros and a 1 has it after the
    // point and becomes 0.
    if (ec == std::errc::result_out_of_range) {
      const size_t first_nonzero = run.find_first_of("123456789");
      value = first_nonzero < point ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != run.data() + run.size()) {
      return std::unexpected(fmt::format("\"{}\" is not a number", run));
    }
    FormulaNode n;
    n.kind = FormulaNode::Kind::Number;
    n.number = value;
    return add(std::move(n));
  }

  // Reads count() or, for the other four names, name(prop("@id")).
  FormulaStep total() {
    const size_t at = pos_;
    const std::string_view name = word();
    if (name != "sum" && name != "average" && name != "min" && name != "max" && name != "count") {
      return std::unexpected(
          fmt::format("\"{}\" at {} is not a total (use sum, average, min, max or count)", name, at + 1));
    }
    if (auto open = expect('('); !open) return std::unexpected(std::move(open.error()));
    FormulaNode n;
    n.kind = FormulaNode::Kind::Total;
    n.total.agg = std::string(name);
    if (name == "count") {
      if (auto close = expect(')'); !close) return std::unexpected(std::move(close.error()));
      return add(std::move(n));
    }
    if (word() != "prop") return std::unexpected(fmt::format("{}(...) takes prop(\"@id\")", name));
    if (auto open = expect('('); !open) return std::unexpected(std::move(open.error()));
    auto id = quoted_id();
    if (!id) return std::unexpected(std::move(id.error()));
    // The first bracket closes prop, the second the total itself.
    for (int i = 0; i < 2; ++i) {
      if (auto close = expect(')'); !close) return std::unexpected(std::move(close.error()));
    }
    // The id is stored without outer space and leading "@" signs, so sum(prop("@a")) and
    // sum(prop('a')) are one and the same total. An id of nothing but these is refused.
    std::string_view trimmed = schema::trim_unicode_space(*id);
    while (trimmed.starts_with('@')) trimmed.remove_prefix(1);
    if (trimmed.empty()) return std::unexpected(fmt::format("{}(prop(...)) names no property", name));
    n.total.property_id = std::string(trimmed);
    return add(std::move(n));
  }

  uint32_t operation(char op, uint32_t left, uint32_t right) {
    FormulaNode n;
    n.kind = FormulaNode::Kind::Operation;
    n.op = op;
    n.left = left;
    n.right = right;
    return add(std::move(n));
  }

  // Children are added before this is called for their parent, which keeps every child index below
  // its parent's. Nodes are named by index because a growing vector moves its elements.
  uint32_t add(FormulaNode n) {
    nodes_.push_back(std::move(n));
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<FormulaNode> nodes_;
};

}  // namespace

std::vector<FormulaTotal> collect_formula_totals(const std::vector<FormulaNode>& nodes) {
  // Children stand before their parents and a left child's nodes before its right child's, so
  // the totals come in the order they are written.
  std::vector<FormulaTotal> totals;
  for (const FormulaNode& n : nodes) {
    if (n.kind != FormulaNode::Kind::Total) continue;
    bool seen = false;
    // Name and id must both match: sum(prop("a")) / count() * sum(prop("a")) gives two totals, the
    // sum and then the count.
    for (const FormulaTotal& t : totals) seen = seen || t == n.total;
    if (!seen) totals.push_back(n.total);
  }
  return totals;
}

std::expected<MeasureFormula, std::string> parse_measure_formula(std::string_view text) {
  FormulaReader reader(text);
  auto root = reader.sum();
  if (!root) return std::unexpected(std::move(root.error()));
  reader.skip_space();
  // sum stops at the first thing it cannot use, so leftover text is a fault: "count() 2" reports
  // the 2 at 9.
  if (reader.pos() < text.size()) {
    return std::unexpected(
        fmt::format("\"{}\" at {} is not expected", reader.char_at(reader.pos()), reader.pos() + 1));
  }
  MeasureFormula formula;
  formula.nodes = std::move(reader.nodes());
  formula.totals = collect_formula_totals(formula.nodes);
  // Plain arithmetic such as 1+2 reads well but is refused here.
  if (formula.totals.empty()) {
    return std::unexpected(std::string("the formula reads no total (add sum(prop(\"@id\")) or count())"));
  }
  return formula;
}

std::optional<double> evaluate_measure_formula(const MeasureFormula& formula, const TotalLookup& lookup) {
  // One pass in node order: every child's value is known before its parent's.
  std::vector<std::optional<double>> values(formula.nodes.size());
  for (size_t i = 0; i < formula.nodes.size(); ++i) {
    const FormulaNode& n = formula.nodes[i];
    switch (n.kind) {
      case FormulaNode::Kind::Number: values[i] = n.number; break;
      case FormulaNode::Kind::Negation:
        if (values[n.left]) values[i] = -*values[n.left];
        break;
      // Called once for each place a total is written, so a repeated total is looked up again.
      case FormulaNode::Kind::Total: values[i] = lookup(n.total); break;
      case FormulaNode::Kind::Operation: {
        const std::optional<double> a = values[n.left];
        const std::optional<double> b = values[n.right];
        if (!a || !b) break;
        double r = 0;
        switch (n.op) {
          case '+': r = *a + *b; break;
          case '-': r = *a - *b; break;
          case '*': r = *a * *b; break;
          default:
            // This continues the loop over the nodes. A break would leave only the inner switch
            // and store the 0 that r began with as the quotient.
            if (*b == 0) continue;
            r = *a / *b;
        }
        // Drops an overflow or an undefined result, so that parents see it as absent.
        if (std::isfinite(r)) values[i] = r;
        break;
      }
    }
  }
  // The root is the last node; an empty list has no last value to read.
  return formula.nodes.empty() ? std::nullopt : values.back();
}

}  // namespace tw::tools
