/*
 * Decides when two neighbouring runs of list operations may become one, merges them, and cuts a
 * run into pieces. `can_join` tests kind, position and storage or ids; `join` then extends the
 * left run in place and relies on that answer, so the two must accept the same cases. `slice`
 * returns a new run and leaves its source unchanged, sharing the value vector where it can.
 * Deletions need the most care, because a forward run and a backspace run count positions and ids
 * in opposite directions.
 */
#include "crdt/text/list_op.h"

#include <fmt/format.h>

#include <limits>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Byte offset of the `unicode`-th character of UTF-8 text, counting from byte `from` (a
// character start) onwards.
std::uint32_t byte_offset(std::string_view text, std::uint64_t unicode, std::size_t from = 0) {
  std::uint64_t seen = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so just the others are counted.
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
      if (seen == unicode) return static_cast<std::uint32_t>(i);
      ++seen;
    }
  }
  // An index equal to the number of characters counted is valid and means the end of the text; a
  // larger one faults.
  check(seen == unicode, "unicode index should be valid");
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

void DeleteSpan::join(const DeleteSpan& other) {
  if (!is_single() && !other.is_single()) {
    check(next_pos() == other.pos && direction() == other.direction(),
          "assertion failed: self.next_pos() == other.pos && self.direction() == other.direction()");
    // Both lengths carry the same sign here, so adding them grows the run: {5, -2} and {3, -2}
    // give {5, -4}.
    signed_len += other.signed_len;
  } else if (!is_single()) {
    check(next_pos() == other.pos, "assertion failed: self.next_pos() == other.pos");
    // The longer run sets the direction and the single unit's own sign is ignored: {5, -2}
    // followed by a single at 3 becomes {5, -3}.
    signed_len += signed_len > 0 ? 1 : -1;
  } else if (!other.is_single()) {
    check(pos == other.prev_pos(), "assertion failed: self.pos == other.prev_pos()");
    // This single comes first, so its position stays and the direction comes from the other run: a
    // single at 5 before {4, -2} becomes {5, -3}.
    signed_len = other.signed_len < 0 ? other.signed_len - 1 : other.signed_len + 1;
  } else if (pos == other.pos) {
    // Two singles show their direction by position alone: the same position means a forward
    // delete, and one position lower means a backspace.
    signed_len = 2;
  } else if (pos == other.pos + 1) {
    signed_len = -2;
  } else {
    fault(kUnreachable);
  }
}

// Positions and ids must both continue. Forward runs have rising counters, so b starts where a's
// counters end. In backspace runs the later deletion has the lower counter and `id_start` is the
// lowest of the run, so a starts where b's counters end: {5, -2} from counter 8 accepts {3, -2}
// from counter 6, as 5 - 2 = 3 and 6 + 2 = 8.
bool DeleteSpanWithId::can_join(const DeleteSpanWithId& a, const DeleteSpanWithId& b) {
  if (a.id_start.peer != b.id_start.peer) return false;
  const Counter ac = a.id_start.counter, bc = b.id_start.counter;
  const auto &as = a.span, &bs = b.span;
  const std::int64_t b_abs = static_cast<std::int64_t>(bs.len());
  if (as.is_single() && bs.is_single()) {
    if (as.pos == bs.pos && saturating_counter_add(ac, 1) == bc) return true;
    return as.pos == bs.pos + 1 && ac == saturating_counter_add(bc, 1);
  }
  if (as.is_single()) {
    if (bs.signed_len > 1) return as.pos == bs.pos && saturating_counter_add(ac, 1) == bc;
    return as.pos == bs.pos + 1 && ac == saturating_counter_add(bc, b_abs);
  }
  if (bs.is_single()) {
    if (as.signed_len > 1) return as.pos == bs.pos && saturating_counter_add(ac, as.signed_len) == bc;
    return as.pos + as.signed_len == bs.pos && ac == saturating_counter_add(bc, 1);
  }
  if (as.signed_len > 1 && bs.signed_len > 1) return as.pos == bs.pos && saturating_counter_add(ac, as.signed_len) == bc;
  if (as.signed_len < -1 && bs.signed_len < -1) return as.pos + as.signed_len == bs.pos && ac == saturating_counter_add(bc, b_abs);
  return false;
}

std::uint64_t content_len(const ListOpContent& op) {
  if (auto* i = std::get_if<ListInsert>(&op)) return i->slice.len();
  if (auto* t = std::get_if<ListInsertText>(&op)) return t->unicode_len;
  if (auto* d = std::get_if<DeleteSpanWithId>(&op)) return d->span.len();
  // Moves, sets and style anchors are one unit each.
  return 1;
}

bool can_join(const ListOpContent& a, const ListOpContent& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<ListInsert>(&a)) {
    const auto& y = std::get<ListInsert>(b);
    if (x->pos + x->slice.len() != y.pos) return false;
    // An inline value can take whatever follows, since `join` copies both sides into a new vector.
    if (x->slice.inline_value) return true;
    if (y.slice.values == x->slice.values && x->slice.end == y.slice.start) return true;
    // With one owner and the range ending at the vector's end, `join` can append without changing
    // what another run sees.
    return x->slice.values.use_count() == 1 && x->slice.end == x->slice.values->size();
  }
  if (auto* x = std::get_if<ListInsertText>(&a)) {
    const auto& y = std::get<ListInsertText>(b);
    return x->slice.can_merge(y.slice) && x->pos + x->unicode_len == y.pos;
  }
  if (auto* x = std::get_if<DeleteSpanWithId>(&a)) return DeleteSpanWithId::can_join(*x, std::get<DeleteSpanWithId>(b));
  return false;
}

void join(ListOpContent& a, const ListOpContent& b) {
  if (auto* x = std::get_if<ListInsert>(&a)) {
    const auto& y = std::get<ListInsert>(b);
    auto& run = x->slice;
    // Adjoining ranges of one vector, such as two pieces of an earlier cut, need just a new end
    // and no copying.
    if (!run.inline_value && y.slice.values == run.values && run.end == y.slice.start) {
      run.end = y.slice.end;
      return;
    }
    const auto append_from = [&](std::vector<VornValue>& out) {
      if (y.slice.inline_value) out.push_back(*y.slice.inline_value);
      else out.insert(out.end(), y.slice.values->begin() + y.slice.start, y.slice.values->begin() + y.slice.end);
    };
    // A use count of one also proves that `y` does not hold this vector, so the append cannot read
    // from the storage it is growing.
    if (!run.inline_value && run.values.use_count() == 1 && run.end == run.values->size()) {
      append_from(*run.values);
      run.end = static_cast<std::uint32_t>(run.values->size());
      return;
    }
    // Reached when the left side is inline: 1 followed by 2 becomes a new vector of two values
    // with range [0, 2).
    auto fresh = std::make_shared<std::vector<VornValue>>();
    if (run.inline_value) fresh->push_back(*run.inline_value);
    else fresh->insert(fresh->end(), run.values->begin() + run.start, run.values->begin() + run.end);
    append_from(*fresh);
    run = ListValueRun::range(fresh, 0, static_cast<std::uint32_t>(fresh->size()));
    return;
  }
  if (auto* x = std::get_if<ListInsertText>(&a)) {
    const auto& y = std::get<ListInsertText>(b);
    x->slice.merge(y.slice);
    x->unicode_len += y.unicode_len;
    return;
  }
  if (auto* x = std::get_if<DeleteSpanWithId>(&a)) {
    const auto& y = std::get<DeleteSpanWithId>(b);
    // The minimum serves both directions: a forward run keeps its own start, while a backspace run
    // takes the lower counter of the part being added.
    x->id_start.counter = std::min(x->id_start.counter, y.id_start.counter);
    x->span.join(y.span);
    return;
  }
  fault(kUnreachable);
}

ListOpContent slice(const ListOpContent& op, std::uint64_t from, std::uint64_t to) {
  if (auto* x = std::get_if<ListInsert>(&op)) {
    check(from <= to && to <= x->slice.len(), "assertion failed: from <= to && to <= self.len()");
    ListInsert out;
    out.pos = x->pos + from;
    if (x->slice.inline_value) {
      // An inline value cannot be split, so an empty range becomes an empty run over a new vector.
      if (from == 0 && to == 1) out.slice = x->slice;
      else out.slice = ListValueRun::range(std::make_shared<std::vector<VornValue>>(), 0, 0);
    } else {
      // The piece shares the vector, which raises its use count and so rules out appending in
      // place while both runs live.
      out.slice = ListValueRun::range(x->slice.values, x->slice.start + static_cast<std::uint32_t>(from),
                                      x->slice.start + static_cast<std::uint32_t>(to));
    }
    return out;
  }
  if (auto* x = std::get_if<ListInsertText>(&op)) {
    const std::string_view text = x->slice.text();
    std::uint32_t b_from, b_to;
    // Equal byte and character counts mean every character is one byte, so character indexes serve
    // as byte offsets without a scan.
    if (text.size() == x->unicode_len) {
      check(to <= text.size(), "unicode index should be valid");
      b_from = static_cast<std::uint32_t>(from);
      b_to = static_cast<std::uint32_t>(to);
    } else {
      // Cutting a long insert into pieces walks each piece once: the end is found from the
      // start, and the whole insert's end is known.
      b_from = byte_offset(text, from);
      b_to = to == x->unicode_len ? static_cast<std::uint32_t>(text.size()) : byte_offset(text, to - from, b_from);
    }
    return ListInsertText{x->slice.slice(b_from, b_to), static_cast<std::uint32_t>(to - from),
                          x->pos + static_cast<std::uint32_t>(from)};
  }
  if (auto* x = std::get_if<DeleteSpanWithId>(&op)) {
    DeleteSpanWithId out = *x;
    const auto f = static_cast<std::int64_t>(from), t = static_cast<std::int64_t>(to);
    if (x->span.signed_len > 0) {
      // Each forward delete closes the gap, so later units sit at the same position and just the
      // counter advances: [1, 3) of {5, 3} from counter 7 is {5, 2} from 8.
      out.span.signed_len = t - f;
      out.id_start.counter = saturating_counter_add(x->id_start.counter, f);
    } else {
      out.span.pos = x->span.pos - f;
      out.span.signed_len = f - t;
      // Backspaces move down in position while the lowest counter belongs to the last unit. For
      // {5, -3} from counter 7, [0, 1) is {5, -1} at 7 + 3 - 1 = 9, and [1, 3) is {4, -2} at 7 + 3
      // - 3 = 7.
      out.id_start.counter = saturating_counter_add(x->id_start.counter, static_cast<std::int64_t>(x->span.len()) - t);
    }
    return out;
  }
  // A one-unit operation can only be taken whole.
  check(from == 0 && to == 1, "assertion failed: from == 0 && to == 1");
  return op;
}

std::string debug_text(const DeleteSpan& s) {
  return fmt::format("DeleteSpan {{ pos: {}, signed_len: {} }}", s.pos, s.signed_len);
}

std::string debug_text(const DeleteSpanWithId& s) {
  return fmt::format("DeleteSpanWithId {{ id_start: {}, span: {} }}", to_string(s.id_start), debug_text(s.span));
}

}  // namespace vorn
