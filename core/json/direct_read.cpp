// The cursor of the direct reader. Its strings and numbers are lexed by the tree parser's own
// steps (lex.h); the structure it walks (brackets, commas, colons, white space) is checked by the
// same rules as the parser's, without placing errors, since any failure declines the reading.
#include "core/json/direct_read.h"

#include "core/json/lex.h"

namespace tw::json::direct {

bool Cursor::open() {
  if (++depth_ > kMaxDepth) return false;
  ++i_;
  return true;
}

bool Cursor::at_end() {
  peek();
  return i_ >= s_.size();
}

// Most strings are plain: their end is found and the view taken without the whole lexing step,
// which reads the others (escapes, non-ASCII, faults) from their start.
bool Cursor::plain_string(std::string_view& out) {
  const size_t end = plain_string_run(s_, i_);
  if (end >= s_.size() || s_[end] != '"') return false;
  out = s_.substr(i_, end - i_);
  i_ = end + 1;
  return true;
}

bool Cursor::string(std::string_view& out, bool& raw) {
  raw = true;
  if (!eat('"')) return false;
  if (plain_string(out)) return true;
  scratch_.clear();
  uint32_t off = 0, len = 0;
  bool owned = false;
  if (lex_string(s_, i_, scratch_, false, off, len, owned)) return false;
  raw = !owned;
  out = owned ? std::string_view(scratch_).substr(off, len) : s_.substr(off, len);
  return true;
}

bool Cursor::raw_string(std::string_view& out) {
  if (!eat('"')) return false;
  if (plain_string(out)) return true;
  uint32_t off = 0, len = 0;
  bool owned = false;
  // A string with escapes is decoded into the scratch buffer on the way, and refused all the same.
  if (lex_string(s_, i_, scratch_, false, off, len, owned) || owned) return false;
  out = s_.substr(off, len);
  return true;
}

bool Cursor::number(Node& out) {
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return false;
  return !lex_number(s_, i_, out);
}

bool Cursor::literal_word(std::string_view word) {
  // Byte by byte rather than through the C library, as a key is compared in place.
  if (s_.size() - i_ < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (s_[i_ + k] != word[k]) return false;
  }
  i_ += word.size();
  return true;
}

bool Cursor::literal(NodeKind& kind, bool& flag) {
  switch (peek()) {
    case 'n':
      kind = NodeKind::Null;
      return literal_word("null");
    case 't':
      kind = NodeKind::Bool;
      flag = true;
      return literal_word("true");
    case 'f':
      kind = NodeKind::Bool;
      flag = false;
      return literal_word("false");
    default: return false;
  }
}

// Iterative, with the open brackets on a stack of its own, so a deep value costs no stack; the
// depth still counts against the limit, as the parser counts it.
bool Cursor::skip_value() {
  // Most values passed over are a string or a number standing alone: no bracket to track.
  const char head = peek();
  if (head == '"') {
    std::string_view s;
    return string(s);
  }
  if (head == '-' || (head >= '0' && head <= '9')) {
    Node n;
    return number(n);
  }
  const int depth_before = depth_;
  open_.clear();
  bool first = true;  // nothing read yet in the innermost open bracket
  while (true) {
    char c = peek();
    if (!open_.empty()) {
      const char closing = open_.back() == '[' ? ']' : '}';
      if (c == closing) {
        ++i_;
        open_.pop_back();
        --depth_;
        first = false;
        if (open_.empty()) return true;
        continue;
      }
      if (!first) {
        if (c != ',') return false;
        ++i_;
        c = peek();
        if (c == closing) return false;
      }
      first = false;
      if (open_.back() == '{') {
        std::string_view key;
        if (!string(key) || !eat(':')) return false;
        c = peek();
      }
    }
    if (c == '[' || c == '{') {
      if (!open()) {
        depth_ = depth_before;
        return false;
      }
      open_.push_back(c);
      first = true;
      continue;
    }
    bool scalar = false;
    if (c == '"') {
      std::string_view s;
      scalar = string(s);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      Node n;
      scalar = number(n);
    } else {
      NodeKind kind = NodeKind::Null;
      bool flag = false;
      scalar = literal(kind, flag);
    }
    if (!scalar) {
      depth_ = depth_before;
      return false;
    }
    if (open_.empty()) return true;
  }
}

bool Cursor::value_range(size_t& start, size_t& end) {
  peek();
  start = i_;
  if (!skip_value()) return false;
  end = i_;
  return true;
}

}  // namespace tw::json::direct
