// The values and relations of v1 entries. Which rows reach the value conversion is decided here,
// and every row gets a fate saying where its value went or why it did not.
#include <string>

#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/convert/values.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

// A missing member and one that is not text both give an empty string, which the callers then look
// up or test like any other id.
std::string text_field(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? *s : std::string();
}

// The first check that fails names the fate, so their order decides the report: a row with neither
// its entry nor its property says "entry missing".
RowFate entry_value_fate(ConversionStep step, const json::Value& doc) {
  const std::string entry_id = text_field(doc, "entry_id");
  if (!step.in.entry_docs.contains(entry_id)) return RowFate::dropped("entry missing");
  const std::string setting = text_field(doc, "property_settings_id");
  auto record = step.in.settings_by_id.find(setting);
  if (record == step.in.settings_by_id.end()) return RowFate::dropped("property missing");
  // This comes before the kind lookup because the value already lives in the entry's date; further
  // down it could be converted a second time as a property value.
  if (step.in.start_end_settings.contains(setting)) return RowFate::converted("Start/End → Entry date with an end");
  if (auto kind = step.out.property_kinds.find(setting); kind != step.out.property_kinds.end()) {
    // The inputs are const for the conversion, so the record stays put while it is read.
    return convert_entry_value(step, entry_id, record->second, kind->second, doc);
  }
  // Reached only when no kind is recorded for the property, so these two lines choose the reason
  // and convert nothing.
  if (record->second.kind == "title") return RowFate::dropped("title lives on the entry");
  return RowFate::dropped("property not imported (collection missing or chart)");
}

}  // namespace

// The properties must have been made first: without their kinds in `property_kinds`, rows would be
// dropped as not imported.
void convert_entry_values(ConversionStep step) {
  for (const V1Row& row : v1_table(step.in, "entry_values")) {
    record_row_fate(step.out, "entry_values", row.id, entry_value_fate(step, row.doc));
  }
}

void convert_relations(const ConversionInputs& in, ConversionOutputs& out) {
  for (const V1Row* row : relation_order(v1_table(in, "entry_relations"))) {
    const json::Value& doc = row->doc;
    // A "deleted_at" that does not read as a time leaves the link live.
    if (time_column_ms(doc, "deleted_at")) {
      record_row_fate(out, "entry_relations", row->id, RowFate::dropped("link removed in v1"));
      continue;
    }
    const std::string from = text_field(doc, "from_entry_id");
    const std::string to = text_field(doc, "to_entry_id");
    // The two ends are treated differently: the source must be a known entry because it carries
    // the member, while the target only has to be named.
    if (!in.entry_docs.contains(from) || to.empty()) {
      record_row_fate(out, "entry_relations", row->id, RowFate::dropped("entry missing"));
      continue;
    }
    const std::string property = text_field(doc, "property_settings_id");
    auto kind = out.property_kinds.find(property);
    // A property that was made with another kind is refused just like one that was never made.
    if (kind == out.property_kinds.end() || kind->second != core::PropertyKind::Relation) {
      record_row_fate(out, "entry_relations", row->id, RowFate::dropped("relation property missing"));
      continue;
    }
    if (!in.entry_docs.contains(to)) count_note(out, "relationToMissingEntryKept");
    // A position that is missing or not a whole number counts as 0.
    add_member(out, from, property, core::MemberKind::Relation, to,
               property_order_key(v1_whole_number(doc.find("position")).value_or(0)));
    record_row_fate(out, "entry_relations", row->id, RowFate::imported());
  }
}

}  // namespace tw::importer
