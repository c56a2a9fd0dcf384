/*
 * Turns a SetupPack into its JSON document and back, and answers questions about a pack: whether a
 * value runs code, its file name and whether it is within the limits. Writing goes from the top
 * down, with setup_pack_to_value passing each list through element_list and that element's writer.
 * Reading takes the plain members here and hands the four lists to the element readers, giving the
 * automation reader runs_code as its test for code.
 */
#include "core/tools/setup/pack_document.h"

#include <cmath>
#include <limits>

#include "core/core-pure/view_filters_fold.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {
namespace {

json::Value texts_value(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

template <class T, class Write>
json::Value element_list(const std::vector<T>& items, Write write) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(write(item));
  return json::Value(std::move(out));
}

// Returns a reference into the document, so the document must outlive its use. The fallback is
// static because a local array would be gone on return; a missing member and one that is no array
// look the same to the caller.
const json::Array& array_member(const json::Value& document, std::string_view key) {
  static const json::Array kEmpty;
  const json::Value* v = document.find(key);
  return v && v->is_array() ? v->as_array() : kEmpty;
}

// The whole-number part of a number, made 0 below 0 and the largest value past the range.
uint64_t whole_part(const json::Value& v) {
  // Returned as it is, because a detour through double would round large values above 2^53.
  if (v.kind() == json::Value::Kind::UInt) return v.as_uint();
  // The value is not looked at, so this rests on Int holding negative numbers only.
  if (v.kind() == json::Value::Kind::Int) return 0;
  const double d = v.as_number();
  // Written as a negation so that NaN, for which every comparison is false, also gives 0 and does
  // not reach the cast.
  if (!(d > 0)) return 0;
  // The bound is 2^64, which a double holds exactly. Casting a double that large to uint64_t is
  // undefined, so it is caught first; below it the cast cuts the fraction, 2.9 giving 2.
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// Matches parts of words in any case: "RenderHTML" counts through "html", and so does "barcode"
// through "code".
bool op_names_code(std::string_view op) {
  const std::string lower = pure::lower_text(op);
  return lower.find("script") != std::string::npos || lower.find("html") != std::string::npos ||
         lower.find("code") != std::string::npos;
}

}  // namespace

json::Value pack_property_to_value(const PackProperty& property) {
  json::Object o{{"config", property.config}, {"key", property.key}, {"kind", property.kind}, {"name", property.name}};
  // An absent list and an empty one must stay distinct, so the test is on the optional and not on
  // its size.
  if (property.tag_options) o.emplace_back("tagOptions", texts_value(*property.tag_options));
  return json::Value(std::move(o));
}

json::Value pack_collection_to_value(const PackCollection& collection) {
  return json::Value(json::Object{{"description", tools::text_or_null(collection.description)},
                                  {"icon", tools::text_or_null(collection.icon)},
                                  {"key", collection.key},
                                  {"name", collection.name},
                                  {"properties", element_list(collection.properties, pack_property_to_value)},
                                  {"settings", collection.settings},
                                  {"tags", texts_value(collection.tags)}});
}

json::Value pack_skill_to_value(const PackSkill& skill) {
  return json::Value(json::Object{{"appliesTo", texts_value(skill.applies_to)},
                                  {"description", skill.description},
                                  {"icon", tools::text_or_null(skill.icon)},
                                  {"instructions", skill.instructions},
                                  {"key", skill.key},
                                  {"kind", skill.kind},
                                  {"title", skill.title}});
}

json::Value pack_automation_to_value(const PackAutomation& automation) {
  return json::Value(json::Object{{"doc", automation.doc},
                                  {"hasScript", automation.has_script},
                                  {"key", automation.key},
                                  {"name", automation.name}});
}

json::Value pack_tag_to_value(const PackTag& tag) {
  return json::Value(json::Object{{"color", tools::text_or_null(tag.color)}, {"key", tag.key}, {"name", tag.name}});
}

// "format" and "kind" are constants without a field in the record, and setup_pack_from_value does
// not look at them, so a caller that cares must check them on the document itself.
json::Value setup_pack_to_value(const SetupPack& pack) {
  return json::Value(json::Object{{"automations", element_list(pack.automations, pack_automation_to_value)},
                                  {"collections", element_list(pack.collections, pack_collection_to_value)},
                                  {"description", pack.description},
                                  {"format", kSetupFormat},
                                  {"icon", tools::text_or_null(pack.icon)},
                                  {"kind", "setup"},
                                  {"name", pack.name},
                                  {"packVersion", pack.pack_version},
                                  {"skills", element_list(pack.skills, pack_skill_to_value)},
                                  {"tags", element_list(pack.tags, pack_tag_to_value)},
                                  {"version", pack.version}});
}

SetupPack setup_pack_from_value(const json::Value& document) {
  SetupPack pack;
  const json::Value* name = document.find("name");
  pack.name = trimmed_or(name && name->is_string() ? std::string_view(name->as_string()) : std::string_view(), "A setup");
  if (const json::Value* icon = document.find("icon"); icon && icon->is_string()) pack.icon = icon->as_string();
  if (const json::Value* d = document.find("description"); d && d->is_string()) pack.description = d->as_string();
  const json::Value* version = document.find("version");
  // A missing version becomes 0 although the record's default is 1, so a document without one
  // cannot pass for version 1.
  pack.version = version && version->is_number() ? whole_part(*version) : 0;
  const json::Value* edition = document.find("packVersion");
  pack.pack_version = edition && edition->is_number() && edition->as_number() > 0 ? whole_part(*edition) : 1;
  pack.collections = read_pack_collections(array_member(document, "collections"));
  pack.skills = read_pack_skills(array_member(document, "skills"));
  pack.automations = read_pack_automations(array_member(document, "automations"), runs_code);
  pack.tags = read_pack_tags(array_member(document, "tags"));
  return pack;
}

// Searches depth first and stops at the first hit. An "op" that does not match does not end the
// search, since a nested step may still match: in {"steps":[{"op":"RenderHTML"}]} the outer object
// has no "op", and the hit comes from the object in the array.
bool runs_code(const json::Value& value) {
  if (value.is_array()) {
    for (const auto& item : value.as_array()) {
      if (runs_code(item)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  if (const json::Value* op = value.find("op"); op && op->is_string() && op_names_code(op->as_string())) return true;
  for (const auto& [key, member] : value.as_object()) {
    if (runs_code(member)) return true;
  }
  return false;
}

// The name alone decides the result, so two packs with the same name get the same file name.
std::string setup_file_name(std::string_view pack_name) {
  return make_pack_key(pack_name) + std::string(kSetupFileSuffix);
}

size_t pack_property_count(const SetupPack& pack) {
  size_t n = 0;
  for (const auto& c : pack.collections) n += c.properties.size();
  return n;
}

// A count equal to its limit still fits: 40 collections pass and 41 do not. Properties are summed
// first, so two collections with 200 each fit, while 200 and 201 are over. Tags and the size in
// bytes are not looked at; kSetupMaxBytes needs its own check on the text.
bool pack_over_limits(const SetupPack& pack) {
  return pack.collections.size() > kSetupMaxCollections || pack_property_count(pack) > kSetupMaxProperties ||
         pack.skills.size() > kSetupMaxSkills || pack.automations.size() > kSetupMaxAutomations;
}

}  // namespace tw::tools
