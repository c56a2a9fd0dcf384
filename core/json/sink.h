// One JSON document given front to back, received either as compact text (TextSink) or as a
// parsed document (TreeSink). A writer templated over the sink says a shape once and serves
// both: the tree for callers that read or extend an answer, the text for large answers that
// are only ever written out, with no tree of small parts built and freed on the way.
//
// The contract both sinks rely on: an object's members come in ascending byte order of their
// keys, each key once (TextSink writes them as given); every key is followed by one value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::json {

class TextSink {
 public:
  // Appends to `out`, which must stay alive while the sink is used.
  explicit TextSink(std::string& out) : out_(out) {}

  void begin_object(size_t = 0) {
    separate();
    out_ += '{';
    first_ = true;
  }
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  void begin_array(size_t = 0) {
    separate();
    out_ += '[';
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }
  void key(std::string_view k) {
    separate();
    write_string(out_, k);
    out_ += ':';
    after_key_ = true;
  }
  // A key of plain characters (no quote, backslash or control byte), such as a constant of
  // the code: written as it stands.
  void plain_key(std::string_view k) {
    separate();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    after_key_ = true;
  }
  void value(std::string_view s) {
    separate();
    write_string(out_, s);
  }
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(uint64_t u) {
    separate();
    write_uint(out_, u);
  }
  void value(bool b) {
    separate();
    out_ += b ? "true" : "false";
  }
  void value(const Value& v) {
    separate();
    write_value(out_, v);
  }
  void null() {
    separate();
    out_ += "null";
  }

  template <class V>
  void member(std::string_view k, V&& v) {
    plain_key(k);
    value(std::forward<V>(v));
  }

 private:
  // The comma before anything but the first item of a container or a member's value.
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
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
