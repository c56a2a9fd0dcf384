/*
 * Keeps an account's rows in memory and works out, for each change, what has to be looked at
 * again. A model is built once from a snapshot, then log lines or log changes are applied to it in
 * ascending seq. Both ways end in apply_table_change, which picks one function per row type; that
 * function updates the row's map and the maps derived from it, such as children, relation back
 * references and document links. Changes from the log also leave marks in PendingWork, while the
 * build passes null and leaves none. A derived map must be updated together with its row, since
 * later marks are found through it.
 */
#include "core/folder/model/folder_model.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/folder/model/sealed_sets.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::folder {

// The second hash is mixed with shifted bits of the first. A plain `a ^ b` would give 0 whenever
// both ids are the same, and would not tell a pair from its reverse.
size_t RelationSourceHash::operator()(const RelationSource& s) const noexcept {
  const size_t a = std::hash<std::string>{}(s.entry_id);
  const size_t b = std::hash<std::string>{}(s.property_id);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace {

// Marks are made through a pointer that the build leaves null: the build's marks would go to a
// record that is thrown away, and skipping them spares the attachment scan over every member.
using Marks = PendingWork*;

// `set` says which of the id sets in PendingWork to add to. Marking an id twice has no further
// effect, so callers need not check.
void mark(Marks marks, IdSet PendingWork::*set, std::string_view id) {
  if (marks) (marks->*set).emplace(id);
}

// The first `N` ':'-separated parts of a row key, or nothing when it has fewer; parts beyond
// them are ignored.
template <size_t N>
std::optional<std::array<std::string_view, N>> key_parts(std::string_view key) {
  // The parts are views into `key`, so they are valid only as long as the caller's text is.
  std::array<std::string_view, N> parts;
  for (size_t i = 0; i < N; ++i) {
    const size_t cut = key.find(':');
    // The last part ends at the next ':' or at the end of the key. With two parts asked for,
    // "e1:p1" and "e1:p1:x" both give "e1" and "p1", while "e1" alone gives nothing.
    if (i + 1 == N) {
      parts[i] = key.substr(0, cut);
    } else {
      if (cut == std::string_view::npos) return std::nullopt;
      parts[i] = key.substr(0, cut);
      key.remove_prefix(cut + 1);
    }
  }
  return parts;
}

template <class Map>
auto find_in(Map& map, std::string_view key) {
  return map.find(std::string(key));
}

// A put stores the row, anything else only takes the held one out; gives the row held before.
template <class Row>
std::optional<Row> replace_row(std::unordered_map<std::string, Row>& map, std::string_view id,
                               std::optional<Row> row) {
  std::optional<Row> old;
  if (auto it = find_in(map, id); it != map.end()) {
    old = std::move(it->second);
    map.erase(it);
  }
  // The old row has to be out by now, because emplace leaves an existing key as it is.
  if (row) map.emplace(std::string(id), std::move(*row));
  return old;
}

// A new collection, a delete, or a change to one of the compared fields asks for a full rewrite;
// any other put marks only the collection itself.
void apply_collection(FolderModel& m, std::string_view id, std::optional<core::CollectionRow> row, Marks marks) {
  const bool put = row.has_value();
  std::optional<core::CollectionRow> before;
  bool look_changed = false;
  // The comparison has to come before replace_row, which moves the new row away and takes the old
  // one out of the map.
  if (put && marks) {
    auto it = find_in(m.collections, id);
    if (it != m.collections.end()) {
      const core::CollectionRow& o = it->second;
      look_changed = o.name != row->name || o.ai != row->ai || o.hidden != row->hidden || o.folder != row->folder ||
                     o.deleted_at != row->deleted_at;
    }
  }
  before = replace_row(m.collections, id, std::move(row));
  mark(marks, &PendingWork::collections, id);
  if (marks && (!put || !before || look_changed)) marks->full_rewrite = true;
}

// Any change to a property asks for a full rewrite, without comparing it to the row held before.
void apply_property(FolderModel& m, std::string_view id, std::optional<core::PropertyRow> row, Marks marks) {
  replace_row(m.properties, id, std::move(row));
  if (marks) marks->full_rewrite = true;
}

// Compares the fields whose change reaches beyond the entry itself. When they are all equal,
// apply_entry does not mark the entry as moved and leaves its children and related entries alone.
bool same_place(const core::EntryRow& a, const core::EntryRow& b) {
  return a.title == b.title && a.collection_id == b.collection_id && a.parent_id == b.parent_id &&
         a.deleted_at == b.deleted_at && a.ai == b.ai && a.hidden == b.hidden;
}

// Takes the old row out, corrects the parent's child set, marks the entries and collections around
// it, and stores the new row last, because the marks still read from it.
void apply_entry(FolderModel& m, std::string_view id, std::optional<core::EntryRow> row, Marks marks) {
  std::optional<core::EntryRow> old;
  if (auto it = find_in(m.entries, id); it != m.entries.end()) {
    old = std::move(it->second);
    m.entries.erase(it);
  }
  // The old parent loses the child even if the parent stays the same; the put below adds it again.
  if (old && old->parent_id) {
    if (auto c = m.children.find(*old->parent_id); c != m.children.end()) c->second.erase(std::string(id));
  }
  // A new entry and a delete both count as a change of place, since one of the two rows is
  // missing.
  const bool place_changed = !(old && row && same_place(*old, *row));
  if (row && row->parent_id) {
    // The set is created even when the parent itself is not held yet, so a child may arrive before
    // its parent.
    m.children[*row->parent_id].emplace(id);
    mark(marks, &PendingWork::entries, *row->parent_id);
  }
  if (place_changed && marks) {
    mark(marks, &PendingWork::moved, id);
    // The child set is kept when its parent entry is removed, so the children are found on a
    // delete as well, and again if the entry comes back.
    if (auto c = m.children.find(std::string(id)); c != m.children.end()) {
      for (const std::string& child : c->second) mark(marks, &PendingWork::entries, child);
    }
    if (old && old->parent_id) mark(marks, &PendingWork::entries, *old->parent_id);
    if (row && row->parent_id) mark(marks, &PendingWork::entries, *row->parent_id);
    // Marks the entries that point at this one; the block after it marks those that this one
    // points at. A new title thus reaches both ends of each relation.
    if (auto r = m.relation_back_refs.find(std::string(id)); r != m.relation_back_refs.end()) {
      for (const RelationSource& s : r->second) mark(marks, &PendingWork::entries, s.entry_id);
    }
    if (auto ms = m.members.find(std::string(id)); ms != m.members.end()) {
      for (const core::ValueMemberRow& member : ms->second) {
        if (member.kind == core::MemberKind::Relation) mark(marks, &PendingWork::entries, member.member_id);
      }
    }
    // Collections are marked only when the entry is new, gone or has changed collection. A move
    // from A to B marks both, a new title within A marks neither.
    if (!(old && row && old->collection_id == row->collection_id)) {
      if (old) mark(marks, &PendingWork::collections, old->collection_id);
      if (row) mark(marks, &PendingWork::collections, row->collection_id);
    }
  }
  if (row) m.entries.emplace(std::string(id), std::move(*row));
  mark(marks, &PendingWork::entries, id);
}

// The id is "entry:property". One with fewer parts is ignored without a mark, and so are short ids
// in the other functions that split their key.
void apply_value(FolderModel& m, std::string_view id, std::optional<core::ValueRow> row, Marks marks) {
  auto parts = key_parts<2>(id);
  if (!parts) return;
  const auto [entry, property] = *parts;
  if (row) {
    m.values[std::string(entry)].insert_or_assign(std::string(property), std::move(*row));
  } else if (auto it = find_in(m.values, entry); it != m.values.end()) {
    it->second.erase(std::string(property));
  }
  mark(marks, &PendingWork::entries, entry);
}

// The id is "entry:property:kind:member". The old row is always taken out first, so a put replaces
// it and a delete is the same work without the second half.
void apply_value_member(FolderModel& m, std::string_view id, std::optional<core::ValueMemberRow> row, Marks marks) {
  auto parts = key_parts<4>(id);
  if (!parts) return;
  const auto [entry, property, kind, member] = *parts;
  std::vector<core::ValueMemberRow>& list = m.members[std::string(entry)];
  std::erase_if(list, [&](const core::ValueMemberRow& r) {
    return r.property_id == property && core::wire_name(r.kind) == kind && r.member_id == member;
  });
  // For a relation the member is itself an entry, so the other end is marked too, whether the link
  // is made or removed.
  if (kind == core::wire_name(core::MemberKind::Relation)) {
    if (auto it = find_in(m.relation_back_refs, member); it != m.relation_back_refs.end()) {
      // A source is an entry together with a property. If two properties of one entry point at the
      // same member, removing one link leaves the other in place.
      it->second.erase(RelationSource{std::string(entry), std::string(property)});
    }
    mark(marks, &PendingWork::entries, member);
  }
  if (row) {
    if (row->kind == core::MemberKind::Relation) {
      m.relation_back_refs[row->member_id].insert(RelationSource{std::string(entry), std::string(property)});
    }
    // New rows go to the end, so a row put again changes its position in the list.
    list.push_back(std::move(*row));
  }
  mark(marks, &PendingWork::entries, entry);
}

void apply_tag(FolderModel& m, std::string_view id, std::optional<core::TagRow> row, Marks marks) {
  const bool put = row.has_value();
  bool renamed = false;
  // Read before replace_row, which takes the old name away.
  if (put && marks) {
    if (auto it = find_in(m.tags, id); it != m.tags.end()) {
      renamed = it->second.name != row->name || it->second.deleted_at != row->deleted_at;
    }
  }
  replace_row(m.tags, id, std::move(row));
  // A delete, a new name or a changed `deleted_at` asks for a full rewrite. A tag seen for the
  // first time sets nothing here.
  if (marks && (!put || renamed)) marks->full_rewrite = true;
}

void apply_property_tag(FolderModel& m, std::string_view id, std::optional<core::PropertyTagRow> row, Marks marks) {
  auto parts = key_parts<2>(id);
  if (!parts) return;
  const auto [property, tag] = *parts;
  auto it = find_in(m.property_tags, property);
  if (it != m.property_tags.end()) {
    // Taking out the old row first lets a put with a changed order key land in its new position.
    std::erase_if(it->second, [&](const core::PropertyTagRow& r) { return r.tag_id == tag; });
  }
  if (row) {
    if (it == m.property_tags.end()) it = m.property_tags.emplace(std::string(property), std::vector<core::PropertyTagRow>{}).first;
    // The list is always in order, so inserting after every row with a key not above the new
    // one is the stable sort the list asks for.
    auto& list = it->second;
    auto at = std::upper_bound(list.begin(), list.end(), row->order_key,
                               [](const std::string& key, const core::PropertyTagRow& r) { return key < r.order_key; });
    list.insert(at, std::move(*row));
  }
  // The mark goes to the property's collection, so nothing is marked while the property is not
  // held.
  if (marks) {
    if (auto p = find_in(m.properties, property); p != m.properties.end()) {
      mark(marks, &PendingWork::collections, p->second.collection_id);
    }
  }
}

// Stores or removes one document of the entry, then works out the entry's attachment links anew
// and corrects the back references by the difference.
void apply_document(FolderModel& m, std::string_view id, std::optional<core::DocumentRow> row, Marks marks) {
  auto parts = key_parts<2>(id);
  if (!parts) return;
  const auto [entry_view, property] = *parts;
  const std::string entry(entry_view);
  auto docs = m.documents.find(entry);
  if (row) {
    if (docs == m.documents.end()) docs = m.documents.emplace(entry, std::map<std::string, core::DocumentRow>{}).first;
    docs->second.insert_or_assign(std::string(property), std::move(*row));
  } else if (docs != m.documents.end()) {
    docs->second.erase(std::string(property));
  }

  // Links are collected over all documents of the entry, not just the changed one. If two
  // documents link the same attachment and one is removed, the link must stay.
  std::set<std::string> now;
  if (docs != m.documents.end()) {
    for (const auto& [_, doc] : docs->second) {
      for (std::string& link : core::attachment_links_in_markdown(doc.markdown)) now.insert(std::move(link));
    }
  }
  std::set<std::string> before;
  if (auto it = m.document_links.find(entry); it != m.document_links.end()) {
    before = std::move(it->second);
    m.document_links.erase(it);
  }
  for (const std::string& gone : before) {
    if (now.contains(gone)) continue;
    if (auto back = m.document_link_back_refs.find(gone); back != m.document_link_back_refs.end()) {
      back->second.erase(entry);
      // Empty sets are dropped, so the map holds only attachments that some document links to.
      if (back->second.empty()) m.document_link_back_refs.erase(back);
    }
  }
  for (const std::string& link : now) m.document_link_back_refs[link].insert(entry);
  // Moving the set has to be the last use of it. An entry without links gets no item at all.
  if (!now.empty()) m.document_links.emplace(entry, std::move(now));
  mark(marks, &PendingWork::entries, entry);
}

void apply_setting(FolderModel& m, std::string_view key, std::optional<core::SettingRow> row, Marks marks) {
  auto it = m.settings.find(std::string(key));
  // Erased first because emplace would keep the old value under an existing key.
  if (it != m.settings.end()) m.settings.erase(it);
  if (row) m.settings.emplace(std::string(key), std::move(*row));
  mark(marks, &PendingWork::settings, key);
}

// An attachment's own row names no entry, so the entries to mark are found in two ways: through
// file values and through links in documents.
void apply_attachment(FolderModel& m, std::string_view id, std::optional<core::AttachmentRow> row, Marks marks) {
  replace_row(m.attachments, id, std::move(row));
  if (!marks) return;
  // The one scan the model keeps: no derived map says which file values hold an attachment.
  for (const auto& [entry, list] : m.members) {
    for (const core::ValueMemberRow& member : list) {
      if (member.kind == core::MemberKind::File && member.member_id == id) {
        mark(marks, &PendingWork::entries, entry);
        // One match is enough for this entry; the walk goes on with the next one.
        break;
      }
    }
  }
  if (auto back = find_in(m.document_link_back_refs, id); back != m.document_link_back_refs.end()) {
    for (const std::string& entry : back->second) mark(marks, &PendingWork::entries, entry);
  }
}

void apply_chat(FolderModel& m, std::string_view id, std::optional<core::ChatRow> row, Marks marks) {
  replace_row(m.chats, id, std::move(row));
  mark(marks, &PendingWork::chats, id);
}

// Messages made at the same time are ordered by id, so the order is the same however they arrive.
bool message_before(const core::ChatMessageRow& a, const core::ChatMessageRow& b) {
  return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
}

void apply_chat_message(FolderModel& m, std::string_view id, std::optional<core::ChatMessageRow> row, Marks marks) {
  std::string chat;
  if (row) {
    chat = row->chat_id;
  } else {
    // A delete brings only the message's id, so its chat has to be searched for. A message that is
    // not held changes nothing and marks nothing.
    for (const auto& [chat_id, list] : m.chat_messages) {
      if (std::ranges::any_of(list, [&](const core::ChatMessageRow& r) { return r.id == id; })) {
        chat = chat_id;
        break;
      }
    }
    if (chat.empty()) return;
  }
  std::vector<core::ChatMessageRow>& list = m.chat_messages[chat];
  std::erase_if(list, [&](const core::ChatMessageRow& r) { return r.id == id; });
  if (row) {
    // Kept in order at every change, so the insert point is the stable sort's place.
    list.insert(std::upper_bound(list.begin(), list.end(), *row, message_before), std::move(*row));
  }
  mark(marks, &PendingWork::chats, chat);
}

// The row type decides at compile time which branch is built. A type without a branch is accepted
// and does nothing.
template <class Row>
void apply_table_change(FolderModel& m, std::string_view id, std::optional<Row> row, Marks marks) {
  if constexpr (std::is_same_v<Row, core::CollectionRow>) {
    apply_collection(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::PropertyRow>) {
    apply_property(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::EntryRow>) {
    apply_entry(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::ValueRow>) {
    apply_value(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::ValueMemberRow>) {
    apply_value_member(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::TagRow>) {
    apply_tag(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::PropertyTagRow>) {
    apply_property_tag(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::DocumentRow>) {
    apply_document(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::SettingRow>) {
    apply_setting(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::AttachmentRow>) {
    apply_attachment(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::ChatRow>) {
    apply_chat(m, id, std::move(row), marks);
  } else if constexpr (std::is_same_v<Row, core::ChatMessageRow>) {
    apply_chat_message(m, id, std::move(row), marks);
  }
  // Global collections are not held.
}

// Every row of one snapshot list as a put, moved into the model.
template <class Row>
void put_all(FolderModel& m, std::vector<Row>& rows) {
  for (Row& row : rows) {
    // Making a real change out of each row gives it the same id form as a row from the log, which
    // later changes need to find it again.
    core::RowChange change = [&] {
      if constexpr (std::is_same_v<Row, core::CollectionRow>) return core::put_collection_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::PropertyRow>) return core::put_property_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::EntryRow>) return core::put_entry_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::ValueRow>) return core::put_value_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::ValueMemberRow>) return core::put_value_member_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::TagRow>) return core::put_tag_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::PropertyTagRow>) return core::put_property_tag_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::DocumentRow>) return core::put_document_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::SettingRow>) return core::put_setting_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::AttachmentRow>) return core::put_attachment_change(std::move(row));
      else if constexpr (std::is_same_v<Row, core::ChatRow>) return core::put_chat_change(std::move(row));
      else return core::put_chat_message_change(std::move(row));
    }();
    auto& table_change = std::get<core::TableChange<Row>>(change);
    // Null marks: every row is new at this point, so there is nothing to compare or mark.
    apply_table_change<Row>(m, table_change.id, std::move(table_change.row), nullptr);
  }
  // Frees each list as soon as it is loaded, so the emptied rows do not take up memory while the
  // next tables are read in.
  rows.clear();
  rows.shrink_to_fit();
}

}  // namespace

// Takes the snapshot by value because its rows are moved out, not copied.
FolderModel build_folder_model(core::AccountSnapshot snapshot) {
  FolderModel m;
  m.seq = snapshot.seq;
  m.collections.reserve(snapshot.collections.size());
  m.properties.reserve(snapshot.properties.size());
  m.entries.reserve(snapshot.entries.size());
  m.tags.reserve(snapshot.tags.size());
  m.attachments.reserve(snapshot.attachments.size());
  m.chats.reserve(snapshot.chats.size());
  // Without marks no apply function reads a table other than its own and the maps derived from it,
  // so the order of these calls does not change the result.
  put_all(m, snapshot.collections);
  put_all(m, snapshot.properties);
  put_all(m, snapshot.entries);
  put_all(m, snapshot.values);
  put_all(m, snapshot.value_members);
  put_all(m, snapshot.tags);
  put_all(m, snapshot.property_tags);
  put_all(m, snapshot.documents);
  put_all(m, snapshot.settings);
  put_all(m, snapshot.attachments);
  put_all(m, snapshot.chats);
  put_all(m, snapshot.chat_messages);
  // Has to come last, since it is worked out from the finished model.
  m.leave_out = std::move(compute_sealed_sets(m).left_out_attachments);
  return m;
}

void apply_row_change_to_model(FolderModel& model, const core::RowChange& change, PendingWork& pending) {
  std::visit(
      [&]<class Row>(const core::TableChange<Row>& c) {
        // A delete, or a put that carries no row, takes the row out.
        std::optional<Row> row;
        // The change is const, so its row is copied; the apply functions then move from the copy.
        if (c.op == core::RowOp::Put && c.row) row = *c.row;
        apply_table_change<Row>(model, c.id, std::move(row), &pending);
      },
      static_cast<const core::RowChange::Base&>(change));
}

namespace {

// What the model covers is skipped whole, so lines must come in ascending seq.
bool apply_changes_up_to(FolderModel& model, int64_t seq, const std::vector<core::RowChange>& changes,
                         PendingWork& pending) {
  // A model at seq 10 refuses 7 and 10 without leaving a mark, and takes 12. A gap is not noticed,
  // so the caller must pass on every line.
  if (model.seq >= seq) return false;
  for (const core::RowChange& change : changes) apply_row_change_to_model(model, change, pending);
  // Raised only after all rows are in, so the model never claims a line it has only partly
  // applied.
  model.seq = seq;
  // Set even when the line has no rows, because the seq has moved on all the same.
  pending.line_applied = true;
  return true;
}

}  // namespace

bool apply_log_line_to_model(FolderModel& model, const core::LogRow& line, PendingWork& pending) {
  return apply_changes_up_to(model, line.seq, line.op.rows, pending);
}

// The whole change is judged by its last seq alone: a model at 10 takes all rows of a change that
// ends at 12, and one at 12 takes none.
bool apply_log_change_to_model(FolderModel& model, const core::LogChange& change, PendingWork& pending) {
  return apply_changes_up_to(model, change.last_seq, change.rows, pending);
}

}  // namespace tw::folder
