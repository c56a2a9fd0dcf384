// Applying text diffs and the operations of committed changes to the text state.
//
// A diff is applied in one of three ways, tried in order: text added only at the end of a state
// still in its loaded form is appended there without building the rope; many dense edits of a
// text without styles rebuild the rope in one linear pass; everything else goes item by item,
// which is also the only way that builds an event.
#include <bit>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "crdt/btree/edits.h"
#include "crdt/common/fault.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/delta/delta_rope.h"

namespace vorn {

namespace {


bool is_empty_text(const RichtextStateChunk& c) { return c.is_text() && c.text().unicode_len == 0; }

// Two ops are one style when they are one record or agree in every field.
bool same_style(const SharedStyleOp& a, const SharedStyleOp& b) {
  if (a == b) return true;
  return a->lamport == b->lamport && a->peer == b->peer && a->cnt == b->cnt && a->key == b->key &&
         a->value == b->value && a->info.data == b->info.data;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Style-start anchors inserted by one diff; a diff rarely holds more than a few.
template <class V>
struct StartMap {
  std::vector<std::pair<SharedStyleOp, V>> entries;
  void put(const SharedStyleOp& style, V v) { entries.emplace_back(style, v); }
  std::optional<V> take(const SharedStyleOp& style) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (same_style(it->first, style)) {
        V v = it->second;
        entries.erase(it);
        return v;
      }
    }
    return std::nullopt;
  }
};

// The part [from, from + n) of a chunk; an anchor only ever whole.
RichtextStateChunk chunk_part(const RichtextStateChunk& c, std::uint64_t from, std::uint64_t n) {
  if (from == 0 && n == c.rle_len()) return c;
  check(c.is_text(), "a part of a style anchor other than the whole of it");
  RichtextStateChunk copy = c;
  RichtextStateChunk right = from > 0 ? copy.cut_at(from) : std::move(copy);
  if (n < right.rle_len()) right.cut_at(n);
  return right;
}

// Walks a diff of retains and text insertions alone: `retain(len)` for each retain and
// `text(chunk)` for each non-empty inserted text, in order, each returning false to refuse. False
// when the diff deletes, inserts anything but text, or a call refused; the walk stops there.
template <class Retain, class Text>
bool walk_text_insertions(const RichtextDeltaRope& diff, Retain&& retain, Text&& text) {
  bool plain = true;
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (!plain) return;
    if (item.is_retain()) {
      plain = retain(item.as_retain().len);
      return;
    }
    const auto& r = item.as_replace();
    if (r.del != 0 || !r.value.is_text()) {
      plain = false;
      return;
    }
    if (!is_empty_text(r.value)) plain = text(r.value);
  });
  return plain;
}

}  // namespace

std::uint64_t RichtextState::entity_len() const {
  if (loaded_) return loaded_->entity_len;
  return pos_field(rope_.tree_cache(), PosType::Entity);
}

std::uint64_t RichtextState::event_at(std::uint64_t entity) const {
  if (entity >= pos_field(rope_.tree_cache(), PosType::Entity)) return pos_field(rope_.tree_cache(), PosType::Unicode);
  return entity_to_event(entity);
}

Status RichtextState::check_diff(const RichtextDeltaRope& diff) const {
  std::uint64_t len = entity_len();
  std::uint64_t p = 0;
  std::optional<std::string> misfit;
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (misfit) return;
    if (item.is_retain()) {
      p = sat_add(p, item.as_retain().len);
      if (p > len) {
        misfit = "text diff retains " + std::to_string(p) + " items but state only has " + std::to_string(len);
      }
      return;
    }
    const auto& r = item.as_replace();
    if (r.del > len || p > len - r.del) {
      misfit = "text diff deletes " + std::to_string(r.del) + " at " + std::to_string(p) + " but state only has " +
               std::to_string(len);
      return;
    }
    const std::uint64_t v = r.value.rle_len();
    len = len - r.del + v;
    p += v;
  });
  if (misfit) return decode_error(std::move(*misfit));
  return {};
}

// Only text at the very end, no deletion, no anchor, no style open or finished in the loaded form.
bool RichtextState::append_to_loaded(const RichtextDeltaRope& diff) {
  if (!loaded_ || loaded_->filled || !loaded_->open_starts.empty() || !loaded_->style_ranges.empty()) return false;
  const std::uint64_t total = loaded_->entity_len;
  std::uint64_t p = 0, expected = total;
  std::vector<RichtextStateChunk> kept;
  const bool plain = walk_text_insertions(
      diff,
      [&](std::uint64_t len) {
        p += len;
        return p <= total;
      },
      [&](const RichtextStateChunk& text) {
        if (p != expected) return false;
        kept.push_back(text);
        p += text.rle_len();
        expected = p;
        return true;
      });
  if (!plain || kept.empty()) return false;
  for (RichtextStateChunk& c : kept) loaded_->push(std::move(c));
  return true;
}

// Many dense edits cost less as one walk over the chunks and one bulk build than one descent
// each: at least 256 edits, at most 32 entities of span per edit on average, and enough edits
// against the size of the rope that k·log n outweighs 4·(k + n).
bool RichtextState::rebuild_with(const RichtextDeltaRope& diff) {
  if (styles_ && styles_->has_style()) return false;
  // Each item counts at most two edits (a deletion and an insertion): a diff of fewer than 128
  // items, as one delivery brings, cannot reach 256 edits, and is not walked to count them.
  if (2 * std::uint64_t{diff.leaf_arena().len()} < 256) return false;
  std::uint64_t k = 0;
  bool anchor = false;
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (item.is_retain()) return;
    const auto& r = item.as_replace();
    if (r.del != 0) ++k;
    if (!r.value.is_text()) anchor = true;
    else if (r.value.text().unicode_len > 0) ++k;
  });
  if (anchor || k == 0) return false;
  const std::uint64_t n = std::max<std::uint64_t>(rope_.internal_arena().len() + rope_.leaf_arena().len(), 1);
  const std::uint64_t bits = static_cast<std::uint64_t>(std::bit_width(n));
  const std::uint64_t span = std::max<std::uint64_t>(static_cast<std::uint64_t>(diff.tree_cache().b), 1);
  if (k < 256 || span / k > 32) return false;
  const std::uint64_t lhs = sat_mul(k, bits);
  const std::uint64_t sum = sat_add(k, n);
  const bool rhs_overflows = sum > std::numeric_limits<std::uint64_t>::max() / 4;
  if (rhs_overflows ? lhs != std::numeric_limits<std::uint64_t>::max() : lhs < 4 * sum) return false;

  std::vector<RichtextStateChunk> source;
  source.reserve(rope_.leaf_arena().len());
  rope_.for_each([&](LeafIndex, const RichtextStateChunk& c) {
    if (c.rle_len() > 0) source.push_back(c);
  });
  std::vector<RichtextStateChunk> out;
  out.reserve(source.size() + k);
  std::size_t at = 0;
  std::uint64_t c = 0;
  // Takes `len` entities from the source, pushing them when `keep`.
  auto take = [&](std::uint64_t len, bool keep, const char* short_text) {
    while (len > 0) {
      check(at < source.size(), short_text);
      const std::uint64_t length = source[at].rle_len();
      const std::uint64_t m = std::min(length - c, len);
      if (keep) out.push_back(chunk_part(source[at], c, m));
      len -= m;
      c += m;
      if (c == length) {
        ++at;
        c = 0;
      }
    }
  };
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (item.is_retain()) {
      take(item.as_retain().len, true, "Delta retain exceeds source length");
      return;
    }
    const auto& r = item.as_replace();
    take(r.del, false, "Delta delete exceeds source length");
    if (!is_empty_text(r.value)) out.push_back(r.value);
  });
  if (at < source.size() && c > 0) {
    out.push_back(chunk_part(source[at], c, source[at].rle_len() - c));
    ++at;
  }
  for (; at < source.size(); ++at) out.push_back(std::move(source[at]));
  rope_ = RichtextRope::from_elems(std::move(out));
  styles_.reset();
  clear_cache();
  ++rebuilds_;
  return true;
}

bool RichtextState::fill_empty_with(const RichtextDeltaRope& diff) {
  if (loaded_ || !rope_.is_empty() || styles_) return false;
  // One walk over the diff, joining the chunks as pushing each onto the rope's end would join
  // them; a diff that is not only text insertions leaves the state to the general way, untouched.
  std::vector<RichtextStateChunk> chunks;
  chunks.reserve(diff.leaf_arena().len());
  const bool plain = walk_text_insertions(
      diff, [](std::uint64_t) { return false; },
      [&](const RichtextStateChunk& text) {
        if (!chunks.empty() && chunks.back().can_join(text)) chunks.back().join_back(RichtextStateChunk(text));
        else chunks.push_back(text);
        return true;
      });
  if (!plain) return false;
  if (chunks.empty()) return true;
  // The chunks wait in the loaded form: a load that is only read (its text, its length) never
  // builds the rope, and the first query, edit or diff builds it from them in one step.
  auto loaded = std::make_unique<LoadedRichtextState>();
  loaded->filled = true;
  for (const RichtextStateChunk& c : chunks) loaded->entity_len += c.rle_len();
  loaded->elements = std::move(chunks);
  loaded_ = std::move(loaded);
  clear_cache();
  return true;
}

std::pair<std::uint64_t, Styles> RichtextState::insert_chunk_at_entity(std::uint64_t entity, RichtextStateChunk chunk) {
  build();
  // Read from the rope alone, before the chunk goes in at `entity` (which leaves the units in
  // front of it as they were).
  const std::uint64_t event = event_at(entity);
  return {event, place_chunk_at_entity(entity, std::move(chunk))};
}

Styles RichtextState::place_chunk_at_entity(std::uint64_t entity, RichtextStateChunk chunk) {
  build();
  clear_cache();
  Styles styles;
  if (styles_) styles = styles_->insert(entity, chunk.rle_len());
  if (rope_.is_empty()) {
    rope_.push(std::move(chunk));
    return styles;
  }
  // After the entity before rather than in front of the next one, so that text continuing the
  // chunk before joins it: the descent to that entity lands at the end of its element, with no
  // step back from the element after.
  TreeCursor cursor;
  if (entity > 0) {
    cursor = query_rope(rope_, entity - 1, PosType::Entity)->cursor;
    ++cursor.offset;
  } else {
    cursor = query_rope(rope_, 0, PosType::Entity)->cursor;
    if (auto before = rope_.leaf_before(cursor.leaf)) {
      cursor = TreeCursor{before->leaf, rope_.get_elem(before->leaf)->rle_len()};
    }
  }
  rope_.insert_at_cursor(cursor, std::move(chunk));
  return styles;
}

std::pair<std::uint64_t, std::uint64_t> RichtextState::find_style_start(const SharedStyleOp& style) const {
  std::uint64_t entity = 0, event = 0;
  bool found = false;
  for_each_chunk([&](const RichtextStateChunk& c) {
    if (found) return;
    if (const StyleAnchor* a = anchor_of(c)) {
      if (a->is_start && same_style(a->style, style)) {
        found = true;
        return;
      }
      entity += 1;
      return;
    }
    entity += c.text().unicode_len;
    event += c.text().unicode_len;
  });
  check(found, "a style end without its start earlier in the text");
  return {entity, event};
}

void RichtextState::apply_diff(const RichtextDeltaRope& diff) {
  ++changes_;
  if (append_to_loaded(diff)) return;
  build();
  if (fill_empty_with(diff)) return;
  if (rebuild_with(diff)) return;
  std::uint64_t e = 0;
  StartMap<std::uint64_t> starts;
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (item.is_retain()) {
      e += item.as_retain().len;
      return;
    }
    const auto& r = item.as_replace();
    if (r.del > 0) erase_entity_range(e, r.del);
    if (is_empty_text(r.value)) return;
    place_chunk_at_entity(e, r.value);
    if (const StyleAnchor* a = anchor_of(r.value)) {
      if (a->is_start) {
        starts.put(a->style, e);
      } else {
        std::optional<std::uint64_t> s = starts.take(a->style);
        if (!s) s = find_style_start(a->style).first;
        style_map_or_create().annotate(*s, e + 1, a->style);
      }
    }
    e += r.value.rle_len();
  });
}

TextDeltaRope RichtextState::apply_diff_for_event(const RichtextDeltaRope& diff) {
  ++changes_;
  TextDeltaRope result;
  TextDeltaRope style_delta;
  std::vector<TextDeltaRope> pending;
  StartMap<std::pair<std::uint64_t, std::uint64_t>> starts;
  std::uint64_t e = 0, v = 0;
  diff.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (item.is_retain()) {
      e += item.as_retain().len;
      return;
    }
    const auto& r = item.as_replace();
    if (r.del > 0) {
      std::set<std::string> removed_keys;
      RemovalResult removal = remove_entity_range(e, r.del, [&](RichtextStateChunk&& c) {
        if (const StyleAnchor* a = anchor_of(c)) removed_keys.insert(a->style->key.str());
      });
      if (v < removal.event_start) {
        append_retain(result, removal.event_start - v);
        v = removal.event_start;
      }
      if (removal.affected_entities) {
        const auto [from, to] = *removal.affected_entities;
        TextDeltaRope restyle;
        append_retain(restyle, event_at(from));
        // Runs of equal styles over [from, to), as retains of their characters.
        std::uint64_t run_at = 0;
        style_map_or_create().for_each_run([&](const Styles& run_styles, std::uint64_t len) {
          const std::uint64_t lo = std::max(run_at, from), hi = std::min(run_at + len, to);
          run_at += len;
          if (lo >= hi) return;
          const std::uint64_t events = event_at(hi) - event_at(lo);
          if (events == 0) return;
          StyleMeta meta = style_meta_from_styles(run_styles);
          for (const std::string& key : removed_keys) meta.try_emplace(key, StyleMetaItem{0, 0, VornValue()});
          append_retain(restyle, events, std::move(meta));
        });
        trim_tail(restyle);
        compose(style_delta, restyle);
      }
      push_delete(result, removal.event_end - removal.event_start);
    }
    if (is_empty_text(r.value)) return;
    auto [p, styles] = insert_chunk_at_entity(e, r.value);
    if (v < p) {
      append_retain(result, p - v);
      v = p;
    }
    if (r.value.is_text()) {
      append_item(result, TextDeltaItem::replace(StringSlice{r.value.text().text}, 0, style_meta_from_styles(styles)));
      v = p + r.value.text().unicode_len;
    } else if (const StyleAnchor* a = anchor_of(r.value); a->is_start) {
      starts.put(a->style, {e, p});
    } else {
      ++changes_;
      std::optional<std::pair<std::uint64_t, std::uint64_t>> start = starts.take(a->style);
      if (!start) start = find_style_start(a->style);
      const auto [s, q] = *start;
      TextDeltaRope restyle;
      append_retain(restyle, q);
      std::uint64_t piece_at = s;
      style_map_or_create().annotate(s, e + 1, a->style, [&](const Styles& piece_styles, std::uint64_t len) {
        const std::uint64_t events = event_at(piece_at + len) - event_at(piece_at);
        piece_at += len;
        if (events > 0) append_retain(restyle, events, style_meta_from_styles(piece_styles));
      });
      trim_tail(restyle);
      pending.push_back(std::move(restyle));
    }
    e += r.value.rle_len();
  });
  for (const TextDeltaRope& d : pending) compose(style_delta, d);
  compose(result, style_delta);
  return result;
}

void RichtextState::apply_op(const ListOpContent& op, IdFull id) {
  ++changes_;
  if (const auto* ins = std::get_if<ListInsertText>(&op)) {
    insert_text_at_entity(ins->pos, ins->slice, id);
  } else if (const auto* del = std::get_if<DeleteSpanWithId>(&op)) {
    build();
    const std::int64_t pos = del->span.pos, n = del->span.signed_len;
    if (n >= 1) erase_entity_range(static_cast<std::uint64_t>(pos), static_cast<std::uint64_t>(n));
    else if (n < 0) erase_entity_range(static_cast<std::uint64_t>(pos + n + 1), static_cast<std::uint64_t>(-n));
  } else if (const auto* st = std::get_if<StyleStart>(&op)) {
    auto style = std::make_shared<const StyleOp>(StyleOp{id.lamport, id.peer, id.counter, st->key, st->value, st->info});
    apply_style_range(st->start, st->end, style);
  } else if (std::holds_alternative<ListSetOp>(op) || std::holds_alternative<StyleEnd>(op)) {
    // A style's whole range was marked at its start.
  } else {
    fault("a list insert or move reached a text");
  }
}

}  // namespace vorn
