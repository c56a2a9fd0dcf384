// v1 automations as automation settings, always switched off: the person switches each on again
// once they have seen what it does in the current system.
#include <set>
#include <string>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/convert/presets_views.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

namespace {

// An absent or empty field leaves the member out altogether, rather than writing an empty text.
void set_text_when(json::Value& out, std::string key, const json::Value& doc, std::string_view field) {
  if (const std::string* s = non_empty_text_member(doc, field)) out.set(std::move(key), *s);
}

}  // namespace

// Trimming comes after cleaning and before the check for dots, so " . " becomes "." and falls back
// to "Automation", while "a/b:c" becomes "a-b-c". The trimmed view points into the local cleaned
// text, so the result has to be a copy.
std::string automation_file_name(std::string_view name) {
  const std::string cleaned = clean_setting_name(name);
  const std::string_view trimmed = schema::trim_unicode_space(cleaned);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Automation";
  return std::string(trimmed);
}

// Turns each row into one SetSetting and one converted fate. Table order matters: the first row
// with a given name gets the plain key, and later ones get a suffix.
void convert_automations(ConversionStep step) {
  std::set<std::string> used_keys;
  for (const V1Row& row : v1_table(step.in, "automations")) {
    const json::Value& doc = row.doc;
    const std::string* given = non_empty_text_member(doc, "name");
    const std::string name = given != nullptr ? *given : "Automation";
    const std::string file_name = automation_file_name(name);
    std::string key = "Automations/" + file_name;
    // The set holds lower-cased keys while the setting keeps its own case. After "Daily", a row d1
    // named "daily" clashes and becomes "Automations/daily d1".
    if (!used_keys.insert(pure::lower_text(key)).second) {
      key.append(" ").append(platform::first_chars(row.id, 8));
      used_keys.insert(pure::lower_text(key));
    }

    const json::Value* enabled = doc.find("enabled");
    // Only a JSON true counts as enabled; a text such as "yes" reads as off.
    const bool enabled_in_v1 = enabled != nullptr && enabled->is_bool() && enabled->as_bool();
    const std::string* collection = non_empty_text_member(doc, "collection_id");
    const std::optional<std::string> scope =
        collection != nullptr ? std::optional<std::string>(*collection) : std::nullopt;

    // Members are set in order of rising precedence: row columns, then the converted document,
    // which may replace them, then the times and the fixed members at the end.
    json::Value out(json::Object{});
    out.set("name", name);
    set_text_when(out, "trigger", doc, "trigger_kind");
    if (collection != nullptr) out.set("collectionId", *collection);
    set_text_when(out, "timezone", doc, "timezone");
    set_text_when(out, "systemKey", doc, "system_key");
    if (auto document = json_column(doc, "document")) {
      json::Value converted = convert_automation_value(step, *document, scope);
      if (converted.is_object()) {
        for (const auto& [k, v] : converted.as_object()) {
          if (k != "version") out.set(k, v);
        }
      }
    }
    // Waits until the document is merged, so a zone from the column or the document is kept and
    // the import's zone only fills a gap. With no zone known, the member stays out.
    if (out.find("timezone") == nullptr && step.in.import_time_zone) out.set("timezone", *step.in.import_time_zone);
    for (const auto& [field, member] : {std::pair{"created_at", "createdAt"}, std::pair{"updated_at", "updatedAt"},
                                        std::pair{"deleted_at", "deletedAt"}}) {
      if (auto t = time_column_ms(doc, field)) out.set(member, json::Value(*t));
    }
    // Last, so that they always win over the v1 document.
    out.set("version", json::Value(int64_t{1}));
    out.set("id", row.id);
    // The v1 state survives only in enabledInV1: a row that was on gives enabled false and
    // enabledInV1 true.
    out.set("enabled", false);
    out.set("enabledInV1", enabled_in_v1);

    step.out.slot(Slot::Settings).emplace_back(core::SetSetting{std::move(key), std::move(out)});
    record_row_fate(step.out, "automations", row.id,
                    RowFate::converted("automation → Settings/Automations/<name>.json, switched off"));
  }
}

}  // namespace tw::importer
