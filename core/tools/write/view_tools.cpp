/*
 * Creates, updates, deletes and reorders the saved views of a collection or a global collection. A
 * patch is rewritten first: its keys become camel case and the property names in it become field
 * references. A calendar block at the top of the patch is taken out and put into the view's
 * options once the patch has been merged. The op then runs on a copy of the view list, a new or
 * changed view is parsed and checked for unknown keys, and the whole list is committed as one
 * settings update. An error before the commit therefore leaves the stored views as they were.
 */
#include "core/tools/write/view_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/message_text.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/catalogue/unknown_fields.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/read/answer_rows.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/values/conditions.h"
#include "core/tools/write/calendar_block.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

// view_parse_error spells out the same keys again, so a new view key has to be added in both
// places.
constexpr std::string_view kShortHint =
    "Use the keys kind, name, icon, filters, sorts, groupBy, groupOrder, hiddenGroups, collapsedGroups, columns, "
    "dateField, cards, options, calendar, footer.";

Result<std::string> field_ref(ToolContext& ctx, const std::vector<std::string>& ids, std::string_view text) {
  auto field = resolve_field_ref(ctx, ids, text);
  if (!field) return fail(std::move(field.error()));
  return field->field();
}

// A list was asked for: anything else would read as an empty list and wipe what the view had,
// while the call reported success. Null still clears the key.
Result<void> require_list(std::string_view key, const json::Value& value) {
  if (value.is_array() || value.is_null()) return {};
  return fail(invalid_error(fmt::format("patch.{} must be a list, or null to clear it.", key),
                            fmt::format("Pass {} as a list ([] or null clears it).", key)));
}

// Rewrites one patch value, chosen by its camel-case key, so that the parser later meets field
// references instead of property names. Null comes back unchanged for every key, because update
// reads it as the wish to clear that key. A footer, groupBy or dateField of the wrong type also
// passes through and is left to read_view.
Result<json::Value> normalize_value(ToolContext& ctx, const std::string& key, const json::Value& value,
                                    const std::vector<std::string>& ids) {
  if (key == "footer") {
    if (!value.is_object()) return value;
    json::Value out = json::Object{};
    // The property is the key here and the calculation is the value. In {"Distance": "sum"} only
    // "Distance" is resolved, and "sum" is copied for the parser to judge.
    for (const auto& [field, calc] : value.as_object()) {
      auto id = field_ref(ctx, ids, field);
      if (!id) return fail(std::move(id.error()));
      out.set(std::move(*id), calc);
    }
    return out;
  }
  if (key == "filters" || key == "sorts" || key == "columns") {
    if (auto r = require_list(key, value); !r) return fail(std::move(r.error()));
    // Null leaves here, so the branches for these three keys below can call as_array without a
    // check of their own.
    if (value.is_null()) return value;
  }
  if (key == "filters") {
    json::Array out;
    for (const json::Value& condition : value.as_array()) {
      auto filter = parse_condition(ctx, ids, condition, std::nullopt);
      if (!filter) return fail(std::move(filter.error()));
      out.push_back(json::to_value(*filter));
    }
    return json::Value(std::move(out));
  }
  if (key == "sorts") {
    auto sorts = parse_sorts_arg(ctx, ids, &value);
    if (!sorts) return fail(std::move(sorts.error()));
    json::Array out;
    for (const core::Sort& s : *sorts) out.push_back(json::to_value(s));
    return json::Value(std::move(out));
  }
  if (key == "groupBy" || key == "dateField") {
    if (!value.is_string()) return value;
    auto id = field_ref(ctx, ids, value.as_string());
    if (!id) return fail(std::move(id.error()));
    return json::Value(std::move(*id));
  }
  if (key == "columns") {
    json::Array out;
    for (const json::Value& column : value.as_array()) {
      // A plain string is the short form of a column: "Distance" becomes an object whose field is
      // the reference of Distance.
      if (column.is_string()) {
        auto id = field_ref(ctx, ids, column.as_string());
        if (!id) return fail(std::move(id.error()));
        out.push_back(json::Object{{"field", std::move(*id)}});
        continue;
      }
      if (!column.is_object()) {
        out.push_back(column);
        continue;
      }
      json::Value rewritten = column;
      // "property" is accepted as another word for "field". When both are given, field wins, and
      // property is erased below so that it does not reach the parser as an unknown key.
      const json::Value* named = column.find("field") != nullptr ? column.find("field") : column.find("property");
      if (named != nullptr && named->is_string()) {
        auto id = field_ref(ctx, ids, named->as_string());
        if (!id) return fail(std::move(id.error()));
        rewritten.set("field", std::move(*id));
      }
      rewritten.erase("property");
      out.push_back(std::move(rewritten));
    }
    return json::Value(std::move(out));
  }
  if (key == "options") {
    // A calendar block nested in options gets the same check as one at the top of the patch, and
    // the other options are copied as they are.
    const json::Value* calendar = value.find("calendar");
    if (!value.is_object() || calendar == nullptr || calendar->is_null()) return value;
    auto block = check_calendar_block(ctx, *calendar, ids);
    if (!block) return block;
    json::Value out = value;
    out.set("calendar", std::move(*block));
    return out;
  }
  if (key == "calendar" && !value.is_null()) return check_calendar_block(ctx, value, ids);
  return value;
}

// Goes through the views in list order and takes the first one that fits by id or by name. Of two
// views with the same name, the second can be reached only by its id. The error lists each view
// with its id, so that the caller can choose.
Result<size_t> find_view(const std::vector<core::View>& views, std::string_view text) {
  const std::string wanted = id_from_link_or_text(text);
  for (size_t i = 0; i < views.size(); ++i) {
    if (views[i].id == wanted || same_name(views[i].name, wanted)) return i;
  }
  std::vector<std::string> parts;
  for (const core::View& v : views) parts.push_back(fmt::format("{} ({})", v.name, v.id));
  return fail(
      tool_error(ErrorCode::NotFound,
                 fmt::format("No view \"{}\". Views: {}.", json::shown_in_message(wanted), fmt::join(parts, ", ")),
                 "Pass a view_id from get_collection_views."));
}

Result<core::View> read_view(const json::Value& object) {
  auto view = json::from_value<core::View>(object, json::Road::Tools);
  if (!view) return fail(view_parse_error(view.error()));
  return std::move(*view);
}

// The view list after the op, and the id of the view the op concerned.
struct ViewChange {
  std::vector<core::View> views;
  std::string view_id;
};

// Works on its own copy of the views and gives it back only when the op succeeded. Create comes
// first because it alone needs no view_id; the other ops share the lookup below it.
Result<ViewChange> apply_view_op(const ToolArgs& args, std::string_view op, std::vector<core::View> views,
                                 std::optional<json::Value> patch, const std::optional<json::Value>& calendar,
                                 bool has_calendar) {
  if (op == "create") {
    if (!patch)
      return fail(invalid_error("create needs a patch.", "Pass patch: {\"kind\": \"table\", \"name\": \"All\"}."));
    const json::Value* kind = patch->find("kind");
    // A missing kind, or one that is not a string, becomes empty text and is refused by the check
    // below. Past that check kind_text is the name of a known kind.
    const std::string kind_text = kind != nullptr && kind->is_string() ? kind->as_string() : "";
    if (!core::view_kind_from_name(kind_text)) {
      return fail(invalid_error(fmt::format("\"{}\" is not a view kind.", json::shown_in_message(kind_text)),
                                "Pass patch.kind: table, board, mosaic, books, calendar, gallery, feed or list."));
    }
    const std::string id = new_id_text();
    // Overwrites an id that the patch may carry, so a caller cannot choose the id of a new view.
    patch->set("id", id);
    if (patch->find("name") == nullptr) {
      std::string name = kind_text;
      // Raises the first letter, so a board without a name is called "Board". The sum is right
      // only for a lower-case ASCII letter, which a new kind name must begin with too.
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      patch->set("name", std::move(name));
    }
    // Has to run before read_view, so that the calendar is parsed as part of options.
    move_calendar_into_options(calendar, *patch);
    if (auto r = check_calendar_kind(has_calendar, *patch); !r) return fail(std::move(r.error()));
    auto view = read_view(*patch);
    if (!view) return fail(std::move(view.error()));
    // There is no earlier view to compare with, so every unknown key counts as new.
    if (auto r = check_view_unknown_fields(*view, nullptr); !r) return fail(std::move(r.error()));
    views.push_back(std::move(*view));
    return ViewChange{std::move(views), id};
  }

  auto view_text = require_string_arg(args, "view_id");
  if (!view_text) return fail(std::move(view_text.error()));
  auto at = find_view(views, *view_text);
  if (!at) return fail(std::move(at.error()));
  // Copied now, because the branches below replace, erase or move the view it is read from.
  const std::string id = views[*at].id;

  if (op == "update") {
    if (!patch) return fail(invalid_error("update needs a patch.", "Pass patch with only the keys that change."));
    // Starts from the JSON of the stored view, so keys that the patch leaves out keep their
    // values. The merge is one level deep: a filters list or an options object in the patch
    // replaces the old one whole.
    json::Value merged = json::to_value(views[*at]);
    for (const auto& [key, value] : patch->as_object()) {
      // The id stays that of the stored view, whatever the patch says.
      if (key == "id") continue;
      // Null removes the key. With {"name": "Long", "icon": null} the name changes, the icon goes
      // and the rest stays.
      if (value.is_null()) {
        merged.erase(key);
      } else {
        merged.set(key, value);
      }
    }
    // Done after the merge, so the calendar joins the options that the view ends up with, be they
    // old or from the patch.
    move_calendar_into_options(calendar, merged);
    // Looks at the merged kind. A patch may thus change the calendar of a calendar view without
    // repeating its kind, or turn a table into a calendar view and add the block in one call.
    if (auto r = check_calendar_kind(has_calendar, merged); !r) return fail(std::move(r.error()));
    auto view = read_view(merged);
    if (!view) return fail(std::move(view.error()));
    // The stored view is passed so that only unknown keys added by this patch are refused. It has
    // to be compared before the next line overwrites it.
    if (auto r = check_view_unknown_fields(*view, &views[*at]); !r) return fail(std::move(r.error()));
    views[*at] = std::move(*view);
  } else if (op == "delete") {
    views.erase(views.begin() + static_cast<std::ptrdiff_t>(*at));
  } else {
    // Every op other than create, update and delete ends up here, so a new op needs its own branch
    // above this one.
    auto position = get_whole_number_arg(args, "position");
    if (!position) return fail(std::move(position.error()));
    if (!*position) return fail(invalid_error("reorder needs position.", "Pass position: the new 0-based place."));
    core::View moved = std::move(views[*at]);
    views.erase(views.begin() + static_cast<std::ptrdiff_t>(*at));
    // The position counts in the list without the moved view, and one past the end means last.
    // With A, B, C and A moved to 1, the rest is B, C and the result B, A, C; position 9 is cut to
    // 2 and gives B, C, A.
    const size_t place = std::min<size_t>(**position, views.size());
    views.insert(views.begin() + static_cast<std::ptrdiff_t>(place), std::move(moved));
  }
  return ViewChange{std::move(views), id};
}

// The settings update of a collection or global collection: a full copy of its settings with the
// new view list, every other field of the command left out.
template <class Update, class Row>
core::Command views_update(const Row& row, std::vector<core::View> views) {
  Update update;
  update.id = row.id;
  update.settings = row.settings;
  update.settings->views = std::move(views);
  return core::Command(std::move(update));
}

}  // namespace

// The patch must be an object, which manage_view_tool checks before the call. The first value that
// cannot be rewritten ends the work with its error.
Result<json::Value> normalize_view_patch(ToolContext& ctx, const json::Value& patch,
                                         const std::vector<std::string>& collection_ids) {
  json::Value out = json::Object{};
  for (const auto& [key, value] : patch.as_object()) {
    // The key is converted before its value, because normalize_value compares with camel-case
    // names only; group_by would otherwise keep its property name unresolved.
    std::string camel = snake_to_camel(key);
    auto rewritten = normalize_value(ctx, camel, value, collection_ids);
    if (!rewritten) return rewritten;
    out.set(std::move(camel), std::move(*rewritten));
  }
  return out;
}

// Without a calendar the view is left alone, a null calendar removes the block from options, and
// another value replaces it.
void move_calendar_into_options(const std::optional<json::Value>& calendar, json::Value& view) {
  if (!calendar) return;
  json::Value options = json::Object{};
  // The options are copied before the erase below, since old points into the view.
  if (const json::Value* old = view.find("options"); old != nullptr && old->is_object()) options = *old;
  view.erase("options");
  if (calendar->is_null()) {
    options.erase("calendar");
  } else {
    options.set("calendar", *calendar);
  }
  // Options left empty are not written back. Clearing the calendar of a view that had no other
  // option drops the options key altogether.
  if (!options.as_object().empty()) view.set("options", std::move(options));
}

Result<void> check_calendar_kind(bool has_calendar, const json::Value& view) {
  // False also when the calendar is only being cleared, so null is accepted for a view of any
  // kind.
  if (!has_calendar) return {};
  const json::Value* kind = view.find("kind");
  if (kind != nullptr && kind->is_string() && kind->as_string() == "calendar") return {};
  return fail(
      calendar_error("Only a calendar view has a calendar block. Set kind to calendar, or leave calendar out."));
}

EngineError view_parse_error(const json::JsonError& error) {
  return invalid_error(
      fmt::format("The view does not fit: {}.", error.message),
      "Use the keys kind, name, icon, filters, sorts, groupBy, groupOrder, hiddenGroups, collapsedGroups, columns, "
      "dateField, cards, options, calendar, footer. footer is {\"<property>\": \"<calc>\"}; calc is one of countAll, "
      "countValues, countEmpty, countUnique, percentEmpty, percentNotEmpty, sum, average, median, min, max, range, "
      "earliest, latest, dateRange, checked, unchecked, percentChecked, percentUnchecked.");
}

Result<void> check_view_unknown_fields(const core::View& now, const core::View* before) {
  const std::vector<std::string> added = core::new_unknown_view_keys(now, before);
  if (added.empty()) return {};
  // Names only the first new key, so a caller with two wrong keys learns of them one call at a
  // time.
  return fail(
      invalid_error(fmt::format("The view does not fit: unknown field `{}`.", added.front()), std::string(kShortHint)));
}

// The patch is described as an open object without its keys, so wrong keys come to light only when
// the tool parses the view.
json::Value manage_view_schema() {
  json::Value position = integer_schema("reorder: the new 0-based position.");
  return object_schema(
      {{"collection", string_schema("Collection name or id (list_collections shows them). Names match without case.")},
       {"op", enum_schema({"create", "update", "delete", "reorder"}, "What to do.")},
       {"view_id", string_schema("For update, delete, reorder: the view's id (or its name).")},
       {"patch",
        json::Object{{"type", "object"},
                     {"description", "create: the new view (kind required). update: only the keys that change."}}},
       {"position", std::move(position)}},
      {"collection", "op"});
}

ToolAnswer manage_view_tool(ToolContext& ctx, const ToolArgs& args) {
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto resolved = resolve_collection(ctx, *collection_text);
  if (!resolved) return fail(std::move(resolved.error()));
  auto ids = member_collection_ids(ctx, *resolved);
  if (!ids) return fail(std::move(ids.error()));
  // Both pointers look into resolved, which must outlive them. A row that is not plain is taken to
  // be global from here on, so a third kind of collection would need its own case at each of these
  // choices.
  const auto* plain = std::get_if<core::CollectionRow>(&*resolved);
  const auto* global = std::get_if<core::GlobalCollectionRow>(&*resolved);
  // A copy, because views_update still needs the row's settings as they were read.
  std::vector<core::View> views = plain != nullptr ? plain->settings.views : global->settings.views;

  auto op = require_string_arg(args, "op");
  if (!op) return fail(std::move(op.error()));

  std::optional<json::Value> patch;
  std::optional<json::Value> calendar;
  bool has_calendar = false;
  if (const json::Value* given = json_map_get(args.args, "patch")) {
    if (!given->is_object()) {
      return fail(
          invalid_error("patch must be an object.", "Pass patch as {\"name\": \"Long runs\", \"filters\": [...]}."));
    }
    auto rewritten = normalize_view_patch(ctx, *given, *ids);
    if (!rewritten) return fail(std::move(rewritten.error()));
    if (const json::Value* top = rewritten->find("calendar")) {
      // Copied before the erase, since top points into the patch.
      calendar = *top;
      rewritten->erase("calendar");
    }
    const json::Value* options = rewritten->find("options");
    const json::Value* inner = options != nullptr ? options->find("calendar") : nullptr;
    // True when a calendar is being set, either at the top of the patch or within options. If both
    // are given, the top one replaces the nested one in move_calendar_into_options.
    has_calendar = (calendar && !calendar->is_null()) || (inner != nullptr && !inner->is_null());
    patch = std::move(*rewritten);
  }

  auto change = apply_view_op(args, *op, std::move(views), std::move(patch), calendar, has_calendar);
  if (!change) return fail(std::move(change.error()));

  // The rows for the answer are built first, because the views are moved into the command below.
  json::Array listed;
  for (const core::View& v : change->views) {
    listed.push_back(view_row_json(v));
  }
  const std::string id = plain != nullptr ? plain->id : global->id;
  const std::string name = plain != nullptr ? plain->name : global->name;
  core::Command command = plain != nullptr
                              ? views_update<core::UpdateCollection>(*plain, std::move(change->views))
                              : views_update<core::UpdateGlobalCollection>(*global, std::move(change->views));
  auto out = commit_with_header(ctx, {std::move(command)});
  if (!out) return out;
  out->set("collection", name);
  out->set("collection_id", id);
  // After a delete this is the id of the removed view, which the list of views no longer holds.
  out->set("view_id", change->view_id);
  out->set("views", std::move(listed));
  return out;
}

}  // namespace tw::tools
