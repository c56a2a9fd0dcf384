/*
 * Keeps a JSON document as flat arrays of nodes tied together by index, built from text or from a
 * Value and turned back into a Value on request. A container's node is appended before those of
 * its children; once the children are read, their list is copied as one unbroken run into items_
 * or members_, where the node's first and size find it. The bytes of a string stay in the parsed
 * text or lie in buffer_, and a flag on the node or key tells which. Building code holds on to
 * indices, not references, across nested calls, because appending a node can move the whole array.
 * Parsing stops at the first syntax fault, whose line and column are counted from the text.
 */
#include "core/json/tree.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/lex.h"

namespace tw::json {

std::string JsonError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Recursive descent over the text. Error texts and the places they are reported at follow
// one rule: "at" the current offset (after what was consumed) or "peek" (one past it).
class Parser {
 public:
  Parser(std::string_view text, Tree& tree, const ParseOptions& options)
      : s_(text), t_(tree), max_depth_(options.max_depth), options_(options) {}

  JsonResult<void> run() {
    // Only a first guess of one node per eight bytes; the array still grows when a text is denser
    // than that.
    t_.nodes_.reserve(s_.size() / 8 + 1);
    if (auto r = value(); !r) return r;
    skip_ws();
    if (i_ < s_.size()) return peek_err("trailing characters");
    return {};
  }

 private:
  std::unexpected<JsonError> err_at(size_t offset, std::string_view msg) {
    return std::unexpected(t_.error_at(std::string(msg), static_cast<uint32_t>(std::min(offset, s_.size()))));
  }
  std::unexpected<JsonError> at_err(std::string_view msg) { return err_at(i_, msg); }
  // One past the cursor is the column, counted from 1, of the byte at the cursor: in "[1 2]" the
  // missing comma is noticed at offset 3 and reported at column 4, where the 2 stands.
  std::unexpected<JsonError> peek_err(std::string_view msg) { return err_at(i_ + 1, msg); }

  void skip_ws() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
  }

  // Gives an index rather than a reference, since the next node appended may move the array.
  uint32_t new_node(NodeKind kind, size_t start) {
    t_.nodes_.emplace_back();
    Node& n = t_.nodes_.back();
    n.kind = kind;
    n.start = static_cast<uint32_t>(start);
    return static_cast<uint32_t>(t_.nodes_.size() - 1);
  }

  JsonResult<void> value() {
    skip_ws();
    if (i_ >= s_.size()) return peek_err("EOF while parsing a value");
    const size_t start = i_;
    switch (s_[i_]) {
      case 'n': return ident("null", NodeKind::Null, false, start);
      case 't': return ident("true", NodeKind::Bool, true, start);
      case 'f': return ident("false", NodeKind::Bool, false, start);
      case '"': {
        uint32_t n = new_node(NodeKind::String, start);
        ++i_;
        uint32_t off = 0, len = 0;
        bool owned = false;
        if (auto r = string(off, len, owned); !r) return r;
        Node& node = t_.nodes_[n];
        node.first = off;
        node.size = len;
        node.flag = owned;
        node.end = static_cast<uint32_t>(i_);
        return {};
      }
      case '[': return array(start);
      case '{': return object(start);
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number(start);
        return peek_err("expected value");
    }
  }

  // The first letter was matched by value(). A wrong letter is consumed before it is reported, so
  // "nux" fails at column 3, while the cut-off "nu" fails at column 2. What follows the word is
  // left to the caller: "nullx" reads as null, then fails in run() as trailing characters.
  JsonResult<void> ident(std::string_view word, NodeKind kind, bool flag, size_t start) {
    ++i_;
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ >= s_.size()) return at_err("EOF while parsing a value");
      if (s_[i_++] != word[k]) return at_err("expected ident");
    }
    uint32_t n = new_node(kind, start);
    t_.nodes_[n].flag = flag;
    t_.nodes_[n].end = static_cast<uint32_t>(i_);
    return {};
  }

  JsonResult<void> number(size_t start) {
    Node node;
    if (auto fault = lex_number(s_, i_, node)) return err_at(fault->offset, fault->message);
    const uint32_t n = new_node(node.kind, start);
    t_.nodes_[n] = node;
    // The lexer's node has just replaced the new one whole, so the start is set again.
    t_.nodes_[n].start = static_cast<uint32_t>(start);
    return {};
  }

  // Reads a string body after its opening quote. Plain strings point into the text; strings
  // with escapes are decoded into the tree's buffer.
  JsonResult<void> string(uint32_t& off, uint32_t& len, bool& owned) {
    if (auto fault = lex_string(s_, i_, t_.buffer_, options_.surrogate_end_message, off, len, owned)) {
      return err_at(fault->offset, fault->message);
    }
    return {};
  }

  // Children are gathered on stack_ and copied to items_ only at the closing bracket, because
  // inner arrays add their own runs first. For [1,[2,3],4] the nodes are 0 for the outer array, 1,
  // 2 for the inner one, 3, 4 and 5; items_ ends as 3,4,1,2,5, with the inner array at first 0,
  // size 2 and the outer at first 2, size 3.
  JsonResult<void> array(size_t start) {
    if (++depth_ > max_depth_) return too_deep(start);
    ++i_;
    uint32_t n = new_node(NodeKind::Array, start);
    // All open arrays share stack_; this one's children are the entries above the mark. An inner
    // array cuts the stack back to its own mark before it returns, so nothing of it is left among
    // them.
    const size_t mark = stack_.size();
    bool first = true;
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return peek_err("EOF while parsing a list");
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (!first) {
        if (c != ',') return peek_err("expected `,` or `]`");
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return peek_err("EOF while parsing a value");
        // Checked here because value() would otherwise call the bracket in "[1,]" an "expected
        // value". A comma with nothing before it, as in "[,1]", does get that message, from
        // value().
        if (s_[i_] == ']') return peek_err("trailing comma");
      }
      first = false;
      // The child's index is known before it is read: value() gives its outermost node the next
      // free place, also when too_deep() puts a null there.
      stack_.push_back(static_cast<uint32_t>(t_.nodes_.size()));
      if (auto r = value(); !r) return r;
    }
    --depth_;
    // Looked up only now, as reading the children may have moved the nodes.
    Node& node = t_.nodes_[n];
    node.first = static_cast<uint32_t>(t_.items_.size());
    node.size = static_cast<uint32_t>(stack_.size() - mark);
    node.end = static_cast<uint32_t>(i_);
    t_.items_.insert(t_.items_.end(), stack_.begin() + static_cast<ptrdiff_t>(mark), stack_.end());
    stack_.resize(mark);
    return {};
  }

  // Works as array() does, with member_stack_ and members_ in place of stack_ and items_. Repeated
  // keys are not looked for: each one becomes a member, in the order of the text.
  JsonResult<void> object(size_t start) {
    if (++depth_ > max_depth_) return too_deep(start);
    ++i_;
    uint32_t n = new_node(NodeKind::Object, start);
    const size_t mark = member_stack_.size();
    bool first = true;
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return peek_err("EOF while parsing an object");
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (!first) {
        if (c != ',') return peek_err("expected `,` or `}`");
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return peek_err("EOF while parsing a value");
        c = s_[i_];
        if (c == '}') return peek_err("trailing comma");
      }
      first = false;
      if (c != '"') return peek_err("key must be a string");
      ++i_;
      Member m;
      if (auto r = string(m.key_offset, m.key_size, m.key_owned); !r) return r;
      m.key_end = static_cast<uint32_t>(i_);
      skip_ws();
      if (i_ >= s_.size()) return peek_err("EOF while parsing an object");
      if (s_[i_] != ':') return peek_err("expected `:`");
      ++i_;
      // As in array(), the value's node will take the next free index.
      m.value = static_cast<uint32_t>(t_.nodes_.size());
      if (auto r = value(); !r) return r;
      member_stack_.push_back(m);
    }
    --depth_;
    Node& node = t_.nodes_[n];
    node.first = static_cast<uint32_t>(t_.members_.size());
    node.size = static_cast<uint32_t>(member_stack_.size() - mark);
    node.end = static_cast<uint32_t>(i_);
    t_.members_.insert(t_.members_.end(), member_stack_.begin() + static_cast<ptrdiff_t>(mark), member_stack_.end());
    member_stack_.resize(mark);
    return {};
  }

  // An array or object opened past the depth limit: refused at its bracket, or (deferring the
  // check to the reader) read over and kept as a null node.
  JsonResult<void> too_deep(size_t start) {
    if (!options_.defer_depth) return peek_err("recursion limit exceeded");
    // The refused container does not count as open; without this step its later siblings would be
    // measured one level too deep.
    --depth_;
    // The bracket's offset is kept so that depth_error_outside() can still report it later.
    t_.too_deep_.push_back(static_cast<uint32_t>(start));
    // Both sizes are taken before the skip. Cutting the nodes back to this count puts the null
    // node at the index the parent has already noted for this child.
    const size_t nodes = t_.nodes_.size();
    const size_t buffered = t_.buffer_.size();
    if (auto r = skip_nested(); !r) return r;
    // The scalars met on the way were parsed only to check them.
    t_.nodes_.resize(nodes);
    // Keys and strings with escapes were decoded into the buffer on the way. items_ and members_
    // need no cutting back, as no container is built during the skip.
    t_.buffer_.resize(buffered);
    const uint32_t n = new_node(NodeKind::Null, start);
    t_.nodes_[n].end = static_cast<uint32_t>(i_);
    return {};
  }

  // Reads past the array or object at the cursor with the same syntax checks and messages as
  // array() and object(), keeping the open brackets on a stack of its own instead of recursing,
  // so any depth is read in constant stack space.
  JsonResult<void> skip_nested() {
    std::string& open = skip_stack_;
    open.clear();
    open.push_back(s_[i_++]);
    bool first = true;  // nothing read yet in the innermost open bracket
    while (!open.empty()) {
      skip_ws();
      const bool in_array = open.back() == '[';
      if (i_ >= s_.size()) return peek_err(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
      char c = s_[i_];
      if (c == (in_array ? ']' : '}')) {
        ++i_;
        open.pop_back();
        // The container just closed is itself an item of the one around it, so a comma must come
        // before the next: "[[] 1]" is refused at the 1.
        first = false;
        continue;
      }
      if (!first) {
        if (c != ',') return peek_err(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return peek_err("EOF while parsing a value");
        c = s_[i_];
        if (c == (in_array ? ']' : '}')) return peek_err("trailing comma");
      }
      first = false;
      if (!in_array) {
        if (c != '"') return peek_err("key must be a string");
        ++i_;
        uint32_t off = 0, len = 0;
        bool owned = false;
        if (auto r = string(off, len, owned); !r) return r;
        skip_ws();
        if (i_ >= s_.size()) return peek_err("EOF while parsing an object");
        if (s_[i_] != ':') return peek_err("expected `:`");
        ++i_;
        // Brings the cursor to the value's first byte, so that the test below sees a bracket after
        // spaces and does not leave it to value(), which would recurse.
        skip_ws();
      }
      if (i_ < s_.size() && (s_[i_] == '[' || s_[i_] == '{')) {
        open.push_back(s_[i_++]);
        first = true;
        continue;
      }
      // Only scalars, faults and the end of the text get here, so value() goes no deeper.
      if (auto r = value(); !r) return r;
    }
    return {};
  }

  std::string_view s_;
  Tree& t_;
  size_t i_ = 0;
  // How many arrays and objects are open around the cursor.
  int depth_ = 0;
  int max_depth_;
  ParseOptions options_;
  // Node indices of the children read so far, for all arrays still open, the innermost on top.
  std::vector<uint32_t> stack_;
  std::vector<Member> member_stack_;
  std::string skip_stack_;
};

JsonResult<Tree> Tree::parse(std::string_view text, int max_depth) {
  ParseOptions options;
  options.max_depth = max_depth;
  return parse(text, options);
}

JsonResult<Tree> Tree::parse(std::string_view text, const ParseOptions& options) {
  Tree t;
  // Set before the parser runs, because errors count their line and column in text_. Strings
  // without escapes are later read from it too, so the caller's bytes must stay in place while the
  // tree is in use.
  t.text_ = text;
  t.text_mode_ = true;
  Parser p(text, t, options);
  if (auto r = p.run(); !r) return std::unexpected(std::move(r.error()));
  return t;
}

Tree Tree::from_value(const Value& value) {
  Tree t;
  t.add_from_value(value);
  return t;
}

namespace {

// The document a Raw value's text holds. The text is this program's own compact writing, so it
// parses; were it ever not to, it reads as null rather than as half a document.
Value raw_document(const std::string& text) {
  auto tree = Tree::parse(text, 1024);
  // to_value() copies keys and strings out, so the result does not depend on this local tree.
  return tree ? tree->to_value(tree->root()) : Value();
}

}  // namespace

// Replaces each Raw value in place, at any depth, by the document its text holds. A replacement is
// not walked again, since to_value() never makes a Raw value.
void expand_raw(Value& v) {
  switch (v.kind()) {
    case Value::Kind::Raw: v = raw_document(v.raw_text()); break;
    case Value::Kind::Array:
      for (Value& e : std::get<Array>(v.v_)) expand_raw(e);
      break;
    case Value::Kind::Object:
      for (auto& m : std::get<Object>(v.v_)) expand_raw(m.second);
      break;
    default: break;
  }
}

uint32_t Tree::add_from_value(const Value& v) {
  // A Raw value gets no node of its own: the root of its parsed document takes the place.
  if (v.is_raw()) return add_from_value(raw_document(v.raw_text()));
  const uint32_t n = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  switch (v.kind()) {
    case Value::Kind::Null: nodes_[n].kind = NodeKind::Null; break;
    case Value::Kind::Bool:
      nodes_[n].kind = NodeKind::Bool;
      nodes_[n].flag = v.as_bool();
      break;
    case Value::Kind::UInt:
      nodes_[n].kind = NodeKind::UInt;
      nodes_[n].u = v.as_uint();
      break;
    case Value::Kind::Int:
      nodes_[n].kind = NodeKind::Int;
      nodes_[n].i = v.as_int();
      break;
    case Value::Kind::Float:
      nodes_[n].kind = NodeKind::Float;
      nodes_[n].d = v.as_float();
      break;
    case Value::Kind::String: {
      const std::string& s = v.as_string();
      nodes_[n].kind = NodeKind::String;
      // There is no source text to point into, so the bytes are copied and marked as lying in
      // buffer_.
      nodes_[n].flag = true;
      nodes_[n].first = static_cast<uint32_t>(buffer_.size());
      nodes_[n].size = static_cast<uint32_t>(s.size());
      buffer_ += s;
      break;
    }
    case Value::Kind::Array: {
      // Gathered apart from items_, because arrays further in append their runs there during the
      // recursion and would split this one.
      std::vector<uint32_t> kids;
      for (const Value& e : v.as_array()) kids.push_back(add_from_value(e));
      nodes_[n].kind = NodeKind::Array;
      nodes_[n].first = static_cast<uint32_t>(items_.size());
      nodes_[n].size = static_cast<uint32_t>(kids.size());
      items_.insert(items_.end(), kids.begin(), kids.end());
      break;
    }
    case Value::Kind::Object: {
      std::vector<Member> ms;
      for (const auto& [key, e] : v.as_object()) {
        Member m;
        m.key_offset = static_cast<uint32_t>(buffer_.size());
        m.key_size = static_cast<uint32_t>(key.size());
        m.key_owned = true;
        // The key goes in before the recursion, which appends to the same buffer. For {"ab":"cd"}
        // the buffer becomes abcd, with the key at offset 0 and the value at offset 2.
        buffer_ += key;
        m.value = add_from_value(e);
        ms.push_back(m);
      }
      nodes_[n].kind = NodeKind::Object;
      nodes_[n].first = static_cast<uint32_t>(members_.size());
      nodes_[n].size = static_cast<uint32_t>(ms.size());
      members_.insert(members_.end(), ms.begin(), ms.end());
      break;
    }
    case Value::Kind::Raw: break;  // read above
  }
  return n;
}

std::string_view Tree::string(const Node& n) const {
  if (n.flag) return std::string_view(buffer_).substr(n.first, n.size);
  return text_.substr(n.first, n.size);
}

std::string_view Tree::key(const Member& m) const {
  if (m.key_owned) return std::string_view(buffer_).substr(m.key_offset, m.key_size);
  return text_.substr(m.key_offset, m.key_size);
}

// Gives the offset of the first byte that is not white space, or the text's size if none is left;
// an offset already at or past the end comes back unchanged.
uint32_t Tree::skip_space(uint32_t offset) const {
  size_t i = offset;
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\n' || text_[i] == '\t' || text_[i] == '\r')) ++i;
  return static_cast<uint32_t>(i);
}

void Tree::position(uint32_t offset, uint32_t& line, uint32_t& column) const {
  const size_t off = std::min<size_t>(offset, text_.size());
  const std::string_view before = text_.substr(0, off);
  const size_t nl = before.rfind('\n');
  const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  line = 1 + static_cast<uint32_t>(std::count(before.begin(), before.begin() + static_cast<ptrdiff_t>(line_start), '\n'));
  column = static_cast<uint32_t>(off - line_start);
}

// Reports the first bracket past the depth limit that lies in none of the skipped ranges, for a
// parse that deferred the check. A range holds its first offset but not its second: 10 to 25
// covers a bracket at 10, not one at 25.
std::optional<JsonError> Tree::depth_error_outside(std::span<const TextRange> skipped) const {
  for (const uint32_t bracket : too_deep_) {
    const bool passed_over = std::ranges::any_of(
        skipped, [bracket](const TextRange& r) { return bracket >= r.first && bracket < r.second; });
    // One past the bracket is where the parser itself reports it when the check is not deferred,
    // so both ways give the same error.
    if (!passed_over) return error_at("recursion limit exceeded", bracket + 1);
  }
  return std::nullopt;
}

JsonError Tree::error_at(std::string message, uint32_t offset) const {
  JsonError e{std::move(message)};
  position(offset, e.line, e.column);
  return e;
}

// Builds the value from copies, recursing once per level of nesting; items and members are handed
// over in the order the tree holds them.
Value Tree::to_value(uint32_t i) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case NodeKind::Null: return Value();
    case NodeKind::Bool: return Value(n.flag);
    case NodeKind::UInt: return Value(n.u);
    case NodeKind::Int: return Value(n.i);
    case NodeKind::Float: return Value(n.d);
    case NodeKind::String: return Value(std::string(string(n)));
    case NodeKind::Array: {
      Array a;
      a.reserve(n.size);
      for (uint32_t k = 0; k < n.size; ++k) a.push_back(to_value(item(n, k)));
      return Value(std::move(a));
    }
    case NodeKind::Object: {
      Object o;
      o.reserve(n.size);
      for (uint32_t k = 0; k < n.size; ++k) {
        const Member& m = member(n, k);
        o.emplace_back(std::string(key(m)), to_value(m.value));
      }
      return Value(std::move(o));
    }
  }
  return Value();
}

}  // namespace tw::json
