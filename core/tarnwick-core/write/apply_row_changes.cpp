/*
 * Turns one row change into SQL on main.sqlite or the attached locked file, and records it on the
 * Writer with the change that undoes it. A put is checked, stamped with the writer's hlc and
 * compared with the stored row; if it differs, its field clocks are worked out, the row is stored
 * and the record made. Documents leave this path and go through their CRDT state. A delete reads
 * the stored row first, because that row becomes the inverse, unless the writer keeps none. On the
 * way the Writer collects the touched entries, the access changes and whether the line belongs
 * with the locked file.
 */
#include "core/tarnwick-core/write/apply_row_changes.h"

#include "core/tarnwick-core/write/new_entry_put.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/row_content.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/write/search_rows.h"

namespace tw::core {
namespace {

// These queries take one id as ?1 and yield entry ids, the form that Writer::touch_by_query is
// given below.
constexpr std::string_view kEntriesOfCollection = "SELECT id FROM entry WHERE collection_id = ?1";
constexpr std::string_view kChildrenOfCollectionEntries =
    "SELECT id FROM entry WHERE parent_id IN (SELECT id FROM entry WHERE collection_id = ?1)";
// DISTINCT, because one entry can relate to several entries of the collection, or do so through
// several properties.
constexpr std::string_view kRelatedToCollectionEntries =
    "SELECT DISTINCT entry_id FROM value_member\n                             WHERE kind = 'relation' AND member_id "
    "IN (SELECT id FROM entry WHERE collection_id = ?1)";
constexpr std::string_view kChildrenOfEntry = "SELECT id FROM entry WHERE parent_id = ?1";
constexpr std::string_view kRelatedToEntry =
    "SELECT DISTINCT entry_id FROM value_member WHERE member_id = ?1 AND kind = 'relation'";
constexpr std::string_view kTaggedWith = "SELECT DISTINCT entry_id FROM value_member WHERE member_id = ?1 AND kind = 'tag'";

// Statements that name their file, indexed by Side.
using PerSide = std::array<std::string_view, 2>;
// Position 0 is main and position 1 is locked. Callers index with static_cast<size_t>(side), and
// run_delete also uses 0 and 1 directly, so a swapped pair would delete from the wrong file.
constexpr PerSide kDeleteEntry = {"DELETE FROM main.entry WHERE id = ?1", "DELETE FROM locked.entry WHERE id = ?1"};
constexpr PerSide kDeleteValue = {"DELETE FROM main.value WHERE entry_id = ?1 AND property_id = ?2",
                                  "DELETE FROM locked.value WHERE entry_id = ?1 AND property_id = ?2"};
// ?3 is the wire name of the member kind as text, not the enum's number.
constexpr PerSide kDeleteMember = {
    "DELETE FROM main.value_member WHERE entry_id = ?1 AND property_id = ?2 AND kind = ?3 AND member_id = ?4",
    "DELETE FROM locked.value_member WHERE entry_id = ?1 AND property_id = ?2 AND kind = ?3 AND member_id = ?4"};
constexpr PerSide kDeleteDocument = {"DELETE FROM main.document WHERE entry_id = ?1 AND property_id = ?2",
                                     "DELETE FROM locked.document WHERE entry_id = ?1 AND property_id = ?2"};
constexpr PerSide kDeleteAttachment = {"DELETE FROM main.attachment WHERE id = ?1",
                                       "DELETE FROM locked.attachment WHERE id = ?1"};
constexpr PerSide kDeleteChat = {"DELETE FROM main.chat WHERE id = ?1", "DELETE FROM locked.chat WHERE id = ?1"};
constexpr PerSide kDeleteChatMessage = {"DELETE FROM main.chat_message WHERE id = ?1",
                                        "DELETE FROM locked.chat_message WHERE id = ?1"};

// Used for malformed row keys and puts without a row: an Internal error with the shared kBugFix
// advice.
EngineError bug(std::string message) { return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix)); }


// A write that may have changed rows in locked.sqlite: the group is sealed when it is attached.
Result<void> note_locked_write(Writer& w) {
  // Nothing here sets the flag back to false, so once it is true the attach question need not be
  // asked again.
  if (w.wrote_locked) return {};
  auto attached = locked_attached(w.connection());
  if (!attached) return fail(std::move(attached.error()));
  // The locked deletes that run before this call hand back no count of changed rows, so an
  // attached file is taken as changed.
  if (*attached) w.wrote_locked = true;
  return {};
}

// Runs the queries in order with the same id and returns at the first failure, leaving the later
// ones unrun.
Result<void> touch_all(Writer& w, std::initializer_list<std::string_view> queries, std::string_view id) {
  for (std::string_view sql : queries) {
    if (auto r = w.touch_by_query(sql, id); !r) return r;
  }
  return {};
}

// ---- makers of whole-row changes, by row type ----

RowChange put_change(CollectionRow r) { return put_collection_change(std::move(r)); }
// These overloads let apply_put_over and apply_delete build a change from whatever Row they were
// instantiated with, without naming its type.
RowChange put_change(PropertyRow r) { return put_property_change(std::move(r)); }
RowChange put_change(EntryRow r) { return put_entry_change(std::move(r)); }
RowChange put_change(ValueRow r) { return put_value_change(std::move(r)); }
RowChange put_change(ValueMemberRow r) { return put_value_member_change(std::move(r)); }
RowChange put_change(TagRow r) { return put_tag_change(std::move(r)); }
RowChange put_change(PropertyTagRow r) { return put_property_tag_change(std::move(r)); }
// Reached only as the inverse of a document delete; a document put goes through
// apply_document_put.
RowChange put_change(DocumentRow r) { return put_document_change(std::move(r)); }
RowChange put_change(GlobalCollectionRow r) { return put_global_collection_change(std::move(r)); }
RowChange put_change(SettingRow r) { return put_setting_change(std::move(r)); }
RowChange put_change(AttachmentRow r) { return put_attachment_change(std::move(r)); }
RowChange put_change(ChatRow r) { return put_chat_change(std::move(r)); }
RowChange put_change(ChatMessageRow r) { return put_chat_message_change(std::move(r)); }

// A delete is the inverse of a put that created a row. DocumentRow has no overload here, since
// document puts never reach apply_put_over, where that inverse is made.
RowChange delete_change(CollectionRow r) { return delete_collection_change(std::move(r)); }
RowChange delete_change(PropertyRow r) { return delete_property_change(std::move(r)); }
RowChange delete_change(EntryRow r) { return delete_entry_change(std::move(r)); }
RowChange delete_change(ValueRow r) { return delete_value_change(std::move(r)); }
RowChange delete_change(ValueMemberRow r) { return delete_value_member_change(std::move(r)); }
RowChange delete_change(TagRow r) { return delete_tag_change(std::move(r)); }
RowChange delete_change(PropertyTagRow r) { return delete_property_tag_change(std::move(r)); }
RowChange delete_change(GlobalCollectionRow r) { return delete_global_collection_change(std::move(r)); }
RowChange delete_change(SettingRow r) { return delete_setting_change(std::move(r)); }
RowChange delete_change(AttachmentRow r) { return delete_attachment_change(std::move(r)); }
RowChange delete_change(ChatRow r) { return delete_chat_change(std::move(r)); }
RowChange delete_change(ChatMessageRow r) { return delete_chat_message_change(std::move(r)); }

// ---- field clocks ----

template <class Row>
constexpr std::optional<FieldClockTable> clock_table() {
  if constexpr (std::is_same_v<Row, CollectionRow>) return FieldClockTable::Collection;
  if constexpr (std::is_same_v<Row, PropertyRow>) return FieldClockTable::Property;
  if constexpr (std::is_same_v<Row, EntryRow>) return FieldClockTable::Entry;
  if constexpr (std::is_same_v<Row, TagRow>) return FieldClockTable::Tag;
  if constexpr (std::is_same_v<Row, GlobalCollectionRow>) return FieldClockTable::GlobalCollection;
  // For a row type without a clock table, apply_put_over drops the clock step at compile time and
  // hands store_put an empty clocks text.
  return std::nullopt;
}

// The stored clocks as a map; anything but an object of texts counts as no clocks.
std::map<std::string, std::string> parse_clocks(const std::optional<std::string>& text) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  auto tree = json::Tree::parse(*text);
  if (!tree) return out;
  json::Value v = tree->to_value(tree->root());
  if (!v.is_object()) return out;
  for (const auto& [key, value] : v.as_object()) {
    // One value that is not a text discards the whole map, including the keys already read, so a
    // partly readable set of clocks is not used.
    if (!value.is_string()) return {};
    out.emplace(key, value.as_string());
  }
  return out;
}

// ---- reading the stored row of a put ----

Result<std::optional<CollectionRow>> stored_for_put(Connection& c, const std::string& id, const CollectionRow&) {
  return read_collection_row(c, id);
}
// The last argument only selects the overload. Tables with a single key column are read by id.
Result<std::optional<PropertyRow>> stored_for_put(Connection& c, const std::string& id, const PropertyRow&) {
  return read_property_row(c, id);
}
Result<std::optional<EntryRow>> stored_for_put(Connection& c, const std::string& id, const EntryRow&) {
  return read_entry_row(c, id);
}
// A value is keyed by entry and property, so the lookup uses the row's own columns and leaves the
// joined id alone.
Result<std::optional<ValueRow>> stored_for_put(Connection& c, const std::string&, const ValueRow& r) {
  return read_value_row(c, r.entry_id, r.property_id);
}
// The key has four parts: one property of an entry can hold many members, and the kind tells a tag
// from a relation.
Result<std::optional<ValueMemberRow>> stored_for_put(Connection& c, const std::string&, const ValueMemberRow& r) {
  return read_value_member_row(c, r.entry_id, r.property_id, r.kind, r.member_id);
}
Result<std::optional<TagRow>> stored_for_put(Connection& c, const std::string& id, const TagRow&) {
  return read_tag_row(c, id);
}
Result<std::optional<PropertyTagRow>> stored_for_put(Connection& c, const std::string&, const PropertyTagRow& r) {
  return read_property_tag_row(c, r.property_id, r.tag_id);
}
Result<std::optional<GlobalCollectionRow>> stored_for_put(Connection& c, const std::string& id,
                                                          const GlobalCollectionRow&) {
  return read_global_collection_row(c, id);
}
Result<std::optional<SettingRow>> stored_for_put(Connection& c, const std::string& id, const SettingRow&) {
  return read_setting_row(c, id);
}
Result<std::optional<AttachmentRow>> stored_for_put(Connection& c, const std::string& id, const AttachmentRow&) {
  return read_attachment_row(c, id);
}
Result<std::optional<ChatRow>> stored_for_put(Connection& c, const std::string& id, const ChatRow&) {
  return read_chat_row(c, id);
}
Result<std::optional<ChatMessageRow>> stored_for_put(Connection& c, const std::string& id, const ChatMessageRow&) {
  return read_chat_message_row(c, id);
}

// ---- writing a put and its side effects ----

// The file of a chat or a file record with this id: where it is (main asked first), main when
// it is in neither.
Result<Side> item_side(Connection& conn, RowTable table, std::string_view id) {
  auto side = row_schema(conn, table, id);
  if (!side) return fail(std::move(side.error()));
  return side->value_or(Side::Main);
}

// Stores the collection, then touches the entries that depend on what changed. A new collection
// has no old row to compare with and touches nothing.
Result<Side> store_put(Writer& w, const CollectionRow& row, const CollectionRow* old, const std::string& clocks) {
  if (auto r = store_collection_row(w.connection(), row, clocks); !r) return fail(std::move(r.error()));
  if (!old) return Side::Main;
  // A rename or a move into or out of the trash concerns the collection's own entries only.
  if (old->name != row.name || old->deleted_at != row.deleted_at) {
    if (auto r = w.touch_by_query(kEntriesOfCollection, row.id); !r) return fail(std::move(r.error()));
  }
  // Access reaches further than the name: setting hidden from false to true also touches the
  // children of the collection's entries and the entries that relate to them, and these may lie in
  // other collections.
  if (old->ai != row.ai || old->hidden != row.hidden) {
    w.access_changed_collections.insert(row.id);
    if (auto r = touch_all(w, {kEntriesOfCollection, kChildrenOfCollectionEntries, kRelatedToCollectionEntries}, row.id);
        !r) {
      return fail(std::move(r.error()));
    }
  }
  return Side::Main;
}

// A new property, or a change to a field not compared here, touches no entry. A change of kind, of
// no_ai or of the trash state touches the whole collection, not just the entries that hold a value
// for the property.
Result<Side> store_put(Writer& w, const PropertyRow& row, const PropertyRow* old, const std::string& clocks) {
  if (auto r = store_property_row(w.connection(), row, clocks); !r) return fail(std::move(r.error()));
  if (old && (old->kind != row.kind || old->config.no_ai != row.config.no_ai || old->deleted_at != row.deleted_at)) {
    if (auto r = w.touch_by_query(kEntriesOfCollection, row.collection_id); !r) return fail(std::move(r.error()));
  }
  return Side::Main;
}

// Stores an entry in the file chosen by the row store and returns that file. new_in is the
// collection of an entry known to be new; it is null when the caller has no collection at hand.
Result<Side> store_put(Writer& w, const EntryRow& row, const EntryRow* old, const std::string& clocks,
                       const CollectionRow* new_in = nullptr) {
  Connection& conn = w.connection();
  // The new-row path needs both a given collection and no stored row. In the other cases
  // store_entry_row finds the place itself.
  auto in_locked = (new_in && !old) ? store_new_entry_row(conn, row, clocks, *new_in) : store_entry_row(conn, row, clocks);
  if (!in_locked) return fail(std::move(in_locked.error()));
  if (*in_locked) {
    w.locked_line = true;
  } else if (old) {
    // A new row was placed by this very question (store_entry_row asks it for rows it numbers);
    // only a row already in main.sqlite may belong in the locked file now.
    auto belongs = entry_belongs_locked(conn, row.ai, row.hidden, row.collection_id);
    if (!belongs) return fail(std::move(belongs.error()));
    // The row still sits in main, but its new access settings place it in the locked file. The
    // line is marked as locked already, although this call still returns Side::Main.
    if (*belongs) w.locked_line = true;
  }
  // Moving to another collection counts as an access change, because a collection carries its own
  // ai and hidden settings.
  const bool access_changed =
      old && (old->ai != row.ai || old->hidden != row.hidden || old->collection_id != row.collection_id);
  if (access_changed) w.access_changed_entries.insert(row.id);
  w.touched_entries.insert(row.id);
  // Children and relating entries are touched when this entry's title, trash state or access
  // changes. A new date alone touches just the entry itself.
  if (old && (access_changed || old->title != row.title || old->deleted_at != row.deleted_at)) {
    if (auto r = touch_all(w, {kChildrenOfEntry, kRelatedToEntry}, row.id); !r) return fail(std::move(r.error()));
  }
  return *in_locked ? Side::Locked : Side::Main;
}

// store_value_row picks the file and returns it. The stored row and the clocks go unused: values
// have no field clocks, and a put that changed nothing has already been dropped by apply_put_over.
Result<Side> store_put(Writer& w, const ValueRow& row, const ValueRow*, const std::string&) {
  auto side = store_value_row(w.connection(), row);
  if (!side) return side;
  if (auto r = w.note_locked_entry(row.entry_id); !r) return fail(std::move(r.error()));
  w.touched_entries.insert(row.entry_id);
  return side;
}

// Follows the same steps as a value, and touches the entry that holds the member. For a relation,
// the entry it points at is not touched.
Result<Side> store_put(Writer& w, const ValueMemberRow& row, const ValueMemberRow*, const std::string&) {
  auto side = store_value_member_row(w.connection(), row);
  if (!side) return side;
  if (auto r = w.note_locked_entry(row.entry_id); !r) return fail(std::move(r.error()));
  w.touched_entries.insert(row.entry_id);
  return side;
}

// Entries that carry the tag are looked up only on a rename or a change of trash state. A new tag,
// or a change to another field of the row, touches none.
Result<Side> store_put(Writer& w, const TagRow& row, const TagRow* old, const std::string& clocks) {
  if (auto r = store_tag_row(w.connection(), row, clocks); !r) return fail(std::move(r.error()));
  if (old && (old->name != row.name || old->deleted_at != row.deleted_at)) {
    if (auto r = w.touch_by_query(kTaggedWith, row.id); !r) return fail(std::move(r.error()));
  }
  return Side::Main;
}

// Adds no entry to touched_entries, whatever the link was before.
Result<Side> store_put(Writer& w, const PropertyTagRow& row, const PropertyTagRow*, const std::string&) {
  if (auto r = store_property_tag_row(w.connection(), row); !r) return fail(std::move(r.error()));
  return Side::Main;
}

// Global collections keep field clocks, so the clocks are stored with the row, but no entry is
// touched by them.
Result<Side> store_put(Writer& w, const GlobalCollectionRow& row, const GlobalCollectionRow*,
                       const std::string& clocks) {
  if (auto r = store_global_collection_row(w.connection(), row, clocks); !r) return fail(std::move(r.error()));
  return Side::Main;
}

Result<Side> store_put(Writer& w, const SettingRow& row, const SettingRow*, const std::string&) {
  if (auto r = store_setting_row(w.connection(), row); !r) return fail(std::move(r.error()));
  return Side::Main;
}

// The side is asked for before the store, so an update goes back to the file that already holds
// the row and does not leave a second copy in the other one.
Result<Side> store_put(Writer& w, const AttachmentRow& row, const AttachmentRow*, const std::string&) {
  auto side = item_side(w.connection(), RowTable::Attachment, row.id);
  if (!side) return fail(std::move(side.error()));
  if (auto r = store_attachment_row(w.connection(), *side, row); !r) return fail(std::move(r.error()));
  // Set for either side, unlike for entries, where it depends on the file. Chats and chat messages
  // do the same.
  w.locked_line = true;
  return side;
}

Result<Side> store_put(Writer& w, const ChatRow& row, const ChatRow*, const std::string&) {
  auto side = item_side(w.connection(), RowTable::Chat, row.id);
  if (!side) return fail(std::move(side.error()));
  if (auto r = store_chat_row(w.connection(), *side, row); !r) return fail(std::move(r.error()));
  w.locked_line = true;
  return side;
}

// The lookup uses chat_id and the chat table, so a message lands in the file of its chat. Asked by
// its own id, a new message would be found nowhere and go to main even when its chat is locked.
Result<Side> store_put(Writer& w, const ChatMessageRow& row, const ChatMessageRow*, const std::string&) {
  auto side = item_side(w.connection(), RowTable::Chat, row.chat_id);
  if (!side) return fail(std::move(side.error()));
  if (auto r = store_chat_message_row(w.connection(), *side, row); !r) return fail(std::move(r.error()));
  w.locked_line = true;
  return side;
}

// The checks a table runs on a put before the unchanged test.
template <class Row>
Result<void> check_put(Writer& w, const std::string& id, const Row& row, const std::optional<Row>& old) {
  if constexpr (std::is_same_v<Row, EntryRow>) {
    // A new entry may bring its own created_at; every later put has to repeat the stored one.
    if (old && old->created_at != row.created_at) {
      return fail(EngineError::make(ErrorCode::RuleBroken, fmt::format("Created at of entry {} can never change.", id),
                                    "Leave createdAt out; change the Entry date (date) instead."));
    }
  } else if constexpr (std::is_same_v<Row, SettingRow>) {
    // checks() may be null, and a setting is then stored without this check. The stored JSON is
    // passed along so the check can compare old with new; it is null for a setting that does not
    // exist yet.
    if (w.checks()) {
      return w.checks()->check_design_options(w.connection(), w.actor().kind == schema::ActorKind::User, id, row.json,
                                              old ? &old->json : nullptr);
    }
  }
  (void)w, (void)id, (void)row, (void)old;
  return {};
}

// The put over `old`, the row stored now (none when there is none). `new_entry_collection`
// is store_put's for a new entry row.
template <class Row>
Result<void> apply_put_over(Writer& w, const std::string& id, Row row, std::optional<Row> old,
                            const CollectionRow* new_entry_collection = nullptr) {
  // A broken rule is reported here even where the comparison below would have called the row
  // unchanged.
  if (auto r = check_put(w, id, row, old); !r) return r;
  // A put that changes nothing ends here and still succeeds: no SQL is run, no clock moves, no
  // entry is touched and nothing is recorded.
  if (old && row_unchanged(w.counts_updated_at, row, *old)) return {};

  std::string clocks;
  if constexpr (constexpr auto table = clock_table<Row>(); table.has_value()) {
    // A new row's clocks hold only its creation, so its content is compared with nothing.
    const json::Value new_content = old ? row_content(row) : json::Value();
    // The optional supplies the null pointer by which next_field_clocks recognises a new row.
    std::optional<json::Value> old_content;
    if (old) old_content = row_content(*old);
    auto next = next_field_clocks(w, *table, id, old_content ? &*old_content : nullptr, new_content);
    if (!next) return fail(std::move(next.error()));
    clocks = std::move(*next);
  }
  // Only the entry overload of store_put takes a collection, so the choice is made at compile time
  // to keep the call valid for the other row types.
  auto side = [&] {
    if constexpr (std::is_same_v<Row, EntryRow>) {
      return store_put(w, row, old ? &*old : nullptr, clocks, new_entry_collection);
    } else {
      (void)new_entry_collection;
      return store_put(w, row, old ? &*old : nullptr, clocks);
    }
  }();
  // Returned before the record is made, so a put that failed to store leaves no record behind.
  if (!side) return fail(std::move(side.error()));
  // Has to come before row is moved into the record on the next line. An overwritten row is undone
  // by putting the old one back, a created row by deleting it.
  RowChange inverse = old ? put_change(std::move(*old)) : delete_change(row);
  w.record(put_change(std::move(row)), std::move(inverse), *side);
  return {};
}

// The general put for row types other than documents. Any hlc that came with the row is
// overwritten by the writer's, and the stored row is read both for the comparison and as the later
// inverse.
template <class Row>
Result<void> apply_put(Writer& w, const std::string& id, Row row) {
  row.hlc = w.hlc;
  auto stored = stored_for_put(w.connection(), id, row);
  if (!stored) return fail(std::move(stored.error()));
  return apply_put_over<Row>(w, id, std::move(row), std::move(*stored));
}

// Derives the new state from the stored CRDT state, the writer's peer and the Markdown, then
// leaves the writing to write_document_row. The unchanged test and the field clocks of
// apply_put_over are not used on this path.
Result<void> apply_document_put(Writer& w, DocumentRow row) {
  auto stored_state = read_document_crdt(w.connection(), row.entry_id, row.property_id);
  if (!stored_state) return fail(std::move(stored_state.error()));
  auto state = document_state_for_markdown(*stored_state, w.crdt_peer, row.markdown);
  if (!state) return fail(std::move(state.error()));
  return write_document_row(w, std::move(row), std::move(*state));
}

// ---- deletes ----

// The parts of a delete's id: one id, two ids split at the first colon, or a member key.
struct DeleteKey {
  // The parts are views into the id of the change, so that string must outlive the key. For a
  // table with a single key column they stay empty, and the id is used whole.
  std::string_view first;
  std::string_view second;
  // kind and member matter only for a ValueMemberRow; for other rows the default kind means
  // nothing.
  MemberKind kind = MemberKind::Tag;
  std::string_view member;
};

// "A:P" gives first "A" and second "P". A further colon stays in the second part, so "A:P:x" gives
// "P:x". An id without a colon is an Internal error, while an empty part is accepted.
Result<DeleteKey> pair_key_of(std::string_view id) {
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos) return fail(bug(fmt::format("Bad row key {}.", id)));
  return DeleteKey{id.substr(0, colon), id.substr(colon + 1), MemberKind::Tag, {}};
}

// Reads entry, property, kind and member in that order. "A:P:tag:T" gives first "A", second "P",
// the tag kind and member "T".
Result<DeleteKey> member_key_of(std::string_view id) {
  std::array<std::string_view, 3> parts;
  std::string_view rest = id;
  // Each pass cuts off one part and its colon. After the third, rest is the member and may itself
  // contain colons; fewer than three colons is an error.
  for (auto& part : parts) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return fail(bug(fmt::format("Bad member key {}.", id)));
    part = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  // The kind must be one of the known names, because the enum value is later turned back into text
  // for the SQL.
  auto kind = enum_from_name<MemberKind>(parts[2]);
  if (!kind) return fail(bug("Bad member kind."));
  return DeleteKey{parts[0], parts[1], *kind, rest};
}

template <class Row>
Result<std::optional<Row>> stored_for_delete(Connection& c, const std::string& id, const DeleteKey& k) {
  // A delete brings no row to take key columns from, as stored_for_put can, so tables with a
  // joined key use the split parts and the others use the id.
  if constexpr (std::is_same_v<Row, CollectionRow>) return read_collection_row(c, id);
  else if constexpr (std::is_same_v<Row, PropertyRow>) return read_property_row(c, id);
  else if constexpr (std::is_same_v<Row, EntryRow>) return read_entry_row(c, id);
  else if constexpr (std::is_same_v<Row, ValueRow>) return read_value_row(c, k.first, k.second);
  else if constexpr (std::is_same_v<Row, ValueMemberRow>) return read_value_member_row(c, k.first, k.second, k.kind, k.member);
  else if constexpr (std::is_same_v<Row, TagRow>) return read_tag_row(c, id);
  else if constexpr (std::is_same_v<Row, PropertyTagRow>) return read_property_tag_row(c, k.first, k.second);
  else if constexpr (std::is_same_v<Row, DocumentRow>) return read_document_row(c, k.first, k.second);
  else if constexpr (std::is_same_v<Row, GlobalCollectionRow>) return read_global_collection_row(c, id);
  else if constexpr (std::is_same_v<Row, SettingRow>) return read_setting_row(c, id);
  else if constexpr (std::is_same_v<Row, AttachmentRow>) return read_attachment_row(c, id);
  else if constexpr (std::is_same_v<Row, ChatRow>) return read_chat_row(c, id);
  else return read_chat_message_row(c, id);
}

// The file that holds the entry; the line follows a locked entry. One question serves both.
Result<Side> entry_side_for_line(Writer& w, std::string_view entry_id) {
  auto side = entry_schema_name(w.connection(), entry_id);
  if (!side) return fail(std::move(side.error()));
  if (*side == Side::Locked) w.locked_line = true;
  return side;
}

// A row of an entry goes from the entry's file; the line follows a locked entry.
Result<Side> delete_entry_part(Writer& w, const PerSide& sql, std::string_view entry_id,
                               std::initializer_list<Param> params) {
  // The entry's place, not the row's own, selects the statement, so it has to be known before the
  // DELETE runs.
  auto side = entry_side_for_line(w, entry_id);
  if (!side) return fail(std::move(side.error()));
  if (auto r = execute_cached(w.connection(), sql[static_cast<size_t>(*side)], params); !r) return fail(std::move(r.error()));
  // Touched only once the DELETE has succeeded; the entry itself lives on without this part.
  w.touched_entries.insert(std::string(entry_id));
  return *side;
}

// Adapts a delete on a table kept in main to the result run_delete gives, passing a failure
// through.
Result<Side> in_main(Result<void> done) {
  if (!done) return fail(std::move(done.error()));
  return Side::Main;
}

// Deletes the stored row; gives the file that held it.
template <class Row>
Result<Side> run_delete(Writer& w, const std::string& id, const DeleteKey& k) {
  Connection& conn = w.connection();
  if constexpr (std::is_same_v<Row, CollectionRow>) {
    // SQLite foreign keys do not reach into another attached file, so deleting the collection row
    // cannot take its locked entries along. They are removed explicitly first.
    if (auto r = delete_locked_entries_of_collection(conn, id); !r) return fail(std::move(r.error()));
    if (auto r = note_locked_write(w); !r) return fail(std::move(r.error()));
    return in_main(execute_cached(conn, "DELETE FROM collection WHERE id = ?1", {id}));
  } else if constexpr (std::is_same_v<Row, PropertyRow>) {
    // As with a collection, the rows that belong to this property in the locked file need a delete
    // of their own.
    if (auto r = delete_locked_property_rows(conn, id); !r) return fail(std::move(r.error()));
    if (auto r = note_locked_write(w); !r) return fail(std::move(r.error()));
    return in_main(execute_cached(conn, "DELETE FROM property WHERE id = ?1", {id}));
  } else if constexpr (std::is_same_v<Row, EntryRow>) {
    auto side = entry_side_for_line(w, id);
    if (!side) return fail(std::move(side.error()));
    // The search rows go with the rebuild before commit: deleted here, newest entry first as an
    // undo deletes, each would make the full-text index write out its pending terms.
    auto search_rows = entry_search_rows_to_drop(conn, id);
    if (!search_rows) return fail(std::move(search_rows.error()));
    // Side and rowid are taken while the entry still exists. An entry without search rows adds
    // nothing.
    if (*search_rows) w.dropped_search_rows.insert({(*search_rows)->side, (*search_rows)->rowid});
    if (auto r = execute_cached(conn, kDeleteEntry[static_cast<size_t>(*side)], {id}); !r) return fail(std::move(r.error()));
    // An earlier change on the same Writer may have touched this entry. Now that it is gone, it
    // must not stay among the entries to work on.
    w.touched_entries.erase(id);
    return *side;
  } else if constexpr (std::is_same_v<Row, ValueRow>) {
    return delete_entry_part(w, kDeleteValue, k.first, {k.first, k.second});
  } else if constexpr (std::is_same_v<Row, ValueMemberRow>) {
    return delete_entry_part(w, kDeleteMember, k.first, {k.first, k.second, wire_name(k.kind), k.member});
  } else if constexpr (std::is_same_v<Row, TagRow>) {
    return in_main(execute_cached(conn, "DELETE FROM tag WHERE id = ?1", {id}));
  } else if constexpr (std::is_same_v<Row, PropertyTagRow>) {
    return in_main(
        execute_cached(conn, "DELETE FROM property_tag WHERE property_id = ?1 AND tag_id = ?2", {k.first, k.second}));
  } else if constexpr (std::is_same_v<Row, DocumentRow>) {
    return delete_entry_part(w, kDeleteDocument, k.first, {k.first, k.second});
  } else if constexpr (std::is_same_v<Row, GlobalCollectionRow>) {
    return in_main(execute_cached(conn, "DELETE FROM global_collection WHERE id = ?1", {id}));
  } else if constexpr (std::is_same_v<Row, SettingRow>) {
    return in_main(execute_cached(conn, "DELETE FROM setting WHERE key = ?1", {id}));
  } else {
    // Attachments, chats and messages are not looked up through an entry, so their file is found
    // by trying the delete in main.
    const PerSide& sql = std::is_same_v<Row, AttachmentRow> ? kDeleteAttachment
                         : std::is_same_v<Row, ChatRow>     ? kDeleteChat
                                                            : kDeleteChatMessage;
    // Main is asked first, as the reads do: a row found there is the one the inverse restores.
    auto st = prepare_sql_cached(conn, sql[0]);
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    auto changed = run_prepared_statement(*st, {id});
    if (!changed) return fail(map_sqlite_error(std::move(changed.error())));
    // The caller has just read the row, so a count of 0 in main means that it was in the locked
    // file.
    const Side side = *changed > 0 ? Side::Main : Side::Locked;
    auto attached = locked_attached(conn);
    if (!attached) return fail(std::move(attached.error()));
    // Runs even after a hit in main, so that no row with the same id stays behind in the locked
    // file. The attach test comes first because a statement naming locked cannot be prepared while
    // no such file is attached.
    if (*attached) {
      if (auto r = execute_cached(conn, sql[1], {id}); !r) return fail(std::move(r.error()));
    }
    w.locked_line = true;
    return side;
  }
}

// ---- deletes that keep no row ----

// A delete whose record carries no row and whose inverse is dropped (a purge, a line from another
// device) needs no read of the row: a row of an entry goes from the file that holds it, main
// asked first, and the changed count tells whether there was one. Gives the file, or none when
// neither held the row.
Result<std::optional<Side>> delete_entry_part_unread(Writer& w, const PerSide& sql, std::string_view entry_id,
                                                     std::initializer_list<Param> params) {
  Connection& conn = w.connection();
  // The count replaces the read: above 0 the row was in main and the locked file is not asked.
  auto changed = run_cached(conn, sql[static_cast<size_t>(Side::Main)], params);
  if (!changed) return fail(std::move(changed.error()));
  std::optional<Side> side;
  if (*changed > 0) {
    side = Side::Main;
  } else {
    auto attached = locked_attached(conn);
    if (!attached) return fail(std::move(attached.error()));
    // With no locked file attached there is nowhere else to look, and the locked statement could
    // not be prepared.
    if (!*attached) return side;
    changed = run_cached(conn, sql[static_cast<size_t>(Side::Locked)], params);
    if (!changed) return fail(std::move(changed.error()));
    // Neither file held the row, so the entry is not touched and the caller records nothing.
    if (*changed == 0) return side;
    side = Side::Locked;
    w.locked_line = true;
  }
  w.touched_entries.insert(std::string(entry_id));
  return side;
}

// The entry row itself: its place is the one question, as the search rows need its rowid.
Result<std::optional<Side>> delete_entry_unread(Writer& w, const std::string& id) {
  Connection& conn = w.connection();
  auto place = entry_schema(conn, id);
  if (!place) return fail(std::move(place.error()));
  // An entry that is in neither file is no error: nothing is queued or dropped, and the empty
  // result keeps the caller from making a record.
  if (!*place) return std::optional<Side>();
  const Side side = (*place)->side;
  if (side == Side::Locked) w.locked_line = true;
  // Queued before the DELETE, while the entry's row is still there.
  if (auto q = queue_for_embedding(conn, id); !q) return fail(std::move(q.error()));
  // The search rows go with the rebuild before commit, as in run_delete.
  w.dropped_search_rows.insert({side, (*place)->rowid});
  if (auto r = execute_cached(conn, kDeleteEntry[static_cast<size_t>(side)], {id}); !r) return fail(std::move(r.error()));
  // Done last, so that an entry touched earlier on the same Writer does not stay in the set after
  // its row is gone.
  w.touched_entries.erase(id);
  return std::optional<Side>(side);
}

// Just entries and the rows that hang on an entry can skip the read. Other types read the stored
// row even when no inverse is kept.
template <class Row>
constexpr bool kDeletesUnread = std::is_same_v<Row, EntryRow> || std::is_same_v<Row, ValueRow> ||
                                std::is_same_v<Row, ValueMemberRow> || std::is_same_v<Row, DocumentRow>;

template <class Row>
Result<void> apply_delete_unread(Writer& w, const std::string& id, const DeleteKey& k) {
  // Starts as a success that holds no side; the branch for Row then replaces it.
  Result<std::optional<Side>> side = std::optional<Side>();
  if constexpr (std::is_same_v<Row, EntryRow>) {
    side = delete_entry_unread(w, id);
  } else if constexpr (std::is_same_v<Row, ValueRow>) {
    side = delete_entry_part_unread(w, kDeleteValue, k.first, {k.first, k.second});
  } else if constexpr (std::is_same_v<Row, ValueMemberRow>) {
    side = delete_entry_part_unread(w, kDeleteMember, k.first, {k.first, k.second, wire_name(k.kind), k.member});
  } else {
    // This branch is DocumentRow, the one remaining type that kDeletesUnread lets through.
    side = delete_entry_part_unread(w, kDeleteDocument, k.first, {k.first, k.second});
  }
  if (!side) return fail(std::move(side.error()));
  // No row was there to delete, so the call succeeds without a record.
  if (!*side) return {};
  // The record names the row by its id alone, with neither the row's content nor an inverse.
  w.record(RowChange(TableChange<Row>{RowOp::Delete, id, std::nullopt}), std::nullopt, **side);
  return {};
}

template <class Row>
Result<void> apply_delete(Writer& w, const std::string& id) {
  DeleteKey key;
  // Joined ids are split up front, so a malformed key fails before any SQL runs. Types with a
  // single key column leave the key empty.
  if constexpr (std::is_same_v<Row, ValueRow> || std::is_same_v<Row, PropertyTagRow> ||
                std::is_same_v<Row, DocumentRow>) {
    auto k = pair_key_of(id);
    if (!k) return fail(std::move(k.error()));
    key = *k;
  } else if constexpr (std::is_same_v<Row, ValueMemberRow>) {
    auto k = member_key_of(id);
    if (!k) return fail(std::move(k.error()));
    key = *k;
  }
  if constexpr (kDeletesUnread<Row>) {
    // The short path depends on the writer: when an inverse is wanted, the row has to be read
    // before it is deleted.
    if (w.no_inverse) return apply_delete_unread<Row>(w, id, key);
  }
  auto stored = stored_for_delete<Row>(w.connection(), id, key);
  if (!stored) return fail(std::move(stored.error()));
  // Deleting a row that does not exist succeeds and leaves no record, so the same delete can be
  // applied twice.
  if (!*stored) return {};
  auto side = run_delete<Row>(w, id, key);
  if (!side) return fail(std::move(side.error()));

  Row& old = **stored;
  TableChange<Row> recorded{RowOp::Delete, id, std::nullopt};
  // A setting's record carries the old row even when no inverse is kept; other rows are included
  // only when one is. The row is copied here because the next statement moves it into the inverse.
  if (!w.no_inverse || std::is_same_v<Row, SettingRow>) recorded.row = old;
  w.record(RowChange(std::move(recorded)), put_change(std::move(old)), *side);
  return {};
}

}  // namespace

// With counts_updated_at the whole rows are compared apart from their hlc; without it, only what
// row_content keeps. The hlc has to be left out because apply_put has already stamped the new row,
// and otherwise an equal row would look changed.
template <class Row>
bool row_unchanged(bool counts_updated_at, const Row& row, const Row& stored) {
  if (counts_updated_at) return same_json(row_without_hlc(row), row_without_hlc(stored));
  return same_json(row_content(row), row_content(stored));
}

// The template's body is in this .cpp, so code elsewhere can link only to the types instantiated
// here, and a new row type needs a line of its own. DocumentRow has none, as its puts skip this
// test.
template bool row_unchanged(bool, const CollectionRow&, const CollectionRow&);
template bool row_unchanged(bool, const PropertyRow&, const PropertyRow&);
template bool row_unchanged(bool, const EntryRow&, const EntryRow&);
template bool row_unchanged(bool, const ValueRow&, const ValueRow&);
template bool row_unchanged(bool, const ValueMemberRow&, const ValueMemberRow&);
template bool row_unchanged(bool, const TagRow&, const TagRow&);
template bool row_unchanged(bool, const PropertyTagRow&, const PropertyTagRow&);
template bool row_unchanged(bool, const GlobalCollectionRow&, const GlobalCollectionRow&);
template bool row_unchanged(bool, const SettingRow&, const SettingRow&);
template bool row_unchanged(bool, const AttachmentRow&, const AttachmentRow&);
template bool row_unchanged(bool, const ChatRow&, const ChatRow&);
template bool row_unchanged(bool, const ChatMessageRow&, const ChatMessageRow&);

// Gives the clocks as JSON text, with a new clock only for fields whose content differs. If the
// title goes from "a" to "b" while another field stays equal, the title gets w.hlc and the other
// field keeps the clock it had.
Result<std::string> next_field_clocks(const Writer& w, FieldClockTable table, std::string_view id,
                                      const json::Value* stored_content, const json::Value& new_content) {
  json::Object clocks;
  if (!stored_content) {
    // A new row gets this single key, so its fields have no clocks of their own until a later put
    // changes them.
    clocks.emplace_back("_created", w.hlc);
  } else {
    auto text = read_field_hlcs(w.connection(), table, id);
    if (!text) return fail(std::move(text.error()));
    // Clocks that cannot be read give an empty map, so the result then holds just the fields
    // changed by this put.
    std::map<std::string, std::string> map = parse_clocks(*text);
    // If either content is not an object there are no fields to compare, and the clocks that were
    // read are written back as they are.
    if (stored_content->is_object() && new_content.is_object()) {
      for (const auto& [key, value] : new_content.as_object()) {
        const json::Value* before = stored_content->find(key);
        // A field that the stored content lacks counts as changed and gets the writer's hlc too.
        if (!before || !same_json(*before, value)) map[key] = w.hlc;
      }
    }
    // std::map yields its keys in sorted order, so the same clocks give the same text whatever
    // order the fields changed in.
    for (auto& [key, value] : map) clocks.emplace_back(key, std::move(value));
  }
  std::string out;
  out.reserve(128);
  json::write_value(out, json::Value(std::move(clocks)));
  return out;
}

namespace {

// Wraps the row in a change so that it passes the same writer check as a change given to
// apply_row_changes, then moves it out again. As in apply_put, the writer's hlc replaces the row's
// before the comparison.
Result<void> put_entry_over(Writer& w, EntryRow row, std::optional<EntryRow> stored, const CollectionRow* collection) {
  RowChange change = put_entry_change(std::move(row));
  if (auto r = w.check_change(change); !r) return r;
  auto& put = std::get<TableChange<EntryRow>>(change);
  put.row->hlc = w.hlc;
  return apply_put_over<EntryRow>(w, put.id, std::move(*put.row), std::move(stored), collection);
}

}  // namespace

// Saves the read when the caller already holds the stored row. stored must be the row as it is
// now, because it decides what counts as changed and becomes the inverse. Passing none for an
// entry that exists would reset its clocks to a creation and make the undo a delete.
Result<void> apply_entry_put_over(Writer& w, EntryRow row, std::optional<EntryRow> stored) {
  return put_entry_over(w, std::move(row), std::move(stored), nullptr);
}

// Only for an entry that is not stored yet, since nothing here looks for an old row. The
// collection is passed down to store_new_entry_row, and the recorded inverse is a delete.
Result<void> apply_new_entry_put(Writer& w, EntryRow row, const CollectionRow& collection) {
  return put_entry_over(w, std::move(row), std::nullopt, &collection);
}

// The way in for a change of any row type. The writer's check runs before any SQL of the change
// itself, and the type held by the variant then selects the apply function.
Result<void> apply_row_changes(Writer& w, RowChange change) {
  if (auto r = w.check_change(change); !r) return r;
  return std::visit(
      [&](auto& c) -> Result<void> {
        using Row = typename std::decay_t<decltype(c.row)>::value_type;
        // Tested before the row, because a delete is identified by its id and may come without a
        // row.
        if (c.op == RowOp::Delete) return apply_delete<Row>(w, c.id);
        if (!c.row) return fail(bug("A put without a row."));
        if constexpr (std::is_same_v<Row, DocumentRow>) {
          // Documents need their stored CRDT state rather than a stored row, so they are sent past
          // the general put.
          return apply_document_put(w, std::move(*c.row));
        } else {
          return apply_put<Row>(w, c.id, std::move(*c.row));
        }
      },
      static_cast<RowChange::Base&>(change));
}

}  // namespace tw::core
