// v1 memory facts as entries of Memory. The tag options of Category, Sensitivity and State are
// the values found in the table, in byte order, so they come out the same whatever order the
// rows are in.
#include "core/importer/convert/memory_facts.h"

#include <map>
#include <set>

#include "core/importer/convert/command_builders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/write.h"

namespace tw::importer {

namespace {

constexpr std::string_view kMemoryFacts = "memory_facts";

// Links a member of the v1 row to the tag property made from it. The property name also goes into
// the property's id, so changing it changes that id and the ids of its tags.
struct TagColumn {
  std::string_view column;
  std::string_view property;
};
// In the byte order of the column names, which is the order their properties are made in.
constexpr TagColumn kTagColumns[] = {{"category", "Category"}, {"sensitivity", "Sensitivity"}, {"state", "State"}};

// The id depends only on the property id and the value. The options made up front and the
// memberships added later for each fact therefore arrive at the same tag without a lookup table.
std::string memory_tag_id(std::string_view property_id, std::string_view value) {
  std::string key = "memory/";
  key.append(property_id).append("/").append(value);
  return import_row_id("tag", key);
}

// A boolean, a number, a non-empty text, array or object; nothing for null and empty ones.
std::optional<std::string> scope_text(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // Text is returned bare, whereas what reaches the last line is written as JSON: [1,2] gives
  // "[1,2]". False and 0 are not treated as empty and give "false" and "0".
  if (v->is_string()) return v->as_string().empty() ? std::nullopt : std::optional<std::string>(v->as_string());
  if (v->is_array() && v->as_array().empty()) return std::nullopt;
  if (v->is_object() && v->as_object().empty()) return std::nullopt;
  return json::to_text(*v);
}

}  // namespace

// Goes through the rows more than once. The tag values must be gathered before the tag properties
// are made, and the property ids must exist before a fact can be given values. The last loop then
// writes each fact's entry, its values and links, and its row fate.
void convert_memory_facts(const ConversionInputs& in, ConversionOutputs& out) {
  const auto& rows = v1_table(in, kMemoryFacts);
  // Returning before the collection is created is what keeps an empty table from leaving an empty
  // Memory behind.
  if (rows.empty()) return;

  const std::string collection =
      create_builtin_collection(out, "memory", "Memory", "\U0001F9E0", "memory fact", "memory facts", false);
  auto property = [&](std::string_view name, core::PropertyKind kind, int64_t position,
                      std::optional<core::PropertyConfig> config = std::nullopt) {
    return define_collection_property(out, collection, "memory", name, kind, position, std::move(config));
  };
  core::PropertyConfig date_time;
  date_time.time = core::TimeMode::Required;
  core::PropertyConfig targets;
  // The relation points back into the same collection, since a fact is replaced by another fact.
  targets.targets = {collection};

  property("Always in view", core::PropertyKind::Checkbox, 0);
  const std::string learned_from = property("Learned from", core::PropertyKind::Json, 1);
  const std::string replaced_by = property("Replaced by", core::PropertyKind::Relation, 2, targets);

  // The set drops repeated values and sorts the rest by bytes, which makes the option order
  // independent of the rows. The string_view keys refer to the literals in kTagColumns, so they
  // stay valid.
  std::map<std::string_view, std::set<std::string>> values;
  for (const V1Row& row : rows) {
    for (const auto& tag : kTagColumns) {
      if (const std::string* v = non_empty_text_member(row.doc, tag.column)) values[tag.column].insert(*v);
    }
  }
  std::map<std::string_view, std::string> tag_property;
  // Positions 0 to 2 are taken above. The counter moves only when a property is made, so without
  // any sensitivity Category gets 3 and State 4. Three tag columns reach 5 at most, below the
  // fixed positions that start at 10.
  int64_t position = 3;
  for (const auto& tag : kTagColumns) {
    auto found = values.find(tag.column);
    if (found == values.end()) continue;
    std::string key = "memory/";
    key.append(tag.property);
    // The property's id is worked out before the property is built, because the ids of its tag
    // options contain it.
    const std::string id = import_row_id("property", key);
    std::vector<std::string> options;
    for (const std::string& value : found->second) {
      options.push_back(memory_tag_id(id, value));
      create_tag_once(out, options.back(), value, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    core::CreateProperty p;
    p.id = id;
    p.collection_id = collection;
    p.name = std::string(tag.property);
    p.kind = core::PropertyKind::Tags;
    p.tag_options = std::move(options);
    p.order_key = property_order_key(position++);
    // This property is built directly and not through the lambda above, so its kind is entered
    // here.
    out.property_kinds[id] = core::PropertyKind::Tags;
    out.slot(Slot::Properties).emplace_back(std::move(p));
    tag_property.emplace(tag.column, id);
  }

  const std::string confidence = property("Confidence", core::PropertyKind::Number, 10);
  const std::string approved_at = property("Approved at", core::PropertyKind::Date, 11, date_time);
  const std::string rejected_at = property("Rejected at", core::PropertyKind::Date, 12, date_time);
  const std::string archived_at = property("Archived at", core::PropertyKind::Date, 13, date_time);
  const std::string approval_reason = property("Approval reason", core::PropertyKind::Text, 14);
  const std::string agent_scope = property("Agent scope", core::PropertyKind::Text, 15);

  // Filled completely before the entries are made, because supersedes_id may name a row that comes
  // later in the table. The views point into rows, which must stay unchanged while the set is in
  // use.
  std::unordered_set<std::string_view> facts;
  facts.reserve(rows.size());
  for (const V1Row& row : rows) facts.insert(row.id);

  const auto& tz = in.import_time_zone;
  for (const V1Row& row : rows) {
    const json::Value& doc = row.doc;
    core::CreateEntry record = new_entry_record(row.id, collection);
    const std::string* content = text_member(doc, "content");
    // A fact without content still becomes an entry, with an empty title.
    record.title = content != nullptr ? *content : std::string();
    record.date = created_entry_date(in, doc);
    record.created_at = time_column_ms(doc, "created_at");
    record.updated_at = time_column_ms(doc, "updated_at");
    out.entries.push_back(std::move(record));

    json::Object learned;
    for (auto [column, member] : {std::pair<std::string_view, std::string_view>{"source_session_id", "chatId"},
                                  {"source_message_id", "messageId"},
                                  {"source_turn_id", "turnId"}}) {
      if (const std::string* v = non_empty_text_member(doc, column)) learned.emplace_back(member, json::Value(*v));
    }
    // The version is added only when at least one source id was found, so a fact with no known
    // origin gets no value at all. A lone source_turn_id "t9" gives {"turnId":"t9","version":1}.
    if (!learned.empty()) {
      learned.emplace_back("version", json::Value(1));
      core::ValueData v;
      v.json = json::Value(std::move(learned));
      set_value(out, row.id, learned_from, std::move(v));
    }

    for (std::string_view column : {"category", "state", "sensitivity"}) {
      const std::string* v = non_empty_text_member(doc, column);
      if (v == nullptr) continue;
      // at() cannot miss here: the gathering loop applied the same non-empty test to the same
      // rows, so a property exists for any value found. Keep the two tests and the column names in
      // step.
      const std::string& prop = tag_property.at(column);
      add_member(out, row.id, prop, core::MemberKind::Tag, memory_tag_id(prop, *v), std::nullopt);
    }

    // Confidence that v1_number cannot read as a number, such as "high", leaves the value out, and
    // the rest of the fact is still converted.
    if (auto c = v1_number(doc.find("confidence"))) {
      set_value(out, row.id, confidence, number_value(*c));
    }
    for (auto [column, prop] : {std::pair<std::string_view, const std::string*>{"approved_at", &approved_at},
                                {"rejected_at", &rejected_at},
                                {"archived_at", &archived_at}}) {
      // Each time is tested separately, so one that is absent or unreadable does not affect the
      // other two.
      if (auto t = time_column_ms(doc, column)) set_value(out, row.id, *prop, date_value(*t, tz));
    }
    if (const std::string* reason = non_empty_text_member(doc, "approval_reason")) {
      set_value(out, row.id, approval_reason, text_value(*reason));
    }
    if (auto scope = scope_text(doc.find("agent_scope"))) set_value(out, row.id, agent_scope, text_value(*scope));

    // The link is stored on the earlier fact and points to this one, the reverse of supersedes_id:
    // when f2 supersedes f3, f3 gets Replaced by f2. An id that is not in the table is dropped, so
    // no link leads to an entry that was never made.
    if (const std::string* earlier = non_empty_text_member(doc, "supersedes_id"); earlier && facts.contains(*earlier)) {
      add_member(out, *earlier, replaced_by, core::MemberKind::Relation, row.id, std::nullopt);
    }
    // Recorded for each row whatever optional members it lacked, so a skipped value or link does
    // not show in the fate.
    record_row_fate(out, kMemoryFacts, row.id, RowFate::converted("memory fact → an entry in Memory (decision 198)"));
  }
}

}  // namespace tw::importer
