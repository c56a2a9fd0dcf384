/*
 * Checks what a caller writes for a collection's colour, card layout and presets, and turns the
 * property, tag, entry and collection names in it into ids. check_preset builds one preset member
 * by member; its values go through preset_values down to preset_member_value, and its children
 * take the same path with their own collection. Nothing is committed here: the functions return
 * the checked result or the first error met. An entry lookup may drop the context's catalogue, so
 * code that uses a row across one holds its own reference.
 */
#include "core/tools/write/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/read/arg_lists.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

// The names are written out by hand, so they have to be kept in step with what
// normalize_collection_colour accepts.
constexpr std::string_view kColourFix =
    "Pass blue, red, green, orange, purple, teal, pink, yellow, indigo, brown or gray, or a colour like #3b82f6; "
    "null or \"\" goes back to automatic.";

// The keys under which a card layout refers to a property. Text under other keys is not looked up,
// so a label that happens to equal a property's name stays as it is.
bool is_property_key(std::string_view key) { return key == "field" || key == "property" || key == "propertyId"; }

// A text kept, a tag or an entry named by text turned into its id, by the property's kind.
Result<json::Value> preset_member_value(ToolContext& ctx, const ToolCatalogue& cat, const core::PropertyRow& property,
                                        const json::Value& value) {
  // Numbers, null, objects and other values that are no text pass through; whether they suit the
  // property is not decided here.
  if (!value.is_string()) return value;
  const std::string& text = value.as_string();
  if (property.kind == core::PropertyKind::Tags) {
    const core::TagRow* tag = find_tag(cat, text);
    // A tag has to exist already: an unknown name is refused and not created.
    if (tag == nullptr) return fail(tag_not_found_error(cat, text));
    return json::Value(tag->id);
  }
  if (property.kind == core::PropertyKind::Relation) {
    // An id is stored in its one form, whatever form the caller wrote it in.
    if (auto id = any_uuid_form(text)) return json::Value(std::move(*id));
    std::optional<std::string_view> in;
    // With no target collection configured this stays unset, and the title is looked up without a
    // collection to narrow it.
    if (!property.config.targets.empty()) in = property.config.targets.front();
    auto id = find_entry_by_title(ctx, text, in);
    if (!id) return fail(std::move(id.error()));
    return json::Value(std::move(*id));
  }
  return value;
}

// One member of a "values" object: "@" keys kept as they are, property names turned into ids.
Result<std::pair<std::string, json::Value>> preset_value(ToolContext& ctx, std::string_view collection_id,
                                                         const std::string& key, const json::Value& value) {
  // Returned before any lookup, so such a key need not match a property.
  if (key.starts_with("@")) return std::pair{key, value};
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  CatalogueRef keep = *cat;  // the entry lookups below may drop the context's reference
  auto property = resolve_property(*keep, collection_id, key);
  if (!property) return fail(std::move(property.error()));
  const core::PropertyRow& p = **property;
  const bool listed = p.kind == core::PropertyKind::Tags || p.kind == core::PropertyKind::Relation;
  // Lists are resolved item by item, but only for tags and relations: ["Easy", 5] under a tags
  // property becomes the id of Easy and an unchanged 5. A list under another kind goes to
  // preset_member_value whole and comes back as it was.
  if (value.is_array() && listed) {
    json::Array out;
    for (const json::Value& item : value.as_array()) {
      auto v = preset_member_value(ctx, *keep, p, item);
      if (!v) return fail(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return std::pair{p.id, json::Value(std::move(out))};
  }
  auto v = preset_member_value(ctx, *keep, p, value);
  if (!v) return fail(std::move(v.error()));
  return std::pair{p.id, std::move(*v)};
}

Result<std::map<std::string, json::Value, std::less<>>> preset_values(ToolContext& ctx, std::string_view collection_id,
                                                                      const json::Value* values) {
  std::map<std::string, json::Value, std::less<>> out;
  // Values that are missing or no object give an empty map, not an error.
  if (values == nullptr || !values->is_object()) return out;
  for (const auto& [key, value] : values->as_object()) {
    auto kv = preset_value(ctx, collection_id, key, value);
    if (!kv) return fail(std::move(kv.error()));
    // Two keys for one property, such as its name and its id, end as one member, and the later one
    // wins.
    out.insert_or_assign(std::move(kv->first), std::move(kv->second));
  }
  return out;
}

// The first name is preferred, but only if it holds text: with "collection": 5 and "collectionId":
// "x" the result is "x". The pointer leads into the object passed in and is good only as long as
// that object.
const json::Value* preset_text_member(const json::Value& object, std::string_view first, std::string_view second) {
  const json::Value* v = object.find(first);
  if (v != nullptr && v->is_string()) return v;
  v = object.find(second);
  return v != nullptr && v->is_string() ? v : nullptr;
}

Result<core::PresetChild> check_preset_child(ToolContext& ctx, const json::Value& element) {
  core::PresetChild child;
  const json::Value* named = preset_text_member(element, "collection", "collectionId");
  auto collection = resolve_plain_collection(ctx, named != nullptr ? std::string_view(named->as_string()) : "");
  if (!collection) return fail(std::move(collection.error()));
  child.collection_id = collection->id;
  // The names are looked up in the child's own collection, not in that of the preset around it,
  // which is why the collection is resolved first.
  auto values = preset_values(ctx, child.collection_id, element.find("values"));
  if (!values) return fail(std::move(values.error()));
  child.values = std::move(*values);
  if (const json::Value* p = preset_text_member(element, "preset", "presetId")) child.preset_id = p->as_string();
  if (const json::Value* c = element.find("count")) {
    // A whole number written as 3 or 3.0; negative or fractional counts give none.
    if (c->kind() == json::Value::Kind::UInt) {
      // Capped before the cast to 32 bits. A count of 4294967297 cast directly would wrap to 1;
      // this way it becomes 100.
      child.count = static_cast<uint32_t>(std::min<uint64_t>(c->as_uint(), 100));
    } else if (c->kind() == json::Value::Kind::Float && c->as_float() >= 0 &&
               c->as_float() == std::floor(c->as_float())) {
      // A huge float such as 1e300 equals its own floor and gets this far. It is cut to 100 first,
      // since casting a float beyond the range of uint32_t is undefined.
      child.count = static_cast<uint32_t>(std::min(c->as_float(), 100.0));
    }
  }
  return child;
}

}  // namespace

// Gives an error, an unset optional for automatic, or the normalized colour. Null, "" and blank
// text all come back unset, as does an argument left out, so a caller that must tell "not given"
// from "cleared" has to look at the arguments itself.
Result<std::optional<std::string>> collection_colour_arg(const ToolArgs& args) {
  auto raw = get_string_arg(args, "color");
  if (!raw) return fail(std::move(raw.error()));
  if (!*raw || schema::trim_unicode_space(**raw).empty()) return std::optional<std::string>();
  auto colour = core::normalize_collection_colour(**raw);
  if (!colour) {
    return fail(invalid_error(fmt::format("\"{}\" is not a collection colour. A collection colour is a palette name "
                                          "(blue, red, ...) or a #rrggbb colour.",
                                          json::shown_in_message(**raw)),
                              std::string(kColourFix)));
  }
  return colour;
}

// Null is refused here like anything else that is no object, so a caller that takes null as
// "remove the layout" has to deal with it before this call.
Result<json::Value> check_card_layout(ToolContext& ctx, std::string_view collection_id, const json::Value& value) {
  if (!value.is_object()) {
    return fail(invalid_error("card_layout must be an object.",
                              "Pass {\"elements\": [{\"property\": \"Stage\"}]}, or null to remove it."));
  }
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  return card_layout_property_ids(**cat, collection_id, value);
}

// Walks the layout to any depth and returns a copy with property names turned into ids. In
// {"elements": [{"property": "Stage", "label": "Stage"}]} only the first Stage changes, because
// "label" is no property key. The first name that does not resolve ends the walk with its error.
Result<json::Value> card_layout_property_ids(const ToolCatalogue& cat, std::string_view collection_id,
                                             const json::Value& value) {
  if (value.is_array()) {
    auto items = card_layout_items(
        value.as_array(), [&](const json::Value& item) { return card_layout_property_ids(cat, collection_id, item); });
    if (!items) return fail(std::move(items.error()));
    return json::Value(std::move(*items));
  }
  // Text, numbers and other plain values end the recursion unchanged.
  if (!value.is_object()) return value;
  json::Object out;
  out.reserve(value.as_object().size());
  for (const auto& [key, member] : value.as_object()) {
    // Text that begins with "@" is not looked up: it falls through to the recursive call, which
    // returns it as it is. An object or list under a property key falls through as well, and names
    // inside it are still resolved.
    if (is_property_key(key) && member.is_string() &&
        (member.as_string().empty() || !member.as_string().starts_with("@"))) {
      auto property = resolve_property(cat, collection_id, member.as_string());
      if (!property) return fail(std::move(property.error()));
      out.emplace_back(key, (*property)->id);
      continue;
    }
    auto v = card_layout_property_ids(cat, collection_id, member);
    if (!v) return v;
    out.emplace_back(key, std::move(*v));
  }
  return json::Value(std::move(out));
}

// Builds one preset from the caller's object. The list in current is used only to find the id of a
// preset that is sent again under its name.
Result<core::Preset> check_preset(ToolContext& ctx, std::string_view collection_id, const json::Value& value,
                                  const std::vector<core::Preset>& current) {
  if (!value.is_object()) {
    return fail(invalid_error("Each preset must be an object.", "Pass {\"name\": \"Quick task\", \"values\": {...}}."));
  }
  static constexpr std::string_view kKeys[] = {"id", "name", "icon", "values", "children", "blocks", "behavior"};
  for (const auto& [key, member] : value.as_object()) {
    // An unknown key is refused and not dropped, so a slip such as "value" for "values" is
    // reported instead of losing the content. A new field has to be added both to kKeys and to the
    // text of the refusal.
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return fail(invalid_error(fmt::format("A preset has no field \"{}\".", json::shown_in_message(key)),
                                "Use id, name, icon, values, children, blocks and behavior."));
    }
  }
  core::Preset preset;
  const json::Value* name = value.find("name");
  // A name made only of spaces counts as missing. What is kept is the trimmed form, so "  Quick
  // task " becomes "Quick task".
  if (name == nullptr || !name->is_string() || schema::trim_unicode_space(name->as_string()).empty()) {
    return fail(invalid_error("A preset needs a name.", "Add \"name\", e.g. \"Quick task\"."));
  }
  preset.name = std::string(schema::trim_unicode_space(name->as_string()));

  const json::Value* id = value.find("id");
  // The id comes from the first source that has one: the caller's own text, then a current preset
  // of the same name, then a new id. Sending a preset again by name thus keeps its id. An id that
  // is empty or no text counts as not given.
  if (id != nullptr && id->is_string() && !id->as_string().empty()) {
    preset.id = id->as_string();
  } else {
    for (const core::Preset& p : current) {
      if (same_name(p.name, preset.name)) {
        if (!p.id.empty()) preset.id = p.id;
        // The search ends at the first preset of that name even if its id is empty; a new id is
        // then made below.
        break;
      }
    }
    if (preset.id.empty()) preset.id = new_id_text();
  }

  auto values = preset_values(ctx, collection_id, value.find("values"));
  if (!values) return fail(std::move(values.error()));
  preset.values = std::move(*values);

  if (const json::Value* children = value.find("children"); children != nullptr && children->is_array()) {
    for (const json::Value& element : children->as_array()) {
      // A child that is no object names no collection, which the resolver refuses.
      auto child = check_preset_child(ctx, element.is_object() ? element : json::Value(json::Object{}));
      if (!child) return fail(std::move(child.error()));
      preset.children.push_back(std::move(*child));
    }
  }

  if (const json::Value* blocks = value.find("blocks"); blocks != nullptr && blocks->is_object()) {
    // Fetched here and not earlier, because resolving the values and children above may have
    // dropped the context's catalogue.
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    for (const auto& [key, block] : blocks->as_object()) {
      auto property = resolve_property(**cat, collection_id, key);
      if (!property) return fail(std::move(property.error()));
      // Only the key is turned into an id; the block under it is stored as the caller wrote it.
      preset.blocks.insert_or_assign((*property)->id, block);
    }
  }

  // An icon that is empty or no text is passed over without an error, and the preset keeps its
  // default.
  if (const json::Value* icon = value.find("icon");
      icon != nullptr && icon->is_string() && !icon->as_string().empty()) {
    preset.icon = icon->as_string();
  }
  // Anything but null is copied whole, with no check of what is in it here.
  if (const json::Value* behavior = value.find("behavior"); behavior != nullptr && !behavior->is_null()) {
    preset.behavior = *behavior;
  }
  return preset;
}

}  // namespace tw::tools
