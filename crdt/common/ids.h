// The small identifier records every part of the engine names: peers, counters, Lamport times,
// operation ids and their spans, tree node ids, container kinds and ids, and interned strings.
// Plain values: copied, compared and hashed freely. The byte form of `ID` is a key of the change
// store, so its layout (big-endian peer, then counter) keeps keys in (peer, counter) order.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "crdt/common/internal_string.h"

namespace vorn {

using PeerID = std::uint64_t;
using Counter = std::int32_t;
using Lamport = std::uint32_t;

// `c + n` held at the ends of the counter range instead of wrapping: the end of a span that
// reaches past the last counter, a step back from the first. Safe for every `n`.
constexpr Counter saturating_counter_add(Counter c, std::int64_t n) {
  constexpr std::int64_t lo = -2147483647 - 1, hi = 2147483647;
  if (n > hi - c) return static_cast<Counter>(hi);
  if (n < lo - c) return static_cast<Counter>(lo);
  return static_cast<Counter>(c + n);
}

inline constexpr PeerID kPeerIdMax = ~static_cast<PeerID>(0);  // reserved, never a document's peer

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

// An `ID` whose stored counter (counter XOR 0x7FFFFFFF) is never zero, so that a stored zero can
// stand for "no id" (a `std::optional` of one still carries its own flag in memory). The counter
// 2,147,483,647 cannot be stored.
class CompactId {
 public:
  // Defined here, with inc(): every insert of the tracker makes and advances a few of them.
  static std::optional<CompactId> make(PeerID peer, Counter counter) {
    const std::uint32_t stored = static_cast<std::uint32_t>(counter) ^ 0x7FFFFFFFu;
    if (stored == 0) return std::nullopt;
    CompactId id;
    id.peer_ = peer;
    id.stored_ = stored;
    return id;
  }
  PeerID peer() const { return peer_; }
  Counter counter() const { return static_cast<Counter>(stored_ ^ 0x7FFFFFFFu); }
  std::uint32_t stored() const { return stored_; }
  ID id() const { return {peer_, counter()}; }
  // The id `delta` further on (32-bit wrapping); reaching the counter maximum is a fault.
  CompactId inc(Counter delta) const {
    const std::uint32_t c = static_cast<std::uint32_t>(counter()) + static_cast<std::uint32_t>(delta);
    if (c == 0x7FFFFFFFu) fault_counter_overflow();
    CompactId id = *this;
    id.stored_ = c ^ 0x7FFFFFFFu;
    return id;
  }
  friend bool operator==(const CompactId&, const CompactId&) = default;

 private:
  // The fault of inc(), out of line so that the inlined step stays small.
  [[noreturn]] static void fault_counter_overflow();
  PeerID peer_ = 0;
  std::uint32_t stored_ = 0x7FFFFFFF;
};

// An `IdLp` whose stored Lamport (its complement) is never zero; 4,294,967,295 cannot be stored.
class CompactIdLp {
 public:
  static CompactIdLp make(PeerID peer, Lamport lamport);  // the maximum is a fault
  static std::optional<CompactIdLp> try_make(PeerID peer, Lamport lamport);
  PeerID peer() const { return peer_; }
  Lamport lamport() const { return ~stored_; }
  IdLp id() const { return {peer_, lamport()}; }
  friend bool operator==(const CompactIdLp&, const CompactIdLp&) = default;

 private:
  PeerID peer_ = 0;
  std::uint32_t stored_ = ~0u;
};

// A run of one peer's counters: forward when start < end (start … end − 1), reversed when
// start > end (start … end + 1), empty when equal.
struct CounterSpan {
  Counter start = 0;
  Counter end = 0;
  friend bool operator==(const CounterSpan&, const CounterSpan&) = default;

  bool is_forward() const { return start < end; }
  std::uint32_t content_len() const {
    return static_cast<std::uint32_t>(start < end ? static_cast<std::int64_t>(end) - start
                                                  : static_cast<std::int64_t>(start) - end);
  }
  // Units [from, to) of the run, keeping its direction; from <= to <= length or a fault.
  CounterSpan slice(std::uint32_t from, std::uint32_t to) const;
  void set_start_clamped(Counter value);
};

struct IdSpan {
  PeerID peer = 0;
  CounterSpan counter;
  friend bool operator==(const IdSpan&, const IdSpan&) = default;

  // The overlap of a with b, as offsets inside b; none for other peers or no overlap.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> intersection_in(const IdSpan& a, const IdSpan& b);
  static bool is_mergeable(const IdSpan& a, const IdSpan& b);
  // Extends a by b; only for pairs that `is_mergeable` accepts.
  static void merge(IdSpan& a, const IdSpan& b);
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
std::string to_string(const CounterSpan& span);  // 4~9
std::string debug_text(const IdFull& id);        // IdFull { peer: 1, lamport: 2, counter: 3 }
std::string debug_text(const CompactId& id);     // CompactId { peer: 1, counter: 3 }
std::string debug_text(const CompactIdLp& id);   // CompactIdLp { peer: 1, lamport: 2 }
std::string debug_text(const IdSpan& span);      // IdSpan { peer: 7, counter: 3~5 }

// The 12-byte key form: peer big-endian, then counter big-endian.
std::array<std::uint8_t, 12> id_to_bytes(const ID& id);
std::string to_string(ContainerType type);
std::string to_string(const ContainerID& id);  // cid:root-name:Kind or cid:counter@peer:Kind
std::string debug_text(const ContainerID& id);  // Root("name" Kind) or Normal(Kind counter@peer)
std::string debug_text(const TreeID& id);       // TreeID { peer: 1, counter: 2 }
std::string to_string(const TreeError& e);
// A text in the quoted, escaped form of diagnostic texts: "a\"b".
std::string quoted(std::string_view text);
std::string debug_text(const TreeError& e);

}  // namespace vorn
