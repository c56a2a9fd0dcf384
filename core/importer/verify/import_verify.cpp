/*
 * Checks after an import that the non-empty v1 values can be found again in the commands and
 * attachment files it made. The verifier first builds one index over that output, then walks the
 * rows of the v1 copy, skips what was dropped on purpose, and breaks each remaining field into
 * texts and numbers. Each of these is tried against the index from the strictest match to the
 * loosest, and the first match names its category. A value without a match is listed as missing
 * with its table, row and field.
 */
#include "core/importer/verify/import_verify.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/importer/blocknote/blocks_markdown.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/field_accounting.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/verify/verify_index.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

namespace {

// A hyphenated UUID is 32 hex digits and 4 hyphens.
constexpr size_t kUuidBytes = 36;
constexpr std::string_view kTextNowhere = "a text found in no imported text, key or file path";
constexpr std::string_view kNumberNowhere = "a number found in no imported number or text";
// Longer texts are not accepted as a reference merely because an id occurs in them, and go on to
// the text searches.
constexpr size_t kMostReferenceBytes = 120;

// The first 36-byte stretch of the text that reads as a UUID. Such a stretch is ASCII, so it
// always starts and ends on character boundaries of a UTF-8 text.
std::optional<std::string_view> first_uuid_window(std::string_view text) {
  // Adding to start, rather than subtracting from the size, keeps a text shorter than 36 bytes
  // from wrapping around to a huge bound.
  for (size_t start = 0; start + kUuidBytes <= text.size(); ++start) {
    const std::string_view window = text.substr(start, kUuidBytes);
    if (is_hyphenated_uuid(window)) return window;
  }
  return std::nullopt;
}

// Every line of the text that is not blank is, trimmed, among the entry's texts.
bool every_line_in(std::string_view text, std::string_view entry_texts) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = schema::trim_unicode_space(line);
    if (!line.empty() && !bytes_contain(entry_texts, line)) return false;
    // The last line has no line break after it. Without this exit, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// Keeps references to both arguments and must not outlive them. The report is moved out by run, so
// an instance serves for one run.
class Verifier {
 public:
  Verifier(const V1Copy& copy, const ConversionResult& result)
      : copy_(copy), result_(result), index_(build_verify_index(result.commands, result.attachment_files)) {
    // Bound by reference because dropped_ids_ stores views of these ids, and a view of a copy
    // would dangle.
    for (const auto& [table, id] : result.dropped_rows) dropped_ids_.insert(id);
  }

  VerifyReport run() {
    for (const auto& [table, rows] : copy_.tables) {
      for (const V1Row& row : rows) check_row(table, row);
    }
    return std::move(report_);
  }

 private:
  void check_row(const std::string& table, const V1Row& row) {
    if (!result_.dropped_rows.empty() && result_.dropped_rows.contains({table, row.id})) return;
    if (!row.doc.is_object()) return;
    const json::Value* entry_id = row.doc.find("entry_id");
    // Rows without a text "entry_id" stand for themselves. The owner selects the entry whose texts
    // classify_text searches.
    const std::string& owner = entry_id && entry_id->is_string() ? entry_id->as_string() : row.id;
    for (const auto& [field, value] : row.doc.as_object()) {
      if (is_empty_value(value)) continue;
      const FieldFate::Kind fate = field_accounting(table, field).kind;
      if (fate == FieldFate::Kind::Dropped || fate == FieldFate::Kind::Unaccounted) continue;
      if (table == "entry_attachments" && field == "role") continue;
      if (!result_.replaced_fields.empty() && result_.replaced_fields.contains({table, row.id, field})) {
        // Raises the category but not the checked count, so the categories without this one add up
        // to checked minus missing.
        ++report_.categories["replacedByRule"];
        continue;
      }
      check_field(FieldAt{table, row.id, field}, owner, table == "entry_values", value);
    }
  }

  static bool is_empty_value(const json::Value& value) {
    switch (value.kind()) {
      case json::Value::Kind::Null: return true;
      case json::Value::Kind::String: return value.as_string().empty();
      case json::Value::Kind::Array: return value.as_array().empty();
      case json::Value::Kind::Object: return value.as_object().empty();
      // Zero and false are real values and get checked.
      default: return false;
    }
  }

  // Where a value sits, for the counts and the list of missing values.
  struct FieldAt {
    const std::string& table;
    const std::string& row_id;
    const std::string& field;
  };

  void check_field(const FieldAt& at, const std::string& owner, bool entry_value, const json::Value& value) {
    std::optional<json::Value> parsed;
    if (value.is_string()) {
      const std::string_view text = schema::trim_unicode_space(value.as_string());
      if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
        // A string holding JSON is opened so its leaves are checked one by one. If it does not
        // parse, it is checked as plain text.
        if (auto read = json::from_text<json::Value>(value.as_string())) parsed = std::move(*read);
      }
    }
    const json::Value& checked = parsed ? *parsed : value;
    if (entry_value) {
      const json::Array blocks = document_blocks(checked);
      if (!blocks.empty()) {
        std::vector<std::string> pieces;
        blocknote_text_pieces(blocks, pieces);
        for (const std::string& piece : pieces) count(at, classify_text(piece, owner), kTextNowhere);
        // Document blocks are judged by their text pieces alone. Going on would also look for the
        // other leaves of the block structure.
        return;
      }
    }
    std::vector<const json::Value*> leaves;
    flatten_json_leaves(checked, leaves);
    for (const json::Value* leaf : leaves) {
      if (leaf->is_bool()) {
        // Booleans are counted but not searched for.
        ++report_.booleans;
      } else if (leaf->is_string()) {
        count(at, classify_text(leaf->as_string(), owner), kTextNowhere);
      } else {
        count(at, classify_number(*leaf), kNumberNowhere);
      }
    }
  }

  // The blocks may be an array or a string containing one. Anything else gives no blocks, and the
  // value is then checked leaf by leaf.
  static json::Array document_blocks(const json::Value& value) {
    if (!value.is_object()) return {};
    const json::Value* doc = value.find("doc");
    if (!doc) return {};
    if (doc->is_array()) return doc->as_array();
    if (doc->is_string()) {
      auto read = json::from_text<json::Value>(doc->as_string());
      if (read && read->is_array()) return read->as_array();
    }
    return {};
  }

  // A category name, "" for a missing value, or null for a text that is only white space.
  using Outcome = std::optional<std::string_view>;

  void count(const FieldAt& at, Outcome outcome, std::string_view why) {
    // A text of white space alone counts neither as checked nor as missing.
    if (!outcome) return;
    ++report_.checked;
    if (outcome->empty()) {
      ++report_.missing;
      ++report_.missing_fields[at.table + "." + at.field];
      report_.missing_values.push_back(MissingValue{at.table, at.row_id, at.field, std::string(why)});
    } else {
      auto found = report_.categories.find(*outcome);
      if (found == report_.categories.end()) found = report_.categories.emplace(std::string(*outcome), 0).first;
      ++found->second;
    }
  }

  bool long_texts_hold(std::string_view text) const {
    return index_.long_texts_contain(text) || index_.long_texts_contain(table_cell_form(text));
  }

  // The order decides the category, as the first match wins. Ids of dropped rows come first, so a
  // pointer to such a row is not reported as missing.
  Outcome classify_text(const std::string& raw, const std::string& owner) const {
    if (!dropped_ids_.empty() && dropped_ids_.contains(raw)) return "pointsToDroppedRow";
    const std::string_view t = schema::trim_unicode_space(raw);
    if (t.empty()) return std::nullopt;
    if (index_.has_text(raw) || index_.has_text(t)) return "exact";
    if (auto ms = parse_v1_time_ms(raw)) {
      if (index_.has_number(number_key(static_cast<double>(*ms)))) return "time";
      if (index_.long_texts_contain(std::to_string(*ms))) return "timeInText";
    }
    if (result_.rewritten_keys.contains(raw)) return "rewrittenToId";
    if (index_.has_folded(raw)) return "renamedCase";
    if (const std::string* texts = index_.entry_texts_of(owner)) {
      if (bytes_contain(*texts, t) || bytes_contain(*texts, table_cell_form(t))) return "inDocument";
      // A single line was already covered by the search above, so this is tried just for texts
      // with line breaks.
      if (t.find('\n') != std::string_view::npos && every_line_in(t, *texts)) return "inDocumentByLine";
    }
    if (t.size() >= kUuidBytes && t.size() <= kMostReferenceBytes) {
      if (auto window = first_uuid_window(t); window && index_.has_text(*window)) return "fileReference";
    }
    if (long_texts_hold(t)) return "inText";
    // Looks for the text as it would be escaped inside JSON: a"b becomes a\"b. The outer quotes
    // are cut off, and a size of 3 means at least one byte is left between them.
    std::string quoted;
    json::write_string(quoted, t);
    if (quoted.size() >= 3 && index_.long_texts_contain(std::string_view(quoted).substr(1, quoted.size() - 2))) {
      return "inJsonBlock";
    }
    return "";
  }

  Outcome classify_number(const json::Value& x) const {
    if (index_.has_number(*number_key(x))) return "exact";
    // Minutes may have become milliseconds: 1.5 is looked up as 90000.
    if (index_.has_number(number_key(std::round(x.as_number() * 60000.0)))) return "minutesToMs";
    const std::string s = json::to_text(x);
    if (index_.has_text(s)) return "asText";
    if (index_.long_texts_contain(s)) return "inText";
    // The remaining rules use integer arithmetic, so fractions stop here, as do unsigned values
    // too large for int64_t on the next line.
    if (x.kind() == json::Value::Kind::Float) return "";
    if (x.kind() == json::Value::Kind::UInt && x.as_uint() > uint64_t{std::numeric_limits<int64_t>::max()}) return "";
    const int64_t c = x.kind() == json::Value::Kind::Int ? x.as_int() : static_cast<int64_t>(x.as_uint());
    if (is_order_key_number(index_, c)) return "orderKey";
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Half of the number, rounded up: 5 and 6 both give 3, and 0 gives 1. At kMin the subtraction
    // would overflow.
    if (c != kMin && index_.has_number(number_key((c - 1) / 2 + 1))) return "gridColumns";
    // Gives the same halves for positive numbers but 0 for 0. At kMax, adding 1 first would
    // overflow, so it is halved before the addition.
    const int64_t h = (c >= -2 && c <= 0) ? 0 : (c == kMax ? c / 2 + 1 : (c + 1) / 2);
    if (index_.has_number(number_key(h))) return "gridColumns";
    return "";
  }

  const V1Copy& copy_;
  const ConversionResult& result_;
  VerifyIndex index_;
  std::unordered_set<std::string_view> dropped_ids_;
  VerifyReport report_;
};

}  // namespace

// Nulls and object keys are not collected. The pointers lead into the given value, which must stay
// alive and unchanged while they are used.
void flatten_json_leaves(const json::Value& value, std::vector<const json::Value*>& leaves) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) flatten_json_leaves(item, leaves);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) flatten_json_leaves(member, leaves);
  } else if (value.is_bool() || value.is_number() || value.is_string()) {
    leaves.push_back(&value);
  }
}

VerifyReport verify_import(const V1Copy& copy, const ConversionResult& result) { return Verifier(copy, result).run(); }

}  // namespace tw::importer
