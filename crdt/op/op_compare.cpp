/*
 * Decides whether two operations, or two changes over a counter range, say the same thing. The
 * range comparison finds the operation covering the current counter in each change, cuts both to
 * the stretch they share and compares the pieces, so the same history cut into operations
 * differently still agrees. Piece comparison checks container, length and content kind before the
 * fields of that kind, and values go through one comparison that can treat integers and
 * floating-point numbers alike. Nothing is modified, and both arenas serve only to identify
 * containers.
 */
#include "crdt/op/op_compare.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// Plain equality would make a NaN differ from itself, and an operation carrying one would then
// never match its own copy.
bool numbers_equal(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// Expects one integer and one double, in either order. The range test also rejects NaN, and it
// keeps the cast below defined: 2^63 itself is excluded because it does not fit. Converting the
// integer instead would round: 9007199254740993 would become 9007199254740992.0 and match that
// double, while here the two stay different.
bool loose_number_pair(const VornValue& a, const VornValue& b) {
  const double d = a.is(VornValue::Kind::Double) ? a.as_double() : b.as_double();
  const std::int64_t i = a.is(VornValue::Kind::I64) ? a.as_i64() : b.as_i64();
  // Exact: the double must be integral and in range, so that large integers never round equal.
  if (!(d >= -0x1p63 && d < 0x1p63) || std::trunc(d) != d) return false;
  return static_cast<std::int64_t>(d) == i;
}

// An index has meaning only within its own arena, so across arenas the ids decide. Two indexes
// that both lack an id count as the same container; one with an id and one without do not.
bool same_container(const SharedArena& arena_a, const SharedArena& arena_b, ContainerIdx a, ContainerIdx b) {
  if (arena_a.same_arena(arena_b)) return a == b;
  const auto id_a = arena_a.idx_to_id(a);
  const auto id_b = arena_b.idx_to_id(b);
  if (!id_a || !id_b) return !id_a && !id_b;
  return *id_a == *id_b;
}

bool list_ops_equal(bool loose, const ListOpContent& a, const ListOpContent& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<ListInsertText>(&a)) {
    const auto& y = std::get<ListInsertText>(b);
    return x->pos == y.pos && x->unicode_len == y.unicode_len && x->slice.text() == y.slice.text();
  }
  if (const auto* x = std::get_if<ListInsert>(&a)) {
    const auto& y = std::get<ListInsert>(b);
    if (x->pos != y.pos || x->slice.len() != y.slice.len()) return false;
    // A run keeps its value inline or points at a stretch of a shared vector beginning at `start`.
    // Reading through this lets runs stored in different ways compare by their values.
    const auto at = [](const ListValueRun& r, std::uint32_t i) -> const VornValue& {
      return r.inline_value ? *r.inline_value : (*r.values)[r.start + i];
    };
    for (std::uint32_t i = 0; i < x->slice.len(); ++i) {
      if (!values_equal(at(x->slice, i), at(y.slice, i), loose)) return false;
    }
    return true;
  }
  if (const auto* x = std::get_if<DeleteSpanWithId>(&a)) {
    const auto& y = std::get<DeleteSpanWithId>(b);
    if (x->id_start != y.id_start || x->span.pos != y.span.pos) return false;
    // The sign of the length is the direction of the deletion, which means nothing for a single
    // element: lengths 1 and -1 at the same position agree, 2 and -2 do not.
    return x->span.signed_len == y.span.signed_len || (x->span.is_single() && y.span.is_single());
  }
  if (const auto* x = std::get_if<ListMoveOp>(&a)) {
    const auto& y = std::get<ListMoveOp>(b);
    return x->from == y.from && x->to == y.to && x->elem_id == y.elem_id;
  }
  if (const auto* x = std::get_if<ListSetOp>(&a)) {
    const auto& y = std::get<ListSetOp>(b);
    return x->elem_id == y.elem_id && values_equal(x->value, y.value, loose);
  }
  if (const auto* x = std::get_if<StyleStart>(&a)) {
    const auto& y = std::get<StyleStart>(b);
    return x->start == y.start && x->end == y.end && x->key == y.key && values_equal(x->value, y.value, loose) &&
           x->info.data == y.info.data;
  }
  return true;  // style ends
}

// The operation covering `counter`, or null in a gap or outside the change; it needs the
// operations sorted by counter. With operations at 10 (length 5) and 15, counter 12 finds the one
// at 15, steps back to the one at 10 and accepts it because 12 < 15.
const ChangeOp* op_at(const Change& c, Counter counter) {
  auto it = std::upper_bound(c.ops.begin(), c.ops.end(), counter, [](Counter k, const ChangeOp& op) { return k < op.counter; });
  if (it == c.ops.begin()) return nullptr;
  --it;
  return counter < it->counter + it->atom_len() ? &*it : nullptr;
}

}  // namespace

bool values_equal(const VornValue& a0, const VornValue& b0, bool numbers_loose) {
  if (!numbers_loose) return a0 == b0;
  // Pairs still to be compared. An explicit list replaces recursion, so deeply nested values
  // cannot exhaust the call stack; the order of the pairs does not affect the answer.
  std::vector<std::pair<const VornValue*, const VornValue*>> work{{&a0, &b0}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    const auto ka = a->kind(), kb = b->kind();
    const bool numbers = (ka == VornValue::Kind::I64 || ka == VornValue::Kind::Double) &&
                         (kb == VornValue::Kind::I64 || kb == VornValue::Kind::Double);
    if (numbers && ka != kb) {
      if (!loose_number_pair(*a, *b)) return false;
    } else if (ka == VornValue::Kind::List && kb == ka) {
      const auto& x = a->as_list();
      const auto& y = b->as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
    } else if (ka == VornValue::Kind::Map && kb == ka) {
      const auto& x = a->as_map();
      const auto& y = b->as_map();
      // With equal sizes, finding every key of one map in the other proves that the key sets
      // match.
      if (x.size() != y.size()) return false;
      for (const auto& [key, v] : x) {
        auto it = y.find(key);
        if (it == y.end()) return false;
        work.emplace_back(&v, &it->second);
      }
    } else if (!(*a == *b)) {
      return false;
    }
  }
  return true;
}

// The operations' own counters are not compared; the caller lines them up.
bool op_contents_equal(const SharedArena& arena_a, const SharedArena& arena_b, bool loose, const ChangeOp& a,
                       const ChangeOp& b) {
  if (!same_container(arena_a, arena_b, a.container, b.container)) return false;
  // Equal content kinds are what let each branch below read `b` with `std::get` without it
  // throwing.
  if (a.atom_len() != b.atom_len() || a.content.index() != b.content.index()) return false;
  if (const auto* x = std::get_if<ListOpContent>(&a.content)) return list_ops_equal(loose, *x, std::get<ListOpContent>(b.content));
  if (const auto* x = std::get_if<MapSet>(&a.content)) {
    const auto& y = std::get<MapSet>(b.content);
    if (!(x->key == y.key) || x->value.has_value() != y.value.has_value()) return false;
    return !x->value || values_equal(*x->value, *y.value, loose);
  }
  if (const auto* x = std::get_if<std::shared_ptr<const TreeOp>>(&a.content)) {
    const TreeOp& s = **x;
    const TreeOp& t = *std::get<std::shared_ptr<const TreeOp>>(b.content);
    return s.kind == t.kind && s.target == t.target && s.parent == t.parent && s.position == t.position;
  }
  const auto& x = std::get<FutureOp>(a.content);
  const auto& y = std::get<FutureOp>(b.content);
  if (x.counter.has_value() != y.counter.has_value()) return false;
  if (x.counter) return numbers_equal(*x.counter, *y.counter);
  return x.prop == y.prop && x.value == y.value;
}

std::optional<Counter> find_first_difference(const SharedArena& arena_a, const SharedArena& arena_b, bool loose,
                                             const Change& a, const Change& b, Counter from, Counter to) {
  Counter cur = from;
  while (cur < to) {
    const ChangeOp* x = op_at(a, cur);
    const ChangeOp* y = op_at(b, cur);
    if (!x || !y) return cur;
    // The longest piece that stays inside both operations and the range. It is at least 1, since
    // both operations cover `cur` and `cur < to`, so the loop always advances. For "hello" at 10
    // against "he" at 10 and "llo" at 12, the pieces are 2 and then 3 long.
    const Counter len = std::min({x->counter + x->atom_len() - cur, y->counter + y->atom_len() - cur, to - cur});
    const Counter ox = cur - x->counter, oy = cur - y->counter;
    if (!op_contents_equal(arena_a, arena_b, loose, x->slice(ox, ox + len), y->slice(oy, oy + len))) {
      // The piece differs somewhere, so it is compared again one counter at a time to find where.
      for (Counter k = 0; k < len; ++k) {
        if (!op_contents_equal(arena_a, arena_b, loose, x->slice(ox + k, ox + k + 1), y->slice(oy + k, oy + k + 1))) {
          return cur + k;
        }
      }
    }
    cur += len;
  }
  return std::nullopt;
}

}  // namespace vorn
