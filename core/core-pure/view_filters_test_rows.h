// Test support for the filter and sort tests: a RowSource over a few maps, and builders of
// entries and properties. Header-only, included by test files alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/read_records.h"

namespace tw::pure::testing_rows {

class FakeRows : public RowSource {
 public:
  std::map<std::string, ReadProperty, std::less<>> props;
  std::map<std::string, std::string, std::less<>> tags;
  std::map<std::string, ReadEntry, std::less<>> entries;
  std::map<std::string, std::string, std::less<>> collections;
  std::map<std::string, std::vector<const ReadEntry*>, std::less<>> kids;

  void add_property(std::string id, PropertyKind kind, std::string name = "") {
    ReadProperty p;
    p.row.id = id;
    p.row.collection_id = "c1";
    p.row.name = name.empty() ? id : std::move(name);
    p.row.kind = kind;
    props[std::move(id)] = std::move(p);
  }

  std::vector<const ReadProperty*> properties(std::string_view) const override {
    std::vector<const ReadProperty*> out;
    for (const auto& [id, p] : props) out.push_back(&p);
    return out;
  }
  const ReadProperty* property(std::string_view key) const override {
    auto it = props.find(key);
    return it == props.end() ? nullptr : &it->second;
  }
  const ReadProperty* property_in(std::string_view key, std::string_view) const override { return property(key); }
  std::optional<std::string> tag_name(std::string_view id) const override {
    auto it = tags.find(id);
    if (it == tags.end()) return std::nullopt;
    return it->second;
  }
  const ReadEntry* entry(std::string_view id) const override {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
  }
  std::vector<const ReadEntry*> children(std::string_view id) const override {
    auto it = kids.find(id);
    return it == kids.end() ? std::vector<const ReadEntry*>{} : it->second;
  }
  std::optional<std::string> collection_name(std::string_view id) const override {
    auto it = collections.find(id);
    if (it == collections.end()) return std::nullopt;
    return it->second;
  }
};

// Other rows with a list of their entries of collection "c1" also laid out in columns, as the
// read side keeps loaded entries, so that a computation reads the columns where it can.
class ColumnedRows : public RowSource {
 public:
  ColumnedRows(const RowSource& rows, std::vector<const ReadEntry*> entries)
      : rows_(rows), columns_(std::move(entries), rows.properties("c1"), rows) {}

  std::vector<const ReadProperty*> properties(std::string_view c) const override { return rows_.properties(c); }
  const ReadProperty* property(std::string_view key) const override { return rows_.property(key); }
  const ReadProperty* property_in(std::string_view key, std::string_view c) const override {
    return rows_.property_in(key, c);
  }
  std::optional<std::string> tag_name(std::string_view id) const override { return rows_.tag_name(id); }
  const ReadEntry* entry(std::string_view id) const override { return rows_.entry(id); }
  std::vector<const ReadEntry*> children(std::string_view id) const override { return rows_.children(id); }
  std::optional<std::string> collection_name(std::string_view id) const override { return rows_.collection_name(id); }
  const EntryColumns* entry_columns(std::string_view c) const override { return c == "c1" ? &columns_ : nullptr; }

 private:
  const RowSource& rows_;
  EntryColumns columns_;
};

// UTC milliseconds of a wall-clock time in UTC.
inline int64_t utc_ms(int year, int month, int day, int hour = 0, int minute = 0) {
  return (days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60) * 1000;
}

// An entry of collection "c1" dated at `date_start`.
inline ReadEntry make_entry(std::string id, int64_t date_start = 0) {
  ReadEntry e;
  e.row.id = std::move(id);
  e.row.collection_id = "c1";
  e.row.date_start = date_start;
  return e;
}

}  // namespace tw::pure::testing_rows
