// An operation of a change: the counter it starts at, its target container and its content (a
// list edit, a map set, a tree move or content a later engine version applies). List edits that
// continue each other fold into one as they are pushed.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/text/list_op.h"

namespace vorn {

struct MapSet {
  InternalString key;
  std::optional<VornValue> value;  // none deletes the key
};

struct TreeOp {
  enum class Kind : std::uint8_t { Create, Move, Delete };
  Kind kind = Kind::Create;
  TreeID target;
  std::optional<TreeID> parent;
  std::vector<std::uint8_t> position;  // fractional index bytes; none for Delete
};

// Content of a kind this engine does not apply: a counter increment or an unknown property.
struct FutureOp {
  std::optional<double> counter;
  std::int32_t prop = 0;
  std::vector<std::uint8_t> value;  // the encoded value of an unknown property
};

using OpContent = std::variant<ListOpContent, MapSet, std::shared_ptr<const TreeOp>, FutureOp>;

struct ChangeOp {
  Counter counter = 0;
  ContainerIdx container;
  OpContent content;

  // Units the operation occupies; none when the count does not fit 31 bits (damaged history).
  // Typed text and deletions, most of any history, are measured in place: the store and the
  // replays ask for lengths many times per operation.
  std::optional<Counter> checked_atom_len() const {
    const auto* list = std::get_if<ListOpContent>(&content);
    if (!list) return 1;
    std::uint64_t n = 0;
    if (const auto* text = std::get_if<ListInsertText>(list)) n = text->unicode_len;
    else if (const auto* del = std::get_if<DeleteSpanWithId>(list)) n = del->span.len();
    else n = content_len(*list);
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Counter>::max())) return std::nullopt;
    return static_cast<Counter>(n);
  }
  // The same, where a count that does not fit is a fault.
  Counter atom_len() const {
    if (const std::optional<Counter> n = checked_atom_len()) return *n;
    return list_atom_len();
  }
  // The length of a list edit, checked: a count that does not fit is a fault.
  Counter list_atom_len() const;
  // Counters [from, to) of this operation as a new one.
  ChangeOp slice(Counter from, Counter to) const;
  // Every container the content brings into existence, in value order.
  void visit_created_children(const std::function<void(const ContainerID&)>& visit) const;
};

// The values of a list insert: one value inline, else a new shared run over all of them. More
// than 2^32 - 1 values is a fault ("too many values in one list op").
ListValueRun list_values_from_vec(std::vector<VornValue> values);

// Whether `op` continues `last` so that one list edit can hold both.
bool op_merges_with(const ChangeOp& last, const ChangeOp& op);

}  // namespace vorn
