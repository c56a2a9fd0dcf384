/*
 * Stores document rows together with their CRDT state, rebuilds search rows after a write, and
 * works out which attachments and chats a list of row changes concerns. The Writer carries the
 * state between the first two: write_document_row puts the entry of a changed text in
 * touched_entries, and reindex_touched_entries later drains that set along with
 * dropped_search_rows. Reindexing therefore has to follow the writes it should cover. The
 * attachment listing works from the row changes alone and reads no database.
 */
#include "core/tarnwick-core/write/document_rows.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/write/search_rows.h"

namespace tw::core {

Result<Blob> document_state_for_markdown(const std::optional<Blob>& stored, uint64_t crdt_peer,
                                         std::string_view markdown) {
  auto next = set_document_markdown(stored, crdt_peer, markdown);
  if (!next) return fail(std::move(next.error()));
  return std::move(next->snapshot);
}

// The entry is checked before anything is read or stored, so a refused entry leaves its document
// as it was. The caller's hlc and updated_at are overwritten, so their values do not matter.
Result<void> write_document_row(Writer& w, DocumentRow row, Blob crdt) {
  if (auto r = w.check_entry(row.entry_id); !r) return r;
  row.hlc = w.hlc;
  row.updated_at = w.at;
  Connection& conn = w.connection();
  auto stored = read_document_row(conn, row.entry_id, row.property_id);
  if (!stored) return fail(std::move(stored.error()));

  // The text is the same but its CRDT state may differ. Keeping the stored clock means the row
  // does not look newer than its text, while updated_at still moves to the writer's time. This
  // path skips record, so wrote_locked is set by hand.
  if (*stored && (*stored)->markdown == row.markdown) {
    row.hlc = (*stored)->hlc;
    auto side = store_document_row(conn, row, crdt);
    if (!side) return fail(std::move(side.error()));
    if (*side == Side::Locked) w.wrote_locked = true;
    return {};
  }
  auto side = store_document_row(conn, row, crdt);
  if (!side) return fail(std::move(side.error()));
  if (auto r = w.note_locked_entry(row.entry_id); !r) return r;
  w.touched_entries.insert(row.entry_id);
  // Built before row is moved into the recorded change below, since the delete is derived from it.
  // For a stored text "hello" replaced by "hello again", the inverse puts back the "hello" row
  // with its old clock.
  std::optional<RowChange> inverse =
      *stored ? put_document_change(std::move(**stored)) : delete_document_change(row);
  w.record(put_document_change(std::move(row)), std::move(inverse), *side);
  return {};
}

Result<void> reindex_touched_entries(Writer& w) {
  // Both sets are taken out up front, so an early return on failure still leaves them empty in the
  // writer. The local ids also keeps the strings alive that the steps point to.
  const std::set<std::string> ids = std::exchange(w.touched_entries, {});
  const std::set<std::pair<Side, int64_t>> dropped = std::exchange(w.dropped_search_rows, {});
  Connection& conn = w.connection();
  // The full-text index writes out its pending terms whenever a row at or below the last one
  // it touched changes, so every file's rows are taken in rowid order. The heads are read
  // first: the head gives the rowid the order needs, and the search rows alone change between.
  struct Step {
    Side side;
    int64_t rowid;
    const std::string* rebuild;  // none: the block of a deleted entry
    const EntrySearchHead* head;
  };
  std::vector<EntrySearchHead> heads;
  // The steps hold pointers into heads. Each id adds at most one head, so this capacity is never
  // exceeded and no reallocation can leave those pointers dangling.
  heads.reserve(ids.size());
  std::vector<Step> steps;
  steps.reserve(dropped.size() + ids.size());
  // Deletes go in before all rebuilds; the stable sort below relies on that for equal keys.
  for (const auto& [side, rowid] : dropped) steps.push_back({side, rowid, nullptr, nullptr});
  for (const std::string& id : ids) {
    auto head = read_entry_search_head(conn, id, Side::Main);
    if (!head) return fail(std::move(head.error()));
    Side side = Side::Main;
    if (!*head) {
      // Not in main.sqlite with its collection: in locked.sqlite, or without rows to build.
      auto place = entry_schema(conn, id);
      if (!place) return fail(std::move(place.error()));
      // An entry with no place at all, or one placed in main.sqlite that gave no head there, has
      // nothing to rebuild and is skipped without an error.
      if (!*place || (*place)->side != Side::Locked) continue;
      w.wrote_locked = true;
      side = Side::Locked;
      head = read_entry_search_head(conn, id, side);
      if (!head) return fail(std::move(head.error()));
      if (!*head) continue;
    }
    const EntrySearchHead& kept = heads.emplace_back(std::move(**head));
    steps.push_back({side, kept.rowid, &id, &kept});
  }
  // Stability matters when a rowid was freed and reused: with a dropped block at (Main, 7) and a
  // new entry at (Main, 7), the delete stays ahead of the rebuild. The other way round, the delete
  // would erase the new entry's rows.
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    return std::pair(a.side, a.rowid) < std::pair(b.side, b.rowid);
  });
  for (const Step& step : steps) {
    auto done = step.rebuild ? write_entry_search_rows(conn, *step.rebuild, step.side, *step.head)
                             : erase_entry_search_rows(conn, step.side, step.rowid);
    if (!done) return done;
  }
  return {};
}

namespace {

// The four parts of a member key "entry:property:kind:member", or none.
std::optional<std::array<std::string_view, 4>> member_key_parts(std::string_view id) {
  std::array<std::string_view, 4> parts;
  // Cuts off the first three parts and leaves the rest as the member: "E2:P:file:A3" gives "E2",
  // "P", "file" and "A3". Fewer than three colons give none. The parts are views into the caller's
  // string.
  for (size_t i = 0; i < 3; ++i) {
    const size_t colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    parts[i] = id.substr(0, colon);
    id.remove_prefix(colon + 1);
  }
  // A fourth colon would make a fifth part: the key has exactly four.
  if (id.find(':') != std::string_view::npos) return std::nullopt;
  parts[3] = id;
  return parts;
}

}  // namespace

// Walks the changes once and keeps their order in file_refs, so a link that is added and later
// removed shows up as two items in that sequence.
SideTouches touched_attachment_ids(const std::vector<RowChange>& changes) {
  SideTouches out;
  for (const RowChange& change : changes) {
    if (const auto* m = std::get_if<TableChange<ValueMemberRow>>(&change)) {
      // A change that carries its row is read from the row, whether put or delete. A delete
      // without a row has just its key, so entry and attachment are taken from there and the link
      // counts as removed.
      if (m->row) {
        if (m->row->kind == MemberKind::File) {
          out.file_refs.push_back({m->row->entry_id, m->row->member_id, m->op == RowOp::Put});
        }
      } else if (auto parts = member_key_parts(m->id); parts && (*parts)[2] == "file") {
        out.file_refs.push_back({std::string((*parts)[0]), std::string((*parts)[3]), false});
      }
    } else if (const auto* d = std::get_if<TableChange<DocumentRow>>(&change)) {
      // Links are listed for a put text alone; a deleted document adds no removals, even when the
      // change still carries its row.
      if (d->op == RowOp::Put && d->row) {
        for (std::string& id : attachment_links_in_markdown(d->row->markdown)) {
          out.file_refs.push_back({d->row->entry_id, std::move(id), true});
        }
      }
    } else if (const auto* c = std::get_if<TableChange<ChatRow>>(&change)) {
      // try_emplace leaves a list that earlier messages already filled. A chat without messages
      // still gets a key with an empty list, so it is not lost from the result.
      out.chats.try_emplace(c->id);
    } else if (const auto* msg = std::get_if<TableChange<ChatMessageRow>>(&change)) {
      // A deleted message adds nothing, not even a key for its chat.
      if (msg->op == RowOp::Put && msg->row) {
        std::string parts;
        parts.reserve(128);
        write_message_parts_json(parts, msg->row->parts);
        out.chats[msg->row->chat_id].push_back(std::move(parts));
      }
    }
  }
  return out;
}

std::vector<std::string> document_links(const DocumentRow& row) { return attachment_links_in_markdown(row.markdown); }

}  // namespace tw::core
