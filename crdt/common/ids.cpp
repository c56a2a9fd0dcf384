/*
 * Implements the checked steps, span arithmetic and text and byte forms of the identifier records.
 * Span code must handle both directions, since a CounterSpan may run downwards, and IdSpan::merge
 * relies on is_mergeable having accepted the pair first. Breaking a checked precondition ends in a
 * fault, while try_make and intersection_in answer with nullopt. The container texts written here
 * are those that parse_container_id reads back.
 */
#include "crdt/common/ids.h"

#include <fmt/format.h>

#include <algorithm>

#include "crdt/common/fault.h"

namespace vorn {

void CompactId::fault_counter_overflow() { fault("CompactId counter overflow"); }

CompactIdLp CompactIdLp::make(PeerID peer, Lamport lamport) {
  auto id = try_make(peer, lamport);
  check(id.has_value(), "CompactIdLp lamport overflow");
  return *id;
}

std::optional<CompactIdLp> CompactIdLp::try_make(PeerID peer, Lamport lamport) {
  // The complement of this one value is zero, which the stored field must never hold.
  if (lamport == ~0u) return std::nullopt;
  CompactIdLp id;
  id.peer_ = peer;
  id.stored_ = ~lamport;
  return id;
}

// Offsets count from start in the direction of the run: slice(1, 3) of 4~9 is 5~7, and of 9~4 it
// is 8~6.
CounterSpan CounterSpan::slice(std::uint32_t from, std::uint32_t to) const {
  check(from <= to, "from <= to");
  check(to - from <= content_len(), "len <= self.content_len()");
  if (start < end) return {static_cast<Counter>(start + static_cast<Counter>(from)), static_cast<Counter>(start + static_cast<Counter>(to))};
  return {static_cast<Counter>(start - static_cast<Counter>(from)), static_cast<Counter>(start - static_cast<Counter>(to))};
}

void CounterSpan::set_start_clamped(Counter value) {
  // The start stops at end instead of crossing it, so a run never flips direction: 4~9 moved to 12
  // becomes 9~9, which is empty, and 9~4 moved to 2 becomes 4~4.
  start = start < end ? std::min(value, end) : std::max(value, end);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> IdSpan::intersection_in(const IdSpan& a, const IdSpan& b) {
  if (a.peer != b.peer) return std::nullopt;
  // Widened to 64 bits so that the differences below cannot overflow, even for spans near both
  // ends of the counter range.
  const std::int64_t a_lo = std::min(a.counter.start, a.counter.end), a_hi = std::max(a.counter.start, a.counter.end);
  const std::int64_t b_lo = std::min(b.counter.start, b.counter.end), b_hi = std::max(b.counter.start, b.counter.end);
  // Both comparisons are strict, so spans that only touch, such as 3~5 and 5~9, do not overlap.
  // For a = 3~8 and b = 5~12 the shared part is 5 to 8, returned as the offsets (0, 3) inside b.
  if (a_lo < b_hi && b_lo < a_hi)
    return std::pair{static_cast<std::uint32_t>(std::max(a_lo, b_lo) - b_lo), static_cast<std::uint32_t>(std::min(b_hi, a_hi) - b_lo)};
  return std::nullopt;
}

bool IdSpan::is_mergeable(const IdSpan& a, const IdSpan& b) {
  if (a.peer != b.peer) return false;
  const auto [s1, e1] = a.counter;
  const auto [s2, e2] = b.counter;
  // A span of one unit has no direction that matters: 6~7 and 6~5 both name counter 6. The four
  // combinations of single and longer spans therefore need their own rules.
  const bool a_one = a.counter.content_len() == 1, b_one = b.counter.content_len() == 1;
  if (!a_one && b_one) return s2 == e1;
  // Two longer runs must meet and go the same way; 4~6 joins 6~9 but not 6~3.
  if (!a_one && !b_one) return s2 == e1 && (a.counter.is_forward() ? e1 < e2 : e2 <= e1);
  // Two single units join when they are neighbours on either side, and the order gives the
  // direction. The 64-bit sums keep s1 + 1 from overflowing at the highest counter.
  if (a_one && b_one) return static_cast<std::int64_t>(s2) == static_cast<std::int64_t>(s1) + 1 ||
                             static_cast<std::int64_t>(s2) == static_cast<std::int64_t>(s1) - 1;
  // A single unit takes the direction of the longer run after it: 4~5 joins 5~9 upwards and 3~1
  // downwards.
  return b.counter.is_forward() ? static_cast<std::int64_t>(s2) == static_cast<std::int64_t>(s1) + 1
                                : static_cast<std::int64_t>(s2) == static_cast<std::int64_t>(s1) - 1;
}

void IdSpan::merge(IdSpan& a, const IdSpan& b) {
  const auto [s1, e1] = a.counter;
  const auto [s2, e2] = b.counter;
  const bool b_one = b.counter.content_len() == 1;
  if (a.counter.content_len() != 1) {
    // A single b may be written against a's direction, so its own end cannot be used. With a = 9~6
    // and b = 6~7, b is counter 6 and the end moves one step down, giving 9~5.
    a.counter.end = b_one ? (a.counter.is_forward() ? e1 + 1 : e1 - 1) : e2;
  } else if (b_one) {
    // The end lies one past the second unit: counters 4 and 5 become 4~6, counters 4 and 3 become
    // 4~2.
    a.counter.end = s2 == s1 + 1 ? s1 + 2 : s1 - 2;
  } else {
    // The new end may lie below a's start, which turns a around: 4~5 with 3~1 becomes 4~1, that is
    // 4, 3, 2.
    a.counter.end = e2;
  }
}

std::string to_string(const CounterSpan& span) { return fmt::format("{}~{}", span.start, span.end); }
std::string debug_text(const IdFull& id) {
  return fmt::format("IdFull {{ peer: {}, lamport: {}, counter: {} }}", id.peer, id.lamport, id.counter);
}
std::string debug_text(const CompactId& id) {
  return fmt::format("CompactId {{ peer: {}, counter: {} }}", id.peer(), id.counter());
}
std::string debug_text(const CompactIdLp& id) {
  return fmt::format("CompactIdLp {{ peer: {}, lamport: {} }}", id.peer(), id.lamport());
}
std::string debug_text(const IdSpan& span) {
  return fmt::format("IdSpan {{ peer: {}, counter: {} }}", span.peer, to_string(span.counter));
}

std::array<std::uint8_t, 12> id_to_bytes(const ID& id) {
  std::array<std::uint8_t, 12> out{};
  // Highest byte first, so that comparing keys byte by byte orders them by peer before the
  // counter; id_from_bytes reads the same layout.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(id.peer >> (56 - 8 * i));
  const auto c = static_cast<std::uint32_t>(id.counter);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
  return out;
}

std::string to_string(const ID& id) { return fmt::format("{}@{}", id.counter, id.peer); }
std::string to_string(const IdLp& id) { return fmt::format("L{}@{}", id.lamport, id.peer); }

std::string to_string(ContainerType type) {
  switch (type.kind) {
    case ContainerKind::Map: return "Map";
    case ContainerKind::List: return "List";
    case ContainerKind::Text: return "Text";
    case ContainerKind::Tree: return "Tree";
    case ContainerKind::MovableList: return "MovableList";
    case ContainerKind::Counter: return "Counter";
    case ContainerKind::Unknown: break;
  }
  // parse_container_type reads this form back, taking the number in the parentheses as the raw
  // kind byte.
  return fmt::format("Unknown({})", type.unknown);
}

std::string to_string(const ContainerID& id) {
  // The name goes in unescaped even if it holds colons; the text stays readable because no kind
  // text contains one, so the last colon is the separator.
  if (id.is_root) return fmt::format("cid:root-{}:{}", id.name.as_str(), to_string(id.type));
  return fmt::format("cid:{}:{}", to_string(ID{id.peer, id.counter}), to_string(id.type));
}

std::string debug_text(const ContainerID& id) {
  if (id.is_root) return fmt::format("Root(\"{}\" {})", id.name.as_str(), to_string(id.type));
  return fmt::format("Normal({} {})", to_string(id.type), to_string(ID{id.peer, id.counter}));
}

std::string debug_text(const TreeID& id) { return fmt::format("TreeID {{ peer: {}, counter: {} }}", id.peer, id.counter); }

// Rust-style quoting of a text in diagnostic forms: quotes and backslashes escaped, control
// characters as \n, \t, \r or \u{..}.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
  // negative chars they would count as below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}


std::string to_string(const TreeError& e) {
  switch (e.kind) {
    case TreeErrorKind::CyclicMoveError: return "`Cycle move` occurs when moving tree nodes.";
    case TreeErrorKind::InvalidParent: return "The provided parent id is invalid";
    case TreeErrorKind::TreeNodeParentNotFound: return "The parent of tree node is not found " + debug_text(e.id);
    case TreeErrorKind::TreeNodeNotExist: return "TreeID " + debug_text(e.id) + " doesn't exist";
    case TreeErrorKind::IndexOutOfBound:
      return fmt::format("The index({}) should be <= the length of children ({})", e.index, e.len);
    case TreeErrorKind::FractionalIndexNotEnabled:
      return "Fractional index is not enabled, you should enable it first by `VornTree::set_enable_fractional_index`";
    case TreeErrorKind::TreeNodeDeletedOrNotExist: return "TreeID " + debug_text(e.id) + " is deleted or does not exist";
  }
  // Reached only by a value outside the enumerators, which yields an empty text; a new kind needs
  // a case here and in debug_text.
  return {};
}

std::string debug_text(const TreeError& e) {
  switch (e.kind) {
    case TreeErrorKind::CyclicMoveError: return "CyclicMoveError";
    case TreeErrorKind::InvalidParent: return "InvalidParent";
    case TreeErrorKind::TreeNodeParentNotFound: return "TreeNodeParentNotFound(" + debug_text(e.id) + ")";
    case TreeErrorKind::TreeNodeNotExist: return "TreeNodeNotExist(" + debug_text(e.id) + ")";
    // Prints len before index, the reverse of the order in the to_string message.
    case TreeErrorKind::IndexOutOfBound: return fmt::format("IndexOutOfBound {{ len: {}, index: {} }}", e.len, e.index);
    case TreeErrorKind::FractionalIndexNotEnabled: return "FractionalIndexNotEnabled";
    case TreeErrorKind::TreeNodeDeletedOrNotExist: return "TreeNodeDeletedOrNotExist(" + debug_text(e.id) + ")";
  }
  return {};
}

}  // namespace vorn
