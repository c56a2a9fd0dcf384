// v1 property bindings become properties of their own collections. Collections are taken in
// byte order of their ids and each one's bindings in setting order, so names made unique and
// the command order come out the same on every run.
#include "core/importer/convert/property_settings.h"

#include <limits>
#include <map>

#include "core/importer/convert/command_builders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/tarnwick-core/catalogue/kind_names.h"

namespace tw::importer {

namespace {

// The row fates and the kept settings both use this name, so they point at the same v1 table.
constexpr std::string_view kPropertySettings = "property_settings";

// Several v1 texts share one kind ("text", "url" and "color" are all Text), so the kind alone
// cannot be turned back into the v1 text.
struct V1KindRow {
  std::string_view v1;
  core::PropertyKind kind;
};

// "title" and "chart" are left out because property_kind_from_v1 answers them before it searches
// here.
constexpr V1KindRow kV1Kinds[] = {
    {"text", core::PropertyKind::Text},           {"url", core::PropertyKind::Text},
    {"color", core::PropertyKind::Text},          {"markdown", core::PropertyKind::Document},
    {"number", core::PropertyKind::Number},       {"rating", core::PropertyKind::Number},
    {"boolean", core::PropertyKind::Checkbox},    {"date", core::PropertyKind::Date},
    {"datetime", core::PropertyKind::Date},       {"tag", core::PropertyKind::Tags},
    {"multi_tag", core::PropertyKind::Tags},      {"global_tag", core::PropertyKind::Tags},
    {"global_multi_tag", core::PropertyKind::Tags}, {"relation", core::PropertyKind::Relation},
    {"image", core::PropertyKind::Media},         {"json", core::PropertyKind::Json},
    {"screen_time", core::PropertyKind::Json},    {"gps_distance", core::PropertyKind::Json},
    {"activity_trace", core::PropertyKind::Json}, {"heart_rate_series", core::PropertyKind::Json},
    {"stopwatch", core::PropertyKind::Stopwatch}, {"timer", core::PropertyKind::Stopwatch},
    {"scaler", core::PropertyKind::Scaler},       {"formula", core::PropertyKind::Formula},
    {"subentry_rollup", core::PropertyKind::Formula}, {"subentries", core::PropertyKind::Children},
};

// Picks the slot in append_property. A kind not named here, Relation included, goes to
// Slot::Properties, so a new kind that has to be made late must be added here.
bool is_late_kind(core::PropertyKind kind) {
  return kind == core::PropertyKind::Scaler || kind == core::PropertyKind::Formula ||
         kind == core::PropertyKind::Children;
}

// position x 10 + extra, saturating; the order key rule clamps what falls below zero.
int64_t tenfold_position(int64_t position, int64_t extra) {
  int64_t tenfold = 0;
  // On overflow the builtin stores a wrapped number, which could sort a far position at the wrong
  // end. The limit on the side of the position's sign replaces it.
  if (__builtin_mul_overflow(position, int64_t{10}, &tenfold)) {
    tenfold = position > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  int64_t out = 0;
  // The callers pass 0 or 1 as extra, so the sum can only overflow upwards and the maximum is the
  // right limit. A negative extra would need the minimum handled too.
  if (__builtin_add_overflow(tenfold, extra, &out)) out = std::numeric_limits<int64_t>::max();
  return out;
}

void append_property(ConversionOutputs& out, core::CreateProperty property) {
  // The kind must be recorded before the property is moved into its slot, since the move may empty
  // the id. Every property made here passes through this function, which keeps property_kinds in
  // step with the commands.
  out.property_kinds[property.id] = property.kind;
  out.slot(is_late_kind(property.kind) ? Slot::LateProperties : Slot::Properties).emplace_back(std::move(property));
}

// A companion property beside a binding (its link or its text copy).
void append_companion(ConversionOutputs& out, const std::string& id, const std::string& collection_id, std::string name,
                      std::optional<core::PropertyConfig> config, int64_t position, std::optional<int64_t> deleted_at) {
  core::CreateProperty p;
  p.id = id;
  p.collection_id = collection_id;
  p.name = std::move(name);
  p.kind = core::PropertyKind::Text;
  p.config = std::move(config);
  // The extra 1 sorts a companion right behind its binding. Position 3 gives 30 for the binding
  // and 31 for its companions, and a binding at position 4 gets 40. A link and a text copy of the
  // same binding share one key.
  p.order_key = property_order_key(tenfold_position(position, 1));
  p.deleted_at = deleted_at;
  append_property(out, std::move(p));
}

void append_table_setting(const ConversionInputs& in, ConversionOutputs& out, std::string_view table,
                          std::string_view key) {
  const auto& rows = v1_table(in, table);
  // An empty table leaves no setting at all, not one with an empty "rows" list.
  if (rows.empty()) return;
  json::Array docs;
  docs.reserve(rows.size());
  for (const V1Row& row : rows) docs.push_back(doc_without_user_id(row.doc));
  json::Value value(json::Object{
      {"rows", json::Value(std::move(docs))}, {"source", json::Value(table)}, {"version", json::Value(1)}});
  out.slot(Slot::Settings).emplace_back(core::SetSetting{std::string(key), std::move(value)});
}

// Each path through here records exactly one fate for the binding. The early returns leave `used`
// alone, so a binding that makes no property reserves no name, and they also skip its link and
// text companions.
void convert_one_binding(ConversionStep step, const V1PropertySetting& s, bool collection_missing,
                         std::unordered_set<std::string>& used) {
  // This has to come first: a title or chart binding in a collection that was not converted is
  // dropped for that reason, not reported as converted or as a chart.
  if (collection_missing) {
    record_row_fate(step.out, kPropertySettings, s.id, RowFate::dropped("collection missing"));
    return;
  }
  if (s.kind == "title") {
    record_row_fate(step.out, kPropertySettings, s.id, RowFate::converted("title binding → the @title system field"));
    return;
  }
  // Tested before the kind is looked up, because such a binding usually has an ordinary kind such
  // as "date" and would otherwise become a property of its own.
  if (step.in.start_end_settings.contains(s.id)) {
    record_row_fate(step.out, kPropertySettings, s.id,
                    RowFate::converted("Start/End pair → Entry date with an end (decision 78)"));
    return;
  }
  if (s.kind == "chart") {
    record_row_fate(step.out, kPropertySettings, s.id,
                    RowFate::dropped("a chart is never a property (decision 128); it held no values"));
    return;
  }
  bool known = true;
  // property_kind_from_v1 gives no kind for "title" and "chart" while calling them known. Without
  // the returns above, value_or would turn both into text properties with no note.
  const core::PropertyKind kind = property_kind_from_v1(s.kind, &known).value_or(core::PropertyKind::Text);
  if (!known) count_note(step.out, "unknownV1KindImportedAsText");

  std::string name = s.name;
  // A deleted binding keeps its name as it is and does not reserve it, so a live one can still
  // take that name.
  if (!s.deleted_at) {
    // The note counts each taken name that was tried, not each renamed binding. With "Status" and
    // "Status 2" in use, a third "Status" adds two notes and ends as "Status 3". The number goes
    // behind the v1 name, not behind the last try.
    for (int64_t counter = 2; used.contains(name); ++counter) {
      count_note(step.out, "propertyRenamedForUniqueName");
      name = s.name + " " + std::to_string(counter);
    }
    used.insert(name);
  }
  // When the options give a deletion time it replaces the row's own, but only for rows that were
  // deleted. Live rows stay without one.
  const std::optional<int64_t> deleted_at =
      s.deleted_at ? std::optional<int64_t>(step.in.options.deletion_time.value_or(*s.deleted_at)) : std::nullopt;

  core::CreateProperty p;
  p.id = s.id;
  p.collection_id = s.collection_id;
  p.name = name;
  p.kind = kind;
  p.config = property_config_from_v1(step, s, kind);
  // A Tags property gets a list even when no options were found, in which case it is empty. For
  // other kinds tag_options stays unset, which is a different state.
  if (kind == core::PropertyKind::Tags) {
    auto options = step.in.tag_options_by_setting.find(s.id);
    p.tag_options = options != step.in.tag_options_by_setting.end() ? options->second : std::vector<std::string>();
  }
  p.order_key = property_order_key(tenfold_position(s.position, 0));
  p.created_at = time_column_ms(s.document, "created_at");
  p.updated_at = time_column_ms(s.document, "updated_at");
  p.deleted_at = deleted_at;
  append_property(step.out, std::move(p));

  // The v1 text is used here, so an unknown kind still shows in the fate, as in "weather → text".
  std::string note = s.kind;
  note += " → ";
  note += core::property_kind_name(kind);
  record_row_fate(step.out, kPropertySettings, s.id, RowFate::converted(std::move(note)));

  // The companion's name is built from the name already made unique, and is reserved at once. A
  // later binding that is called the same is the one that gets a number. Companions take the
  // binding's deletion time, so they are deleted along with it.
  if (auto link = step.in.link_property_ids.find(s.id); link != step.in.link_property_ids.end()) {
    core::PropertyConfig url;
    url.format = core::Format::Url;
    append_companion(step.out, link->second, s.collection_id, unique_property_name(used, name + " link"), url,
                     s.position, deleted_at);
  }
  if (auto text = step.in.text_property_ids.find(s.id); text != step.in.text_property_ids.end()) {
    append_companion(step.out, text->second, s.collection_id, unique_property_name(used, name + " (text)"),
                     std::nullopt, s.position, deleted_at);
  }
}

}  // namespace

// No kind means only "title" or "chart", with `known` true. An unlisted text gives Text with
// `known` false, so a caller that must tell it from real text has to pass the pointer.
std::optional<core::PropertyKind> property_kind_from_v1(std::string_view v1_kind, bool* known) {
  if (known != nullptr) *known = true;
  if (v1_kind == "title" || v1_kind == "chart") return std::nullopt;
  for (const auto& row : kV1Kinds) {
    if (row.v1 == v1_kind) return row.kind;
  }
  if (known != nullptr) *known = false;
  return core::PropertyKind::Text;
}

std::string unique_property_name(std::unordered_set<std::string>& used, std::string_view name) {
  std::string candidate(name);
  // Counts from 2, as the bare name stands for the first. Unlike the loop in convert_one_binding,
  // it leaves no note about the rename.
  for (int64_t counter = 2; used.contains(candidate); ++counter) {
    candidate = std::string(name) + " " + std::to_string(counter);
  }
  used.insert(candidate);
  return candidate;
}

// Bindings whose collection was not converted count too, so their catalogue row is still reported
// as converted. A row bound several times appears once.
std::unordered_set<std::string> bound_catalog_ids(
    const std::unordered_map<std::string, V1PropertySetting>& settings_by_id) {
  std::unordered_set<std::string> out;
  for (const auto& [id, setting] : settings_by_id) {
    if (const std::string* p = non_empty_text_member(setting.document, "property_id")) out.insert(*p);
  }
  return out;
}

void convert_property_settings(ConversionStep step) {
  // A collection with primary files but no binding of its own still gets its Photo property, or
  // the files the walk puts there would name a property that was never made.
  std::map<std::string_view, const std::vector<std::string>*> collections;
  // Binding lists go in first because emplace does not replace an existing key. The second loop
  // thus adds only collections without bindings, with a null list. The keys are views into the two
  // source maps, which must not change while this map is used.
  for (const auto& [id, list] : step.in.settings_by_collection) collections.emplace(id, &list);
  for (const auto& [id, property] : step.out.photo_properties) collections.emplace(id, nullptr);

  for (const auto& [collection_id, setting_ids] : collections) {
    // Shared by all bindings, companions and the Photo property of one collection, and started
    // afresh for the next, so equal names in two collections do not clash.
    std::unordered_set<std::string> used;
    const bool missing = !step.out.converted_collections.contains(std::string(collection_id));
    if (setting_ids != nullptr) {
      for (const std::string& id : *setting_ids) {
        auto it = step.in.settings_by_id.find(id);
        // The walk builds both maps from the same rows; an id without a record is its fault.
        if (it == step.in.settings_by_id.end()) continue;
        convert_one_binding(step, it->second, missing, used);
      }
    }
    // Made after the bindings so that they keep their names: if one is already called "Photo",
    // this property becomes "Photo 2".
    if (auto photo = step.out.photo_properties.find(collection_id); photo != step.out.photo_properties.end()) {
      core::PropertyConfig config;
      config.accept = "image";
      config.multiple = true;
      core::CreateProperty p;
      p.id = photo->second;
      p.collection_id = std::string(collection_id);
      p.name = unique_property_name(used, "Photo");
      p.kind = core::PropertyKind::Media;
      p.config = std::move(config);
      // One step before a binding at position 0, whose number is 0.
      p.order_key = property_order_key(-1);
      append_property(step.out, std::move(p));
      count_note(step.out, "photoPropertyAddedForPrimaryFiles");
    }
  }

  append_table_setting(step.in, step.out, "properties", "Import/propertyCatalog");
  append_table_setting(step.in, step.out, kPropertySettings, "Import/propertyBindings");

  // Built from the parsed bindings, while the loop walks the raw catalogue table, so each
  // catalogue row gets one fate however many collections bind it.
  const auto bound = bound_catalog_ids(step.in.settings_by_id);
  for (const V1Row& row : v1_table(step.in, "properties")) {
    record_row_fate(step.out, "properties", row.id,
                    bound.contains(row.id)
                        ? RowFate::converted("shared catalog → one property per collection (decision 79)")
                        : RowFate::dropped("catalog property bound in no collection (decision 79)"));
  }
}

}  // namespace tw::importer
