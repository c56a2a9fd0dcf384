/*
 * Turns the JSON lists of a setup pack into typed records. Each reader hands its list to
 * read_objects, which skips what is no object and calls a small function per item. That function
 * takes members through the shared helpers, which treat a member of the wrong kind like a missing
 * one, so no reader reports an error. Collections read their properties through the same path.
 * Keys are normalised but not made unique here, so two records of a list can carry the same key.
 */
#include "core/tools/setup/pack_records.h"

#include "core/schema/unicode_text.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {
namespace {

json::Value default_document() { return json::Value(json::Object{{"version", 1}}); }

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  // An empty text is returned as such and not as missing, which keeps an icon of "" apart from an
  // icon of null.
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

std::string name_member(const json::Value& object, std::string_view key, std::string_view fallback) {
  auto text = text_member(object, key);
  // The view points into the local text, which is fine because trimmed_or returns a copy before
  // that text goes away.
  return trimmed_or(text ? std::string_view(*text) : std::string_view(), fallback);
}

json::Value object_member_or(const json::Value& object, std::string_view key, json::Value fallback) {
  const json::Value* v = object.find(key);
  if (v && v->is_object()) return *v;
  return fallback;
}

template <class Record, class Read>
std::vector<Record> read_objects(const json::Array& items, Read read) {
  std::vector<Record> out;
  for (const auto& item : items) {
    if (item.is_object()) out.push_back(read(item));
  }
  return out;
}

}  // namespace

std::string pack_record_key(const json::Value& object, std::string_view fallback_member) {
  auto key = text_member(object, "key");
  // Only an empty key falls back to the other member. A key such as "!!" is not empty, so it is
  // normalised to "item" even when a usable name exists.
  if (key && !key->empty()) return make_pack_key(*key);
  return make_pack_key(text_member(object, fallback_member).value_or(""));
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  std::string_view t = schema::trim_unicode_space(text);
  return std::string(t.empty() ? fallback : t);
}

std::vector<std::string> json_text_list(const json::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : value->as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

std::vector<PackProperty> read_pack_properties(const json::Array& items) {
  return read_objects<PackProperty>(items, [](const json::Value& o) {
    PackProperty p;
    // Uses the name before its default is applied: a blank name gives the key "item" beside the
    // name "Property".
    p.key = pack_record_key(o, "name");
    p.name = name_member(o, "name", "Property");
    p.kind = text_member(o, "kind").value_or("");
    p.config = object_member_or(o, "config", default_document());
    // Any array sets the options, even an empty one or one without texts. Only a missing member or
    // another kind leaves them unset, and the writer relies on that difference.
    if (const json::Value* options = o.find("tagOptions"); options && options->is_array()) {
      p.tag_options = json_text_list(options);
    }
    return p;
  });
}

std::vector<PackCollection> read_pack_collections(const json::Array& items) {
  return read_objects<PackCollection>(items, [](const json::Value& o) {
    PackCollection c;
    c.key = pack_record_key(o, "name");
    c.name = name_member(o, "name", "Untitled");
    c.icon = text_member(o, "icon");
    c.description = text_member(o, "description");
    c.settings = object_member_or(o, "settings", default_document());
    c.tags = json_text_list(o.find("tags"));
    if (const json::Value* properties = o.find("properties"); properties && properties->is_array()) {
      c.properties = read_pack_properties(properties->as_array());
    }
    return c;
  });
}

std::vector<PackSkill> read_pack_skills(const json::Array& items) {
  return read_objects<PackSkill>(items, [](const json::Value& o) {
    PackSkill s;
    s.key = pack_record_key(o, "title");
    s.title = name_member(o, "title", "Untitled");
    auto kind = text_member(o, "kind");
    s.kind = kind && (*kind == "Skill" || *kind == "Procedure" || *kind == "Guideline") ? *kind : "Skill";
    s.description = text_member(o, "description").value_or("");
    s.instructions = text_member(o, "instructions").value_or("");
    s.applies_to = json_text_list(o.find("appliesTo"));
    s.icon = text_member(o, "icon");
    return s;
  });
}

std::vector<PackAutomation> read_pack_automations(const json::Array& items, bool (*runs_code)(const json::Value& doc)) {
  return read_objects<PackAutomation>(items, [runs_code](const json::Value& o) {
    PackAutomation a;
    a.key = pack_record_key(o, "name");
    a.name = name_member(o, "name", "Automation");
    a.doc = object_member_or(o, "doc", json::Value(json::Object{}));
    const json::Value* flag = o.find("hasScript");
    // Must come after the document is set. Only a real true counts as the flag, so 1 or "yes"
    // leaves the decision to runs_code, which sees the default {} when "doc" was no object.
    a.has_script = (flag && flag->is_bool() && flag->as_bool()) || runs_code(a.doc);
    return a;
  });
}

std::vector<PackTag> read_pack_tags(const json::Array& items) {
  return read_objects<PackTag>(items, [](const json::Value& o) {
    PackTag t;
    t.key = pack_record_key(o, "name");
    t.name = name_member(o, "name", "Tag");
    t.color = text_member(o, "color");
    return t;
  });
}

std::vector<std::string> strip_tag_refs(const json::Array& items) {
  static constexpr std::string_view kTagRef = "@pack:t:";
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item.is_string()) continue;
    std::string_view t = item.as_string();
    // Removes the prefix once and does not normalise the rest: "@pack:t:easy" gives "easy", a bare
    // "@pack:t:" gives an empty text that stays in the list, and "plain" is unchanged.
    out.emplace_back(t.starts_with(kTagRef) ? t.substr(kTagRef.size()) : t);
  }
  return out;
}

}  // namespace tw::tools
