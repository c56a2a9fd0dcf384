// The config of a property made from a v1 binding. Every v1 setting lands where the current
// model has a place for it; what has none is kept in the display options under a camel-case
// key, so nothing the person set is lost.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/importer/keys/formula_refs.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/convert/list_ops.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

namespace {

using KeptOptions = std::map<std::string, json::Value, std::less<>>;

// Absent, non-text and unknown values all give nothing, so the caller leaves the setting unset
// instead of choosing a default.
std::optional<core::PageVisibility> page_visibility_from_v1(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string& s = v->as_string();
  if (s == "always_show") return core::PageVisibility::AlwaysShow;
  if (s == "hide_when_empty") return core::PageVisibility::HideWhenEmpty;
  if (s == "always_hide") return core::PageVisibility::AlwaysHide;
  return std::nullopt;
}

// Both "boolean" and "checkbox" mean Checkbox. For a name not listed the caller keeps the raw
// value among the display options.
std::optional<core::FormulaOutput> formula_output_from_v1(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.as_string();
  if (s == "number") return core::FormulaOutput::Number;
  if (s == "text") return core::FormulaOutput::Text;
  if (s == "duration") return core::FormulaOutput::Duration;
  if (s == "date") return core::FormulaOutput::Date;
  if (s == "boolean" || s == "checkbox") return core::FormulaOutput::Checkbox;
  return std::nullopt;
}

// Numbers and booleans are never empty, so a default of 0 or false survives default_from_v1.
bool is_empty_json(const json::Value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  return false;
}

// Looks at the first child only. The result points into `def`, which must outlive it. An empty
// text id is still returned and so prevents the inference from entries.
const json::Value* child_collection_pointer(const json::Value& def) {
  const json::Value* children = def.find("children");
  if (children == nullptr || !children->is_array() || children->as_array().empty()) return nullptr;
  const json::Value* c = children->as_array().front().find("collection_id");
  return c != nullptr && c->is_string() ? c : nullptr;
}

// The collection most children of this collection's entries lie in; the smallest id among
// equal counts.
std::optional<std::string> inferred_child_collection(const ConversionInputs& in, const std::string& collection_id) {
  // An ordered map, because the tie-break below relies on visiting ids in ascending order.
  std::map<std::string, uint64_t, std::less<>> counts;
  for (const V1Row& row : v1_table(in, "entries")) {
    const std::string* parent = non_empty_text_member(row.doc, "parent_entry_id");
    if (parent == nullptr) continue;
    auto owner = in.entry_collections.find(*parent);
    // The parent's collection comes from the entry_collections index; rows whose parent is unknown
    // or lies in another collection are not counted.
    if (owner == in.entry_collections.end() || owner->second != collection_id) continue;
    const std::string* child = text_member(row.doc, "collection_id");
    // A child without a collection id is counted under the empty id, which can win like any other.
    ++counts[child != nullptr ? *child : std::string()];
  }
  const std::pair<const std::string, uint64_t>* best = nullptr;
  for (const auto& entry : counts) {
    // The strict comparison keeps the first of equal counts: {"a":2,"b":2,"c":1} gives "a".
    if (best == nullptr || entry.second > best->second) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return best->first;
}

// Turns a v1 default into a v2 value. Objects are tried member by member in a fixed order and the
// first match decides, so the order of the checks is part of the result.
std::optional<json::Value> default_from_v1(KeyRewriter& keys, const json::Value& def) {
  if (is_empty_json(def)) return std::nullopt;
  // Plain text, numbers, booleans and non-empty arrays are used as they are.
  if (!def.is_object()) return def;
  for (std::string_view typed : {"boolean", "number", "text"}) {
    // The typed wrapper is dropped: {"number":5} becomes 5, and with {"number":5,"text":"x"} the
    // number wins.
    if (const json::Value* v = def.find(typed)) return *v;
  }
  // The "expr" wrapper stays, so a formula default can be told from literal text. Other members
  // beside it are dropped.
  if (const json::Value* v = def.find("expr")) return json::Value(json::Object{{"expr", *v}});
  if (const json::Value* v = def.find("json")) return *v;
  if (const json::Value* children = def.find("children"); children != nullptr && children->is_array()) {
    json::Array converted;
    converted.reserve(children->as_array().size());
    for (const auto& child : children->as_array()) converted.push_back(convert_default_child(keys, child));
    return json::Value(json::Object{{"children", json::Value(std::move(converted))}});
  }
  // An object of no recognised shape is kept whole under camel-case keys.
  return camel_case_json(def);
}

bool value_row_has_end_date(const json::Value& doc) {
  return non_empty_text_member(doc, "date_end_value") != nullptr ||
         non_empty_text_member(doc, "datetime_end_value") != nullptr;
}

// Answers from a set built on the first call with a non-empty id and stored in `out`, so a
// conversion with many date settings scans the value rows once instead of once per setting. The
// set is not refreshed, so `in` must hold the same rows for as long as `out` is used.
bool settings_end_date_survey_has(const ConversionInputs& in, ConversionOutputs& out, std::string_view setting_id) {
  if (setting_id.empty()) return false;
  if (!out.settings_with_end_dates) {
    std::unordered_set<std::string> found;
    for (const V1Row& row : v1_table(in, "entry_values")) {
      const std::string* id = non_empty_text_member(row.doc, "property_settings_id");
      if (id != nullptr && value_row_has_end_date(row.doc)) found.insert(*id);
    }
    out.settings_with_end_dates = std::move(found);
  }
  return out.settings_with_end_dates->contains(std::string(setting_id));
}

}  // namespace

// Gives the same answer as the cached survey, but for a single setting and without touching any
// outputs: it scans the rows and stops at the first match. Both rely on value_row_has_end_date, so
// a change to what counts as an end date belongs there.
bool setting_has_end_dates(const ConversionInputs& in, std::string_view setting_id) {
  if (setting_id.empty()) return false;
  for (const V1Row& row : v1_table(in, "entry_values")) {
    const std::string* id = non_empty_text_member(row.doc, "property_settings_id");
    if (id != nullptr && *id == setting_id && value_row_has_end_date(row.doc)) return true;
  }
  return false;
}

// Builds the config in numbered steps whose order matters: later steps overwrite what earlier ones
// set. Settings with a field go to `out` or `display`; the rest gather in `kept` and are moved
// into the display options at the end. `setting.kind` is the v1 kind and `kind` the v2 one, and
// both are consulted.
core::PropertyConfig property_config_from_v1(ConversionStep step, const V1PropertySetting& setting,
                                             core::PropertyKind kind) {
  using core::PropertyKind;
  // Static so that `cat` can refer to it when the setting has no catalogue row; lookups then find
  // nothing.
  static const json::Value kNull;
  const json::Value& cat = setting.catalogue_document ? *setting.catalogue_document : kNull;
  const json::Value& doc = setting.document;
  std::optional<json::Value> config = json_column(doc, "config");
  // A config that is not an object is treated as absent, so the later steps need only test whether
  // it is there.
  if (config && !config->is_object()) config.reset();
  const std::optional<json::Value> def = json_column(doc, "default_value");
  const std::string& v1_kind = setting.kind;
  const std::optional<std::string> scope(setting.collection_id);

  core::PropertyConfig out;
  core::PropertyDisplay display;
  // Records whether the binding row set a display field, so a property with none does not get an
  // empty display.
  bool display_set = false;
  KeptOptions kept;

  // 1. The catalogue row.
  if (const std::string* s = non_empty_text_member(cat, "description")) out.description = *s;
  if (const std::string* s = non_empty_text_member(cat, "emoji")) out.icon = *s;
  if (const std::string* s = non_empty_text_member(cat, "unit")) {
    // Only these kinds use the unit field; for the others the unit is kept as a display option.
    if (kind == PropertyKind::Number || kind == PropertyKind::Stopwatch || kind == PropertyKind::Formula) {
      out.unit = *s;
    } else {
      kept.insert_or_assign("unit", json::Value(*s));
    }
  }

  // 2. The binding row.
  if (const json::Value* v = doc.find("is_required"); v != nullptr && v->is_bool()) out.required = v->as_bool();
  if (auto span = v1_number(doc.find("column_span"))) {
    uint64_t clamped = 0;
    // The span is rounded first and then clamped to uint32_t; `clamped` carries the outcome into
    // the notes.
    display.span = clamp_v1_number<uint32_t>(round_saturating(*span), clamped);
    add_to_note(step.out, kV1NumberClampedNote, clamped);
    display_set = true;
  }
  if (auto width = v1_number(doc.find("column_width"))) {
    display.width = *width;
    display_set = true;
  }
  if (const json::Value* v = doc.find("is_visible_by_default"); v != nullptr && v->is_bool()) {
    display.visible_by_default = v->as_bool();
    display_set = true;
  }
  if (auto pv = page_visibility_from_v1(doc.find("page_visibility"))) {
    display.page_visibility = *pv;
    display_set = true;
  }

  // 3 and 4. What the v1 kind brings.
  if (v1_kind == "url") {
    out.format = core::Format::Url;
  } else if (v1_kind == "color") {
    out.format = core::Format::Color;
  } else if (v1_kind == "rating") {
    out.format = core::Format::Rating;
  } else if (v1_kind == "date" || v1_kind == "datetime") {
    out.time = v1_kind == "date" ? core::TimeMode::None : core::TimeMode::Required;
    // Whether a date is a range is read from the stored values: one row with an end date makes the
    // whole property a range.
    out.range = settings_end_date_survey_has(step.in, step.out, setting.id);
  } else if (v1_kind == "tag" || v1_kind == "global_tag") {
    out.multiple = false;
  } else if (v1_kind == "multi_tag" || v1_kind == "global_multi_tag") {
    out.multiple = true;
  } else if (v1_kind == "image") {
    out.accept = "image";
    // An image property takes several files only if it is listed among the settings found to hold
    // more than one.
    out.multiple = step.in.multi_file_image_settings.contains(setting.id);
  } else if (v1_kind == "stopwatch" || v1_kind == "timer") {
    if (auto minutes = v1_number(doc.find("target_duration_minutes"))) {
      // Minutes to milliseconds: 25 gives 1500000 and 0.5 gives 30000. The rounding saturates, so
      // a huge duration cannot overflow.
      out.target_ms = round_saturating(*minutes * 60000.0);
    }
  } else if (v1_kind == "gps_distance") {
    out.format = core::Format::Map;
  } else if (v1_kind == "heart_rate_series") {
    out.format = core::Format::Line;
  } else if (v1_kind == "relation") {
    // The single target goes first, then the allowed collections not yet listed, in their order:
    // target "a" with allowed ["b","a","b"] gives ["a","b"].
    if (const std::string* t = non_empty_text_member(doc, "relation_target_collection_id")) out.targets.push_back(*t);
    if (auto allowed = json_column(doc, "relation_allowed_collection_ids"); allowed && allowed->is_array()) {
      for (const auto& item : allowed->as_array()) {
        if (!item.is_string()) continue;
        if (std::find(out.targets.begin(), out.targets.end(), item.as_string()) == out.targets.end()) {
          out.targets.push_back(item.as_string());
        }
      }
    }
    const std::string* cardinality = text_member(doc, "relation_cardinality");
    const bool several = step.in.several_link_relation_settings.contains(setting.id);
    // Existing data outweighs the declared cardinality: a "one" relation that already has several
    // links becomes multiple so they still fit, and a note counts the change.
    out.multiple = (cardinality != nullptr && *cardinality == "many") || several;
    if (cardinality != nullptr && *cardinality == "one" && several) {
      count_note(step.out, "relationOneWithSeveralLinksMadeMultiple");
    }
    if (const std::string* s = non_empty_text_member(doc, "relation_inverse_name")) out.reverse_label = *s;
    if (const json::Value* v = doc.find("relation_inverse_page_visibility");
        v != nullptr && v->is_string() && !v->as_string().empty()) {
      out.reverse_page_visibility = page_visibility_from_v1(v);
    }
  } else if (v1_kind == "subentries") {
    // A collection named in the default value wins; only without one is it inferred from where the
    // existing child entries lie. `pointed` refers into `def`, which lives to the end of the
    // function.
    const json::Value* pointed = def ? child_collection_pointer(*def) : nullptr;
    if (pointed != nullptr) {
      out.child_collection = pointed->as_string();
    } else {
      out.child_collection = inferred_child_collection(step.in, setting.collection_id);
    }
  }

  // 5. The default value.
  if (def) out.default_value = default_from_v1(step.keys, *def);

  // 6. The v1 config object, in ascending key order.
  const bool rollup = v1_kind == "subentry_rollup";
  if (config) {
    // Branches that also test `kind` let the key fall through for other kinds: "step" on a Number
    // property reaches the last branch and is kept as a display option.
    for (const auto& [key, value] : config->as_object()) {
      if (key == "fn" || key == "binding_key" || key == "child_type_id") {
        if (!rollup) kept.insert_or_assign(camel_case_key(key), value);
      } else if (key == "unit") {
        // Kept as an option for every kind, replacing a catalogue unit kept in step 1 but leaving
        // `out.unit` as it was.
        kept.insert_or_assign("unit", value);
      } else if (key == "step" && kind == PropertyKind::Scaler) {
        out.step = value.is_number() ? std::optional<double>(value.as_number()) : std::nullopt;
      } else if (key == "targets" && kind == PropertyKind::Scaler) {
        out.scales.clear();
        if (value.is_array()) {
          for (const auto& item : value.as_array()) {
            if (item.is_string()) {
              // Targets are binding keys of this property's own collection. Items that are not
              // text are skipped.
              out.scales.push_back(rewrite_key(step.keys, scope, item.as_string(), "scaler target"));
            }
          }
        }
      } else if (key == "rating") {
        out.rating = value;
        // Overrides a format chosen from the v1 kind in step 3, so a url property with a rating
        // config ends as Rating.
        out.format = core::Format::Rating;
      } else if (key == "output" && kind == PropertyKind::Formula) {
        out.output = formula_output_from_v1(value);
        // An output with no v2 name is kept raw, so the setting is not dropped.
        if (!out.output) kept.insert_or_assign("output", value);
      } else if (key == "managed_by") {
        out.managed_by = value.is_string() ? std::optional<std::string>(value.as_string()) : std::nullopt;
      } else if (key == "sync_level") {
        out.sync_level = value.is_string() ? std::optional<std::string>(value.as_string()) : std::nullopt;
      } else if (key == "auto_start" && kind == PropertyKind::Stopwatch) {
        // Anything but a true boolean, the text "true" included, turns auto start off.
        out.auto_start = value.is_bool() && value.as_bool();
      } else if (key == "expression" && kind == PropertyKind::Formula) {
        // A non-text expression is treated as an empty one. Names that cannot be resolved only add
        // to a note; the rewritten expression is stored either way.
        FormulaRewrite rewritten = rewrite_formula_refs(step.keys, setting.collection_id,
                                                        value.is_string() ? std::string_view(value.as_string()) : "");
        out.expression = std::move(rewritten.expression);
        if (!rewritten.all_resolved) count_note(step.out, "formulaNameNotResolved");
      } else if (key == "image_shape" || key == "image_size" || key == "show_preview") {
        // Written straight to the display options, so these keys neither raise the kept-settings
        // note nor vanish when a timeline clears `kept`.
        display.options.insert_or_assign(camel_case_key(key), value);
      } else if (key == "calendar_role" || key == "calendarRole") {
        // Both spellings share one key. "R" sorts before "_", so when both are present
        // calendar_role comes second and wins.
        kept.insert_or_assign("calendarRole", value);
      } else {
        kept.insert_or_assign(camel_case_key(key), value);
      }
    }
  }

  // 7. Timelines and roll-ups.
  if ((v1_kind == "json" || v1_kind == "activity_trace") && config) {
    const json::Value* k = config->find("kind");
    if (k != nullptr && k->is_string() && k->as_string() == "timeline") {
      out.format = core::Format::Timeline;
      // A timeline stores the whole config for rendering, so the separate copies of its members in
      // `kept` are dropped.
      out.render = *config;
      kept.clear();
    }
  }
  if (rollup) {
    static const json::Value kNoConfig;
    const json::Value& c = config ? *config : kNoConfig;
    const std::string* fn = text_member(c, "fn");
    const std::string* child = text_member(c, "child_type_id");
    const std::string* binding = text_member(c, "binding_key");
    std::string child_text = child != nullptr ? *child : std::string();
    // The binding key belongs to the child collection, so it is looked up there and not in this
    // property's collection. A missing child or binding is passed on as empty text.
    std::string target = rewrite_key(step.keys, std::optional<std::string>(child_text),
                                     binding != nullptr ? *binding : std::string(), "rollup property");
    // With fn "avg", child "kids" and a binding that resolves to p-kid, the result is
    // avg(children("kids"), "p-kid"). A missing fn means sum.
    std::string expression = fn != nullptr ? *fn : std::string("sum");
    expression += "(children(\"";
    expression += child_text;
    expression += "\"), \"";
    expression += target;
    expression += "\")";
    // Runs after step 6, so this expression and the Number output replace any that the config
    // supplied.
    out.expression = std::move(expression);
    out.output = core::FormulaOutput::Number;
  }

  // 8 and 9. What had no place goes into the display options.
  if (!kept.empty()) {
    // A kept value replaces an option already stored under the same key. The note below counts the
    // property once, however many keys were kept.
    for (auto& [key, value] : kept) display.options.insert_or_assign(key, std::move(value));
    count_note(step.out, "propertySettingsKeptInDisplayOptions");
  }
  if (display_set || !display.options.empty()) out.display = std::move(display);
  return out;
}

}  // namespace tw::importer
