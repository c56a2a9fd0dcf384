/*
 * Turns the property values a tool is given into engine commands, without running any.
 * values_to_commands resolves each key to a property of the collection and value_commands picks
 * the conversion by the property's kind: one SetValue or document edit for plain values, a
 * difference of members for tags and relations. That difference is made by member_commands, from
 * the ids the entry holds now. relation_commands reaches the same code for a single relation, with
 * the choice to append. The first error ends the reading, and the commands gathered so far are
 * dropped with it.
 */
#include "core/tools/values/value_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/dashboard/check/dashboard_tools.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

using core::Command;
using core::PropertyKind;
using Commands = std::vector<Command>;

// A null is written by passing an empty ValueData, as the callers below do with {}.
Command set_value(std::string_view entry_id, const core::PropertyRow& p, core::ValueData value) {
  return core::SetValue{std::string(entry_id), p.id, std::move(value)};
}

Result<core::ValueData> date_value(const json::Value& value, const std::optional<std::string>& tz) {
  core::ValueData data;
  if (value.is_object()) {
    // A missing "start" is handed on as an empty value, which leaves the verdict to
    // parse_date_value.
    const json::Value* start_v = value.find("start");
    auto start = parse_date_value(start_v ? *start_v : json::Value(), tz);
    if (!start) return fail(std::move(start.error()));
    data.date_start = start->ms;
    // Zone and all-day come from the start alone; from "end" only the instant is taken, even if it
    // was written in another zone.
    data.date_tz = start->zone;
    data.all_day = start->all_day;
    if (const json::Value* end_v = value.find("end"); end_v && !end_v->is_null()) {
      auto end = parse_date_value(*end_v, tz);
      if (!end) return fail(std::move(end.error()));
      data.date_end = end->ms;
    }
    return data;
  }
  auto start = parse_date_value(value, tz);
  if (!start) return fail(std::move(start.error()));
  data.date_start = start->ms;
  data.date_tz = start->zone;
  data.all_day = start->all_day;
  return data;
}

// Takes a boolean, a number (0 is false, 2 and -1 are true) or one of a few words, trimmed and in
// any case, so " Yes " is true. Other words are refused rather than taken as false. Null is dealt
// with by the caller.
Result<bool> checkbox_value(const core::PropertyRow& p, const json::Value& value) {
  if (value.is_bool()) return value.as_bool();
  if (value.is_number()) return value.as_number() != 0;
  if (value.is_string()) {
    std::string t = pure::lower_text(schema::trim_unicode_space(value.as_string()));
    if (t == "1" || t == "yes" || t == "true" || t == "done") return true;
    if (t == "0" || t == "no" || t == "false") return false;
  }
  return fail(wrong_value_error(p, "true or false", value));
}

// The text a tags item stands for: a text trimmed, an object's "id" (else its "name"), any other
// value's compact JSON.
std::string tag_item_text(const json::Value& item) {
  if (item.is_string()) return std::string(schema::trim_unicode_space(item.as_string()));
  if (item.is_object()) {
    // An "id" that is there but is not a text gives an empty text, even with a "name" beside it,
    // and the caller then skips the item.
    if (const json::Value* id = item.find("id")) return id->is_string() ? id->as_string() : std::string();
    const json::Value* name = item.find("name");
    return name && name->is_string() ? name->as_string() : std::string();
  }
  // So the number 5 stands for a tag called "5".
  return json::to_text(item);
}

// Relation targets may repeat, for example one entry given by title and again by id. Counted by
// distinct id, that is one member and passes a property that holds only one.
size_t distinct_count(const std::vector<std::string>& ids) {
  std::vector<std::string_view> seen;
  for (const std::string& id : ids) {
    if (std::ranges::find(seen, id) == seen.end()) seen.push_back(id);
  }
  return seen.size();
}

// A property without "multiple" holds one member. The engine would keep only the last of
// several, so more than one is refused rather than cut to one without a word.
Result<void> check_single_member(const core::PropertyRow& p, core::MemberKind kind, size_t members,
                                 const json::Value& given) {
  // Zero members pass as well, since that is how a value is emptied.
  if (p.config.multiple || members <= 1) return {};
  const std::string_view one = kind == core::MemberKind::Tag ? "one tag" : "one entry";
  return fail(invalid_error(
      fmt::format("\"{}\" holds {} only, not {}.", json::shown_in_message(p.name), one,
                  json::shown_json_in_message(given)),
      fmt::format("Pass {} for \"{}\", or set \"multiple\": true in its config (set_property_config) to let it hold "
                  "several.",
                  one, json::shown_in_message(p.name))));
}

Result<Commands> tags_commands(const ToolCatalogue& cat, std::string_view entry_id,
                               const core::PropertyRow& p, const json::Value& value,
                               const std::vector<core::FieldValue>* current) {
  Commands creates;
  std::vector<std::string> ids;
  // New names made in this value, by their name key: one tag for every spelling of a name.
  std::vector<std::pair<std::string, std::string>> made;
  for (const json::Value& item : field_value_as_list(value)) {
    std::string text = tag_item_text(item);
    // Blank items are passed over without an error.
    if (schema::trim_unicode_space(text).empty()) continue;
    std::string id;
    // A text that names no tag, even one meant as an id, becomes a new tag of that name.
    if (const core::TagRow* tag = find_tag(cat, text)) {
      id = tag->id;
    } else {
      // The catalogue was read before these commands and does not know the tags made here, so a
      // new name has to be looked up in `made` too. The first spelling becomes the tag's name and
      // later ones reuse its id.
      std::string key = name_key(text);
      auto it = std::ranges::find_if(made, [&](const auto& m) { return m.first == key; });
      if (it != made.end()) {
        id = it->second;
      } else {
        id = new_id_text();
        creates.push_back(core::CreateTag{id, text, std::nullopt, std::nullopt, std::nullopt});
        made.emplace_back(std::move(key), id);
      }
    }
    // Keeps the first place of each id. The single-member check below thus counts distinct tags,
    // so one tag named twice does not count as two.
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
  }
  // Checked before anything is returned, so a refused value leaves no new tags behind.
  if (auto one = check_single_member(p, core::MemberKind::Tag, ids.size(), value); !one) {
    return fail(std::move(one.error()));
  }
  Commands members = member_commands(entry_id, p, core::MemberKind::Tag, ids, current_member_ids(current, p.id), false);
  // The CreateTag commands must stand before the AddMember commands that use their ids.
  creates.insert(creates.end(), std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  return creates;
}

Result<Commands> value_commands(ToolContext& ctx, const ToolCatalogue& cat, std::string_view entry_id,
                                const core::PropertyRow& p, const json::Value& value,
                                const std::vector<core::FieldValue>* current, const std::optional<std::string>& tz) {
  // For the kinds stored with SetValue, null clears the value. Tags and relations have no null
  // case of their own: what field_value_as_list makes of it decides.
  switch (p.kind) {
    case PropertyKind::Text: {
      if (value.is_null()) return Commands{set_value(entry_id, p, {})};
      if (value.is_array() || value.is_object()) return fail(wrong_value_error(p, "text", value));
      core::ValueData data;
      // A number or boolean is kept as its JSON text, so 5 becomes "5"; lists and objects were
      // refused above.
      data.text = value.is_string() ? value.as_string() : json::to_text(value);
      return Commands{set_value(entry_id, p, std::move(data))};
    }
    case PropertyKind::Grid:
    case PropertyKind::Document: {
      if (!value.is_null() && !value.is_string()) return fail(wrong_value_error(p, "markdown text", value));
      // Null counts as empty markdown, and the dashboard check below is run on that too.
      std::string markdown = value.is_string() ? value.as_string() : std::string();
      // A Dashboard is stored only when it passes the dashboard check, so the app can draw it.
      if (auto checked = check_dashboard_value(p, markdown); !checked) return fail(std::move(checked.error()));
      // The new markdown replaces the whole document; nothing is merged with what was there.
      return Commands{core::EditDocument{std::string(entry_id), p.id, core::DocEdit(core::ReplaceMarkdown{markdown})}};
    }
    case PropertyKind::Number:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler: {
      if (value.is_null()) return Commands{set_value(entry_id, p, {})};
      auto n = number_from_value(p, value);
      if (!n) return fail(std::move(n.error()));
      core::ValueData data;
      data.num = *n;
      return Commands{set_value(entry_id, p, std::move(data))};
    }
    case PropertyKind::Checkbox: {
      if (value.is_null()) return Commands{set_value(entry_id, p, {})};
      auto b = checkbox_value(p, value);
      if (!b) return fail(std::move(b.error()));
      core::ValueData data;
      data.boolean = *b;
      return Commands{set_value(entry_id, p, std::move(data))};
    }
    case PropertyKind::Date: {
      if (value.is_null()) return Commands{set_value(entry_id, p, {})};
      auto data = date_value(value, tz);
      if (!data) return fail(std::move(data.error()));
      return Commands{set_value(entry_id, p, std::move(*data))};
    }
    case PropertyKind::Tags:
      return tags_commands(cat, entry_id, p, value, current);
    case PropertyKind::Relation: {
      auto ids = resolve_relation_targets(ctx, p, field_value_as_list(value));
      if (!ids) return fail(std::move(ids.error()));
      // Counts distinct entries, because resolve_relation_targets keeps repeats.
      if (auto one = check_single_member(p, core::MemberKind::Relation, distinct_count(*ids), value); !one) {
        return fail(std::move(one.error()));
      }
      return member_commands(entry_id, p, core::MemberKind::Relation, *ids, current_member_ids(current, p.id), false);
    }
    case PropertyKind::Media:
      // Refused whatever the value, null included, so media cannot be cleared this way either.
      return fail(invalid_error(
          fmt::format("\"{}\" is a media property; files are added in the app or through the folder's Attachments.",
                      p.name),
          fmt::format("Leave \"{}\" out of values.", p.name)));
    case PropertyKind::Json: {
      if (value.is_null()) return Commands{set_value(entry_id, p, {})};
      core::ValueData data;
      // Stored as given, whatever its shape; only null is special and clears it.
      data.json = value;
      return Commands{set_value(entry_id, p, std::move(data))};
    }
    case PropertyKind::Formula:
    case PropertyKind::Children:
      // Computed kinds leave the switch for the error below. Every other case returns, so a case
      // that forgets to would wrongly be reported as computed.
      break;
  }
  return fail(invalid_error(fmt::format("\"{}\" is a {} property; its value is computed.", p.name, kind_word(p.kind)),
                            fmt::format("Leave \"{}\" out; set the values it is computed from instead.", p.name)));
}

}  // namespace

// The ids a property holds now. Without known fields, without a field for the property, or with a
// value that is not a list there are none, and a replacement then has nothing to remove.
std::vector<std::string> current_member_ids(const std::vector<core::FieldValue>* current, std::string_view property_id) {
  if (!current) return {};
  for (const auto& f : *current) {
    if (f.property_id == property_id) return f.value.is_array() ? json_ids_of(f.value.as_array()) : std::vector<std::string>{};
  }
  return {};
}

// The smallest set of commands that leads from the current ids to the new ones. With current [a,
// b] and new [b, c], replacing gives a RemoveMember for a and an AddMember for c, and b is left
// alone. Only membership is compared, so the same ids in another order give no command. Empty new
// ids remove every current member, unless appending.
std::vector<Command> member_commands(std::string_view entry_id, const core::PropertyRow& property,
                                     core::MemberKind kind, const std::vector<std::string>& new_ids,
                                     const std::vector<std::string>& current_ids, bool append) {
  std::vector<Command> out;
  auto contains = [](const std::vector<std::string>& list, const std::string& id) {
    return std::ranges::find(list, id) != list.end();
  };
  if (!append) {
    for (const auto& id : current_ids) {
      if (!contains(new_ids, id)) out.push_back(core::RemoveMember{std::string(entry_id), property.id, kind, id});
    }
  }
  for (const auto& id : new_ids) {
    // Appending skips this test, so an id that is already a member still gets an AddMember.
    if (!append && contains(current_ids, id)) continue;
    out.push_back(core::AddMember{std::string(entry_id), property.id, kind, id, std::nullopt});
  }
  return out;
}

// Gives one id for each item, in the same order and with repeats kept, or the first error. A text
// is tried as an app link, then as an id, and only then as a title. Conditions use it too, so it
// must not change anything.
Result<std::vector<std::string>> resolve_relation_targets(ToolContext& ctx, const core::PropertyRow& property,
                                                          const json::Array& items) {
  std::vector<std::string> ids;
  for (const json::Value& item : items) {
    std::string text;
    if (item.is_string()) {
      text = std::string(schema::trim_unicode_space(item.as_string()));
    } else if (item.is_object()) {
      const json::Value* id = item.find("id");
      // An object counts only by its "id"; without a text there, the empty text goes through the
      // same steps as any other.
      if (id && id->is_string()) text = id->as_string();
    } else {
      return fail(wrong_value_error(property, "entry titles or ids", item));
    }
    auto link = check_entry_link(text);
    if (!link) return fail(std::move(link.error()));
    // A link yields the entry's id, which then takes the id path below.
    if (*link) text = **link;
    // An id is taken on its form alone; no lookup is made here to see whether the entry exists. It
    // also means that a title written like an id cannot be found as a title.
    if (auto id = any_uuid_form(text)) {
      ids.push_back(std::move(*id));
      continue;
    }
    const auto& targets = property.config.targets;
    // A relation without target collections may link to any entry, so the title is looked up
    // without a collection.
    if (targets.empty()) {
      auto found = find_entry_by_title(ctx, text, std::nullopt);
      if (!found) return fail(std::move(found.error()));
      ids.push_back(std::move(*found));
      continue;
    }
    std::optional<EngineError> last;
    std::optional<std::string> found_id;
    // Targets are tried in their configured order and the first that finds the title wins, even if
    // a later one has an entry of the same name. Any error moves on to the next target.
    for (const auto& target : targets) {
      auto found = find_entry_by_title(ctx, text, target);
      if (found) {
        found_id = std::move(*found);
        break;
      }
      last = std::move(found.error());
    }
    // `last` is set here: there is at least one target, and each one that failed stored its error.
    // With several targets the person sees the error of the last one.
    if (!found_id) return fail(std::move(*last));
    ids.push_back(std::move(*found_id));
  }
  return ids;
}

// Builds the commands for one relation of an existing entry. Without `append` the targets replace
// what is linked; with it they are added. A relation that holds one entry needs its own checks,
// since adding could make two.
Result<std::vector<Command>> relation_commands(ToolContext& ctx, const core::EntryView& entry,
                                               const core::PropertyRow& property, const json::Array& targets,
                                               bool append) {
  auto ids = resolve_relation_targets(ctx, property, targets);
  if (!ids) return fail(std::move(ids.error()));
  std::vector<std::string> current = current_member_ids(&entry.fields, property.id);
  if (!property.config.multiple) {
    // The list is wrapped into a value only so that an error can quote it.
    json::Value given(targets);
    if (auto one = check_single_member(property, core::MemberKind::Relation, distinct_count(*ids), given); !one) {
      return fail(std::move(one.error()));
    }
    // After the check above, all ids are the same entry, so the first stands for them. With
    // current [a], appending a gives no commands and appending b is refused; with nothing linked
    // yet, either one goes on to be added.
    if (append && !ids->empty()) {
      // Appending to a relation that holds one entry: the entry it holds already is nothing to do,
      // another one would make two.
      if (std::ranges::find(current, ids->front()) != current.end()) return std::vector<Command>{};
      if (!current.empty()) {
        return fail(invalid_error(
            fmt::format("\"{}\" holds one entry only, and already links {}.", json::shown_in_message(property.name),
                        json::shown_in_message(current.front())),
            fmt::format("Pass append false to replace its target, or set \"multiple\": true in its config "
                        "(set_property_config) to let \"{}\" hold several.",
                        json::shown_in_message(property.name))));
      }
    }
  }
  return member_commands(entry.ref.id, property, core::MemberKind::Relation, *ids, current, append);
}

Result<std::vector<Command>> values_to_commands(ToolContext& ctx, const core::CollectionRow& collection,
                                                std::string_view entry_id, const ValuePairs& pairs,
                                                const std::vector<core::FieldValue>* current,
                                                const std::optional<std::string>& tz) {
  // Read once and used for all pairs, so a tag created for one of them is not in the catalogue the
  // next one searches.
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  std::vector<Command> out;
  for (const auto& [key, value] : pairs) {
    // Keys are resolved within this collection only, and one unknown key fails the whole call.
    auto property = resolve_property(**cat, collection.id, key);
    if (!property) return fail(std::move(property.error()));
    auto commands = value_commands(ctx, **cat, entry_id, **property, value, current, tz);
    if (!commands) return fail(std::move(commands.error()));
    // Commands keep the order of the pairs, and within a pair the order its conversion gave, which
    // new tags rely on.
    out.insert(out.end(), std::make_move_iterator(commands->begin()), std::make_move_iterator(commands->end()));
  }
  return out;
}

}  // namespace tw::tools
