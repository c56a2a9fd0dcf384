// Where every field of the older app's row documents goes: the fixed table the import report
// and the check after an import read. Pure; a few comparisons per call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::importer {

struct FieldFate {
  enum class Kind : uint8_t { Kept, Converted, Dropped, Unaccounted };
  Kind kind = Kind::Unaccounted;
  std::string_view note;  // the fixed note of Converted and Dropped; empty otherwise

  static FieldFate kept() { return {Kind::Kept, {}}; }
  static FieldFate converted(std::string_view note) { return {Kind::Converted, note}; }
  static FieldFate dropped(std::string_view note) { return {Kind::Dropped, note}; }
  static FieldFate unaccounted() { return {Kind::Unaccounted, {}}; }
  bool operator==(const FieldFate&) const = default;
};

// The decision for (v1 table, field); both compared exactly, case included.
FieldFate field_accounting(std::string_view table, std::string_view field);

// The report's text of a fate: "kept", "converted: {note}", "dropped: {note}" or "UNACCOUNTED".
std::string field_fate_text(const FieldFate& fate);

}  // namespace tw::importer
