/*
 * Translates positions among the units of a rich-text rope and finds the element a position falls
 * in. A query hands the tree two functions: pos_field reads the descent unit from a cached length,
 * and a leaf rule turns the remainder at the landed element into a character offset and a found
 * flag. Rope cursors therefore carry characters whatever unit was asked for, and rope_prefix_len
 * turns one back into a unit. The movable-list queries use the same descent over slots of length
 * one.
 */
#include "crdt/btree/rope_query.h"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

// Length of a UTF-8 character from its first byte. A continuation byte would count as 2, so the
// loops below must start on a character boundary and step by whole characters.
std::size_t char_bytes(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

// The cast through uint32_t keeps the widened result below 2^32 instead of sign-extending a signed
// field. Event reads the same field as Unicode.
std::uint64_t pos_field(const PosCache& c, PosType unit) {
  switch (unit) {
    case PosType::Bytes:
      return static_cast<std::uint32_t>(c.bytes);
    case PosType::Utf16:
      return static_cast<std::uint32_t>(c.utf16_len);
    case PosType::Entity:
      return static_cast<std::uint32_t>(c.entity_len);
    case PosType::Unicode:
    case PosType::Event:
      break;
  }
  return static_cast<std::uint32_t>(c.unicode_len);
}

std::uint64_t chars_from_unit(const TextChunk& chunk, std::uint64_t offset, PosType unit) {
  if (unit == PosType::Unicode || unit == PosType::Event || unit == PosType::Entity || offset == 0) return offset;
  std::string_view t = chunk.text.text();
  std::uint64_t chars = 0, units = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = char_bytes(static_cast<unsigned char>(t[i]));
    std::uint64_t w = unit == PosType::Bytes ? n : (n == 4 ? 2 : 1);
    // A character that does not fit whole ends the count: for "aé" and byte offset 2, "a" takes 1,
    // "é" would reach 3, and the result is 1.
    if (units + w > offset) break;
    units += w;
    ++chars;
    i += n;
  }
  return chars;
}

std::uint64_t unit_from_chars(const TextChunk& chunk, std::uint64_t chars, PosType unit) {
  if (unit == PosType::Unicode || unit == PosType::Event || unit == PosType::Entity || chars == 0) return chars;
  std::string_view t = chunk.text.text();
  std::uint64_t units = 0;
  std::size_t i = 0;
  // Stops at the end of the text, so in bytes or UTF-16 too large a count gives the whole length.
  for (std::uint64_t c = 0; c < chars && i < t.size(); ++c) {
    std::size_t n = char_bytes(static_cast<unsigned char>(t[i]));
    units += unit == PosType::Bytes ? n : (n == 4 ? 2 : 1);
    i += n;
  }
  return units;
}

namespace {

// Where a position left over at an element lands in it, per descent unit: the offset in Unicode
// characters and whether the position lies inside.
std::pair<std::uint64_t, bool> rope_leaf_rule(const RichtextStateChunk& e, std::uint64_t left, PosType unit) {
  if (!e.is_text()) {
    if (unit == PosType::Entity) return {left, left == 0};
    // In units where an anchor has no width the position can only be past it, hence offset 1 and
    // not inside.
    return {1, false};
  }
  if (unit == PosType::Bytes || unit == PosType::Utf16) {
    std::uint64_t chars = chars_from_unit(e.text(), left, unit);
    return {chars, left < pos_field(e.elem_cache(), unit)};
  }
  // Unlike bytes and UTF-16, the chunk's end counts as inside here: 2 characters left at a
  // 2-character chunk is found.
  return {left, left <= e.text().unicode_len};
}

// query_rope with its unit fixed, so that the walk over each node's children reads one field
// per child and does not choose the field again for every child.
template <PosType kUnit>
std::optional<QueryResult> query_rope_in(const RichtextRope& rope, std::uint64_t pos) {
  auto field = [](const PosCache& c) { return pos_field(c, kUnit); };
  auto rule = [](const RichtextStateChunk& e, std::uint64_t left) { return rope_leaf_rule(e, left, kUnit); };
  return rope.query_with(pos, field, rule);
}

}  // namespace

std::optional<QueryResult> query_rope(const RichtextRope& rope, std::uint64_t pos, PosType unit) {
  switch (unit) {
    case PosType::Bytes:
      return query_rope_in<PosType::Bytes>(rope, pos);
    case PosType::Utf16:
      return query_rope_in<PosType::Utf16>(rope, pos);
    case PosType::Entity:
      return query_rope_in<PosType::Entity>(rope, pos);
    case PosType::Event:
      return query_rope_in<PosType::Event>(rope, pos);
    case PosType::Unicode:
      break;
  }
  return query_rope_in<PosType::Unicode>(rope, pos);
}

IndexedQuery query_rope_indexed(const RichtextRope& rope, std::uint64_t pos, PosType unit, PosType index) {
  IndexedQuery out;
  auto field = [unit](const PosCache& c) { return pos_field(c, unit); };
  auto second = [index](const PosCache& c) { return pos_field(c, index); };
  // The tree adds up the second unit over what precedes the landed element; the part inside that
  // element is added below.
  out.result = rope.query_counting(
      pos, field, [unit](const RichtextStateChunk& e, std::uint64_t left) { return rope_leaf_rule(e, left, unit); },
      second, out.index);
  if (!out.result) return out;
  const RichtextStateChunk& e = *rope.get_elem(out.result->cursor.leaf);
  std::uint64_t offset = out.result->cursor.offset;
  if (!e.is_text()) {
    // An anchor is one entity and nothing in the other units; reached by an entity descent the
    // offset is the part of it before the position.
    if (index == PosType::Entity) out.index += unit == PosType::Entity ? offset : 1;
  } else if (index == PosType::Entity) {
    out.index += offset;
  } else {
    // unit_from_chars returns Unicode counts unchanged, so an offset past the chunk has to be
    // capped first.
    std::uint64_t chars = std::min<std::uint64_t>(offset, e.text().unicode_len);
    out.index += unit_from_chars(e.text(), chars, index);
  }
  return out;
}

std::uint64_t rope_prefix_len(const RichtextRope& rope, TreeCursor cursor, PosType unit) {
  auto field = [unit](const PosCache& c) { return pos_field(c, unit); };
  return rope.prefix_len_with(cursor, field, [unit](const RichtextStateChunk& e, std::uint64_t offset) {
    return e.is_text() ? unit_from_chars(e.text(), offset, unit) : std::uint64_t{0};
  });
}

std::optional<QueryResult> query_movable_all(const MovableListTree& list, std::uint64_t pos) {
  return list.query_with(
      pos, [](const MovableListCache& c) { return static_cast<std::uint64_t>(c.a); },
      [](const MovableListItem&, std::uint64_t left) {
        return std::pair<std::uint64_t, bool>{left != 0 ? 1 : 0, left == 0};
      });
}

std::optional<QueryResult> query_movable_alive(const MovableListTree& list, std::uint64_t pos) {
  return list.query_with(
      pos, [](const MovableListCache& c) { return static_cast<std::uint64_t>(c.b); },
      [](const MovableListItem& item, std::uint64_t left) {
        bool alive = item.pointed_by.has_value();
        // A dead item is never a hit: landing on one gives offset 1, past it, and not found.
        return std::pair<std::uint64_t, bool>{(!alive || left != 0) ? 1 : 0, alive && left == 0};
      });
}

}  // namespace vorn
