#include "core/json/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/platform/utf8.h"

namespace tw::json {

std::string JsonError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// The number of bytes of a valid UTF-8 sequence starting at p (0 when it is not valid).
size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  return platform::check_utf8_sequence(p, static_cast<size_t>(end - p)).width;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Recursive descent over the text. Error texts and the places they are reported at follow
// one rule: "at" the current offset (after what was consumed) or "peek" (one past it).
class Parser {
 public:
  Parser(std::string_view text, Tree& tree, const ParseOptions& options)
      : s_(text), t_(tree), max_depth_(options.max_depth), options_(options) {}

  JsonResult<void> run() {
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
  std::unexpected<JsonError> peek_err(std::string_view msg) { return err_at(i_ + 1, msg); }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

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
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return at_err("EOF while parsing a value");
    const char first = s_[i_++];
    if (first == '0') {
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return peek_err("invalid number");
    } else if (first < '1' || first > '9') {
      return at_err("invalid number");
    }
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      const size_t digits = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == digits) {
        return i_ < s_.size() ? peek_err("invalid number") : peek_err("EOF while parsing a value");
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return at_err("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') {
        ++i_;
        return at_err("invalid number");
      }
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    uint32_t n = new_node(NodeKind::UInt, start);
    Node& node = t_.nodes_[n];
    node.end = static_cast<uint32_t>(i_);
    if (!is_float) {
      if (!negative) {
        uint64_t u = 0;
        auto r = std::from_chars(b, e, u);
        if (r.ec == std::errc()) {
          node.u = u;
          return {};
        }
      } else {
        int64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc()) {
          if (v == 0) {  // "-0" is a double
            node.kind = NodeKind::Float;
            node.d = -0.0;
          } else {
            node.kind = NodeKind::Int;
            node.i = v;
          }
          return {};
        }
      }
    }
    // A fraction, an exponent, or an integer outside both 64-bit ranges: a double.
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero; too large is refused.
      const std::string_view digits(b, static_cast<size_t>(e - b));
      auto epos = digits.find_first_of("eE");
      bool tiny = epos != std::string_view::npos && epos + 1 < digits.size() && digits[epos + 1] == '-';
      if (!tiny) return at_err("number out of range");
      d = negative ? -0.0 : 0.0;
    }
    node.kind = NodeKind::Float;
    node.d = d;
    return {};
  }

  // Reads a string body after its opening quote. Plain strings point into the text; strings
  // with escapes are decoded into the tree's buffer.
  JsonResult<void> string(uint32_t& off, uint32_t& len, bool& owned) {
    const size_t begin = i_;
    const auto* us = reinterpret_cast<const unsigned char*>(s_.data());
    const auto* end = us + s_.size();
    // Fast scan for the plain case: eight bytes at a time while none of them is a quote, a
    // backslash, a control character or non-ASCII.
    while (i_ + 8 <= s_.size()) {
      uint64_t w;
      std::memcpy(&w, us + i_, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ull;
      constexpr uint64_t kHigh = 0x8080808080808080ull;
      const uint64_t quote = w ^ (kOnes * '"');
      const uint64_t slash = w ^ (kOnes * '\\');
      const uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) | w;
      if (special & kHigh) break;
      i_ += 8;
    }
    while (i_ < s_.size()) {
      unsigned char c = us[i_];
      if (c == '"') {
        off = static_cast<uint32_t>(begin);
        len = static_cast<uint32_t>(i_ - begin);
        owned = false;
        ++i_;
        return {};
      }
      if (c == '\\') break;
      if (c < 0x20) {
        ++i_;
        return at_err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      size_t w = utf8_sequence(us + i_, end);
      if (w == 0) {
        ++i_;
        return at_err("invalid unicode code point");
      }
      i_ += w;
    }
    if (i_ >= s_.size()) return at_err("EOF while parsing a string");
    // Escapes: decode from the start of the string.
    std::string& buf = t_.buffer_;
    const size_t out_start = buf.size();
    buf.append(s_.data() + begin, i_ - begin);
    while (true) {
      if (i_ >= s_.size()) return at_err("EOF while parsing a string");
      unsigned char c = us[i_];
      if (c == '"') {
        ++i_;
        break;
      }
      if (c < 0x20) {
        ++i_;
        return at_err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        if (c < 0x80) {
          buf.push_back(static_cast<char>(c));
          ++i_;
          continue;
        }
        size_t w = utf8_sequence(us + i_, end);
        if (w == 0) {
          ++i_;
          return at_err("invalid unicode code point");
        }
        buf.append(s_.data() + i_, w);
        i_ += w;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return at_err("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': buf.push_back('"'); break;
        case '\\': buf.push_back('\\'); break;
        case '/': buf.push_back('/'); break;
        case 'b': buf.push_back('\b'); break;
        case 'f': buf.push_back('\f'); break;
        case 'n': buf.push_back('\n'); break;
        case 'r': buf.push_back('\r'); break;
        case 't': buf.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (auto r = hex4(cp); !r) return r;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            for (char expect : {'\\', 'u'}) {
              if (i_ >= s_.size()) return at_err("EOF while parsing a string");
              if (s_[i_++] != expect) {
                return at_err(options_.surrogate_end_message ? "unexpected end of hex escape"
                                                             : "lone leading surrogate in hex escape");
              }
            }
            uint32_t low = 0;
            if (auto r = hex4(low); !r) return r;
            if (low < 0xDC00 || low > 0xDFFF) return at_err("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return at_err("lone leading surrogate in hex escape");
          }
          platform::append_utf8(buf, cp);
          break;
        }
        default: return at_err("invalid escape");
      }
    }
    off = static_cast<uint32_t>(out_start);
    len = static_cast<uint32_t>(buf.size() - out_start);
    owned = true;
    return {};
  }

  JsonResult<void> hex4(uint32_t& cp) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return at_err("EOF while parsing a string");
    }
    cp = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(s_[i_ + k]);
      if (d < 0) ok = false;
      cp = (cp << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return at_err("invalid escape");
    return {};
  }

  JsonResult<void> array(size_t start) {
    if (++depth_ > max_depth_) return too_deep(start);
    ++i_;
    uint32_t n = new_node(NodeKind::Array, start);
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
        if (s_[i_] == ']') return peek_err("trailing comma");
      }
      first = false;
      stack_.push_back(static_cast<uint32_t>(t_.nodes_.size()));
      if (auto r = value(); !r) return r;
    }
    --depth_;
    Node& node = t_.nodes_[n];
    node.first = static_cast<uint32_t>(t_.items_.size());
    node.size = static_cast<uint32_t>(stack_.size() - mark);
    node.end = static_cast<uint32_t>(i_);
    t_.items_.insert(t_.items_.end(), stack_.begin() + static_cast<ptrdiff_t>(mark), stack_.end());
    stack_.resize(mark);
    return {};
  }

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
    --depth_;
    t_.too_deep_.push_back(static_cast<uint32_t>(start));
    const size_t nodes = t_.nodes_.size();
    const size_t buffered = t_.buffer_.size();
    if (auto r = skip_nested(); !r) return r;
    // The scalars met on the way were parsed only to check them.
    t_.nodes_.resize(nodes);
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
        skip_ws();
      }
      if (i_ < s_.size() && (s_[i_] == '[' || s_[i_] == '{')) {
        open.push_back(s_[i_++]);
        first = true;
        continue;
      }
      if (auto r = value(); !r) return r;
    }
    return {};
  }

  std::string_view s_;
  Tree& t_;
  size_t i_ = 0;
  int depth_ = 0;
  int max_depth_;
  ParseOptions options_;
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
  return tree ? tree->to_value(tree->root()) : Value();
}

}  // namespace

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
      nodes_[n].flag = true;
      nodes_[n].first = static_cast<uint32_t>(buffer_.size());
      nodes_[n].size = static_cast<uint32_t>(s.size());
      buffer_ += s;
      break;
    }
    case Value::Kind::Array: {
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

std::optional<JsonError> Tree::depth_error_outside(std::span<const TextRange> skipped) const {
  for (const uint32_t bracket : too_deep_) {
    const bool passed_over = std::ranges::any_of(
        skipped, [bracket](const TextRange& r) { return bracket >= r.first && bracket < r.second; });
    if (!passed_over) return error_at("recursion limit exceeded", bracket + 1);
  }
  return std::nullopt;
}

JsonError Tree::error_at(std::string message, uint32_t offset) const {
  JsonError e{std::move(message)};
  position(offset, e.line, e.column);
  return e;
}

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
