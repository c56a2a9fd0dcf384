// Entry values of the older app's "entry_values" rows as commands. A row spreads its value over
// typed columns; each v2 kind takes the columns it can use, in a fixed order of preference, and
// a row that holds nothing usable is dropped with the reason the report shows.
#include "core/importer/convert/values.h"

#include <cmath>

#include "core/importer/blocknote/blocks_markdown.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_time.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/kind_change_convert.h"

namespace tw::importer {

namespace {

// Shared by the kinds below for a row whose columns hold nothing they can use.
constexpr std::string_view kValueNoValue = "no value";

// The typed columns of one row, read once.
struct ValueColumns {
  // Points into the row, as raw_json does, so the row must outlive this struct. Empty text is null
  // here, which lets the next column in a kind's order take over.
  const std::string* text = nullptr;        // "text_value", non-empty
  std::optional<double> number;             // "numeric_value"
  // Text that itself holds JSON arrives parsed, so "[1, 2]" is a list, while "plain" stays a
  // string.
  std::optional<json::Value> json;          // "json_value" through the JSON column reader
  // Used to judge whether a relation row holds anything; the text written for it comes from json.
  const json::Value* raw_json = nullptr;    // "json_value" as stored
  std::optional<bool> boolean;              // "boolean_value"
};

// A row that is not an object leaves the number, JSON and boolean columns unset. A boolean has to
// be a real JSON boolean: 1 in "boolean_value" leaves the field unset instead of counting as true.
ValueColumns read_value_columns(const json::Value& row) {
  ValueColumns c;
  c.text = non_empty_text_member(row, "text_value");
  c.number = v1_number(row.is_object() ? row.find("numeric_value") : nullptr);
  if (row.is_object()) {
    c.json = json_column(row, "json_value");
    c.raw_json = row.find("json_value");
    if (const json::Value* b = row.find("boolean_value"); b != nullptr && b->is_bool()) c.boolean = b->as_bool();
  }
  return c;
}

// Builds the note from the v1 kind and the target, such as "date → date". An empty v1 kind is
// reported as "text".
std::string value_fate_note(const V1PropertySetting& property, std::string_view target) {
  std::string note = property.kind.empty() ? std::string("text") : property.kind;
  note += " \u2192 ";
  note += target;
  return note;
}

// Text that does not read as a time is kept as it stands, so a "finished_at" of "soon" survives.
json::Value value_time_or_copy(const json::Value& v) {
  if (v.is_string()) {
    if (auto ms = parse_v1_time_ms(v.as_string())) return json::Value(*ms);
  }
  return v;
}

// Rounds to whole milliseconds: 1.5 minutes become 90000.
int64_t minutes_to_ms(double minutes) { return round_saturating(minutes * 60000.0); }

void add_document_counts(ConversionOutputs& out, const DocumentStats& stats) {
  // The six counts pair with kDocumentStatNames by index, so the array size, the loop bound and
  // the order of the names have to change together.
  uint64_t values[6];
  document_stat_values(stats, values);
  for (size_t i = 0; i < 6; ++i) add_to_note(out, kDocumentStatNames[i], values[i]);
}

// Whether every non-blank line of v1's plain copy shows in the Markdown, so that the copy says
// nothing the document does not.
bool plain_copy_is_derived(std::string_view plain, std::string_view markdown) {
  // Takes one line per round and tests it before looking at the end, so a last line without a line
  // break is checked too. For " first\r\nsecond\n" the lines "first", "second" and a blank one are
  // tried. A match may sit anywhere in the Markdown; neither order nor repetition is compared.
  while (true) {
    const size_t end = plain.find('\n');
    std::string_view line = plain.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = schema::trim_unicode_space(line);
    if (!line.empty() && markdown.find(line) == std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    plain.remove_prefix(end + 1);
  }
}

// Picks the Markdown by the shape of the JSON column: a string is Markdown already, an object with
// "doc" is rendered from its blocks, and other JSON gives way to the text column. JSON with no
// text beside it is kept as an indented code block, so 5 becomes a fenced 5. Without JSON the text
// column is the document.
RowFate convert_document(const ConversionInputs& in, ConversionOutputs& out, std::string_view entry_id,
                         const V1PropertySetting& property, const ValueColumns& c) {
  std::string markdown;
  if (!c.json) {
    if (c.text != nullptr) markdown = *c.text;
  } else if (c.json->is_string()) {
    markdown = c.json->as_string();
  } else if (const json::Value* doc = c.json->is_object() ? c.json->find("doc") : nullptr) {
    // Owns the blocks when "doc" is text that has to be parsed. It is declared outside the branch
    // because blocks points into it until the Markdown is rendered.
    json::Array parsed;
    const json::Array* blocks = nullptr;
    if (doc->is_array()) {
      blocks = &doc->as_array();
    } else if (doc->is_string()) {
      if (auto v = json::from_text<json::Value>(doc->as_string()); v && v->is_array()) {
        parsed = std::move(v->as_array());
        blocks = &parsed;
      }
    }
    DocumentStats stats;
    if (blocks != nullptr) markdown = blocknote_document_to_markdown(*blocks, attachment_resolver(in), stats);
    // Runs even when the Markdown turns out empty and the row is dropped below.
    add_document_counts(out, stats);
  } else if (c.text != nullptr) {
    markdown = *c.text;
  } else {
    markdown = "```json\n" + json::indent_json(json::to_text(*c.json)) + "\n```\n";
  }
  // Checked before anything is written, so a document of blanks leaves neither an edit nor a kept
  // copy.
  if (schema::trim_unicode_space(markdown).empty()) return RowFate::dropped("empty document");
  // An object in the JSON column can have a plain copy beside it in the text column. That copy is
  // discarded when its lines all show in the Markdown; otherwise it is kept with the ids of its
  // entry and property, so its extra words are not lost.
  if (c.text != nullptr && c.json && c.json->is_object()) {
    if (plain_copy_is_derived(*c.text, markdown)) {
      count_note(out, "documentPlainCopyDerivedDropped");
    } else {
      json::Object copy;
      copy.emplace_back("entryId", json::Value(std::string(entry_id)));
      copy.emplace_back("propertyId", json::Value(property.id));
      copy.emplace_back("text", json::Value(*c.text));
      out.kept_document_copies.push_back(json::Value(std::move(copy)));
      count_note(out, "documentPlainCopyDiffersKeptInImport");
    }
  }
  set_document(out, entry_id, property.id, std::move(markdown));
  return RowFate::converted(value_fate_note(property, "document markdown"));
}

// "date_value" wins over "datetime_value" and makes an all-day value. An end is kept when it
// equals or follows the start; an earlier one is left out and the start still converts, so
// 2024-05-02 ending 2024-05-01 becomes a start alone.
RowFate convert_date(const ConversionInputs& in, ConversionOutputs& out, std::string_view entry_id,
                     const V1PropertySetting& property, const json::Value& row) {
  core::ValueData value;
  if (auto day = time_column_ms(row, "date_value")) {
    value.date_start = *day;
    value.all_day = true;
    if (auto end = time_column_ms(row, "date_end_value"); end && *end >= *day) value.date_end = *end;
  } else if (auto at = time_column_ms(row, "datetime_value")) {
    value.date_start = *at;
    value.all_day = false;
    // The zone of the import goes on timed values; all-day values carry none.
    value.date_tz = in.import_time_zone;
    if (auto end = time_column_ms(row, "datetime_end_value"); end && *end >= *at) value.date_end = *end;
  } else {
    return RowFate::dropped(std::string(kValueNoValue));
  }
  set_value(out, entry_id, property.id, std::move(value));
  return RowFate::converted(value_fate_note(property, "date"));
}

// A JSON list decides alone, even when it holds no texts; the text column is read as a single tag
// when the JSON is not a list.
RowFate convert_tags(ConversionOutputs& out, std::string_view entry_id, const V1PropertySetting& property,
                     const ValueColumns& c, const json::Value& row) {
  // Each tag keeps its index in the v1 list, because skipped items leave gaps in the order keys:
  // ["t1",5,"t2"] gives keys ending in 0 and 2.
  std::vector<std::pair<size_t, std::string>> tags;
  if (c.json && c.json->is_array()) {
    const json::Array& items = c.json->as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_string()) tags.emplace_back(i, items[i].as_string());
    }
  } else if (c.text != nullptr) {
    tags.emplace_back(0, *c.text);
  }
  if (tags.empty()) return RowFate::dropped(std::string(kValueNoValue));
  // Counted after the empty check, so a dropped row adds nothing to this note.
  if (const std::string* kind = text_member(row, "value_kind"); kind != nullptr && *kind == "text")
    count_note(out, "tagValueLabelledText");
  for (auto& [index, tag] : tags) {
    add_member(out, entry_id, property.id, core::MemberKind::Tag, tag, property_order_key(static_cast<int64_t>(index)));
  }
  return RowFate::converted(value_fate_note(property, "tag members"));
}

// Looks at the JSON as stored, so an empty list or object does not count as a value.
bool usable_relation_value(const ValueColumns& c) {
  return c.text != nullptr || (c.raw_json != nullptr && v1_value_has_content(*c.raw_json));
}

// Writes the value as text to the companion property, not to the relation itself, and so the
// command carries companion->second as its property id.
RowFate convert_relation(const ConversionInputs& in, ConversionOutputs& out, std::string_view entry_id,
                         const V1PropertySetting& property, const ValueColumns& c) {
  const auto companion = in.text_property_ids.find(property.id);
  // The walk makes a companion for every usable value before the properties; without one the
  // text would be written to a property that does not exist.
  if (!usable_relation_value(c) || companion == in.text_property_ids.end())
    return RowFate::dropped(std::string(kValueNoValue));
  core::ValueData value;
  // Text wins over JSON, which is written out as JSON text, for example {"x":1}. The text is empty
  // if the stored JSON has content but its reader returned nothing.
  value.text = c.text != nullptr ? *c.text : (c.json ? json::to_text(*c.json) : std::string());
  set_value(out, entry_id, companion->second, std::move(value));
  return RowFate::converted(value_fate_note(property, "text (a relation value that is not a link)"));
}

// Splits the references of the text column in two: those that resolve to an attachment become file
// members, and the rest are joined with line breaks into one text for the link property.
RowFate convert_files(const ConversionInputs& in, ConversionOutputs& out, std::string_view entry_id,
                      const V1PropertySetting& property, const ValueColumns& c) {
  const std::vector<std::string> refs =
      read_file_reference_list(c.text != nullptr ? std::optional<std::string_view>(*c.text) : std::nullopt);
  if (refs.empty()) return RowFate::dropped(std::string(kValueNoValue));
  std::string outside;
  bool any_outside = false;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (auto attachment = attachment_id_for_reference(in, refs[i])) {
      // The key comes from the position among all references, outside ones included, so a file
      // after one outside link gets the key for 1, not 0.
      add_member(out, entry_id, property.id, core::MemberKind::File, *attachment,
                 property_order_key(static_cast<int64_t>(i)));
    } else {
      if (any_outside) outside += '\n';
      outside += refs[i];
      any_outside = true;
    }
  }
  // Reached with no outside link when all the references became members. A mixed list is reported
  // as a text link even though its files were added as members as well.
  if (!any_outside) return RowFate::converted(value_fate_note(property, "file member"));
  if (const auto link = in.link_property_ids.find(property.id); link != in.link_property_ids.end()) {
    core::ValueData value;
    value.text = std::move(outside);
    set_value(out, entry_id, link->second, std::move(value));
  }
  return RowFate::converted(value_fate_note(property, "text link (outside link, nothing downloaded)"));
}

// The number column holds minutes and the JSON column the details; either alone is enough. With
// JSON alone the time is 0, and with the number alone the JSON holds just the version.
RowFate convert_stopwatch(ConversionOutputs& out, std::string_view entry_id, const V1PropertySetting& property,
                          const ValueColumns& c) {
  if (!c.number && !c.json) return RowFate::dropped(std::string(kValueNoValue));
  core::ValueData value;
  value.num = static_cast<double>(c.number ? minutes_to_ms(*c.number) : 0);
  json::Value stopwatch(json::Object{});
  if (c.json && c.json->is_object()) {
    for (const auto& [key, member] : c.json->as_object()) {
      if (key == "finished_at") {
        stopwatch.set("finishedAt", value_time_or_copy(member));
      } else if (key == "target_minutes") {
        // The unit changes along with the name, so 2 target minutes become 120000. A target that
        // is not a number becomes null.
        stopwatch.set("targetMs", member.is_number() ? json::Value(minutes_to_ms(member.as_number())) : json::Value());
      } else if (key == "intervals") {
        // Anything but a list becomes an empty list. The converted intervals are all objects,
        // which is what lets the loop below look up "end" on each.
        json::Array intervals = member.is_array() ? convert_stopwatch_intervals(member.as_array()) : json::Array{};
        for (const json::Value& interval : intervals) {
          const json::Value* end = interval.find("end");
          if (end == nullptr || end->is_null()) {
            count_note(out, "stopwatchStillRunning");
            // Stops at the first open interval, so a stopwatch is counted once however many
            // intervals lack an end.
            break;
          }
        }
        stopwatch.set("intervals", json::Value(std::move(intervals)));
      } else {
        stopwatch.set(camel_case_key(key), member);
      }
    }
  }
  // Set after the copied members so that a "version" in the v1 object does not decide it.
  stopwatch.set("version", json::Value(1));
  value.json = std::move(stopwatch);
  set_value(out, entry_id, property.id, std::move(value));
  return RowFate::converted(value_fate_note(property, "stopwatch (minutes \u2192 ms)"));
}

// Does not drop a row: with no usable column it still stores the version, and the number stays
// unset. A numeric "position" in the JSON wins over the number column.
RowFate convert_scaler(ConversionStep step, std::string_view entry_id, const V1PropertySetting& property,
                       const ValueColumns& c) {
  core::ValueData value;
  const json::Value* jv = c.json ? &*c.json : nullptr;
  if (const json::Value* position = jv != nullptr ? jv->find("position") : nullptr; position != nullptr && position->is_number()) {
    value.num = position->as_number();
  } else if (c.number) {
    value.num = *c.number;
  }
  json::Value out(json::Object{});
  if (jv != nullptr && jv->is_object()) {
    const std::optional<std::string> scope = property.collection_id;
    for (const auto& [key, member] : jv->as_object()) {
      // Left out of the JSON because the position is carried by the value's number.
      if (key == "position") continue;
      if (key == "base" && member.is_object()) {
        json::Value base(json::Object{});
        // The members of "base" are named by property keys, so they are rewritten within the
        // property's collection rather than put in camel case. A key bound to P2 becomes "P2", and
        // an unbound "zz" stays.
        for (const auto& [k, v] : member.as_object()) base.set(rewrite_key(step.keys, scope, k, "scaler base"), v);
        out.set("base", std::move(base));
      } else if (key == "base") {
        out.set("base", member);
      } else {
        out.set(camel_case_key(key), member);
      }
    }
  }
  out.set("version", json::Value(1));
  value.json = std::move(out);
  set_value(step.out, entry_id, property.id, std::move(value));
  return RowFate::converted(value_fate_note(property, "scaler"));
}

}  // namespace

// False and 0 count as content. Only the outer level is looked at, so a list holding one null has
// content too.
bool v1_value_has_content(const json::Value& value) {
  if (value.is_null()) return false;
  if (value.is_string()) return !value.as_string().empty();
  if (value.is_array()) return !value.as_array().empty();
  if (value.is_object()) return !value.as_object().empty();
  return true;
}

// Values that are not finite are answered first; text_from_number deals with the rest, and "0"
// stands in if it returns nothing.
std::string v1_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return core::text_from_number(value).value_or("0");
}

// Reads the columns once and hands them to the rule for the v2 kind. Short rules stand in the
// switch and the longer kinds have their own functions; dates read their columns straight from the
// row. A dropped fate comes back before any value is written.
RowFate convert_entry_value(ConversionStep step, std::string_view entry_id, const V1PropertySetting& property,
                            core::PropertyKind kind, const json::Value& row) {
  using core::PropertyKind;
  const ValueColumns c = read_value_columns(row);
  // For kinds that write one value to the property itself; relations and outside links write to
  // companion properties instead.
  const auto set = [&](core::ValueData value, std::string_view target) {
    set_value(step.out, entry_id, property.id, std::move(value));
    return RowFate::converted(value_fate_note(property, target));
  };
  switch (kind) {
    case PropertyKind::Text: {
      core::ValueData value;
      if (c.text != nullptr) {
        value.text = *c.text;
      } else if (c.number) {
        value.text = v1_number_text(*c.number);
      } else if (c.json) {
        // A JSON string keeps its quotes here: the stored "plain" becomes text with the quote
        // marks in it.
        value.text = json::to_text(*c.json);
      } else {
        return RowFate::dropped(std::string(kValueNoValue));
      }
      return set(std::move(value), "text");
    }
    case PropertyKind::Document:
      return convert_document(step.in, step.out, entry_id, property, c);
    case PropertyKind::Grid: return RowFate::dropped("no v1 value is a grid");
    case PropertyKind::Number: {
      core::ValueData value;
      if (c.number) {
        value.num = *c.number;
      } else if (c.text != nullptr) {
        // Wrapped as a JSON value so that text follows the same number rules as the number column;
        // " 42 " gives 42.
        const json::Value text_value(*c.text);
        if (auto n = v1_number(&text_value)) value.num = *n;
      }
      if (!value.num) {
        // Tells an empty row from one whose content is no number: {} has no value, while "many" or
        // a JSON list did not fit.
        return RowFate::dropped(c.text == nullptr && !c.json ? std::string(kValueNoValue)
                                                             : std::string("value did not fit the number kind"));
      }
      return set(std::move(value), "number");
    }
    case PropertyKind::Checkbox: {
      if (!c.boolean) return RowFate::dropped(std::string(kValueNoValue));
      core::ValueData value;
      value.boolean = *c.boolean;
      return set(std::move(value), "checkbox");
    }
    case PropertyKind::Date:
      return convert_date(step.in, step.out, entry_id, property, row);
    case PropertyKind::Tags:
      return convert_tags(step.out, entry_id, property, c, row);
    case PropertyKind::Relation:
      return convert_relation(step.in, step.out, entry_id, property, c);
    case PropertyKind::Media:
      return convert_files(step.in, step.out, entry_id, property, c);
    case PropertyKind::Json: {
      core::ValueData value;
      if (c.json) {
        value.json = *c.json;
      } else if (c.text != nullptr) {
        value.json = json::Value(*c.text);
      } else if (c.number) {
        // JSON has no form for NaN or infinity, so these are stored as null.
        value.json = std::isfinite(*c.number) ? json::Value(*c.number) : json::Value();
      } else {
        return RowFate::dropped(std::string(kValueNoValue));
      }
      return set(std::move(value), "json");
    }
    case PropertyKind::Stopwatch:
      return convert_stopwatch(step.out, entry_id, property, c);
    case PropertyKind::Scaler:
      return convert_scaler(step, entry_id, property, c);
    case PropertyKind::Formula:
    case PropertyKind::Children: return RowFate::dropped("computed in v2 (formula results and rollups are never stored)");
  }
  // Reached only by a kind value that no case names.
  return RowFate::dropped(std::string(kValueNoValue));
}

std::vector<std::string> read_file_reference_list(std::optional<std::string_view> text) {
  if (!text) return {};
  const std::string_view trimmed = schema::trim_unicode_space(*text);
  if (trimmed.empty()) return {};
  if (trimmed.front() == '[') {
    // A text that opens like a list but does not parse falls through and counts as one reference.
    // A list that parses is final, even when it yields no references.
    if (auto parsed = json::from_text<json::Value>(trimmed); parsed && parsed->is_array()) {
      std::vector<std::string> refs;
      for (const json::Value& item : parsed->as_array()) {
        const std::string* ref = item.is_string() ? &item.as_string() : text_member(item, "url");
        // Blankness is tested on a trimmed copy, but the reference is kept as written, blanks
        // included.
        if (ref != nullptr && !schema::trim_unicode_space(*ref).empty()) refs.push_back(*ref);
      }
      return refs;
    }
  }
  return {std::string(trimmed)};
}

json::Array convert_stopwatch_intervals(const json::Array& intervals) {
  json::Array out;
  out.reserve(intervals.size());
  for (const json::Value& interval : intervals) {
    json::Value converted(json::Object{});
    if (interval.is_object()) {
      // Applies to any member, not just start and end, so a note that reads as a time would turn
      // into milliseconds too.
      for (const auto& [key, v] : interval.as_object()) converted.set(camel_case_key(key), value_time_or_copy(v));
    }
    out.push_back(std::move(converted));
  }
  return out;
}

}  // namespace tw::importer
