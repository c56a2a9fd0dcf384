// v1 themes to theme layers and back. Objects are built with json::Value::set, which keeps the
// members in byte order and lets a later insert of a key replace the earlier value, as both
// mappings require.
#include "core/importer/theme/theme_layer.h"

#include <algorithm>

#include "core/importer/theme/theme_names.h"

namespace tw::importer {

namespace {

json::Value theme_empty_object() { return json::Value(json::Object{}); }

// Gives null for a value that is not an object, so callers can look up members without testing the
// type first.
const json::Value* theme_member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

const json::Value* theme_object_member(const json::Value& v, std::string_view key) {
  const json::Value* m = theme_member(v, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

bool theme_has_key(const json::Value& v, std::string_view key) { return theme_member(v, key) != nullptr; }

// A null pointer counts as no match, so a theme without a "type" is treated as light wherever this
// is asked about "dark".
bool theme_is_text(const json::Value* v, std::string_view text) { return v != nullptr && v->is_string() && v->as_string() == text; }

template <size_t N>
bool theme_listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A name missing from the table keeps its own spelling, so an unknown token still reaches the
// output instead of being lost.
std::string layer_name_or_same(std::optional<std::string_view> mapped, std::string_view name) {
  return std::string(mapped.value_or(name));
}

void copy_identity(const json::Value& from, json::Value& to) {
  for (std::string_view key : {"type", "name", "id"}) {
    if (const json::Value* v = theme_member(from, key)) to.set(std::string(key), *v);
  }
}

// Layer text roles: the key minus "LineHeight" names a role when that role is in the table.
void add_type_size(json::Value& text, const std::string& key, const json::Value& value) {
  constexpr std::string_view kLineHeight = "LineHeight";
  // 10 is the length of "LineHeight". If the part before it is no known role, the whole key falls
  // through and is tried as a size below.
  if (key.size() >= 10 && key.ends_with(kLineHeight)) {
    const std::string_view role = std::string_view(key).substr(0, key.size() - kLineHeight.size());
    if (auto layer = to_layer_name(kTextRoleNames, role)) {
      object_entry_set(text, *layer, "lineHeight", value);
      return;
    }
  }
  if (auto layer = to_layer_name(kTextRoleNames, key)) {
    object_entry_set(text, *layer, "size", value);
  } else {
    // An unknown role is kept under its own key. layer_to_v1_theme skips roles that have no v1
    // name, so such a theme normally fails the round trip and is stored wrapped.
    object_entry_set(text, key, "size", value);
  }
}

// The v1 colour token a layer token names within a part, or nothing when it is no colour
// token of that part.
std::optional<std::string> part_color_token(std::string_view part, std::string_view token) {
  // Only these three parts can have colour tokens among their control fields; in other control
  // parts a string member stays a control field.
  if (part != "page" && part != "panel" && part != "table") return std::nullopt;
  if (auto v1 = to_v1_name(kColorTokenNames, token)) return std::string(*v1);
  if (theme_listed(kPartColorTokenNames, token)) return std::string(token);
  return std::nullopt;
}

// Palette and colour entries back to this side, the other side's values set aside.
void split_sides(const json::Value& value, const json::Value* mode, std::string_view side, std::string_view other_side,
                 const std::string& key, json::Value& this_out, json::Value& other_out) {
  // is_side_pair also accepts an object with one side only, so both members are tested before they
  // are dereferenced. {"light": a, "dark": b} on a dark layer puts b in this_out and a in
  // other_out.
  if (is_side_pair(value) && value.find("light") != nullptr && value.find("dark") != nullptr) {
    this_out.set(key, *value.find(side));
    other_out.set(key, *value.find(other_side));
  } else {
    // A one-sided pair ends up here too, and pick_side gives the value it has, whichever side that
    // is.
    this_out.set(key, pick_side(value, mode).first);
  }
}

// The `to_key` member of `to` from the group `from_key` of `from`: an object entry by entry
// through `each`, which sets the members of the new object; any other value copied as it is.
template <class Each>
void map_group(const json::Value& from, std::string_view from_key, json::Value& to, std::string_view to_key, Each&& each) {
  const json::Value* group = theme_member(from, from_key);
  // An absent group stays absent, while an empty one becomes an empty object below.
  if (group == nullptr) return;
  if (!group->is_object()) {
    to.set(std::string(to_key), *group);
    return;
  }
  json::Value out = theme_empty_object();
  for (const auto& [k, v] : group->as_object()) each(k, v, out);
  to.set(std::string(to_key), std::move(out));
}

}  // namespace

SideContext side_context(const json::Value& theme) {
  SideContext c;
  const json::Value* other = theme_object_member(theme, "otherSide");
  c.other = other != nullptr ? *other : theme_empty_object();
  // Both side names are views of string literals, so they stay valid however long the context is
  // kept.
  const bool dark = theme_is_text(theme_member(theme, "type"), "dark");
  c.side = dark ? "dark" : "light";
  c.other_side = dark ? "light" : "dark";
  return c;
}

json::Value pair_with_other_side(const SideContext& context, std::string_view group, std::string_view key,
                                 const json::Value& value) {
  // The key is the v1 key, as `other` is still in v1 form. A dark theme's value a with b on the
  // other side becomes {"dark": a, "light": b}. Entries found only on the other side are never
  // asked for; they are missing after the way back, which makes the theme be wrapped.
  const json::Value* g = theme_object_member(context.other, group);
  const json::Value* theirs = g != nullptr ? g->find(key) : nullptr;
  if (theirs == nullptr) return value;
  json::Value pair = theme_empty_object();
  pair.set(std::string(context.side), value);
  pair.set(std::string(context.other_side), *theirs);
  return pair;
}

json::Value map_control_part(std::string_view name, const json::Value& value, bool forward) {
  if (name != "checkbox" || !value.is_object()) return value;
  json::Value out = theme_empty_object();
  for (const auto& [k, v] : value.as_object()) {
    // The same table serves both directions, and fields it does not know pass through unchanged.
    const auto mapped = forward ? to_layer_name(kCheckboxFieldNames, k) : to_v1_name(kCheckboxFieldNames, k);
    out.set(layer_name_or_same(mapped, k), v);
  }
  return out;
}

void object_entry(json::Value& object, std::string_view key) {
  const json::Value* present = theme_member(object, key);
  if (present == nullptr || !present->is_object()) object.set(std::string(key), theme_empty_object());
}

void object_entry_set(json::Value& object, std::string_view key, std::string member, json::Value value) {
  const json::Value* present = theme_member(object, key);
  // The inner object is copied, changed and stored again, since the lookup gives only const
  // access. Members already there survive unless `member` names one of them.
  json::Value inner = present != nullptr && present->is_object() ? *present : theme_empty_object();
  inner.set(std::move(member), std::move(value));
  object.set(std::string(key), std::move(inner));
}

json::Value v1_theme_to_layer(const json::Value& theme) {
  json::Value layer = theme_empty_object();
  if (!theme.is_object()) return layer;
  copy_identity(theme, layer);
  if (const json::Value* base = theme.find("baseThemeId")) layer.set("base", *base);
  const SideContext context = side_context(theme);

  map_group(theme, "palette", layer, "palette", [&](const std::string& k, const json::Value& v, json::Value& out) {
    out.set(k, pair_with_other_side(context, "palette", k, v));
  });
  map_group(theme, "fonts", layer, "fonts", [](const std::string& k, const json::Value& v, json::Value& out) {
    out.set(layer_name_or_same(to_layer_name(kFontRoleNames, k), k), v);
  });

  const json::Value* controls = theme_object_member(theme, "controls");
  json::Value scale = theme_empty_object();
  // The v1 density goes in first as "space", so a "space" in the theme's own "scale" replaces it
  // in the loop below.
  if (controls != nullptr) {
    if (const json::Value* density = controls->find("density")) scale.set("space", *density);
  }
  if (const json::Value* s = theme_object_member(theme, "scale")) {
    for (const auto& [k, v] : s->as_object()) scale.set(k, v);
  }
  if (!scale.as_object().empty()) layer.set("scale", std::move(scale));

  map_group(theme, "colors", layer, "color", [&](const std::string& k, const json::Value& v, json::Value& out) {
    // The other side is looked up by the v1 key, but the result is stored under the layer name.
    out.set(layer_name_or_same(to_layer_name(kColorTokenNames, k), k), pair_with_other_side(context, "colors", k, v));
  });

  if (const json::Value* type = controls != nullptr ? theme_object_member(*controls, "type") : nullptr) {
    json::Value text = theme_empty_object();
    for (const auto& [k, v] : type->as_object()) add_type_size(text, k, v);
    // Set even when "type" was empty, so that the way back writes an empty "type" inside
    // "controls" again; normalize_tick_moment drops empty objects at the top level only.
    layer.set("text", std::move(text));
  }

  if (const json::Value* background = theme.find("appBackground")) {
    if (background->is_string()) {
      json::Value image = theme_empty_object();
      image.set("fill", json::Value("image"));
      image.set("image", *background);
      layer.set("background", std::move(image));
    } else {
      layer.set("background", *background);
    }
  }

  json::Value parts = theme_empty_object();
  if (controls != nullptr) {
    for (const auto& [name, v] : controls->as_object()) {
      // These two have already gone into "scale" and "text".
      if (name == "density" || name == "type") continue;
      json::Value mapped = map_control_part(name, v, true);
      if (mapped.is_object()) {
        // An empty control has no members to set, so its empty part is made here; the way back
        // turns it into an empty control again.
        object_entry(parts, name);
        for (const auto& [k, x] : mapped.as_object()) object_entry_set(parts, name, k, x);
      } else {
        parts.set(name, std::move(mapped));
      }
    }
  }
  if (const json::Value* overrides = theme_object_member(theme, "overrides")) {
    for (const auto& [k, v] : overrides->as_object()) {
      // Only the first dot splits: "table.a.b" gives part "table" and token "a.b". A key without a
      // dot goes under the part named "", which the way back writes without a prefix. Overrides
      // come after the controls, so on the same name the override wins.
      const size_t dot = k.find('.');
      const std::string part = dot == std::string::npos ? std::string() : k.substr(0, dot);
      const std::string token = dot == std::string::npos ? k : k.substr(dot + 1);
      object_entry_set(parts, part, layer_name_or_same(to_layer_name(kColorTokenNames, token), token), v);
    }
  }
  if (const json::Value* chat = theme.find("chatBackground")) object_entry_set(parts, "chats", "wallpaper", *chat);
  // Parts are written even when empty if the theme had either group, because layer_to_v1_theme
  // restores "overrides" only from a layer with "parts".
  if (theme_has_key(theme, "controls") || theme_has_key(theme, "overrides") || !parts.as_object().empty())
    layer.set("parts", std::move(parts));

  json::Value moments = theme_empty_object();
  const json::Value* celebration = theme.find("celebration");
  const bool celebration_off = celebration != nullptr && celebration->is_bool() && !celebration->as_bool();
  if (celebration != nullptr) {
    json::Value effect = theme_empty_object();
    if (celebration->is_bool()) {
      // true becomes {"effect": "confetti"} and false {"effect": "none"}; a value that is not a
      // bool is carried as the effect itself.
      effect.set("effect", json::Value(celebration->as_bool() ? "confetti" : "none"));
    } else {
      effect.set("effect", *celebration);
    }
    moments.set("checkbox.tick", std::move(effect));
  }
  if (const json::Value* m = theme_object_member(theme, "moments")) {
    for (const auto& [k, v] : m->as_object()) {
      // A false celebration wins over an explicit tick moment. In other cases the moment set here
      // replaces the one made from the celebration.
      if (celebration_off && k == "checkbox.tick") continue;
      moments.set(k, v);
    }
  }
  if (!moments.as_object().empty()) layer.set("moments", std::move(moments));

  // These keys are dealt with above; whatever else the theme holds is passed on under its own
  // name. "otherSide" is listed because its values travel only inside side pairs.
  static constexpr std::array<std::string_view, 15> kConsumed = {
      "baseThemeId", "fonts",      "scale",          "colors",      "palette", "controls", "overrides", "appBackground",
      "chatBackground", "celebration", "moments",    "otherSide",   "id",      "name",     "type"};
  for (const auto& [k, v] : theme.as_object()) {
    if (!theme_listed(kConsumed, k)) layer.set(k, v);
  }
  return layer;
}

bool is_side_pair(const json::Value& value) {
  // all_of is true for an empty range, so without the empty test {} would count as a pair and
  // pick_side would find neither side.
  if (!value.is_object() || value.as_object().empty()) return false;
  return std::all_of(value.as_object().begin(), value.as_object().end(),
                     [](const auto& m) { return m.first == "dark" || m.first == "light"; });
}

std::pair<json::Value, bool> pick_side(const json::Value& value, const json::Value* mode) {
  if (!is_side_pair(value)) return {value, false};
  const bool dark = theme_is_text(mode, "dark");
  const json::Value* mine = value.find(dark ? "dark" : "light");
  // A pair has at least one of the two keys, so after this second lookup `mine` cannot be null.
  if (mine == nullptr) mine = value.find(dark ? "light" : "dark");
  return {*mine, true};
}

json::Value layer_to_v1_theme(const json::Value& layer) {
  json::Value theme = theme_empty_object();
  if (!layer.is_object()) return theme;
  copy_identity(layer, theme);
  // A theme stored whole under "v1" is unpacked as it was, and the other layer members are not
  // looked at.
  if (const json::Value* wrapped = theme_object_member(layer, "v1")) {
    for (const auto& [k, v] : wrapped->as_object()) theme.set(k, v);
    return theme;
  }
  if (const json::Value* base = layer.find("base")) theme.set("baseThemeId", *base);
  const json::Value* mode = layer.find("type");
  const bool dark = theme_is_text(mode, "dark");
  const std::string_view side = dark ? "dark" : "light";
  const std::string_view other_side = dark ? "light" : "dark";

  // split_sides fills these two while the palette and colour groups are mapped, so they can be
  // tested only after both calls.
  json::Value other_palette = theme_empty_object();
  json::Value other_colors = theme_empty_object();
  map_group(layer, "palette", theme, "palette", [&](const std::string& k, const json::Value& v, json::Value& out) {
    split_sides(v, mode, side, other_side, k, out, other_palette);
  });
  map_group(layer, "fonts", theme, "fonts", [](const std::string& k, const json::Value& v, json::Value& out) {
    // A font role without a v1 name is dropped here, although the way forth keeps it under its own
    // name.
    if (auto v1 = to_v1_name(kFontRoleNames, k)) out.set(std::string(*v1), v);
  });
  map_group(layer, "color", theme, "colors", [&](const std::string& k, const json::Value& v, json::Value& out) {
    if (auto v1 = to_v1_name(kColorTokenNames, k)) split_sides(v, mode, side, other_side, std::string(*v1), out, other_colors);
  });
  if (!other_palette.as_object().empty() || !other_colors.as_object().empty()) {
    json::Value other = theme_empty_object();
    if (!other_colors.as_object().empty()) other.set("colors", std::move(other_colors));
    if (!other_palette.as_object().empty()) other.set("palette", std::move(other_palette));
    theme.set("otherSide", std::move(other));
  }

  json::Value controls = theme_empty_object();
  // Without "parts", "controls" is written only when a density or a text group was found; an empty
  // one would otherwise appear in every such theme.
  bool write_controls = false;
  if (const json::Value* scale = theme_object_member(layer, "scale")) {
    const json::Value* space = scale->find("space");
    // Any other spacing is dropped, so a v1 density outside these two words fails the comparison
    // in theme_layers_from_v1.
    if (theme_is_text(space, "comfortable") || theme_is_text(space, "compact")) {
      controls.set("density", *space);
      write_controls = true;
    }
    if (const json::Value* text = scale->find("text"); text != nullptr && text->is_number())
      object_entry_set(theme, "scale", "text", *text);
    if (const json::Value* round = scale->find("round"); round != nullptr && round->is_string())
      object_entry_set(theme, "scale", "round", *round);
  }
  if (const json::Value* text = theme_object_member(layer, "text")) {
    json::Value type = theme_empty_object();
    for (const auto& [role, o] : text->as_object()) {
      const auto v1 = to_v1_name(kTextRoleNames, role);
      if (!v1 || !o.is_object()) continue;
      if (const json::Value* size = o.find("size")) type.set(std::string(*v1), *size);
      if (const json::Value* lh = o.find("lineHeight")) type.set(std::string(*v1) + "LineHeight", *lh);
    }
    controls.set("type", std::move(type));
    write_controls = true;
  }
  if (const json::Value* background = layer.find("background")) {
    if (!background->is_object()) {
      theme.set("appBackground", *background);
    } else if (theme_is_text(background->find("fill"), "image")) {
      if (const json::Value* image = background->find("image"); image != nullptr && image->is_string())
        theme.set("appBackground", *image);
    }
  }

  if (const json::Value* parts = theme_object_member(layer, "parts")) {
    json::Value overrides = theme_empty_object();
    for (const auto& [name, v] : parts->as_object()) {
      if (theme_listed(kControlPartNames, name)) {
        if (!v.is_object()) {
          controls.set(name, map_control_part(name, v, false));
          continue;
        }
        json::Value kept = theme_empty_object();
        for (const auto& [t, x] : v.as_object()) {
          // In a control part a string under a colour token goes back to "overrides" as
          // "part.token"; all other members stay with the control.
          std::optional<std::string> token = x.is_string() ? part_color_token(name, t) : std::nullopt;
          if (token) {
            overrides.set(name + "." + *token, x);
          } else {
            kept.set(t, x);
          }
        }
        // If every member became an override, no control is written, but a part that was empty
        // from the start gives an empty control.
        if (!kept.as_object().empty() || v.as_object().empty()) controls.set(name, map_control_part(name, kept, false));
      } else if (v.is_object()) {
        for (const auto& [t, x] : v.as_object()) {
          if (name == "chats" && t == "wallpaper") {
            theme.set("chatBackground", x);
          } else if (x.is_string()) {
            // Other parts have no control to fall back on, so members that are not strings are
            // dropped.
            const std::string token = layer_name_or_same(to_v1_name(kColorTokenNames, t), t);
            overrides.set(name.empty() ? token : name + "." + token, x);
          }
        }
      }
    }
    // Both groups are written even when one is empty; the comparison ignores empty top-level
    // objects, so a theme that had only one of them still matches.
    theme.set("controls", std::move(controls));
    theme.set("overrides", std::move(overrides));
  } else if (write_controls) {
    theme.set("controls", std::move(controls));
  }

  if (const json::Value* moments = theme_object_member(layer, "moments")) {
    for (const auto& [m, o] : moments->as_object()) {
      if (!o.is_object()) continue;
      const json::Value* effect = o.find("effect");
      if (m == "checkbox.tick") {
        if (effect == nullptr) continue;
        if (effect->is_string()) {
          const std::string& e = effect->as_string();
          theme.set("celebration", json::Value(e != "none"));
          // A plain {"effect": "confetti"} is fully told by a celebration of true. Another effect,
          // or confetti with further members, also keeps its moment, as true alone would bring
          // back only the plain form.
          if (e != "none" && !(e == "confetti" && o.as_object().size() == 1)) object_entry_set(theme, "moments", m, o);
        } else if (o.as_object().size() == 1) {
          theme.set("celebration", *effect);
        }
      } else if (effect != nullptr && effect->is_string() && theme_listed(kMomentNames, m)) {
        object_entry_set(theme, "moments", m, o);
      }
    }
  }

  static constexpr std::array<std::string_view, 13> kConsumed = {"base",  "text",  "name",    "type",    "fonts",
                                                                 "scale", "color", "parts",   "palette", "moments",
                                                                 "v1",    "id",    "background"};
  for (const auto& [k, v] : layer.as_object()) {
    if (!theme_listed(kConsumed, k)) theme.set(k, v);
  }
  return theme;
}

json::Value normalize_tick_moment(const json::Value& theme) {
  if (!theme.is_object()) return theme;
  const json::Value* celebration = theme.find("celebration");
  // Only a literal false counts as off; a missing celebration leaves the tick moment in place.
  const bool off = celebration != nullptr && celebration->is_bool() && !celebration->as_bool();
  json::Object out;
  out.reserve(theme.as_object().size());
  for (const auto& [k, v] : theme.as_object()) {
    json::Value value = v;
    if (off && k == "moments" && value.is_object()) value.erase("checkbox.tick");
    // Tested after the erase, so a "moments" that held nothing but the tick disappears as well.
    if (value.is_object() && value.as_object().empty()) continue;
    out.emplace_back(k, std::move(value));
  }
  return json::Value(std::move(out));
}

json::Value theme_layers_from_v1(const json::Value& theme) {
  if (!theme.is_object()) return theme;
  json::Value layer = v1_theme_to_layer(theme);
  // Both sides are normalized because the way back may add empty "controls" or "overrides" and
  // does not restore a tick moment under a false celebration. Any other difference means that the
  // layer would lose something, so the theme is wrapped instead.
  if (normalize_tick_moment(layer_to_v1_theme(layer)) == normalize_tick_moment(theme)) return layer;
  json::Object outer;
  json::Object kept;
  for (const auto& [k, v] : theme.as_object()) {
    (k == "name" || k == "type" || k == "id" ? outer : kept).emplace_back(k, v);
  }
  // "v1" sorts after "id", "name" and "type", so adding it last keeps the byte order of members
  // that came in that order.
  outer.emplace_back("v1", json::Value(std::move(kept)));
  return json::Value(std::move(outer));
}

}  // namespace tw::importer
