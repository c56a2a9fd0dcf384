// A RowSource over records held in memory, for the tests of the computations that read entries.
// Records live in deques, so references handed out stay valid while more are added.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/read_records.h"

namespace tw::pure::test_support {

// Answers RowSource look-ups from lists that a test fills itself, scanning the deques for entries
// and properties and searching the maps for names. A look-up that finds nothing gives null,
// nullopt or an empty list rather than an error. Columns are a separate step after filling:
// lay_out_columns builds them from the lists as they stand, and entries added later are missing
// from them until it runs again.
class MemoryRows : public RowSource {
 public:
  std::deque<ReadProperty> property_list;  // in property order
  std::deque<ReadEntry> entry_list;        // children come in this order
  std::map<std::string, std::string, std::less<>> tag_names;
  std::map<std::string, std::string, std::less<>> collection_names;
  // Columns by collection id, as lay_out_columns made them; none until then.
  std::map<std::string, EntryColumns, std::less<>> columns;

  // Lays out each collection's entries (in entry_list order) and properties as columns.
  void lay_out_columns() {
    // Needed for a second layout: emplace leaves an existing key untouched, so old columns would
    // otherwise stay in place.
    columns.clear();
    // Only a collection with at least one entry gets a key here. One that has properties but no
    // entries ends up without columns, and entry_columns gives null for it.
    std::map<std::string, std::vector<const ReadEntry*>, std::less<>> by_collection;
    for (const ReadEntry& e : entry_list) by_collection[e.row.collection_id].push_back(&e);
    for (auto& [id, list] : by_collection) columns.emplace(id, EntryColumns(std::move(list), properties(id), *this));
  }

  // Ids are not checked for duplicates. The returned reference points into the deque, so a test
  // can go on adjusting the property after adding it.
  ReadProperty& add_property(std::string collection_id, std::string id, std::string name, PropertyKind kind,
                             PropertyConfig config = {}) {
    PropertyRow row;
    row.id = std::move(id);
    row.collection_id = std::move(collection_id);
    row.name = std::move(name);
    row.kind = kind;
    row.config = std::move(config);
    return property_list.emplace_back(ReadProperty{std::move(row)});
  }

  ReadEntry& add_entry(std::string id, std::string collection_id, std::optional<std::string> parent_id = std::nullopt,
                       std::string title = "") {
    ReadEntry entry;
    entry.row.id = std::move(id);
    entry.row.collection_id = std::move(collection_id);
    entry.row.parent_id = std::move(parent_id);
    entry.row.title = std::move(title);
    return entry_list.emplace_back(std::move(entry));
  }

  std::vector<const ReadProperty*> properties(std::string_view collection_id) const override {
    std::vector<const ReadProperty*> out;
    for (const ReadProperty& p : property_list) {
      if (p.row.collection_id == collection_id) out.push_back(&p);
    }
    return out;
  }
  // Looks across all collections, so when two of them share a key the property added first wins;
  // property_in tells them apart.
  const ReadProperty* property(std::string_view key) const override {
    for (const ReadProperty& p : property_list) {
      if (p.row.id == key) return &p;
    }
    return nullptr;
  }
  const ReadProperty* property_in(std::string_view key, std::string_view collection_id) const override {
    for (const ReadProperty& p : property_list) {
      if (p.row.id == key && p.row.collection_id == collection_id) return &p;
    }
    return nullptr;
  }
  std::optional<std::string> tag_name(std::string_view tag_id) const override {
    // The map's std::less<> lets find take the string_view directly, without building a
    // std::string for the look-up.
    auto it = tag_names.find(tag_id);
    if (it == tag_names.end()) return std::nullopt;
    return it->second;
  }
  const ReadEntry* entry(std::string_view entry_id) const override {
    for (const ReadEntry& e : entry_list) {
      if (e.row.id == entry_id) return &e;
    }
    return nullptr;
  }
  std::vector<const ReadEntry*> children(std::string_view entry_id) const override {
    std::vector<const ReadEntry*> out;
    for (const ReadEntry& e : entry_list) {
      // An empty optional never equals a string_view, so an entry without a parent is nobody's
      // child, whatever id is asked for.
      if (e.row.parent_id == entry_id) out.push_back(&e);
    }
    return out;
  }
  const EntryColumns* entry_columns(std::string_view collection_id) const override {
    auto it = columns.find(collection_id);
    // The pointer leads into the map and dangles once lay_out_columns runs again, as that clears
    // the map.
    return it == columns.end() ? nullptr : &it->second;
  }
  std::optional<std::string> collection_name(std::string_view collection_id) const override {
    auto it = collection_names.find(collection_id);
    if (it == collection_names.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace tw::pure::test_support
