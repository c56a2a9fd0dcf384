// One JSON document given front to back, received either as compact text (TextSink) or as a
// parsed document (TreeSink). A writer templated over the sink says a shape once and serves
// both: the tree for callers that read or extend an answer, the text for large answers that
// are only ever written out, with no tree of small parts built and freed on the way.
//
// The contract both sinks rely on: an object's members come in ascending byte order of their
// keys, each key once (TextSink writes them as given); every key is followed by one value.
#pragma once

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

// The compact text of the document, written into the sink's own text and never past its size.
// Each piece (a bracket, a key, a value, or a key and its value together) makes room at once for
// the most it can write, from the lengths of its parts, then writes straight into it: one size
// check per piece, however many parts it has. A text is given room for its plain length, and
// room for more is made only once it meets a byte that needs an escape.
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
    text(k);
    colon();
  }
  // A key that is a constant of the code, of plain characters (no quote, backslash or control
  // byte): written as it stands, its length known where it is written.
  template <size_t N>
  void plain_key(const char (&k)[N]) {
    ended_part(put_key(start(N + 2), k));
  }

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

  // A key (as plain_key) and its value as one piece where the value's length is bounded before
  // it is written: a text, a number, true or false; any other value as a key, then the value.
  template <size_t N, class V>
  void member(const char (&k)[N], V&& v) {
    using T = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<T, Value>) {
      if (v.kind() == Value::Kind::String) {
        const std::string& s = v.as_string();
        return quoted_text(put_key(start(N + 2 + s.size() + 2), k), s);
      }
      if (is_scalar(v)) return ended_value(put_scalar(put_key(start(N + 2 + kMaxNumberText), k), v));
      plain_key(k);
      value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      ended_value(put_word(put_key(start(N + 2 + 5), k), v));
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      ended_value(write_uint(put_key(start(N + 2 + kMaxNumberText), k), v));
    } else {
      const std::string_view s(v);
      quoted_text(put_key(start(N + 2 + s.size() + 2), k), s);
    }
  }
  // A key and a text of plain characters (as plain_key and plain_value) as one piece.
  template <size_t N>
  void plain_member(const char (&k)[N], std::string_view s) {
    ended_value(put_quoted(put_key(start(N + 2 + s.size() + 2), k), s));
  }

 private:
  size_t room_left() const { return static_cast<size_t>(end_ - at_); }
  // Room for `more` bytes past what is written (in sink.cpp: the rare, long path is kept out of
  // the short one every piece takes).
  void grow(size_t more);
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
  // "k": in N + 2 bytes, the copy of the key a few moves of known length.
  template <size_t N>
  static char* put_key(char* p, const char (&k)[N]) {
    *p++ = '"';
    std::memcpy(p, k, N - 1);
    p += N - 1;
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

  void text(std::string_view s) { quoted_text(start(s.size() + 2), s); }
  // A text between quotes at `p`, where room for it and its quotes was made: checked and copied
  // in one pass, all of it at once for a text that needs no escape, as most do.
  void quoted_text(char* p, std::string_view s) {
    *p++ = '"';
    const size_t plain = copy_plain(p, s);
    p += plain;
    if (plain < s.size()) {
      ended_part(p);
      p = escaped_rest(s.substr(plain));
    }
    *p++ = '"';
    ended_value(p);
  }
  // Copies the bytes of `s` to `p` up to the first one that needs an escape; gives how many.
  static size_t copy_plain(char* p, std::string_view s) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
      if (kEscapeLetters[static_cast<unsigned char>(s[i])] != 0) break;
      p[i] = s[i];
    }
    return i;
  }
  // The rest of a text from a byte that needs an escape (in sink.cpp). Gives where the closing
  // quote goes, in room made for it.
  char* escaped_rest(std::string_view s);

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
