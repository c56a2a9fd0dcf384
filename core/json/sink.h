// One JSON document given front to back, received either as compact text (TextSink) or as a
// parsed document (TreeSink). A writer templated over the sink says a shape once and serves
// both: the tree for callers that read or extend an answer, the text for large answers that
// are only ever written out, with no tree of small parts built and freed on the way.
//
// The contract both sinks rely on: an object's members come in ascending byte order of their
// keys, each key once (TextSink writes them as given); every key is followed by one value.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::json {

// Writes into room its user made beforehand, with no size check of its own: the user bounds
// what it will write (max_string_text per text, kMaxNumberText per number, max_value_text per
// value, and the lengths of its keys) and makes that much room first. The sink starts where
// one value goes.
class RoomSink {
 public:
  // `limit` is the end of the room, checked in debug builds only.
  RoomSink(char* p, [[maybe_unused]] const char* limit) : p_(p) {
#ifndef NDEBUG
    limit_ = limit;
#endif
  }
  // The end of what was written.
  char* end() const { return p_; }

  void begin_object(size_t = 0) { open('{'); }
  void end_object() { close('}'); }
  void begin_array(size_t = 0) { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k) {
    separate();
    p_ = write_string(p_, k);
    *p_++ = ':';
    after_key_ = true;
    check();
  }
  // A key of plain characters, as TextSink's.
  template <size_t N>
  void plain_key(const char (&k)[N]) {
    separate();
    *p_++ = '"';
    p_ = block(p_, k);
    *p_++ = '"';
    *p_++ = ':';
    after_key_ = true;
    check();
  }
  void plain_key(std::string_view k) {
    separate();
    *p_++ = '"';
    p_ = copy(p_, k);
    *p_++ = '"';
    *p_++ = ':';
    after_key_ = true;
    check();
  }
  void value(std::string_view s) { item([s](char* p) { return write_string(p, s); }); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void plain_value(std::string_view s) {
    item([s](char* p) {
      *p++ = '"';
      p = copy(p, s);
      *p++ = '"';
      return p;
    });
  }
  void value(uint64_t u) {
    item([u](char* p) { return write_uint(p, u); });
  }
  void value(bool b) {
    item([b](char* p) { return copy(p, b ? std::string_view("true") : std::string_view("false")); });
  }
  void value(const Value& v) {
    item([&v](char* p) { return write_value(p, v); });
  }
  void null() {
    item([](char* p) { return copy(p, "null"); });
  }
  template <class K, class V>
  void member(const K& k, V&& v) {
    plain_key(k);
    value(std::forward<V>(v));
  }

  // One value whose bytes `write` gives at the pointer it is handed, returning their end: a
  // writer's own pieces, such as a whole object of fixed keys written as blocks of text.
  template <class Write>
  void item(Write write) {
    separate();
    p_ = write(p_);
    check();
  }

  static char* copy(char* p, std::string_view s) {
    // An empty view may carry no address at all, which memcpy must never be given.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  // A constant of the code, its length known when compiled.
  template <size_t N>
  static char* block(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      *p_++ = ',';
    }
    first_ = false;
  }
  void open(char c) {
    separate();
    *p_++ = c;
    first_ = true;
  }
  void close(char c) {
    *p_++ = c;
    first_ = false;
    check();
  }
  void check() const {
#ifndef NDEBUG
    if (p_ > limit_) std::abort();
#endif
  }

  char* p_;
#ifndef NDEBUG
  const char* limit_ = nullptr;
#endif
  bool first_ = true;
  bool after_key_ = false;
};

class TextSink {
 public:
  // Appends to `out`, which must stay alive while the sink is used; `out` holds the text written
  // so far after every call.
  explicit TextSink(std::string& out) : out_(out) {}

  // Room for `bytes` more made at once, for a writer that knows about how long its text grows.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }
  // The bytes written so far (with whatever `out` held before).
  size_t size() const { return out_.size(); }

  void begin_object(size_t = 0) {
    put(1, [](char* p) {
      *p = '{';
      return p + 1;
    });
    first_ = true;
  }
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  void begin_array(size_t = 0) {
    put(1, [](char* p) {
      *p = '[';
      return p + 1;
    });
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }
  void key(std::string_view k) {
    text_item(k, true);
    after_key_ = true;
  }
  // A key of plain characters (no quote, backslash or control byte), such as a constant of
  // the code: written as it stands.
  template <size_t N>
  void plain_key(const char (&k)[N]) {
    // A constant of the code: its length is known here, and the copy is a few moves.
    put(N + 2, [&k](char* p) {
      *p++ = '"';
      std::memcpy(p, k, N - 1);
      p += N - 1;
      *p++ = '"';
      *p++ = ':';
      return p;
    });
    after_key_ = true;
  }
  void plain_key(std::string_view k) {
    put(k.size() + 3, [k](char* p) {
      *p++ = '"';
      p = copy(p, k);
      *p++ = '"';
      *p++ = ':';
      return p;
    });
    after_key_ = true;
  }
  void value(std::string_view s) { text_item(s, false); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  // A text of plain characters (as plain_key), such as a date this program formatted.
  void plain_value(std::string_view s) {
    put(s.size() + 2, [s](char* p) {
      *p++ = '"';
      p = copy(p, s);
      *p++ = '"';
      return p;
    });
  }
  void value(uint64_t u) {
    put(kMaxNumberText, [u](char* p) { return write_uint(p, u); });
  }
  void value(bool b) {
    const std::string_view word = b ? "true" : "false";
    put(word.size(), [word](char* p) { return copy(p, word); });
  }
  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Float:
        put(kMaxNumberText, [d = v.as_float()](char* p) { return write_float(p, d); });
        return;
      case Value::Kind::UInt: value(v.as_uint()); return;
      case Value::Kind::Int:
        put(kMaxNumberText, [i = v.as_int()](char* p) { return write_int(p, i); });
        return;
      case Value::Kind::String: value(std::string_view(v.as_string())); return;
      case Value::Kind::Bool: value(v.as_bool()); return;
      case Value::Kind::Null: null(); return;
      default:
        put(0, [](char* p) { return p; });
        write_value(out_, v);
    }
  }
  void null() {
    put(4, [](char* p) { return copy(p, "null"); });
  }

  template <class K, class V>
  void member(const K& k, V&& v) {
    plain_key(k);
    value(std::forward<V>(v));
  }

  // One value of at most `most` bytes, given to `write` as a RoomSink: one size check for all
  // of it, however many parts it has.
  template <class Write>
  void bounded(size_t most, Write write) {
    put(most, [&](char* p) {
      RoomSink room(p, p + most);
      write(room);
      return room.end();
    });
  }

 private:
  static char* copy(char* p, std::string_view s) {
    // An empty view may carry no address at all, which memcpy must never be given.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

  // The separator the next item needs, if any, then at most `most` bytes from `write`, which
  // gives the end of what it wrote: one size check for the lot.
  template <class Write>
  void put(size_t most, Write write) {
    const size_t at = out_.size();
    was_first_ = first_;
    was_after_key_ = after_key_;
    out_.resize_and_overwrite(at + most + 1, [&](char* base, size_t) {
      char* p = base + at;
      if (after_key_) {
        after_key_ = false;
      } else if (!first_) {
        *p++ = ',';
      }
      first_ = false;
      return static_cast<size_t>(write(p) - base);
    });
  }

  // A text between quotes, then a colon when it is a key. The bytes are copied eight at a time
  // and checked as they go; a text that needs an escape is written again by write_string.
  void text_item(std::string_view s, bool is_key) {
    const size_t at = out_.size();
    bool plain = true;
    // Room for the separator, the quotes and the colon, and for a whole last word of eight.
    put(s.size() + 3 + 8, [&](char* p) {
      *p++ = '"';
      const char* from = s.data();
      const char* const end = from + s.size();
      for (; end - from >= 8; from += 8, p += 8) {
        uint64_t word;
        std::memcpy(&word, from, 8);
        if (escape_in_word(word)) {
          plain = false;
          return p;
        }
        std::memcpy(p, &word, 8);
      }
      if (from < end) {
        // The last bytes, padded with spaces (which need no escape) to a whole word.
        uint64_t word = 0x2020202020202020ULL;
        std::memcpy(&word, from, static_cast<size_t>(end - from));
        if (escape_in_word(word)) {
          plain = false;
          return p;
        }
        std::memcpy(p, &word, 8);
        p += end - from;
      }
      *p++ = '"';
      if (is_key) *p++ = ':';
      return p;
    });
    if (plain) return;
    // Back to before the separator, which the second try writes again.
    out_.resize(at);
    first_ = was_first_;
    after_key_ = was_after_key_;
    put(0, [](char* p) { return p; });
    write_string(out_, s);
    if (is_key) out_ += ':';
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
  // The two above before the last put, for a text item written again.
  bool was_first_ = true;
  bool was_after_key_ = false;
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
