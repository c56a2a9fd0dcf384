// The read side's records of entries and properties, and RowSource, its row access, as the
// formula, aggregation, footer, filter and sort computations see them.
//
// This library sits below the engine, so it carries its own plain copies of the few row fields
// and settings it reads; the read side fills them from its stored rows. The enumerations are the
// stored settings' own (core/schema/setting_enums.h). Times are signed 64-bit UTC milliseconds.
//
// RowSource answers under the privacy rules of the query it belongs to. Records it gives out are
// borrowed: the pointers stay valid as long as the RowSource itself. None of its operations fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.h"
#include "core/schema/setting_enums.h"

namespace tw::pure {

using schema::Format;
using schema::FormulaOutput;
using schema::PropertyKind;
using schema::TimeMode;

// The settings of a property that these computations read.
struct PropertyConfig {
  std::optional<std::string> expression;        // "expression"
  std::optional<FormulaOutput> output;          // "output"
  std::optional<std::string> child_collection;  // "childCollection"
  std::optional<tw::json::Value> default_value;  // "default": fixed, or {"expr": text}
  std::optional<TimeMode> time;                 // "time"
  std::optional<uint32_t> decimals;             // "decimals"
  std::optional<Format> format;                 // "format"
  std::optional<std::string> unit;              // "unit"
  bool no_ai = false;                           // "noAi"
  bool operator==(const PropertyConfig&) const = default;
};

struct PropertyRow {
  std::string id;  // the property's key, also what `values.<key>` names
  std::string collection_id;
  std::string name;
  PropertyKind kind = PropertyKind::Text;
  PropertyConfig config;
  std::optional<int64_t> deleted_at;
  bool operator==(const PropertyRow&) const = default;
};

struct EntryRow {
  std::string id;
  std::string collection_id;
  std::optional<std::string> parent_id;
  std::string title;  // may be empty
  std::optional<std::string> icon;
  int64_t date_start = 0;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;  // IANA zone name
  bool all_day = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;  // set while the entry is in the Trash
  bool operator==(const EntryRow&) const = default;
};

// The value of one entry and property, without its keys.
struct ValueData {
  std::optional<std::string> text;
  std::optional<double> num;
  std::optional<int64_t> date_start;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;
  std::optional<bool> all_day;
  std::optional<bool> boolean;  // key "bool"
  std::optional<tw::json::Value> json;
  bool operator==(const ValueData&) const = default;
};

// Where the entries of one collection keep their values: each property of the collection has a
// position, and an entry that uses the layout finds a value by that position instead of by a
// search on the property's id. Positions only grow while a layout lives. A layout belongs to
// one collection: entries of two collections never share one.
class ValueLayout {
 public:
  // The position of a property id, or nothing when the layout has none for it.
  std::optional<uint32_t> position(std::string_view property_id) const;
  // The position of a property id, given one when it has none yet.
  uint32_t add(std::string_view property_id);
  // Property ids by position.
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> ids_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> positions_;
};

struct ReadProperty;
class EntryColumns;

// One entry as the read side holds it: its row and, keyed by property id, its value rows, its
// member lists (member ids in stored order) and its document texts (Markdown).
//
// Values live in one of two places. With a layout, every value of a property the layout places
// is kept in `flat_values`, found through `flat_index` (one slot per layout position: 0 for no
// value, else 1 + the value's index); `values` then holds only the values of properties the
// layout has no place for. Without a layout, `values` holds them all. Use set_value and value()
// rather than either store, so that both forms read the same.
struct ReadEntry {
  EntryRow row;
  std::map<std::string, ValueData, std::less<>> values;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
  std::map<std::string, std::string, std::less<>> documents;

  const ValueLayout* layout = nullptr;  // borrowed; must outlive the entry's use of it
  std::vector<ValueData> flat_values;
  std::vector<uint32_t> flat_index;

  // The entry's value row, member list or document for a property id, or null when it has none.
  const ValueData* value(std::string_view property_id) const;
  // The same for a property record: by position when the property belongs to the entry's layout.
  const ValueData* value(const ReadProperty& property) const;
  const std::vector<std::string>* member_list(std::string_view property_id) const;
  const std::string* document(std::string_view property_id) const;

  // Stores (or replaces) the value of a property, in the layout when it places the property.
  void set_value(std::string_view property_id, ValueData value);
  // Drops every value, keeping the layout.
  void clear_values();
  // Moves the values into another layout (or none), keeping each under its property id.
  void relayout(const ValueLayout* next);
  // Every value with its property id: the layout's in position order, then the others by id.
  template <class F>
  void for_each_value(F&& f) const {
    if (layout != nullptr) {
      const std::vector<std::string>& ids = layout->ids();
      for (size_t p = 0; p < flat_index.size() && p < ids.size(); ++p) {
        if (flat_index[p] != 0) f(std::string_view(ids[p]), flat_values[flat_index[p] - 1]);
      }
    }
    for (const auto& [id, v] : values) f(std::string_view(id), v);
  }
};

// One property as the read side holds it: its row with its settings read and, when the read
// side keeps its entries' values by position, the layout and the property's position in it.
struct ReadProperty {
  PropertyRow row;
  const ValueLayout* layout = nullptr;
  uint32_t position = 0;
};

// The read side's row access for one query or read.
class RowSource {
 public:
  virtual ~RowSource() = default;

  // The properties of a collection in their order; empty when the collection is unknown or the
  // caller may not read it.
  virtual std::vector<const ReadProperty*> properties(std::string_view collection_id) const = 0;
  // The property that a column key names, or null.
  virtual const ReadProperty* property(std::string_view key) const = 0;
  // The property that a field key names for entries of a collection (a property with that id,
  // or one of that collection behind a global collection's field key), or null.
  virtual const ReadProperty* property_in(std::string_view key, std::string_view collection_id) const = 0;
  // The name of a tag, or nothing when no such tag is known or it is in the Trash.
  virtual std::optional<std::string> tag_name(std::string_view tag_id) const = 0;
  // Whether the tag is in the Trash: such a tag is on no entry and in no answer until it is
  // restored (its member rows stay, so the restore gives it back). A source that holds no
  // deleted tags has none.
  virtual bool tag_in_trash(std::string_view /*tag_id*/) const { return false; }
  // The entry with an id, or null when the query's rows hold no such entry.
  virtual const ReadEntry* entry(std::string_view entry_id) const = 0;
  // The direct sub-entries of an entry in the read side's order; empty when there are none or the
  // read side holds no sub-entry data.
  virtual std::vector<const ReadEntry*> children(std::string_view entry_id) const = 0;
  // A collection's name, or nothing when there is no such collection or the caller may not see it.
  virtual std::optional<std::string> collection_name(std::string_view collection_id) const = 0;
  // The flat columns of a collection's entries (entry_columns.h), or null when the read side keeps
  // none; callers then read each entry's record.
  virtual const EntryColumns* entry_columns(std::string_view collection_id) const {
    (void)collection_id;
    return nullptr;
  }
};

}  // namespace tw::pure
