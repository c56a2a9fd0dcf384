// The check after an import that nothing was lost silently: every field value of every v1 row
// that was not dropped is looked up in what the conversion made and classed by the way it
// reached the new data ("exact", "inText", "minutesToMs", ...), or counted missing under its
// "table.field". It reads only the v1 copy and the conversion's result, changes neither and
// never fails. Cheap hash lookups come first; substring searches only when they miss.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/convert_walk.h"
#include "core/json/value.h"

namespace tw::importer {

// One value found nowhere: the v1 row it sits in, its field, and what was looked for.
struct MissingValue {
  std::string table;
  std::string row_id;
  std::string field;
  std::string why;
  bool operator==(const MissingValue&) const = default;
};

struct VerifyReport {
  uint64_t checked = 0;   // values classed under a category or missing
  std::map<std::string, uint64_t, std::less<>> categories;  // name -> values ("replacedByRule": fields)
  uint64_t booleans = 0;  // met, never checked
  uint64_t missing = 0;
  std::map<std::string, uint64_t, std::less<>> missing_fields;  // "table.field" -> missing values
  std::vector<MissingValue> missing_values;  // every missing value, in the order met
  bool operator==(const VerifyReport&) const = default;
};

// The scalar leaves of a JSON value in order (object members in key order; keys are not
// leaves; null adds nothing). The pointers borrow from `value`.
void flatten_json_leaves(const json::Value& value, std::vector<const json::Value*>& leaves);

VerifyReport verify_import(const V1Copy& copy, const ConversionResult& result);

}  // namespace tw::importer
