// Small row builders for the tests of the folder model and its questions, and a model filled
// through the model's own change path, so that fixtures hold what a real account would.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/model/folder_model.h"
#include "core/tarnwick-core/model/row_change.h"

namespace tw::folder::test_support {

// A UUID-shaped id, distinct for each number.
inline std::string uid(int n) { return fmt::format("01890000-0000-7000-8000-{:012d}", n); }

// The defaults give a collection that is not hidden, with AiAccess::Any and CollectionFolder::In,
// so a test spells out only what it is about. Arguments are positional: to set hidden, a caller
// has to state ai as well. Fields not set here keep the row type's own defaults.
inline core::CollectionRow collection_row(std::string id, std::string name = "Work",
                                          core::AiAccess ai = core::AiAccess::Any, bool hidden = false,
                                          core::CollectionFolder folder = core::CollectionFolder::In) {
  core::CollectionRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.ai = ai;
  r.hidden = hidden;
  r.folder = folder;
  return r;
}

// The name is "P" for each property and order_key defaults to "a0", so two properties built with
// the defaults tie on both. A test about order or names has to pass its own keys or change the
// returned row. no_ai ends up in the nested config, not on the row itself.
inline core::PropertyRow property_row(std::string id, std::string collection_id,
                                      core::PropertyKind kind = core::PropertyKind::Text, bool no_ai = false,
                                      std::string order_key = "a0") {
  core::PropertyRow r;
  r.id = std::move(id);
  r.collection_id = std::move(collection_id);
  r.name = "P";
  r.kind = kind;
  r.config.no_ai = no_ai;
  r.order_key = std::move(order_key);
  return r;
}

// Without a parent_id the entry has no parent. Two entries built with the default title share the
// title "Plan", so a test that tells entries apart by title has to pass one.
inline core::EntryRow entry_row(std::string id, std::string collection_id, std::string title = "Plan",
                                std::optional<std::string> parent_id = std::nullopt) {
  core::EntryRow r;
  r.id = std::move(id);
  r.collection_id = std::move(collection_id);
  r.title = std::move(title);
  r.parent_id = std::move(parent_id);
  return r;
}

// The ids are all plain strings, so swapped arguments still compile and show up only as a member
// under the wrong entry or property.
inline core::ValueMemberRow member_row(std::string entry_id, std::string property_id, core::MemberKind kind,
                                       std::string member_id, std::string order_key = "a0") {
  core::ValueMemberRow r;
  r.entry_id = std::move(entry_id);
  r.property_id = std::move(property_id);
  r.kind = kind;
  r.member_id = std::move(member_id);
  r.order_key = std::move(order_key);
  return r;
}

inline core::ValueRow value_row(std::string entry_id, std::string property_id, std::string text = "v") {
  core::ValueRow r;
  r.entry_id = std::move(entry_id);
  r.property_id = std::move(property_id);
  r.text = std::move(text);
  return r;
}

// Unlike property_row and member_row, order_key has no default here, so each caller states where
// the tag stands.
inline core::PropertyTagRow property_tag_row(std::string property_id, std::string tag_id, std::string order_key) {
  core::PropertyTagRow r;
  r.property_id = std::move(property_id);
  r.tag_id = std::move(tag_id);
  r.order_key = std::move(order_key);
  return r;
}

// Only the key is filled in; a test that needs more sets it on the returned row.
inline core::SettingRow setting_row(std::string key) {
  core::SettingRow r;
  r.key = std::move(key);
  return r;
}

inline core::DocumentRow document_row(std::string entry_id, std::string property_id, std::string markdown) {
  core::DocumentRow r;
  r.entry_id = std::move(entry_id);
  r.property_id = std::move(property_id);
  r.markdown = std::move(markdown);
  return r;
}

// Path, name and mime are fixed, so two attachments from this builder differ only in id and
// sha256.
inline core::AttachmentRow attachment_row(std::string id, std::string sha256 = "") {
  core::AttachmentRow r;
  r.id = std::move(id);
  r.path = "2026-10/photo.jpg";
  r.name = "photo.jpg";
  r.mime = "image/jpeg";
  r.sha256 = std::move(sha256);
  return r;
}

inline core::TagRow tag_row(std::string id, std::string name) {
  core::TagRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

// Both links are optional strings side by side; to set agent_entry_id alone, pass std::nullopt for
// continued_from first.
inline core::ChatRow chat_row(std::string id, std::optional<std::string> continued_from = std::nullopt,
                              std::optional<std::string> agent_entry_id = std::nullopt) {
  core::ChatRow r;
  r.id = std::move(id);
  r.continued_from = std::move(continued_from);
  r.agent_entry_id = std::move(agent_entry_id);
  return r;
}

inline core::ChatMessageRow message_row(std::string id, std::string chat_id, int64_t created_at, std::string text) {
  core::ChatMessageRow r;
  r.id = std::move(id);
  r.chat_id = std::move(chat_id);
  r.created_at = created_at;
  // The text becomes the message's single part; a test that needs several parts appends them to
  // the returned row.
  r.parts.push_back(core::MessagePart{core::TextPart{std::move(text)}});
  return r;
}

// Puts each row into the model through the model's change path; the marks are dropped.
template <class... Rows>
void put_rows(FolderModel& model, const Rows&... rows) {
  // One PendingWork serves the whole call and ends with it. A test that checks the marks has to
  // call apply_row_change_to_model with its own.
  PendingWork scratch;
  auto put_one = [&](const auto& row) {
    using Row = std::decay_t<decltype(row)>;
    // The branch is chosen at compile time, because each put function takes its own row type and
    // the discarded branches are not instantiated. The last else takes whatever is left as a chat
    // message, so a new row type needs its own branch before it.
    core::RowChange change = [&] {
      if constexpr (std::is_same_v<Row, core::CollectionRow>) return core::put_collection_change(row);
      else if constexpr (std::is_same_v<Row, core::PropertyRow>) return core::put_property_change(row);
      else if constexpr (std::is_same_v<Row, core::EntryRow>) return core::put_entry_change(row);
      else if constexpr (std::is_same_v<Row, core::ValueRow>) return core::put_value_change(row);
      else if constexpr (std::is_same_v<Row, core::ValueMemberRow>) return core::put_value_member_change(row);
      else if constexpr (std::is_same_v<Row, core::TagRow>) return core::put_tag_change(row);
      else if constexpr (std::is_same_v<Row, core::PropertyTagRow>) return core::put_property_tag_change(row);
      else if constexpr (std::is_same_v<Row, core::DocumentRow>) return core::put_document_change(row);
      else if constexpr (std::is_same_v<Row, core::SettingRow>) return core::put_setting_change(row);
      else if constexpr (std::is_same_v<Row, core::AttachmentRow>) return core::put_attachment_change(row);
      else if constexpr (std::is_same_v<Row, core::ChatRow>) return core::put_chat_change(row);
      else return core::put_chat_message_change(row);
    }();
    // The fold below runs from left to right, so rows reach the model in argument order:
    // put_rows(model, collection, entry) applies the collection first.
    apply_row_change_to_model(model, change, scratch);
  };
  (put_one(rows), ...);
}

}  // namespace tw::folder::test_support
