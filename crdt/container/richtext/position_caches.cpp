/*
 * Turns rising entity indexes into Unicode positions, descending the rope only when an index
 * leaves the remembered leaf, and cuts consecutive style lengths into adjoining ranges.
 */
#include "crdt/container/richtext/position_caches.h"

#include "crdt/btree/rope_query.h"
#include "crdt/common/fault.h"

namespace vorn {

std::uint64_t EntityCursorCache::unicode_index_of(std::uint64_t entity_index) {
  if (last_) {
    if (entity_index == last_->entity_index) return last_->unicode_index;
    check(entity_index > last_->entity_index, "assertion failed: entity_index > last.entity_index");
    const std::uint64_t offset = last_->offset + (entity_index - last_->entity_index);
    // `last_` stays at the last full lookup. If that was entity 3 at offset 0 of a two-entity
    // leaf, entity 4 gives offset 1 and is answered here, while entity 5 gives 2 and needs a new
    // lookup.
    if (offset < last_->leaf_len) return rope_prefix_len(rope_, TreeCursor{last_->leaf, offset}, PosType::Event);
  }
  std::optional<QueryResult> q = query_rope(rope_, entity_index, PosType::Entity);
  check(q.has_value(), "an entity lookup in an empty rope");
  const RichtextStateChunk* elem = rope_.get_elem(q->cursor.leaf);
  check(elem != nullptr, "an entity lookup reached a dead leaf");
  const std::uint64_t unicode = rope_prefix_len(rope_, q->cursor, PosType::Event);
  last_ = Last{q->cursor.leaf, q->cursor.offset, entity_index, unicode, elem->rle_len()};
  return unicode;
}

void collect_style_run(std::uint64_t* offset, std::vector<StyleRunRecord>& out, const Styles& styles,
                       std::uint64_t len) {
  const std::uint64_t start = *offset;
  *offset = start + len;
  out.push_back(StyleRunRecord{styles, start, start + len});
}

}  // namespace vorn
