/*
 * Turns the arguments of three write tools into core commands and commits them: creating an entry,
 * changing one, and writing its Markdown body. Each handler reads and resolves its arguments step
 * by step and returns the first error, so nothing is committed when an argument is refused. The
 * create and update handlers gather their commands in one vector, the entry's own fields first and
 * property values after, and hand it to a single commit that reads the entry back. Both send their
 * dates through entry_date_args, but only the update passes a current entry to fall back on.
 */
#include "core/tools/write/entry_tools.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/unicode_text.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/dashboard/check/dashboard_tools.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/values/value_commands.h"
#include "core/tools/values/value_words.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

constexpr std::string_view kEntryText = "Entry id, or its exact title (add collection to narrow a title).";
constexpr std::string_view kNarrowText = "Optional: the collection's name or id, to narrow an entry title.";
constexpr std::string_view kTzText =
    "IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.";

// The value under `key`, or none when the key is absent (null is a value here).
const json::Value* arg_value(const ToolArgs& args, std::string_view key) { return json_map_get(args.args, key); }

// The title pairs come out of the values: an agent often sends the title as a value, and a
// collection has no Title property to take it. A real property of that name keeps its value.
std::optional<std::string> take_title_pairs(ValuePairs& pairs, const std::vector<const core::PropertyRow*>& properties) {
  // Keys are compared through name_key, and only the first title-like pair counts, even when its
  // value is not text: {"Title":5,"name":"B"} sets seen on 5, drops both pairs and returns none. A
  // title-like key that matches a property of the collection goes to kept, so a collection with a
  // Name property still gets its value.
  std::optional<std::string> title;
  bool seen = false;
  ValuePairs kept;
  for (auto& [key, value] : pairs) {
    const std::string k = name_key(key);
    bool title_word = k == "title" || k == "name" || k == "@title";
    if (title_word) {
      for (const core::PropertyRow* p : properties) {
        if (name_key(p->name) == k) title_word = false;
      }
    }
    if (!title_word) {
      kept.emplace_back(std::move(key), std::move(value));
      continue;
    }
    if (!seen) {
      seen = true;
      if (value.is_string()) title = value.as_string();
    }
  }
  pairs = std::move(kept);
  return title;
}

// Reads an optional text argument whose null means "clear": absent, cleared or set.
Result<core::ThreeState<std::string>> clearable_text_arg(const ToolArgs& args, std::string_view key) {
  // A missing key and a null have to be told apart here, since update_entry leaves a field alone
  // for the first and clears it for the second. With both handled, the text read below is
  // dereferenced twice: once for the Result and once for the optional inside it.
  const json::Value* v = arg_value(args, key);
  if (v == nullptr) return core::ThreeState<std::string>();
  if (v->is_null()) return core::ThreeState<std::string>::cleared();
  auto text = get_string_arg(args, key);
  if (!text) return fail(std::move(text.error()));
  return core::ThreeState<std::string>(**text);
}

// Start, end, zone and all-day flag are copied as a set, because the same start under another zone
// or flag could read as a different day. The optional lets log_entry_tool assign the result
// straight to the date it did not get.
std::optional<core::EntryDate> parent_date(const core::EntryView& parent) {
  core::EntryDate date;
  date.start = parent.ref.date_start;
  date.end = parent.ref.date_end;
  date.tz = parent.date_tz;
  date.all_day = parent.ref.all_day;
  return date;
}

std::string_view property_kind_name(core::PropertyKind kind) { return kind_word(kind); }

}  // namespace

json::Value log_entry_input_schema() {
  return object_schema(
      {
          {"collection", string_schema("Collection name or id (list_collections shows them). Names match without case.")},
          {"title", string_schema("The entry's title. Optional.")},
          {"date", date_arg_schema("Entry date: YYYY-MM-DD (a whole day) or ISO date-time. Omit for now.")},
          {"date_end", date_arg_schema("Optional end of the Entry date.")},
          {"tz", string_schema(kTzText)},
          {"icon", string_schema("Optional emoji.")},
          {"values", values_arg_schema()},
          {"parent", string_schema("Optional: make it a sub-entry of this entry (id or title).")},
          {"order_key", string_schema("Optional sort position among its siblings.")},
      },
      {"collection"});
}

json::Value update_entry_input_schema() {
  return object_schema(
      {
          {"entry", string_schema(kEntryText)},
          {"collection", string_schema(kNarrowText)},
          {"title", string_schema("New title.")},
          {"date", date_arg_schema("New Entry date: YYYY-MM-DD or ISO date-time.")},
          {"date_end", date_arg_schema("New end of the Entry date; null removes the end.")},
          {"tz", string_schema(kTzText)},
          {"icon", nullable_string_schema("New emoji; null goes back to the collection's icon.")},
          {"values", values_arg_schema()},
          {"order_key", nullable_string_schema("New position among siblings.")},
      },
      {"entry"});
}

json::Value set_entry_body_input_schema() {
  return object_schema(
      {
          {"entry", string_schema(kEntryText)},
          {"collection", string_schema(kNarrowText)},
          {"markdown", string_schema("The full new body (or the text to add, with append).")},
          {"append", bool_schema("true = add after the existing body instead of replacing it.")},
          {"property", string_schema("Optional: which Block document property (kind document; name or id). Default: "
                                     "the collection's first Block document property.")},
      },
      {"entry", "markdown"});
}

Result<std::optional<core::EntryDate>> entry_date_args(const ToolArgs& args, const std::optional<std::string>& tz,
                                                       const core::EntryView* current) {
  const json::Value* date = arg_value(args, "date");
  const json::Value* end = arg_value(args, "date_end");
  // Only the instant of the parsed end is kept; its own zone and all-day flag are ignored, so
  // those of the start govern the whole date. An absent and a null end both leave the date without
  // one.
  auto read_end = [&](core::EntryDate& out) -> Result<void> {
    if (end == nullptr || end->is_null()) {
      out.end.reset();
      return {};
    }
    auto e = parse_date_value(*end, tz);
    if (!e) return fail(std::move(e.error()));
    out.end = e->ms;
    return {};
  };
  if (date != nullptr) {
    if (date->is_null()) {
      return fail(tool_error(ErrorCode::RuleBroken, "The Entry date can never be empty.",
                             "Pass a date (YYYY-MM-DD or ISO date-time), or leave date out to keep it."));
    }
    auto start = parse_date_value(*date, tz);
    if (!start) return fail(std::move(start.error()));
    core::EntryDate out{start->ms, std::nullopt, start->zone, start->all_day};
    if (auto r = read_end(out); !r) return fail(std::move(r.error()));
    return std::optional<core::EntryDate>(std::move(out));
  }
  // Reached only when date is absent. The current start is reused, so start 1792036800000 with
  // date_end 1792045800000 gives a date 150 minutes long, while a null date_end gives the same
  // start with no end.
  if (end != nullptr && current != nullptr) {
    core::EntryDate out{current->ref.date_start, std::nullopt, current->date_tz, current->ref.all_day};
    if (auto r = read_end(out); !r) return fail(std::move(r.error()));
    return std::optional<core::EntryDate>(std::move(out));
  }
  return std::optional<core::EntryDate>();
}

// Resolves the collection, title, parent and date, then builds a create command followed by the
// value commands. Because the commit is the last step, a value that is refused while its command
// is built stops the whole entry and does not leave one with some values missing.
ToolAnswer log_entry_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto collection = resolve_plain_collection(ctx, *collection_text);
  if (!collection) return fail(std::move(collection.error()));
  const json::Value* values_arg = arg_value(args, "values");
  auto pairs = read_values_argument(values_arg != nullptr ? *values_arg : json::Value());
  if (!pairs) return fail(std::move(pairs.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto title = get_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  // This runs even when a title argument is present, because the title-like pair has to leave the
  // values either way: in a collection with no such property, title "A" with values {"name":"B"}
  // gives an entry titled A and no value for name.
  std::optional<std::string> value_title = take_title_pairs(*pairs, collection_properties(**cat, collection->id));
  if (!*title) *title = std::move(value_title);

  auto parent_text = get_string_arg(args, "parent");
  if (!parent_text) return fail(std::move(parent_text.error()));
  std::optional<core::EntryView> parent;
  if (*parent_text) {
    auto p = resolve_entry(ctx, **parent_text);
    if (!p) return fail(std::move(p.error()));
    parent = std::move(*p);
  }
  auto date = entry_date_args(args, *tz, nullptr);
  if (!date) return fail(std::move(date.error()));
  // A sub-entry logged without a date belongs to its parent's moment.
  if (!*date && parent) *date = parent_date(*parent);

  // The id is made before the commit because the value commands and the read-back both need to
  // name the new entry. For the same reason the create command goes into the list first.
  const std::string id = new_id_text();
  auto icon = get_string_arg(args, "icon");
  if (!icon) return fail(std::move(icon.error()));
  auto order_key = get_string_arg(args, "order_key");
  if (!order_key) return fail(std::move(order_key.error()));

  core::CreateEntry create;
  create.id = id;
  create.collection_id = collection->id;
  if (parent) create.parent_id = parent->ref.id;
  create.title = std::move(*title);
  create.icon = std::move(*icon);
  create.date = std::move(*date);
  create.order_key = std::move(*order_key);
  std::vector<core::Command> commands;
  commands.emplace_back(std::move(create));
  auto values = values_to_commands(ctx, *collection, id, *pairs, nullptr, *tz);
  if (!values) return fail(std::move(values.error()));
  for (core::Command& c : *values) commands.push_back(std::move(c));
  return commit_and_read_back(ctx, std::move(commands), id);
}

// Builds at most one UpdateEntry for the entry's own fields, appends commands for its property
// values, and sends them to a single commit. take_title_pairs is not applied here: the values go
// to values_to_commands as they came, along with the fields the entry holds now.
ToolAnswer update_entry_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto title = get_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  auto date = entry_date_args(args, *tz, &*entry);
  if (!date) return fail(std::move(date.error()));
  auto icon = clearable_text_arg(args, "icon");
  if (!icon) return fail(std::move(icon.error()));
  auto order_key = clearable_text_arg(args, "order_key");
  if (!order_key) return fail(std::move(order_key.error()));

  std::vector<core::Command> commands;
  // Leaving the command out when no own field was given keeps a values-only call from sending an
  // empty update, and it is what lets the test for an empty list below work. date_end alone
  // counts, since entry_date_args has made a whole date of it.
  if (*title || *date || !icon->is_absent() || !order_key->is_absent()) {
    core::UpdateEntry update;
    update.id = entry->ref.id;
    update.title = std::move(*title);
    update.icon = std::move(*icon);
    update.date = std::move(*date);
    update.order_key = std::move(*order_key);
    commands.emplace_back(std::move(update));
  }
  const json::Value* values_arg = arg_value(args, "values");
  auto pairs = read_values_argument(values_arg != nullptr ? *values_arg : json::Value());
  if (!pairs) return fail(std::move(pairs.error()));
  // The catalogue is needed here only to turn values into commands. An empty values object arrives
  // as no pairs and adds nothing.
  if (!pairs->empty()) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    const core::CollectionRow* collection = find_catalogue_collection_by_id(**cat, entry->ref.collection_id);
    if (collection == nullptr) return fail(EngineError::not_found("collection", entry->ref.collection_id));
    auto values = values_to_commands(ctx, *collection, entry->ref.id, *pairs, &entry->fields, *tz);
    if (!values) return fail(std::move(values.error()));
    for (core::Command& c : *values) commands.push_back(std::move(c));
  }
  // tz alone ends here: it only says how to read dates and times and is no change in itself. The
  // same goes for values given as {}.
  if (commands.empty()) {
    return fail(invalid_error("Nothing to change.", "Pass at least one of title, date, date_end, icon, order_key or values."));
  }
  return commit_and_read_back(ctx, std::move(commands), entry->ref.id);
}

// Picks the property, builds the full new text, checks it and only then commits a ReplaceMarkdown.
// Appending is done here by joining old and new text, so the command carries the complete body and
// not just the addition.
ToolAnswer set_entry_body_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const std::vector<const core::PropertyRow*> properties = collection_properties(**cat, entry->ref.collection_id);
  auto property_text = get_string_arg(args, "property");
  if (!property_text) return fail(std::move(property_text.error()));
  const core::PropertyRow* property = nullptr;
  // The default is the first property of kind Document in the order collection_properties gives. A
  // Grid is passed over even when it comes earlier, so a dashboard is changed only when the caller
  // names it.
  if (!*property_text) {
    for (const core::PropertyRow* p : properties) {
      if (p->kind == core::PropertyKind::Document) {
        property = p;
        break;
      }
    }
    if (property == nullptr) {
      return fail(invalid_error(
          fmt::format("Collection \"{}\" has no Block document property, so its entries have no body.",
                      entry->ref.collection_name),
          "Add one with add_property (kind document), then call set_entry_body again."));
    }
  } else {
    auto p = resolve_property(**cat, entry->ref.collection_id, **property_text);
    if (!p) return fail(std::move(p.error()));
    property = *p;
  }
  if (property->kind != core::PropertyKind::Document && property->kind != core::PropertyKind::Grid) {
    return fail(invalid_error(fmt::format("\"{}\" is a {} property, not a Block document or Dashboard.", property->name,
                                          property_kind_name(property->kind)),
                              "Pass a Block document property, or use update_entry for other values."));
  }
  auto markdown = get_string_arg(args, "markdown");
  if (!markdown) return fail(std::move(markdown.error()));
  std::string text = markdown->value_or("");
  auto append = get_bool_arg(args, "append");
  if (!append) return fail(std::move(append.error()));
  if (append->value_or(false)) {
    // A view into the entry's own field, so entry must outlive it. It stays empty when the
    // property holds no text.
    std::string_view current;
    for (const core::FieldValue& f : entry->fields) {
      if (f.property_id == property->id && f.value.is_string()) current = f.value.as_string();
    }
    if (!schema::trim_unicode_space(current).empty()) {
      std::string_view trimmed = schema::trim_unicode_space(current);
      // Cuts at the end of the trimmed part but starts at the beginning of the old text, so
      // leading space survives and trailing space goes. For "  A\n" trimmed starts at offset 2
      // with length 1, the cut falls at 3, and "  A" is kept. The subtraction relies on trimmed
      // being a view into current itself.
      std::string_view kept = current.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - current.data()));
      text = std::string(kept) + "\n\n" + text;
    }
  }
  // A Dashboard is checked whole, as it would be stored (with append, the old text and the new).
  if (auto checked = check_dashboard_value(*property, text); !checked) return fail(std::move(checked.error()));
  core::EditDocument edit{entry->ref.id, property->id, core::ReplaceMarkdown{std::move(text)}};
  // Copied before the commit because property points at a catalogue row; the answer below then
  // does not depend on that row once the data has changed.
  const std::string property_name = property->name;
  const std::string property_id = property->id;
  auto answer = commit_with_header(ctx, {core::Command(std::move(edit))});
  if (!answer) return answer;
  answer->set("entry", entry_ref_json(entry->ref));
  answer->set("property", property_name);
  answer->set("property_id", property_id);
  return answer;
}

}  // namespace tw::tools
