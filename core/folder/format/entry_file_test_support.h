// A small account in a folder model for the tests of entry files, front keys and the folder
// lookups: rows are put in directly, so each test shows only the rows it is about.
#pragma once

#include <string>
#include <string_view>

#include "core/folder/model/folder_model.h"

namespace tw::folder::entry_testing {

// Stores the row under its id, replacing one already there, and returns the stored row so that a
// test can set further fields on it.
inline core::CollectionRow& add_collection(FolderModel& m, std::string id, std::string name) {
  core::CollectionRow c;
  c.id = id;
  c.name = std::move(name);
  return m.collections[std::move(id)] = std::move(c);
}

// `config` keeps its defaults; tests set targets or `no_ai` through the returned row.
inline core::PropertyRow& add_property(FolderModel& m, std::string id, std::string collection_id, std::string name,
                                       core::PropertyKind kind, std::string order_key) {
  core::PropertyRow p;
  p.id = id;
  p.collection_id = std::move(collection_id);
  p.name = std::move(name);
  p.kind = kind;
  p.order_key = std::move(order_key);
  return m.properties[std::move(id)] = std::move(p);
}

// Replaces the whole row when the id exists. The model's `children` lists are not touched, so a
// test that needs them fills them itself.
inline core::EntryRow& add_entry(FolderModel& m, std::string id, std::string collection_id, std::string title) {
  core::EntryRow e;
  e.id = id;
  e.collection_id = std::move(collection_id);
  e.title = std::move(title);
  return m.entries[std::move(id)] = std::move(e);
}

// Unlike the `add_` helpers that replace a row, this finds or makes it: fields set by an earlier
// call stay.
inline core::ValueRow& set_value(FolderModel& m, const std::string& entry_id, const std::string& property_id) {
  core::ValueRow& v = m.values[entry_id][property_id];
  v.entry_id = entry_id;
  v.property_id = property_id;
  return v;
}

// Appends without sorting or looking for duplicates; the order is carried by `order_key` alone. A
// relation is also entered under its target, because backlinks are looked up from that side.
inline void add_member(FolderModel& m, const std::string& entry_id, const std::string& property_id,
                       core::MemberKind kind, const std::string& member_id, std::string order_key) {
  core::ValueMemberRow row;
  row.entry_id = entry_id;
  row.property_id = property_id;
  row.kind = kind;
  row.member_id = member_id;
  row.order_key = std::move(order_key);
  m.members[entry_id].push_back(row);
  if (kind == core::MemberKind::Relation) m.relation_back_refs[member_id].insert(RelationSource{entry_id, property_id});
}

// A second call for the same pair replaces the text.
inline void set_document(FolderModel& m, const std::string& entry_id, const std::string& property_id,
                         std::string markdown) {
  core::DocumentRow& d = m.documents[entry_id][property_id];
  d.entry_id = entry_id;
  d.property_id = property_id;
  d.markdown = std::move(markdown);
}

}  // namespace tw::folder::entry_testing
