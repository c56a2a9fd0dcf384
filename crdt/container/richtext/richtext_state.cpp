/*
 * Keeps a text as a rope of text chunks and style anchors, with a separate map of the styles over
 * it. Both are addressed by entity index, where a character and an anchor each count as one, so an
 * edit has to change rope and map by the same amount. Positions given in other units are first
 * turned into entity indexes, and for an insert the neighbouring anchors decide on which side of a
 * style boundary the text lands. A loaded state stays a flat list until a method calls build(). A
 * one-leaf cache speeds up successive inserts nearby; edits that could move or remove its leaf
 * clear it.
 */
#include "crdt/container/richtext/richtext_state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

// Event positions are counted in Unicode characters here, so the two units share one path.
PosType text_unit(PosType unit) { return unit == PosType::Event ? PosType::Unicode : unit; }


}  // namespace

// Takes its lengths from the bytes before the slice is moved into the chunk. A character outside
// the basic plane, such as an emoji, adds 1 to unicode_len and 2 to utf16_len.
TextChunk text_chunk_from_arena(BytesSlice slice, IdFull id) {
  // One pass checks the bytes and counts them in both units.
  const std::optional<Utf8Lengths> lengths = checked_utf8_lengths(slice.bytes());
  check(lengths.has_value(), "a text chunk over bytes that are not UTF-8");
  TextChunk c;
  c.unicode_len = static_cast<std::uint32_t>(lengths->chars);
  c.utf16_len = static_cast<std::uint32_t>(lengths->utf16);
  c.text = std::move(slice);
  c.peer = id.peer;
  c.counter = id.counter;
  c.lamport = id.lamport;
  return c;
}

// Elements must arrive in text order, since entity_len is the position of the next one. For "ab",
// start, "cd", end, the start is noted at 2 and the end is met at 5, which records the range [2,
// 6) with both anchors inside. A start whose end never arrives records no range.
void LoadedRichtextState::push(RichtextStateChunk chunk) {
  if (const StyleAnchor* a = anchor_of(chunk)) {
    if (a->is_start) {
      open_starts[a->style->id()] = entity_len;
    } else {
      auto start = open_starts.find(a->style->id());
      check(start != open_starts.end(), "Style start not found");
      style_ranges.push_back(Range{a->style, start->second, entity_len + 1});
    }
    entity_len += 1;
  } else {
    entity_len += chunk.text().unicode_len;
  }
  elements.push_back(std::move(chunk));
}

// Building the rope is put off, so a state that is only loaded and read out as a string never pays
// for it.
RichtextState RichtextState::from_loaded(LoadedRichtextState loaded) {
  RichtextState s;
  s.loaded_ = std::make_unique<LoadedRichtextState>(std::move(loaded));
  return s;
}

void RichtextState::build() {
  if (!loaded_) return;
  // Moving the pointer out leaves loaded_ null, so later calls, including those from methods that
  // call each other, return at once.
  std::unique_ptr<LoadedRichtextState> loaded = std::move(loaded_);
  rope_ = RichtextRope::from_elems(std::move(loaded->elements));
  // The ranges were counted with anchors as entities, the same way the rope counts, so they apply
  // unchanged. Without ranges no style map is created.
  for (const LoadedRichtextState::Range& r : loaded->style_ranges) {
    style_map_or_create().annotate(r.start, r.end, r.style);
  }
  clear_cache();
}

// Reads either form without building, which is what lets the const readers work on a freshly
// loaded state.
void RichtextState::for_each_chunk(const std::function<void(const RichtextStateChunk&)>& f) const {
  if (loaded_) {
    for (const RichtextStateChunk& c : loaded_->elements) f(c);
    return;
  }
  rope_.for_each([&](LeafIndex, const RichtextStateChunk& c) { f(c); });
}

std::uint64_t RichtextState::len(PosType unit) {
  build();
  return pos_field(rope_.tree_cache(), unit);
}

void RichtextState::write_text(std::string& out) const {
  for_each_chunk([&](const RichtextStateChunk& c) {
    if (c.is_text()) out += c.text().text.text();
  });
}

std::string RichtextState::to_string() const {
  std::string s;
  write_text(s);
  return s;
}

// Counts the characters before the entity; anchors add nothing. In "ab", start, "cd", end, "ef",
// entity 3 is "c" and gives 2. Being const it cannot build, so callers have to do that first.
std::uint64_t RichtextState::entity_to_event(std::uint64_t entity) const {
  if (rope_.is_empty()) return 0;
  return query_rope_indexed(rope_, entity, PosType::Entity, PosType::Unicode).index;
}

// An empty rope answers 0 for whatever index is given, while Unicode and event indexes come back
// unchanged and without a bounds check. Other units are resolved to a cursor whose preceding
// characters are then counted.
std::uint64_t RichtextState::to_event_index(std::uint64_t index, PosType unit) {
  build();
  if (rope_.is_empty()) return 0;
  if (unit == PosType::Event || unit == PosType::Unicode) return index;
  if (unit == PosType::Entity) return entity_to_event(index);
  auto q = query_rope(rope_, index, unit);
  return rope_prefix_len(rope_, q->cursor, PosType::Unicode);
}

// The reverse direction of to_event_index, with the same treatment of an empty rope and of indexes
// already in characters.
std::uint64_t RichtextState::unicode_index_in_unit(std::uint64_t unicode_index, PosType unit) {
  build();
  if (rope_.is_empty()) return 0;
  unit = text_unit(unit);
  if (unit == PosType::Unicode) return unicode_index;
  if (unit == PosType::Entity) {
    return query_rope_indexed(rope_, unicode_index, PosType::Unicode, PosType::Entity).index;
  }
  auto q = query_rope(rope_, unicode_index, PosType::Unicode);
  return rope_prefix_len(rope_, q->cursor, unit);
}

std::uint64_t RichtextState::event_index_of_cursor(TreeCursor cursor) {
  build();
  if (cache_.leaf && *cache_.leaf == cursor.leaf) {
    std::uint64_t start = cached_start(PosType::Unicode);
    // An offset of 1 in an anchor is past the anchor but past no character, so it must not be
    // added.
    return start + (rope_.get_elem(cursor.leaf)->is_text() ? cursor.offset : 0);
  }
  return rope_prefix_len(rope_, cursor, PosType::Unicode);
}

// ---- the cursor cache ----

void RichtextState::cache_leaf(LeafIndex leaf, std::uint64_t entity_start) {
  // Starts known in other units stay valid as long as the leaf is the same; for a new leaf they
  // are dropped and worked out again when asked for.
  if (!cache_.leaf || !(*cache_.leaf == leaf)) cache_ = CursorCache{leaf, {}};
  cache_.starts[slot(PosType::Entity)] = entity_start;
}

// Needs a cached leaf that is still in the rope. The first request in a unit measures the prefix,
// and later ones reuse it until the cache is replaced or cleared.
std::uint64_t RichtextState::cached_start(PosType unit) {
  std::optional<std::uint64_t>& s = cache_.starts[slot(unit)];
  if (!s) s = rope_prefix_len(rope_, TreeCursor{*cache_.leaf, 0}, text_unit(unit));
  return *s;
}

// Answers positions from the cached leaf's start to its end, both included: a chunk of 5 starting
// at 10 answers 10 to 15. An anchor has no width except in entities, so in other units it matches
// at its start alone.
std::optional<TreeCursor> RichtextState::cache_lookup(std::uint64_t pos, PosType unit) {
  if (!cache_.leaf) return std::nullopt;
  const RichtextStateChunk* e = rope_.get_elem(*cache_.leaf);
  // The leaf may have left the rope since it was cached.
  if (!e) {
    clear_cache();
    return std::nullopt;
  }
  unit = text_unit(unit);
  const std::uint64_t s = cached_start(unit);
  // A position the cached leaf cannot answer drops the cache: the next edit is elsewhere.
  auto miss = [&]() -> std::optional<TreeCursor> {
    clear_cache();
    return std::nullopt;
  };
  if (pos < s) return miss();
  if (pos == s) return TreeCursor{*cache_.leaf, 0};
  if (!e->is_text()) {
    if (unit == PosType::Entity && pos == s + 1) return TreeCursor{*cache_.leaf, 1};
    return miss();
  }
  const TextChunk& t = e->text();
  const std::uint64_t n = pos_field(e->elem_cache(), unit);
  if (pos == s + n) return TreeCursor{*cache_.leaf, t.unicode_len};
  if (pos > s + n) return miss();
  const std::uint64_t in_leaf = pos - s;
  const std::uint64_t chars = chars_from_unit(t, in_leaf, unit);
  // Converting back exposes a position inside a character: UTF-16 offset 1 of a surrogate pair
  // comes back as 0 or 2, so it counts as a miss.
  if (unit_from_chars(t, chars, unit) != in_leaf) return miss();
  return TreeCursor{*cache_.leaf, chars};
}

// A cached position at a chunk's edge may have an anchor next to it, and then the style's
// expansion rules decide where text belongs. Positions strictly inside a chunk, or in a text
// without styles, have no such choice. Returning false sends the caller down the full search.
bool RichtextState::cache_hit_acceptable(TreeCursor hit) {
  if (!styles_ || !styles_->has_style()) return true;
  const RichtextStateChunk& e = *rope_.get_elem(hit.leaf);
  if (!e.is_text()) return false;
  const std::uint64_t n = e.text().unicode_len;
  if (hit.offset > 0 && hit.offset < n) return true;
  if (hit.offset == 0) {
    auto before = rope_.leaf_before(hit.leaf);
    return !before || rope_.get_elem(before->leaf)->is_text();
  }
  auto after = rope_.leaf_after(hit.leaf);
  if (!after) return true;
  const StyleAnchor* a = anchor_of(*rope_.get_elem(after->leaf));
  if (!a) return true;
  // These two tests accept the anchors at which walk_anchors would stop. They must agree with it,
  // or the same insert would land differently depending on the cache.
  if (!a->is_start) return a->style->info.expand_after();
  return !a->style->info.expand_before() || a->style->is_removal();
}

// The run of anchors from `leaf` on: text passes an end anchor whose style does not expand after
// it and a start anchor whose style expands before it and sets a value, and stops before any
// other. The cursor is at the first anchor not passed, else at the run's end: the text chunk
// after it, or just after the rope's last anchor.
std::pair<std::uint64_t, TreeCursor> RichtextState::walk_anchors(LeafIndex leaf, std::uint64_t index) const {
  for (;;) {
    const StyleAnchor* a = anchor_of(*rope_.get_elem(leaf));
    if (!a) return {index, TreeCursor{leaf, 0}};
    const StyleOp& op = *a->style;
    if (!a->is_start && op.info.expand_after()) return {index, TreeCursor{leaf, 0}};
    if (a->is_start && (op.is_removal() || !op.info.expand_before())) return {index, TreeCursor{leaf, 0}};
    // An anchor is one entity, so the index grows by one for each anchor passed and keeps matching
    // the cursor.
    ++index;
    auto next = rope_.leaf_after(leaf);
    if (!next) return {index, TreeCursor{leaf, 1}};
    leaf = next->leaf;
  }
}

// Looks at the entity before the position, then at what follows it, so text goes right behind its
// left neighbour unless the anchors there let it move on. The returned index can therefore be
// larger than the one asked for.
InsertPosition RichtextState::find_insert_cursor(std::uint64_t entity) {
  build();
  if (rope_.is_empty()) return {std::nullopt, 0};
  if (entity == 0) {
    LeafIndex first = *rope_.first_leaf();
    if (rope_.get_elem(first)->is_text()) return {TreeCursor{first, 0}, 0};
    auto [index, cursor] = walk_anchors(first, 0);
    return {cursor, index};
  }
  TreeCursor c = query_rope(rope_, entity - 1, PosType::Entity)->cursor;
  const RichtextStateChunk& e = *rope_.get_elem(c.leaf);
  if (e.is_text() && c.offset + 1 < e.rle_len()) return {TreeCursor{c.leaf, c.offset + 1}, entity};
  // An anchor has length 1, so its sole valid offset here is 0; for text this is the last
  // character of the chunk.
  check(c.offset + 1 == e.rle_len(), "an insert position inside an element that is not text");
  auto after = rope_.leaf_after(c.leaf);
  if (!after) return {TreeCursor{c.leaf, e.rle_len()}, entity};
  if (rope_.get_elem(after->leaf)->is_text()) return {TreeCursor{after->leaf, 0}, entity};
  auto [index, cursor] = walk_anchors(after->leaf, entity);
  return {cursor, index};
}

// Returns the entity index to insert at, plus a cursor when one is known without stepping over
// anchors; in that case the leaf is also cached for the insert that follows. Take "ab", start,
// "cd", end, "ef" with a style that expands only after. Position 2 follows "b" and stays at entity
// 2, outside the style. Position 4 follows "d" and gives entity 5, before the end anchor, so the
// new text is styled.
std::pair<std::uint64_t, std::optional<TreeCursor>> RichtextState::resolve_insert_position(std::uint64_t pos,
                                                                                            PosType unit) {
  build();
  unit = text_unit(unit);
  if (rope_.is_empty()) return {0, std::nullopt};
  if (auto hit = cache_lookup(pos, unit); hit && cache_hit_acceptable(*hit)) {
    ++cache_hits_;
    return {cached_start(PosType::Entity) + hit->offset, *hit};
  }
  if (pos == 0) {
    LeafIndex first = *rope_.first_leaf();
    if (rope_.get_elem(first)->is_text()) {
      cache_leaf(first, 0);
      return {0, TreeCursor{first, 0}};
    }
    clear_cache();
    return {walk_anchors(first, 0).first, std::nullopt};
  }
  // Searching for the character before the position ties it to the left neighbour; the position
  // itself could match on either side of an anchor, which has no width in text units.
  auto q = query_rope(rope_, pos - 1, unit);
  TreeCursor c = q->cursor;
  const RichtextStateChunk& e = *rope_.get_elem(c.leaf);
  const std::uint64_t before = rope_prefix_len(rope_, c, PosType::Entity);
  if (!e.is_text()) {
    // Only anchors hold no characters, so a position past 0 cannot end here; go after them.
    clear_cache();
    return {before, std::nullopt};
  }
  const std::uint64_t entity = before + 1;
  const std::uint64_t n = e.text().unicode_len;
  if (c.offset + 1 < n) {
    // before - c.offset is the entity index of the chunk's first character.
    cache_leaf(c.leaf, before - c.offset);
    return {entity, TreeCursor{c.leaf, c.offset + 1}};
  }
  auto after = rope_.leaf_after(c.leaf);
  if (!after || rope_.get_elem(after->leaf)->is_text()) {
    cache_leaf(c.leaf, before - c.offset);
    return {entity, TreeCursor{c.leaf, n}};
  }
  clear_cache();
  return {walk_anchors(after->leaf, entity).first, std::nullopt};
}

TreeCursor RichtextState::insert_text_at_entity(std::uint64_t entity, BytesSlice slice, IdFull id) {
  build();
  TextChunk chunk = text_chunk_from_arena(std::move(slice), id);
  // The map has to grow by the same number of entities as the rope, or the styles behind this
  // point would be shifted.
  if (styles_) styles_->insert(entity, chunk.unicode_len);
  if (rope_.is_empty()) {
    TreeCursor c = rope_.push(RichtextStateChunk{std::move(chunk)});
    cache_leaf(c.leaf, 0);
    return c;
  }
  // After resolve_insert_position this usually hits the leaf it has just cached, which saves a
  // second search.
  std::optional<TreeCursor> at = cache_lookup(entity, PosType::Entity);
  if (!at) at = query_rope(rope_, entity, PosType::Entity)->cursor;
  TreeCursor cursor = *at;
  if (cursor.offset == 0) {
    // Append to the chunk before rather than prepend to this one, so typing extends one chunk.
    if (auto before = rope_.leaf_before(cursor.leaf)) {
      cursor = TreeCursor{before->leaf, rope_.get_elem(before->leaf)->rle_len()};
    }
  }
  rope_.insert_at_cursor(cursor, RichtextStateChunk{std::move(chunk)});
  cache_leaf(cursor.leaf, entity - cursor.offset);
  return cursor;
}

// Lists the text in the range as entity ranges in ascending order, stepping over anchors so that
// deleting text leaves them in place. For "ab", start, "cd", end, "ef", deleting 4 characters from
// position 1 gives [1, 2), [3, 5) and [6, 7). An empty or out-of-range request gives no pieces.
std::vector<DeletionPiece> RichtextState::text_ranges_for_deletion(std::uint64_t pos, std::uint64_t len,
                                                                   PosType unit) {
  build();
  unit = text_unit(unit);
  std::vector<DeletionPiece> out;
  out.reserve(2);
  if (rope_.is_empty() || len == 0 || pos + len > this->len(unit)) return out;
  TreeCursor start = query_rope(rope_, pos, unit)->cursor;
  TreeCursor end = query_rope(rope_, pos + len, unit)->cursor;
  std::uint64_t e = rope_prefix_len(rope_, start, PosType::Entity);
  std::optional<LeafIndex> leaf = start.leaf;
  while (leaf) {
    const RichtextStateChunk& elem = *rope_.get_elem(*leaf);
    const bool first = *leaf == start.leaf;
    const bool last = *leaf == end.leaf;
    const std::uint64_t m = first ? start.offset : 0;
    const std::uint64_t o = last ? end.offset : elem.rle_len();
    // A start cursor at the very end of its leaf takes nothing from it.
    if (!(first && m == o)) {
      if (!elem.is_text()) {
        // The range ends in front of this anchor.
        if (last && o == 0) break;
        e += 1;
      } else {
        if (o == 0) break;
        const TextChunk& t = elem.text();
        const Counter counter = t.counter + static_cast<Counter>(m);
        DeletionPiece* prev = out.empty() ? nullptr : &out.back();
        // Neighbouring chunks join into one piece when their entities touch and the same peer's
        // counters run on. A piece starting at entity 3 with counter 7 is extended at entity 5 if
        // the next chunk begins at counter 9.
        if (prev && prev->entity_end == e && prev->id_start.peer == t.peer &&
            prev->id_start.counter + static_cast<Counter>(e - prev->entity_start) == counter) {
          prev->entity_end += o - m;
          prev->event_len += o - m;
        } else {
          out.push_back(DeletionPiece{ID{t.peer, counter}, e, e + (o - m), o - m});
        }
        e += o - m;
      }
    }
    if (last) break;
    auto next = rope_.leaf_after(*leaf);
    leaf = next ? std::optional<LeafIndex>(next->leaf) : std::nullopt;
  }
  return out;
}

RemovalResult RichtextState::remove_entity_range(std::uint64_t pos, std::uint64_t len,
                                                 const std::function<void(RichtextStateChunk&&)>& removed) {
  return remove_range(pos, len, removed, true);
}

// Skips the event indexes, so there is no result worth returning.
void RichtextState::erase_entity_range(std::uint64_t pos, std::uint64_t len) { remove_range(pos, len, {}, false); }

// Handles a removal that stays inside one text chunk without draining the rope. Returns false,
// with the text untouched, when the element is an anchor or the range runs past the chunk, and the
// caller then takes the general path.
bool RichtextState::remove_within_text(TreeCursor at, std::uint64_t len,
                                       const std::function<void(RichtextStateChunk&&)>& removed) {
  RichtextRope::Leaf* leaf = rope_.get_leaf_mut(at.leaf);
  RichtextStateChunk& chunk = leaf->elem;
  const std::uint64_t n = chunk.rle_len();
  if (!chunk.is_text() || at.offset + len > n) return false;
  if (len == n) {
    std::optional<RichtextStateChunk> whole = rope_.remove_leaf(at.leaf);
    if (removed) removed(std::move(*whole));
    return true;
  }
  // Taken before the cuts, so that the difference can be passed up to the parents' cached lengths.
  const PosCache before = chunk.elem_cache();
  RichtextStateChunk gone;
  std::optional<RichtextStateChunk> tail;
  if (at.offset == 0) {
    RichtextStateChunk rest = chunk.cut_at(len);
    // The leaf keeps its place and now holds what was behind the removed part.
    gone = std::exchange(chunk, std::move(rest));
  } else {
    // The tail is cut first, while offsets still count from the chunk's old start. Removing 2 at
    // offset 2 of "abcdef" cuts off "ef", then "cd", and leaves "ab" in the leaf.
    if (at.offset + len < n) tail = chunk.cut_at(at.offset + len);
    gone = chunk.cut_at(at.offset);
  }
  const PosCache::Diff diff = PosCache::diff(chunk.elem_cache(), before);
  if (!tail) {
    rope_.add_leaf_cache_diff(*leaf, at.leaf, diff);
  } else if (!rope_.put_after_leaf(at.leaf, diff, &*tail, 1, [](std::size_t, LeafIndex) {})) {
    // The parent is too full to take the tail without a split: the leaf's change and the new
    // leaf go up separately, the insert splitting the parent.
    rope_.add_leaf_cache_diff(*leaf, at.leaf, diff);
    rope_.insert_after_leaf(*leaf, at.leaf, std::move(*tail));
  }
  if (removed) removed(std::move(gone));
  return true;
}

// Removes anchors as well as characters. The common case of text inside one chunk is tried first;
// otherwise the elements are drained one by one. event_end - event_start is the number of
// characters removed, when events are asked for.
RemovalResult RichtextState::remove_range(std::uint64_t pos, std::uint64_t len,
                                          const std::function<void(RichtextStateChunk&&)>& removed, bool with_event) {
  build();
  const std::uint64_t total = this->len(PosType::Entity);
  if (pos + len > total) {
    fault("pos: " + std::to_string(pos) + ", len: " + std::to_string(len) + ", self.len(): " + std::to_string(total));
  }
  // The cached leaf may be removed or shifted below.
  clear_cache();
  RemovalResult out;
  if (with_event) out.event_start = entity_to_event(pos);
  out.event_end = out.event_start;
  if (len == 0) return out;
  TreeCursor s = query_rope(rope_, pos, PosType::Entity)->cursor;
  if (remove_within_text(s, len, removed)) {
    // Text only: every removed entity is a character.
    out.event_end += len;
    if (styles_) styles_->remove(pos, pos + len);
    return out;
  }
  TreeCursor e = query_rope(rope_, pos + len, PosType::Entity)->cursor;
  std::uint64_t at = pos;
  std::optional<std::uint64_t> style_start;
  bool end_removed = false;
  {
    auto drain = rope_.drain(s, e);
    while (auto elem = drain.next()) {
      if (elem->is_text()) {
        out.event_end += elem->text().unicode_len;
      } else if (const StyleAnchor* a = anchor_of(*elem); !a->is_start) {
        // Without its end anchor a style no longer holds over the entities in front of it either.
        // The lowest start is kept, since several end anchors may go at once.
        end_removed = true;
        if (styles_) {
          std::uint64_t b = styles_->remove_style_before(a->style, at);
          style_start = style_start ? std::min(*style_start, b) : b;
        }
      }
      at += elem->rle_len();
      if (removed) removed(std::move(*elem));
    }
    drain.finish();
  }
  // Runs after the drain because `at` counts in positions from before the removal, which the map
  // must still have when styles are taken off.
  if (styles_) styles_->remove(pos, pos + len);
  if (with_event && end_removed) {
    std::uint64_t from = style_start ? std::min(pos, *style_start) : pos;
    // Reports just the part in front of the removed range. Indexes up to pos are not moved by the
    // removal, so they can still be converted here.
    if (from < pos) {
      out.affected = std::pair{entity_to_event(from), entity_to_event(pos)};
      out.affected_entities = std::pair{from, pos};
    }
  }
  return out;
}

void RichtextState::insert_element_at_entity(std::uint64_t entity, RichtextStateChunk elem) {
  build();
  clear_cache();
  // Makes room in the map for the element; an anchor gets its style when the caller annotates the
  // range.
  if (styles_) styles_->insert(entity, elem.rle_len());
  if (rope_.is_empty()) {
    rope_.push(std::move(elem));
    return;
  }
  TreeCursor c = query_rope(rope_, entity, PosType::Entity)->cursor;
  rope_.insert_at_cursor(c, std::move(elem));
}

void RichtextState::apply_style_range(std::uint64_t start, std::uint64_t end, const SharedStyleOp& style) {
  build();
  clear_cache();
  check(!rope_.is_empty(), "Cannot mark an empty tree");
  // The end goes in first, since inserting the start would shift `end` by one. For start 2 and end
  // 4 the anchors finish at 2 and 5, and end + 2 makes the annotated range [2, 6), covering both.
  insert_element_at_entity(end, RichtextStateChunk{StyleAnchor{style, false}});
  insert_element_at_entity(start, RichtextStateChunk{StyleAnchor{style, true}});
  style_map_or_create().annotate(start, end + 2, style);
}

StyleRangeMap& RichtextState::style_map_or_create() {
  clear_cache();
  // Created on first use, so unstyled text skips the map's upkeep on each edit.
  if (!styles_) styles_ = std::make_unique<StyleRangeMap>();
  return *styles_;
}

std::vector<std::pair<BytesSlice, StyleMeta>> RichtextState::styled_text_pieces() {
  build();
  std::vector<std::pair<BytesSlice, StyleMeta>> out;
  std::uint64_t entity = 0;
  rope_.for_each([&](LeafIndex, const RichtextStateChunk& c) {
    if (c.is_text()) {
      // One lookup at the chunk's first entity serves the whole chunk, because styled ranges begin
      // and end at anchors, which are elements of their own.
      const Styles* s = styles_ ? styles_->styles_at(entity) : nullptr;
      out.emplace_back(c.text().text, s ? style_meta_from_styles(*s) : StyleMeta{});
    }
    // Anchors are counted too, though they give no piece, to keep the index in step with the map.
    entity += c.rle_len();
  });
  return out;
}

// The bounds are checked before the text, so an empty insert past the end still fails. The cursor
// from resolving is not passed on; the insert finds the place again through the cache or by entity
// index.
Status RichtextState::insert_text(std::uint64_t pos, PosType unit, std::string_view text, StrArena& arena,
                                  IdFull id) {
  const std::uint64_t n = len(text_unit(unit));
  if (pos > n) return fail(err::OutOfBound{pos, n, "Position: text insert"});
  if (text.empty()) return {};
  auto [entity, cursor] = resolve_insert_position(pos, unit);
  StrAlloc a = arena.alloc(text);
  insert_text_at_entity(entity, std::move(a.slice), id);
  return {};
}

Status RichtextState::delete_text(std::uint64_t pos, std::uint64_t len, PosType unit) {
  const std::uint64_t n = this->len(text_unit(unit));
  if (pos + len > n) return fail(err::OutOfBound{pos + len, n, "Position: text delete"});
  std::vector<DeletionPiece> pieces = text_ranges_for_deletion(pos, len, unit);
  // Goes from back to front so that the entity indexes of the pieces still to be erased stay
  // valid. With [1, 2), [3, 5) and [6, 7), erasing the first one first would move the other two
  // down by one.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    erase_entity_range(it->entity_start, it->entity_end - it->entity_start);
  }
  return {};
}

}  // namespace vorn
