/*
 * Turns a calendar block into its stored form, or stops at the first fault with an error.
 * check_calendar_block first renames the top-level keys, then checks one part after another on its
 * own copy, so the caller's block is never changed. Sources must be handled before colorBy and
 * popover, because the collections they bring are added to the set in which those two look up
 * property names. Nested objects go through check_object_keys as well, and names are replaced by
 * what the resolvers return. A key that was left out stays out, except version, which is filled
 * in.
 */
#include "core/tools/write/calendar_block.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

// Unsigned values are compared as unsigned, so one above the int64_t maximum cannot wrap to a
// negative number and pass. A negative low is raised to 0 first, since casting it would give a
// huge lower bound; high is expected to be 0 or more. Fractions such as 7.5 are of neither kind
// and give false.
bool is_int_in(const json::Value& v, int64_t low, int64_t high) {
  if (v.kind() == json::Value::Kind::UInt)
    return v.as_uint() >= static_cast<uint64_t>(std::max<int64_t>(low, 0)) &&
           v.as_uint() <= static_cast<uint64_t>(high);
  if (v.kind() == json::Value::Kind::Int) return v.as_int() >= low && v.as_int() <= high;
  return false;
}

// The match is exact: no trimming and no change of case. A value that is not text gives false, so
// callers need no type check of their own.
bool is_text_among(const json::Value& v, std::initializer_list<std::string_view> words) {
  return v.is_string() && std::find(words.begin(), words.end(), v.as_string()) != words.end();
}

// Appends only ids not yet in the list, keeping the order of first appearance: [a, b] plus [b, c]
// gives [a, b, c].
void add_ids(std::vector<std::string>& known, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (std::find(known.begin(), known.end(), id) == known.end()) known.push_back(id);
  }
}

// "{name} ({id})" of each view, joined with ", ".
std::string view_list(const std::vector<core::View>& views) {
  std::vector<std::string> parts;
  for (const core::View& v : views) parts.push_back(fmt::format("{} ({})", v.name, v.id));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// The reference points into c, so c must outlive it. std::get throws if the variant holds anything
// but these two rows, so a new alternative needs a branch here.
const std::vector<core::View>& views_of(const ResolvedCollection& c) {
  if (const auto* plain = std::get_if<core::CollectionRow>(&c)) return plain->settings.views;
  return std::get<core::GlobalCollectionRow>(c).settings.views;
}

// The lambda spells out its reference return type on purpose. With a deduced type it would return
// a copy, and this function would hand back a reference to a dead temporary.
const std::string& name_of(const ResolvedCollection& c) {
  return std::visit([](const auto& row) -> const std::string& { return row.name; }, c);
}

const std::string& id_of(const ResolvedCollection& c) {
  return std::visit([](const auto& row) -> const std::string& { return row.id; }, c);
}

// One source: its rewritten object, and the collections it brings onto the calendar.
Result<json::Value> check_source(ToolContext& ctx, const json::Value& element, const std::string& label,
                                 std::vector<std::string>& source_ids) {
  auto checked = check_object_keys(element, label, {"collection", "view", "hidden", "dateField", "color"});
  if (!checked) return checked;
  json::Value source = std::move(*checked);
  // These pointers aim into source. Each is used up before source.set replaces its value, and the
  // later keys are looked up afresh.
  const json::Value* collection = source.find("collection");
  const json::Value* view = source.find("view");
  // The two null tests are equal both when neither key is there and when both are, so this one
  // comparison refuses both cases.
  if ((collection == nullptr) == (view == nullptr)) {
    return fail(calendar_error(fmt::format("{} needs exactly one of collection or view.", label)));
  }
  if (collection != nullptr) {
    if (!collection->is_string()) {
      return fail(calendar_error(fmt::format("{}.collection must be a collection name or id.", label)));
    }
    auto c = resolve_plain_collection(ctx, collection->as_string());
    if (!c) return fail(std::move(c.error()));
    source.set("collection", c->id);
    // A plain collection brings only itself, while a view brings the ids that
    // member_collection_ids returns. dateField below and the caller's lookup set both depend on
    // this list.
    source_ids = {c->id};
  } else {
    const std::string view_label = label + ".view";
    auto v = check_object_keys(*view, view_label, {"container", "id", "viewId"});
    if (!v) return v;
    const json::Value* id = v->find("id");
    if (id == nullptr || !id->is_string()) {
      return fail(
          calendar_error(fmt::format("{}.id must be the collection or global collection (name or id).", view_label)));
    }
    auto c = resolve_collection(ctx, id->as_string());
    if (!c) return fail(std::move(c.error()));
    // The word comes from what the id resolved to, not from what was sent. A container that was
    // sent can only confirm it.
    const std::string_view word = std::holds_alternative<core::GlobalCollectionRow>(*c) ? "global" : "collection";
    if (const json::Value* container = v->find("container")) {
      if (!is_text_among(*container, {"collection", "global"})) {
        return fail(calendar_error(fmt::format("{}.container must be \"collection\" or \"global\".", view_label)));
      }
      if (container->as_string() != word) {
        return fail(
            calendar_error(fmt::format("{}.container is wrong: \"{}\" is a {}.", view_label, name_of(*c), word)));
      }
    }
    const json::Value* view_id = v->find("viewId");
    // A viewId that is missing or not text becomes empty text. It then normally fails the search
    // below, whose message lists the views to choose from.
    const std::string wanted(view_id != nullptr && view_id->is_string()
                                 ? schema::trim_unicode_space(view_id->as_string())
                                 : std::string_view());
    const auto& views = views_of(*c);
    // Views are tried in their stored order, by exact id or by same_name, and the first match
    // wins. So "long RUNS" finds the view named "Long runs".
    auto found = std::find_if(views.begin(), views.end(), [&](const core::View& candidate) {
      return candidate.id == wanted || same_name(candidate.name, wanted);
    });
    if (found == views.end()) {
      return fail(calendar_error(fmt::format("{}.viewId: \"{}\" has no view \"{}\". Its views: {}.", view_label,
                                             name_of(*c), json::shown_in_message(wanted), view_list(views))));
    }
    // The view object is built anew from resolved values, so container is stored even when it was
    // not sent, and a name in id or viewId is replaced by an id.
    source.set("view", json::Object{{"container", word}, {"id", id_of(*c)}, {"viewId", found->id}});
    auto members = member_collection_ids(ctx, *c);
    if (!members) return fail(std::move(members.error()));
    source_ids = std::move(*members);
  }
  // An explicit null is refused like any other value that is not a boolean; the key has to be left
  // out instead.
  if (const json::Value* hidden = source.find("hidden"); hidden != nullptr && !hidden->is_bool()) {
    return fail(calendar_error(fmt::format("{}.hidden must be true or false.", label)));
  }
  if (const json::Value* date_field = source.find("dateField")) {
    if (!date_field->is_string()) {
      return fail(calendar_error(fmt::format("{}.dateField must be a date property, @date or @createdAt.", label)));
    }
    const std::string text = date_field->as_string();
    // The lookup covers only this source's own collections, so a date property of another source
    // or of the view's own collections does not count.
    auto field = resolve_field_ref(ctx, source_ids, text);
    if (!field) return fail(std::move(field.error()));
    // A result without a property is taken to hold a built-in key, which is why builtin is read
    // without a test. A formula passes on its kind alone; its result type is not looked at here.
    const bool dated = field->property ? (field->property->kind == core::PropertyKind::Date ||
                                          field->property->kind == core::PropertyKind::Formula)
                                       : (*field->builtin == "@date" || *field->builtin == "@createdAt");
    if (!dated) {
      return fail(
          calendar_error(fmt::format("{}.dateField \"{}\" is not a date. Use a date property, @date or @createdAt.",
                                     label, json::shown_in_message(text))));
    }
    source.set("dateField", field->field());
  }
  if (const json::Value* color = source.find("color")) {
    std::optional<std::string> colour;
    // The optional stays empty both for a value that is not text and for an unknown name, so the
    // two share one refusal. " Teal " becomes teal and "#AABBCC" becomes #aabbcc.
    if (color->is_string()) colour = core::normalize_collection_colour(color->as_string());
    if (!colour) {
      return fail(calendar_error(fmt::format(
          "{}.color is not a colour. A collection colour is a palette name (blue, red, ...) or a #rrggbb colour.",
          label)));
    }
    source.set("color", std::move(*colour));
  }
  return source;
}

Result<json::Value> check_popover(ToolContext& ctx, const json::Value& value, const std::vector<std::string>& known) {
  auto checked = check_object_keys(value, "calendar.popover", {"fields"});
  if (!checked) return checked;
  json::Value popover = std::move(*checked);
  const json::Value* fields = popover.find("fields");
  if (fields == nullptr) return popover;
  if (!fields->is_array()) return fail(calendar_error("calendar.popover.fields must be a list."));
  // The new list is built apart, because fields points into popover and is still being read; it
  // replaces the old list after the loop. The order of the items is kept.
  json::Array out;
  for (const json::Value& item : fields->as_array()) {
    if (!item.is_string()) {
      return fail(calendar_error("calendar.popover.fields holds property names, @date, @collection or @body."));
    }
    // "@body" is taken out before the resolver is asked, and the item is stored as it was sent.
    if (schema::trim_unicode_space(item.as_string()) == "@body") {
      out.push_back(item);
      continue;
    }
    auto field = resolve_field_ref(ctx, known, item.as_string());
    if (!field) return fail(std::move(field.error()));
    // Any property may be shown, but of the built-in keys only @date and @collection pass, so
    // "@title" is refused here although it resolves.
    if (field->builtin && *field->builtin != "@date" && *field->builtin != "@collection") {
      return fail(calendar_error(fmt::format(
          "calendar.popover.fields: \"{}\" is not shown there. Use properties, @date, @collection or @body.",
          item.as_string())));
    }
    out.push_back(field->field());
  }
  popover.set("fields", std::move(out));
  return popover;
}

}  // namespace

std::string snake_to_camel(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a to z are raised. Any other character goes through unchanged but still clears the
    // flag, and a second underscore merely sets it again: "a__b" gives "aB", "trailing_" gives
    // "trailing".
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// The refusals written in this file carry this same fix, while errors from the resolvers are
// passed on with their own. The tests hold a copy of the text, so the two must change together.
EngineError calendar_error(std::string message) {
  return invalid_error(std::move(message),
                       "Send calendar as {\"version\": 1, \"sources\": [{\"collection\": \"Tasks\"}], \"mode\": "
                       "{\"computer\": \"week\"}}; manage_view's description lists every key.");
}

Result<json::Value> check_object_keys(const json::Value& value, std::string_view label,
                                      std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return fail(calendar_error(fmt::format("{} must be an object.", label)));
  // Only the object's own keys are renamed. Nested objects are copied as they are and need a call
  // of their own.
  json::Value out = json::Object{};
  for (const auto& [key, member] : value.as_object()) {
    std::string camel = snake_to_camel(key);
    // The name is compared after renaming, with case: week_start becomes weekStart and passes, but
    // weekstart has no underscore to mark the capital and is refused. The message shows the
    // renamed key.
    if (std::find(allowed.begin(), allowed.end(), camel) == allowed.end()) {
      return fail(calendar_error(fmt::format("{} has no key \"{}\". Its keys: {}.", label,
                                             json::shown_in_message(camel), fmt::join(allowed, ", "))));
    }
    out.set(std::move(camel), member);
  }
  return out;
}

Result<json::Value> check_calendar_block(ToolContext& ctx, const json::Value& block,
                                         const std::vector<std::string>& collection_ids) {
  auto checked = check_object_keys(
      block, "calendar",
      {"version", "sources", "colorBy", "untimed", "bubbleTime", "weekStart", "hours", "mode", "popover"});
  if (!checked) return checked;
  json::Value out = std::move(*checked);

  if (const json::Value* version = out.find("version")) {
    // The kind is tested before the number, so the text "1" is refused as well as 2.
    if (!(version->kind() == json::Value::Kind::UInt && version->as_uint() == 1)) {
      return fail(
          calendar_error(fmt::format("calendar.version must be 1, not {}.", json::shown_json_in_message(*version))));
    }
  } else {
    out.set("version", 1);
  }

  // Starts with the view's own collections and grows with every source, so colorBy and popover can
  // name a property of any collection on the calendar.
  std::vector<std::string> known = collection_ids;
  if (const json::Value* sources = out.find("sources")) {
    if (!sources->is_array()) return fail(calendar_error("calendar.sources must be a list."));
    json::Array rewritten;
    const json::Array& items = sources->as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      std::vector<std::string> source_ids;
      auto source = check_source(ctx, items[i], fmt::format("calendar.sources[{}]", i), source_ids);
      if (!source) return source;
      add_ids(known, source_ids);
      rewritten.push_back(std::move(*source));
    }
    // Set only after the loop, because items refers to the array inside out that this call
    // replaces.
    out.set("sources", std::move(rewritten));
  }

  if (const json::Value* color_by = out.find("colorBy")) {
    constexpr std::string_view kColorBy = "calendar.colorBy must be \"source\" or a property.";
    if (!color_by->is_string()) return fail(calendar_error(std::string(kColorBy)));
    // The exact word source is kept as it is and never looked up. Anything else must resolve to a
    // property; a built-in key such as @date resolves but has none, so it gets the same refusal.
    if (color_by->as_string() != "source") {
      auto field = resolve_field_ref(ctx, known, color_by->as_string());
      if (!field) return fail(std::move(field.error()));
      if (!field->property) return fail(calendar_error(std::string(kColorBy)));
      out.set("colorBy", field->property->id);
    }
  }
  if (const json::Value* untimed = out.find("untimed");
      untimed != nullptr && !is_text_among(*untimed, {"bubbles", "hide"})) {
    return fail(calendar_error("calendar.untimed must be \"bubbles\" or \"hide\"."));
  }
  if (const json::Value* bubble = out.find("bubbleTime")) {
    // all_of is true for an empty array, so [] is accepted and stays distinct from leaving the key
    // out.
    const bool ok = bubble->is_array() &&
                    std::all_of(bubble->as_array().begin(), bubble->as_array().end(), [](const json::Value& v) {
                      return is_text_among(v, {"@date", "@createdAt"});
                    });
    if (!ok) return fail(calendar_error("calendar.bubbleTime must be a list of \"@date\" and \"@createdAt\"."));
  }
  if (const json::Value* week = out.find("weekStart"); week != nullptr && !is_int_in(*week, 0, 6)) {
    return fail(calendar_error("calendar.weekStart must be a day number from 0 (Sunday) to 6 (Saturday)."));
  }
  if (const json::Value* hours = out.find("hours")) {
    // The size is tested first so that both indexes exist, and the whole-number tests come before
    // the comparison. [0,24] passes; [9,9] fails because the start must be smaller, and [8,25]
    // because 25 is out of range.
    const bool ok = hours->is_array() && hours->as_array().size() == 2 && is_int_in(hours->as_array()[0], 0, 24) &&
                    is_int_in(hours->as_array()[1], 0, 24) &&
                    hours->as_array()[0].as_number() < hours->as_array()[1].as_number();
    if (!ok)
      return fail(calendar_error("calendar.hours must be [start, end]: whole hours from 0 to 24, start before end."));
  }
  if (const json::Value* mode = out.find("mode")) {
    auto m = check_object_keys(*mode, "calendar.mode", {"computer", "phone"});
    if (!m) return m;
    // The two devices differ in one word: computer takes 4day and phone takes 3day, and neither
    // accepts the other's.
    if (const json::Value* c = m->find("computer");
        c != nullptr && !is_text_among(*c, {"day", "4day", "week", "month", "schedule"})) {
      return fail(calendar_error("calendar.mode.computer must be day, 4day, week, month or schedule."));
    }
    if (const json::Value* p = m->find("phone");
        p != nullptr && !is_text_among(*p, {"day", "3day", "week", "month", "schedule"})) {
      return fail(calendar_error("calendar.mode.phone must be day, 3day, week, month or schedule."));
    }
    // Stores the checked copy, not the value that was sent, so the renamed keys are the ones kept.
    out.set("mode", std::move(*m));
  }
  if (const json::Value* popover = out.find("popover")) {
    auto p = check_popover(ctx, *popover, known);
    if (!p) return p;
    out.set("popover", std::move(*p));
  }
  return out;
}

}  // namespace tw::tools
