// One JSON document given front to back, received either as compact text (TextSink) or as a
// parsed document (TreeSink). A writer templated over the sink says a shape once and serves
// both: the tree for callers that read or extend an answer, the text for large answers that
// are only ever written out, with no tree of small parts built and freed on the way.
//
// The contract both sinks rely on: an object's members come in ascending byte order of their
// keys, each key once (TextSink writes them as given); every key is followed by one value.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::json {

// The compact text of the document. Each piece (a bracket, a key, a value, or a key and its
// value together) makes its room at once from the real lengths it writes, then writes straight
// into it: one size check per piece, however many parts it has.
class TextSink {
 public:
  TextSink() : text_(256, '\0'), at_(text_.data()), end_(at_ + text_.size()) {}
  // The sink writes into its own text through pointers into it.
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Room for `bytes` more made at once, for a writer that knows about how long its text grows.
  void reserve(size_t bytes) {
    if (bytes > room_left()) grow(bytes);
  }
  // The bytes written so far.
  size_t size() const { return static_cast<size_t>(at_ - text_.data()); }
  // The text written; the sink is done with.
  std::string take() && {
    text_.resize(size());
    at_ = end_ = nullptr;
    return std::move(text_);
  }

  void begin_object(size_t = 0) { open('{'); }
  void end_object() { close('}'); }
  void begin_array(size_t = 0) { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    const size_t plain = plain_prefix(k);
    if (plain == k.size()) return plain_key(k);
    escaped_text(k, plain);
    colon();
  }
  // A key of plain characters (no quote, backslash or control byte), such as a constant of
  // the code: written as it stands.
  void plain_key(std::string_view k) { ended_part(put_key(start(k.size() + 3), k)); }

  void value(std::string_view s) { text(s); }
  void value(const char* s) { text(s); }
  void value(const std::string& s) { text(s); }
  // A text of plain characters (as plain_key), such as a date this program formatted.
  void plain_value(std::string_view s) { ended_value(put_quoted(start(s.size() + 2), s)); }
  void value(uint64_t u) { ended_value(write_uint(start(kMaxNumberText), u)); }
  void value(bool b) { ended_value(put_word(start(5), b)); }
  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::String: text(v.as_string()); return;
      case Value::Kind::Raw: ended_value(put(start(v.raw_text().size()), v.raw_text())); return;
      case Value::Kind::Array:
        begin_array();
        for (const Value& e : v.as_array()) value(e);
        end_array();
        return;
      case Value::Kind::Object:
        begin_object();
        for (const auto& [k, e] : v.as_object()) {
          key(k);
          value(e);
        }
        end_object();
        return;
      default: ended_value(put_scalar(start(kMaxNumberText), v));
    }
  }
  void null() { ended_value(put(start(4), "null")); }

  // A key and its value as one piece where the value's length is known before it is written:
  // a plain text, a number, true or false; any other value as a key, then the value.
  template <class V>
  void member(std::string_view k, V&& v) {
    using T = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<T, Value>) {
      if (v.kind() == Value::Kind::String) return text_member(k, v.as_string());
      if (is_scalar(v)) return ended_value(put_scalar(put_key(start(k.size() + 3 + kMaxNumberText), k), v));
      plain_key(k);
      value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      ended_value(put_word(put_key(start(k.size() + 3 + 5), k), v));
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      ended_value(write_uint(put_key(start(k.size() + 3 + kMaxNumberText), k), v));
    } else {
      text_member(k, std::string_view(v));
    }
  }
  // A key and a text of plain characters (as plain_key and plain_value) as one piece.
  void plain_member(std::string_view k, std::string_view s) {
    ended_value(put_quoted(put_key(start(k.size() + 3 + s.size() + 2), k), s));
  }

 private:
  size_t room_left() const { return static_cast<size_t>(end_ - at_); }
  // Room for `more` bytes past what is written, the text at least doubled when it grows so that
  // a long text is moved only a few times.
  void grow(size_t more) {
    const size_t used = size();
    text_.resize(std::max({used + more, 2 * text_.size(), size_t{256}}));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }
  // Room for the separator the next piece needs and `most` bytes more; gives where the piece's
  // own bytes go, after the separator.
  char* start(size_t most) {
    if (most + 1 > room_left()) grow(most + 1);
    char* p = at_;
    if (comma_) *p++ = ',';
    return p;
  }
  // The end of a piece that closes a value, or of one that gives a key.
  void ended_value(char* end) {
    assert(end <= end_);
    at_ = end;
    comma_ = true;
  }
  // The end of a piece after which no comma comes: a key, an opening bracket, the start of a text.
  void ended_part(char* end) {
    assert(end <= end_);
    at_ = end;
    comma_ = false;
  }
  void open(char bracket) {
    char* p = start(1);
    *p++ = bracket;
    ended_part(p);
  }
  void close(char bracket) {
    // Nothing comes before a closing bracket.
    comma_ = false;
    char* p = start(1);
    *p++ = bracket;
    ended_value(p);
  }
  void colon() {
    // A key's closing quote is not the end of a value: no comma before its colon.
    comma_ = false;
    char* p = start(1);
    *p++ = ':';
    ended_part(p);
  }

  static char* put(char* p, std::string_view s) {
    // An empty view may carry no address at all, which memcpy must never be given.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  // "k": in k.size() + 3 bytes.
  static char* put_key(char* p, std::string_view k) {
    *p++ = '"';
    p = put(p, k);
    *p++ = '"';
    *p++ = ':';
    return p;
  }
  // "s" in s.size() + 2 bytes.
  static char* put_quoted(char* p, std::string_view s) {
    *p++ = '"';
    p = put(p, s);
    *p++ = '"';
    return p;
  }
  static char* put_word(char* p, bool b) { return put(p, b ? std::string_view("true") : std::string_view("false")); }
  // A number, true, false or null: what put_scalar writes, in at most kMaxNumberText bytes.
  static bool is_scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
      case Value::Kind::Bool:
      case Value::Kind::UInt:
      case Value::Kind::Int:
      case Value::Kind::Float: return true;
      default: return false;
    }
  }
  static char* put_scalar(char* p, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Float: return write_float(p, v.as_float());
      case Value::Kind::UInt: return write_uint(p, v.as_uint());
      case Value::Kind::Int: return write_int(p, v.as_int());
      case Value::Kind::Bool: return put_word(p, v.as_bool());
      default: return put(p, "null");
    }
  }

  // A text between quotes: at once when it needs no escape, as most do.
  void text(std::string_view s) {
    const size_t plain = plain_prefix(s);
    if (plain == s.size()) return plain_value(s);
    escaped_text(s, plain);
  }
  void text_member(std::string_view k, std::string_view s) {
    const size_t plain = plain_prefix(s);
    if (plain == s.size()) return plain_member(k, s);
    plain_key(k);
    escaped_text(s, plain);
  }
  // A text whose first `plain` bytes need no escape and the next one does: each run of plain
  // bytes is copied with the escape after it, in room made for the two.
  void escaped_text(std::string_view s, size_t plain) {
    char* p = start(1);
    *p++ = '"';
    ended_part(p);
    while (true) {
      // Room for the run, then its escape or the closing quote.
      p = put(start(plain + kMaxEscapeText), s.substr(0, plain));
      if (plain == s.size()) break;
      ended_part(write_escape(p, static_cast<unsigned char>(s[plain])));
      s.remove_prefix(plain + 1);
      plain = plain_prefix(s);
    }
    *p++ = '"';
    ended_value(p);
  }

  std::string text_;  // its whole length is room; the text written ends at at_
  char* at_ = nullptr;
  char* end_ = nullptr;
  // Whether the next item needs a comma before it: after a value, but not first in its list or
  // object, nor after a key.
  bool comma_ = false;
};

class TreeSink {
 public:
  void begin_object(size_t members = 0) {
    Frame& f = open(false);
    f.members.reserve(members);
  }
  void end_object() { close(Value(std::move(stack_.back().members))); }
  void begin_array(size_t items = 0) {
    Frame& f = open(true);
    f.items.reserve(items);
  }
  void end_array() { close(Value(std::move(stack_.back().items))); }
  void key(std::string_view k) { stack_.back().pending.assign(k); }
  void plain_key(std::string_view k) { key(k); }
  void value(std::string_view s) { put(Value(s)); }
  void value(const char* s) { put(Value(s)); }
  void value(const std::string& s) { put(Value(s)); }
  void value(std::string&& s) { put(Value(std::move(s))); }
  void plain_value(std::string_view s) { put(Value(s)); }
  void value(uint64_t u) { put(Value(u)); }
  void value(bool b) { put(Value(b)); }
  void value(const Value& v) { put(v); }
  void value(Value&& v) { put(std::move(v)); }
  void null() { put(Value()); }

  template <class V>
  void member(std::string_view k, V&& v) {
    key(k);
    value(std::forward<V>(v));
  }
  void plain_member(std::string_view k, std::string_view s) { member(k, s); }

  // The document given, once its outermost value is closed.
  Value done() && { return std::move(root_); }

 private:
  struct Frame {
    bool array = false;
    std::string key;  // the key under which this container sits in its parent
    Object members;
    Array items;
    std::string pending;  // the key given for the next member
  };

  Frame& open(bool array) {
    std::string under = stack_.empty() ? std::string() : std::move(stack_.back().pending);
    stack_.emplace_back();
    stack_.back().array = array;
    stack_.back().key = std::move(under);
    return stack_.back();
  }
  void close(Value v) {
    std::string under = std::move(stack_.back().key);
    stack_.pop_back();
    place(std::move(under), std::move(v));
  }
  void put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else {
      place(std::move(stack_.back().pending), std::move(v));
    }
  }
  void place(std::string k, Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().array) {
      stack_.back().items.push_back(std::move(v));
    } else {
      stack_.back().members.emplace_back(std::move(k), std::move(v));
    }
  }

  std::vector<Frame> stack_;
  Value root_;
};

}  // namespace tw::json
