// JSON held whole, as the reader walks it: objects keep their members in document order with
// repeated keys, numbers keep their kind, and (for JSON text) every value remembers where it
// stands, so an error found later can still say where. Parsing JSON text into a tree applies
// the syntax rules and their exact error texts; a parsed document can be turned into a tree
// too, so that one reader serves every input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::json {

// Nesting deeper than this is refused with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

// How a text is parsed. The defaults are the reading rules of the data model's records; the
// folder's hand-edited files differ in two points, each an option.
struct ParseOptions {
  // Nesting deeper than this is refused with "recursion limit exceeded". Only raised for text
  // this program wrote itself.
  int max_depth = kMaxDepth;
  // A leading surrogate escape that no "\u" follows fails with "unexpected end of hex escape"
  // rather than "lone leading surrogate in hex escape".
  bool surrogate_end_message = false;
  // A value nested past `max_depth` is not refused while parsing: its syntax is checked as
  // strictly as any other, without recursion and without a bound, and it stands in the tree as
  // a null node. Its opening bracket is listed in `too_deep()`, so that a reader which skips the
  // member holding it may accept the text, and one that keeps it reports the depth error
  // (`depth_error_outside`).
  bool defer_depth = false;
};

// A half-open range of text offsets [start, end).
using TextRange = std::pair<uint32_t, uint32_t>;

enum class NodeKind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Node {
  NodeKind kind = NodeKind::Null;
  bool flag = false;        // Bool: the value; String: the text lives in the tree's own buffer
  uint32_t size = 0;        // Array: elements; Object: members; String: bytes
  uint32_t start = 0;       // text offsets of the value (0 when not from text)
  uint32_t end = 0;
  union {
    uint64_t u;
    int64_t i;
    double d;
    uint32_t first;  // Array: index into items; Object: index into members; String: offset
  };
  Node() : u(0) {}
};

struct Member {
  uint32_t key_offset = 0;  // into the source text or the tree's buffer (see key_owned)
  uint32_t key_size = 0;
  bool key_owned = false;
  uint32_t key_end = 0;  // text offset just after the key
  uint32_t value = 0;    // node index
};

class Tree {
 public:
  // Parses one JSON value with nothing but white space around it. The text must outlive the
  // tree: strings without escapes point into it. `max_depth` is only raised for text this
  // program wrote itself.
  static JsonResult<Tree> parse(std::string_view text, int max_depth = kMaxDepth);
  static JsonResult<Tree> parse(std::string_view text, const ParseOptions& options);
  // The tree of a parsed document (members in its sorted order, no positions).
  static Tree from_value(const Value& value);

  uint32_t root() const { return 0; }
  const Node& node(uint32_t i) const { return nodes_[i]; }
  std::string_view string(const Node& n) const;
  uint32_t item(const Node& array, uint32_t k) const { return items_[array.first + k]; }
  const Member& member(const Node& object, uint32_t k) const { return members_[object.first + k]; }
  std::string_view key(const Member& m) const;

  bool from_text() const { return text_mode_; }
  // The offset of the first byte at or after `offset` that is not white space.
  uint32_t skip_space(uint32_t offset) const;
  // Line and column of a text offset.
  void position(uint32_t offset, uint32_t& line, uint32_t& column) const;
  JsonError error_at(std::string message, uint32_t offset) const;

  // The subtree at `i` as a parsed document.
  Value to_value(uint32_t i) const;

  // The text offsets of the opening brackets that went past the depth limit, in text order;
  // empty unless parsed with `defer_depth`.
  const std::vector<uint32_t>& too_deep() const { return too_deep_; }
  // "recursion limit exceeded", placed at the first bracket of `too_deep()` that lies in none of
  // the `skipped` ranges (values a reader passed over); nothing when every one does.
  std::optional<JsonError> depth_error_outside(std::span<const TextRange> skipped) const;

 private:
  friend class Parser;
  uint32_t add_from_value(const Value& v);

  std::string_view text_;
  bool text_mode_ = false;
  std::vector<Node> nodes_;
  std::vector<uint32_t> items_;
  std::vector<Member> members_;
  std::string buffer_;  // decoded strings and keys that had escapes
  std::vector<uint32_t> too_deep_;
};

}  // namespace tw::json
