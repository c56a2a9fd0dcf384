/*
 * Decides by estimate whether a start version is cheap enough to replay, and does the replay that
 * yields its root states. fast_path_counts_allow looks at operation counts alone;
 * start_version_within_budget walks the operations and sums fast_path_op_cost, which measures each
 * content against what is left of the budget. The estimates share one convention: a result above
 * the budget handed in only means "too much" and may be less than the full size, so walks can stop
 * early and sums saturate. root_states_by_replay imports the operations into a fresh document,
 * gives it the source's omitted set, parent links and container slots, and captures the states
 * last.
 */
#include "crdt/doc/doc_core.h"
#include "crdt/doc/shallow_fast_path.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crdt/common/id_codec.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/op/change_op.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// The comparison uses max - b because a + b would already have wrapped: for a = max - 5 and b =
// 10, a is above max - 10 and the result is max.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What is left of `budget` after `spent`; nothing once it is spent.
std::uint64_t left_of(std::uint64_t budget, std::uint64_t spent) { return spent > budget ? 0 : budget - spent; }

// The values of an insert, in order, until their sum exceeds `budget`.
std::uint64_t values_size(const ListValueRun& run, std::uint64_t budget) {
  // An inline value is the whole run, so start and end are not consulted.
  if (run.inline_value) return estimate_value_size(*run.inline_value, budget);
  std::uint64_t sum = 0;
  // Three strings of 46 against a budget of 70: the first leaves 24, the second raises the sum to
  // 92, and the third is not visited.
  for (std::uint32_t i = run.start; i < run.end && sum <= budget; ++i)
    sum = add_sat(sum, estimate_value_size((*run.values)[i], left_of(budget, sum)));
  return sum;
}

// Content this engine does not apply: a counter increment carries a number, an unknown
// property its encoded value (a kind byte, then the value's bytes, none for the unit kinds).
std::uint64_t future_content_size(const FutureOp& f, std::uint64_t left) {
  // The size test keeps an empty value from wrapping below zero; a lone kind byte also gives 0.
  const std::uint64_t payload = f.value.size() > 1 ? f.value.size() - 1 : 0;
  if (!f.counter && payload == 0) return 0;
  // The smallest answer that exceeds what is left; it cannot overflow, since left is below the
  // unit here.
  if (left < kEstimateUnit) return left + 1;
  return add_sat(kEstimateUnit, f.counter ? 0 : payload);
}

// The result may exceed `left`; text and keys are returned at their full byte size, and the caller
// compares the sum with the budget.
std::uint64_t list_content_size(const ListOpContent& content, std::uint64_t left) {
  return std::visit(
      [&](const auto& c) -> std::uint64_t {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ListInsertText>) {
          return c.slice.size();
        } else if constexpr (std::is_same_v<C, ListInsert>) {
          return values_size(c.slice, left);
        } else if constexpr (std::is_same_v<C, ListSetOp>) {
          return estimate_value_size(c.value, left);
        } else if constexpr (std::is_same_v<C, StyleStart>) {
          // The key is charged before the value. With 10 left and the key "bold", the value is
          // measured against 6, answers 7, and the sum of 11 exceeds the 10.
          const std::uint64_t key = c.key.as_str().size();
          return add_sat(key, estimate_value_size(c.value, left_of(left, key)));
        } else {
          return 0;  // deletions, moves and style ends carry no content
        }
      },
      content);
}

// Gives `to` the parent links `from` knows for `id` and its ancestors, where `to` lacks them. A
// container's state records its parent, and a container the start version never made a child of
// anything (one overwritten since, say) has its parent only in the source.
Status copy_parent_links(const SharedArena& from, const SharedArena& to, ContainerID id) {
  // Climbs towards the root and ends early at the first ancestor `to` already has a link for, or
  // where the source knows no parent. A missing parent counts as success and leaves the link
  // absent.
  while (!id.is_root) {
    // Registered before any lookup, so `to` knows the id even when no link can be copied.
    auto to_idx = to.register_container(id);
    if (!to_idx) return fail(to_idx.error());
    if (to.parent_link(*to_idx)) return {};
    const std::optional<ContainerIdx> from_idx = from.id_to_idx(id);
    if (!from_idx) return {};
    const ParentLookup parent = from.get_parent(*from_idx);
    if (parent.kind != ParentLookup::Kind::Parent) return {};
    std::optional<ContainerID> parent_id = from.idx_to_id(parent.parent);
    if (!parent_id) return {};
    auto to_parent = to.register_container(*parent_id);
    if (!to_parent) return fail(to_parent.error());
    to.link_parent(*to_idx, *to_parent);
    id = std::move(*parent_id);
  }
  return {};
}

}  // namespace

// If the full estimate exceeds the budget, so does the result, even when the walk was cut short. A
// nested call with nothing left still answers 1, which is enough to push the caller's sum over.
std::uint64_t estimate_value_size(const VornValue& v, std::uint64_t budget) {
  if (budget < kEstimateUnit) return budget + 1;
  switch (v.kind()) {
    case VornValue::Kind::String:
      return add_sat(kEstimateUnit, v.as_string().size());
    case VornValue::Kind::Binary:
      return add_sat(kEstimateUnit, v.as_binary().size());
    case VornValue::Kind::List: {
      std::uint64_t sum = kEstimateUnit;
      for (const VornValue& element : v.as_list()) {
        sum = add_sat(sum, estimate_value_size(element, left_of(budget, sum)));
        if (sum > budget) break;
      }
      return sum;
    }
    case VornValue::Kind::Map: {
      std::uint64_t sum = kEstimateUnit;
      for (const auto& [key, value] : v.as_map()) {
        // Keys cost their bytes without a unit. The check before the value means that a 200-byte
        // key against a budget of 100 ends the walk at 216 with the value unread.
        sum = add_sat(sum, key.size());
        if (sum > budget) break;
        sum = add_sat(sum, estimate_value_size(value, left_of(budget, sum)));
        if (sum > budget) break;
      }
      return sum;
    }
    default:
      return kEstimateUnit;
  }
}

bool fast_path_counts_allow(const FastPathCounts& c) {
  if (!c.at_latest || c.shallow_log || c.ops_before > kFastPathMaxOpsBefore || c.ops_after < kFastPathMinOpsAfter)
    return false;
  // ops_before <= ratio * ops_after, written so that the product cannot overflow.
  return c.ops_after >= (c.ops_before + kFastPathOpsRatio - 1) / kFastPathOpsRatio;
}

std::vector<IdSpan> start_version_spans(const VersionVector& start_version) {
  std::vector<IdSpan> spans;
  for (const auto& [peer, end] : start_version.entries()) {
    if (end > 0) spans.push_back(IdSpan{peer, {0, end}});
  }
  return spans;
}

std::uint64_t fast_path_op_cost(const ChangeOp& op, std::uint64_t root_name_len, std::uint64_t total,
                                std::uint64_t budget) {
  const std::uint64_t overhead = add_sat(kEstimateUnit, root_name_len);
  // The overhead is taken off before the content is measured. With 924 of 1,000 spent and no root
  // name, 60 are left; three strings of 46 give 46 + 15, the cost is 77 and the new total 1,001 is
  // just over.
  const std::uint64_t left = left_of(budget, add_sat(total, overhead));
  const std::uint64_t content = std::visit(
      [&](const auto& c) -> std::uint64_t {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ListOpContent>) {
          return list_content_size(c, left);
        } else if constexpr (std::is_same_v<C, MapSet>) {
          const std::uint64_t key = c.key.as_str().size();
          // The value is measured against all of `left`, not `left` less the key. Adding the key
          // afterwards gives the same verdict; only the walk over a large value may run a little
          // longer.
          return c.value ? add_sat(key, estimate_value_size(*c.value, left)) : key;
        } else if constexpr (std::is_same_v<C, std::shared_ptr<const TreeOp>>) {
          return c->position.size();
        } else {
          return future_content_size(c, left);
        }
      },
      op.content);
  return add_sat(overhead, content);
}

bool start_version_within_budget(OpLog& log, std::span<const IdSpan> spans, std::uint64_t budget) {
  // An operation costs at least the unit, so once the total is above this mark the next one cannot
  // fit and need not be sliced or measured.
  const std::uint64_t last_start = left_of(budget, kEstimateUnit);
  std::unordered_map<ContainerIdx, std::uint64_t> root_names;
  const auto root_name_len = [&](ContainerIdx idx) {
    auto [at, fresh] = root_names.try_emplace(idx, 0);
    // The 0 is stored first, so containers that are not roots, or have no known id, are looked up
    // only once too.
    if (fresh) {
      if (auto id = log.arena().idx_to_id(idx); id && id->is_root) at->second = id->name.as_str().size();
    }
    return at->second;
  };
  std::uint64_t total = 0;
  for (const IdSpan& span : spans) {
    auto runs = log.change_store().iter_changes_in_span(span, false);
    if (!runs) return false;
    for (const ChangesInBlock& run : *runs) {
      std::shared_ptr<const ChangesBlock> block = run.block;
      // A listed block may not have its changes decoded; the store is then asked for the block by
      // the id of the run's first change.
      if (!block->changes) {
        auto found = log.change_store().get_change_with_ops(ID{block->peer, block->counter_at(run.first)}, log.arena());
        // The run's indexes belong to the listed block. They are used on the fetched one only if
        // it covers the same counters and has at least run.end changes.
        if (!found || found->block->counter_range != block->counter_range || !found->block->changes ||
            found->block->changes->size() < run.end)
          return false;
        block = found->block;
      }
      for (std::size_t i = run.first; i < run.end; ++i) {
        const Change& change = (*block->changes)[i];
        // A message is charged whole, even if the span covers only part of its change.
        if (change.commit_msg) {
          total = add_sat(total, change.commit_msg->size());
          if (total > budget) return false;
        }
        for (const ChangeOp& op : change.ops) {
          // Stopping here relies on the operations of a change being in ascending counter order.
          if (op.counter >= span.counter.end) break;
          if (op.counter + op.atom_len() <= span.counter.start) continue;
          if (total > last_start) return false;
          const Counter len = op.atom_len();
          // An operation that crosses the span's end is cut there: for counters 0 to 10, an insert
          // of 100 characters is charged for its first 10. The span's start is not cut, and spans
          // from start_version_spans begin at 0.
          const std::uint64_t cost =
              op.counter + len > span.counter.end
                  ? fast_path_op_cost(op.slice(0, span.counter.end - op.counter), root_name_len(op.container), total,
                                      budget)
                  : fast_path_op_cost(op, root_name_len(op.container), total, budget);
          total = add_sat(total, cost);
          if (total > budget) return false;
        }
      }
    }
  }
  return true;
}

std::expected<RootStates, VornEncodeError> root_states_by_replay(VornDoc& source,
                                                                  std::span<const std::uint8_t> start_ops) {
  auto created = VornDoc::create();
  if (!created) return encode_fail(created.error());
  VornDoc fresh = std::move(*created);
  if (auto imported = fresh.import_update_blob(start_ops); !imported) return encode_fail(imported.error());

  {
    std::unordered_set<ContainerID, ContainerIdHash> omitted;
    {
      auto& cell = *source.config().config_set_cell;
      std::lock_guard lock(cell.lock);
      // Copied out under the source's lock and stored under the fresh document's, so the two locks
      // are not held together.
      omitted = cell.value;
    }
    auto& cell = *fresh.config().config_set_cell;
    std::lock_guard lock(cell.lock);
    cell.value = std::move(omitted);
  }

  // Every container the source holds gets its slot in the fresh document, also those the start
  // version never touched: a checkout of the source would find them in its store as well.
  std::vector<ContainerID> held;
  {
    auto cell = DocInternal::core(source).state.lock_state();
    InnerStore& inner = cell->store.inner();
    // A container can have both a loaded slot and a stored key; this keeps it from being listed
    // twice.
    std::unordered_set<ContainerID, ContainerIdHash> seen;
    inner.for_each_slot([&](ContainerIdx idx, ContainerWrapper&) {
      ContainerID id = inner.id_of(idx);
      if (seen.insert(id).second) held.push_back(std::move(id));
    });
    auto keys = locked_kv_keys(inner.kv());
    if (!keys) return encode_fail(keys.error());
    for (const Bytes& key : *keys) {
      const ByteSpan k = key.span();
      // This key lies among the container keys but is no container id, so it must be skipped
      // before decoding.
      if (std::string_view(reinterpret_cast<const char*>(k.data()), k.size()) == kShallowRootFrontiersKey) continue;
      auto id = container_id_from_bytes(k);
      if (!id) return encode_fail(id.error());
      if (seen.insert(*id).second) held.push_back(std::move(*id));
    }
  }

  // The links go in before the slots are made, so that a container's parent is known by the time
  // its state records it.
  for (const ContainerID& id : held) {
    if (auto linked = copy_parent_links(DocInternal::core(source).arena, DocInternal::core(fresh).arena, id); !linked)
      return encode_fail(linked.error());
  }
  // Held from the first slot until the capture is done, so no other holder of this lock can change
  // the states in between.
  auto cell = DocInternal::core(fresh).state.lock_state();
  for (const ContainerID& id : held) {
    if (auto slot = cell->store.get_or_create_wrapper(id); !slot) return encode_fail(slot.error());
  }
  return capture_root_states(cell->state, cell->store);
}

}  // namespace vorn
