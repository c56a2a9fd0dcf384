// The small identifier records every part of the engine names: peers, counters, Lamport times,
// operation ids and their spans, tree node ids, container kinds and ids, and interned strings.
// Plain values: copied, compared and hashed freely. Their text and byte forms, parsing and the
// process-wide interning of long strings come with the encoding layer.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

using PeerID = std::uint64_t;
using Counter = std::int32_t;
using Lamport = std::uint32_t;

// One operation: ordered by peer (unsigned), then counter (signed).
struct ID {
  PeerID peer = 0;
  Counter counter = 0;
  friend auto operator<=>(const ID&, const ID&) = default;
};

struct IdLp {
  PeerID peer = 0;
  Lamport lamport = 0;
  friend auto operator<=>(const IdLp&, const IdLp&) = default;
};

struct IdFull {
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;
  friend bool operator==(const IdFull&, const IdFull&) = default;
};

struct TreeID {
  PeerID peer = 0;
  Counter counter = 0;
  friend auto operator<=>(const TreeID&, const TreeID&) = default;
};

// A run of one peer's counters: forward when start < end (start … end − 1), reversed when
// start > end (start … end + 1), empty when equal.
struct CounterSpan {
  Counter start = 0;
  Counter end = 0;
  friend bool operator==(const CounterSpan&, const CounterSpan&) = default;
};

struct IdSpan {
  PeerID peer = 0;
  CounterSpan counter;
  friend bool operator==(const IdSpan&, const IdSpan&) = default;
};

// A short text that recurs (map keys, root names, style keys). Held as its bytes here; sharing
// of long texts is an optimisation that does not change equality, order or hashing.
struct InternalString {
  std::string text;
  friend auto operator<=>(const InternalString&, const InternalString&) = default;
};

enum class ContainerKind : std::uint8_t { Map = 0, List = 1, Text = 2, Tree = 3, MovableList = 4, Counter = 5, Unknown = 255 };

// A container's kind; `Unknown` keeps the raw kind byte of a kind this version does not know.
struct ContainerType {
  ContainerKind kind = ContainerKind::Map;
  std::uint8_t unknown = 0;
  friend bool operator==(const ContainerType& a, const ContainerType& b) {
    return a.kind == b.kind && (a.kind != ContainerKind::Unknown || a.unknown == b.unknown);
  }
};

// A root container (a name and a kind) or one created by an operation (its id and a kind).
struct ContainerID {
  bool is_root = true;
  InternalString name;  // root only
  PeerID peer = 0;      // normal only
  Counter counter = 0;  // normal only
  ContainerType type;

  static ContainerID root(std::string name, ContainerType type) { return {true, {std::move(name)}, 0, 0, type}; }
  static ContainerID normal(PeerID peer, Counter counter, ContainerType type) { return {false, {}, peer, counter, type}; }
  friend bool operator==(const ContainerID& a, const ContainerID& b) {
    return a.is_root == b.is_root && a.type == b.type &&
           (a.is_root ? a.name == b.name : a.peer == b.peer && a.counter == b.counter);
  }
};

enum class TreeErrorKind : std::uint8_t {
  CyclicMoveError,
  InvalidParent,
  TreeNodeParentNotFound,
  TreeNodeNotExist,
  IndexOutOfBound,
  FractionalIndexNotEnabled,
  TreeNodeDeletedOrNotExist,
};

// A refusal of a tree operation; `id` is the payload of the three node kinds, `len` and
// `index` that of IndexOutOfBound.
struct TreeError {
  TreeErrorKind kind = TreeErrorKind::CyclicMoveError;
  TreeID id;
  std::uint64_t len = 0;
  std::uint64_t index = 0;
  friend bool operator==(const TreeError&, const TreeError&) = default;
};

// Text forms used in messages: "counter@peer" and the kind's name.
std::string to_string(const ID& id);
std::string to_string(const IdLp& id);
std::string to_string(ContainerType type);
std::string to_string(const ContainerID& id);  // cid:root-name:Kind or cid:counter@peer:Kind
std::string debug_text(const ContainerID& id);  // Root("name" Kind) or Normal(Kind counter@peer)
std::string debug_text(const TreeID& id);       // TreeID { peer: 1, counter: 2 }
std::string debug_text(const InternalString& s);
std::string to_string(const TreeError& e);
// A text in the quoted, escaped form of diagnostic texts: "a\"b".
std::string quoted(std::string_view text);
std::string debug_text(const TreeError& e);

}  // namespace vorn
