// The live state of a Text container: its characters and style anchors as a rope of chunks over
// the document's shared text arena, with lengths cached in every position unit, an optional map
// of style ranges, and a one-leaf cache of the typing position.
//
// Positions come in five units (`PosType`): Bytes, Unicode, Utf16, Event (counted exactly like
// Unicode) and Entity (Unicode plus one per style anchor). Entity positions are the rope's own
// coordinates; an anchor is nothing in the other units, so several entity positions share one
// text position and an insert there must choose a side of the anchors (see
// `resolve_insert_position`).
//
// A state may hold its loaded form (the chunks in order, as a snapshot decoded them) instead of
// the rope; the rope is built from it in one step the first time it is needed. Text bytes are
// never rewritten: chunks only point into append-only storage.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/arena/str_arena.h"
#include "crdt/btree/instances.h"
#include "crdt/btree/rope_query.h"
#include "crdt/common/error.h"
#include "crdt/common/hashing.h"
#include "crdt/container/richtext/style_range_map.h"
#include "crdt/text/list_op.h"
#include "crdt/text/style_op.h"

namespace vorn {

// A text chunk over a slice of valid UTF-8 (invalid bytes are a fault: the arena only ever
// receives whole strings).
TextChunk text_chunk_from_arena(BytesSlice slice, IdFull id);

struct DeletionPiece {
  ID id_start;
  std::uint64_t entity_start = 0;
  std::uint64_t entity_end = 0;
  std::uint64_t event_len = 0;
  friend bool operator==(const DeletionPiece&, const DeletionPiece&) = default;
};

struct RemovalResult {
  std::uint64_t event_start = 0;
  std::uint64_t event_end = 0;
  // The event range whose styles changed because a style's end anchor went with the removal.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> affected;
  // The same range in entity positions.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> affected_entities;
};

// The loaded form: chunks in document order with the style ranges already paired up.
struct LoadedRichtextState {
  struct Range {
    SharedStyleOp style;
    std::uint64_t start = 0;  // entity index of the start anchor
    std::uint64_t end = 0;    // one past the end anchor
  };
  std::vector<RichtextStateChunk> elements;
  std::vector<Range> style_ranges;
  std::unordered_map<ID, std::uint64_t, IdHash> open_starts;
  std::uint64_t entity_len = 0;
  // The chunks a first load filled an empty text with, held until the rope is first needed:
  // every diff builds the rope before it applies, so that it meets the rope it would have met.
  bool filled = false;

  // Appends one chunk; an end anchor must follow its start (the decoder checks it).
  void push(RichtextStateChunk chunk);
};

// Where typed text goes: the entity index it will stand at, and the rope position there (none
// in an empty rope).
struct InsertPosition {
  std::optional<TreeCursor> cursor;
  std::uint64_t entity = 0;
};

class RichtextState {
 public:
  RichtextState() = default;
  static RichtextState from_loaded(LoadedRichtextState loaded);

  bool is_loaded() const { return loaded_ != nullptr; }
  // Builds the rope from the loaded form; nothing for a built state.
  void build();

  // The chunks in order, from either form.
  void for_each_chunk(const std::function<void(const RichtextStateChunk&)>& f) const;

  std::uint64_t len(PosType unit);
  bool is_empty() { return len(PosType::Entity) == 0; }
  void write_text(std::string& out) const;
  std::string to_string() const;

  std::uint64_t to_event_index(std::uint64_t index, PosType unit);
  std::uint64_t unicode_index_in_unit(std::uint64_t unicode_index, PosType unit);
  std::uint64_t event_index_of_cursor(TreeCursor cursor);

  // The entity index at which text typed at (pos, unit) lands, and the cursor there when it lies
  // in or at the end of a text chunk. Text typed at the edge of a styled run joins it when the
  // style expands on that side, and never goes inside a removal style's start.
  std::pair<std::uint64_t, std::optional<TreeCursor>> resolve_insert_position(std::uint64_t pos, PosType unit);
  // The same choice made at an entity index: text at a boundary passes the style anchors there
  // that let it (see the anchor walk) and stops at the first that does not.
  InsertPosition find_insert_cursor(std::uint64_t entity);
  TreeCursor insert_text_at_entity(std::uint64_t entity, BytesSlice slice, IdFull id);
  std::vector<DeletionPiece> text_ranges_for_deletion(std::uint64_t pos, std::uint64_t len, PosType unit);
  RemovalResult remove_entity_range(std::uint64_t pos, std::uint64_t len,
                                    const std::function<void(RichtextStateChunk&&)>& removed = {});
  void apply_style_range(std::uint64_t start, std::uint64_t end, const SharedStyleOp& style);
  void insert_element_at_entity(std::uint64_t entity, RichtextStateChunk elem);
  StyleRangeMap& style_map_or_create();
  const StyleRangeMap* style_map() const { return styles_.get(); }

  // Each text chunk with the styles of the run covering it.
  std::vector<std::pair<BytesSlice, StyleMeta>> styled_text_pieces();

  // The handler's road: insert a string at a checked position (its bytes go to `arena`), delete
  // a checked range. Positions past the end are OutOfBound.
  Status insert_text(std::uint64_t pos, PosType unit, std::string_view text, StrArena& arena, IdFull id);
  Status delete_text(std::uint64_t pos, std::uint64_t len, PosType unit);

  // ---- diffs from the history and operations of committed changes ----
  //
  // A text diff counts entities. A retain keeps entities; a replacement deletes its count at the
  // current position and then inserts its value, one chunk (an empty text chunk inserts nothing).

  // Refuses a diff that reaches past the text ("text diff retains … items but state only has …",
  // "text diff deletes … at … but state only has …") as a decode error; never builds or changes
  // the state.
  Status check_diff(const RichtextDeltaRope& diff) const;
  // The diff must have passed `check_diff`. Text added only at the end of a state still in the
  // loaded form a snapshot left stays there; text filling an empty state waits in the loaded form
  // until the rope is needed; many dense edits rebuild the rope in one pass; anything else is
  // applied item by item.
  void apply_diff(const RichtextDeltaRope& diff);
  // As `apply_diff`, always item by item, and returns what changed in event positions: retains,
  // deletions, insertions with the styles the text takes, and restyled text with its new styles
  // (a removed style's key as Null).
  TextDeltaRope apply_diff_for_event(const RichtextDeltaRope& diff);
  // One operation of a committed change: a text insert, a deletion (a negative length deletes
  // backwards, ending at the position) or a style over a range; a style's end and a set change
  // nothing here. Inserts of list values and moves never reach a text.
  void apply_op(const ListOpContent& op, IdFull id);
  // Raised by every diff or operation applied, and once more for every style end a diff applied
  // with its event handles.
  std::uint64_t change_count() const { return changes_; }
  // The length in entities, from either form, without building the rope.
  std::uint64_t entity_len() const;

  const RichtextRope& rope() {
    build();
    return rope_;
  }
  // Inserts resolved from the cursor cache without a tree query; for tests and diagnostics.
  std::uint64_t cursor_cache_hits() const { return cache_hits_; }
  // Diffs applied by rebuilding the rope in one pass; for tests and diagnostics.
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  struct CursorCache {
    std::optional<LeafIndex> leaf;
    std::array<std::optional<std::uint64_t>, 5> starts;
  };
  static std::size_t slot(PosType unit) {
    return unit == PosType::Event ? static_cast<std::size_t>(PosType::Unicode) : static_cast<std::size_t>(unit);
  }
  void clear_cache() { cache_ = CursorCache{}; }
  void cache_leaf(LeafIndex leaf, std::uint64_t entity_start);
  std::uint64_t cached_start(PosType unit);
  std::optional<TreeCursor> cache_lookup(std::uint64_t pos, PosType unit);
  bool cache_hit_acceptable(TreeCursor hit);
  std::pair<std::uint64_t, TreeCursor> walk_anchors(LeafIndex leaf, std::uint64_t index) const;
  std::uint64_t entity_to_event(std::uint64_t entity) const;
  // As `entity_to_event`, also at or past the end.
  std::uint64_t event_at(std::uint64_t entity) const;
  bool append_to_loaded(const RichtextDeltaRope& diff);
  bool rebuild_with(const RichtextDeltaRope& diff);
  // Only text insertions into an empty, unstyled state (a document's first load): the chunks
  // are joined as placing each at the growing end would join them, and kept as the loaded form,
  // from which the rope is built once when first needed.
  bool fill_empty_with(const RichtextDeltaRope& diff);
  // Inserts one chunk; returns its event position and the styles it takes.
  std::pair<std::uint64_t, Styles> insert_chunk_at_entity(std::uint64_t entity, RichtextStateChunk chunk);
  // The same without the event position, which costs a descent of its own: for diffs applied
  // without an event.
  Styles place_chunk_at_entity(std::uint64_t entity, RichtextStateChunk chunk);
  // `remove_entity_range` for diffs and operations applied without an event: the same change,
  // without the descents that find the event positions.
  void erase_entity_range(std::uint64_t pos, std::uint64_t len);
  // The work of both; the event positions are found only `with_event`.
  RemovalResult remove_range(std::uint64_t pos, std::uint64_t len,
                             const std::function<void(RichtextStateChunk&&)>& removed, bool with_event);
  // A removal of `len` entities from `at` that lies within one text chunk: a whole chunk leaves
  // its leaf alone; of a part, the chunk is cut down in its own leaf and the text after the part,
  // if any, becomes the leaf right after it. These are the chunks the general way (cuts at both
  // ends, a drain, one repair pass) leaves, without its walks. False, changing nothing, for a
  // removal that reaches past the chunk or starts at an anchor.
  bool remove_within_text(TreeCursor at, std::uint64_t len, const std::function<void(RichtextStateChunk&&)>& removed);
  // The entity and event positions of the first start anchor of `style`.
  std::pair<std::uint64_t, std::uint64_t> find_style_start(const SharedStyleOp& style) const;

  RichtextRope rope_;
  std::unique_ptr<StyleRangeMap> styles_;
  std::unique_ptr<LoadedRichtextState> loaded_;
  CursorCache cache_;
  std::uint64_t cache_hits_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t rebuilds_ = 0;
};

}  // namespace vorn
