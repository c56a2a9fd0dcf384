/*
 * Turns the JSON of a `where` or `sort` argument into filter and sort records. parse_where_arg
 * hands each condition to parse_condition, which reads the op, resolves the field name within the
 * given collections, and then converts the value by the field's kind: dates through
 * condition_date_value, relation and tag names to ids, the rest unchanged. The date range is added
 * last, and several conditions are joined by "and". Sorts share the name lookup but take no value.
 * Errors are passed straight up, so a caller gets either a complete result or the first error.
 */
#include "core/tools/values/conditions.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/read/arg_lists.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/values/value_commands.h"
#include "core/tools/values/value_words.h"

namespace tw::tools {
namespace {

// Must equal the number of FilterOp values, which have to run from 0 without gaps, since the
// lookup below casts each index to an op. An op added past the 20th would not be found by its word
// until this is raised.
constexpr size_t kFilterOpCount = 20;

// The match is exact, case included: "eq" is found, "EQ" is not.
std::optional<core::FilterOp> filter_op_from_word(std::string_view word) {
  for (size_t i = 0; i < kFilterOpCount; ++i) {
    auto op = static_cast<core::FilterOp>(i);
    if (core::wire_name(op) == word) return op;
  }
  return std::nullopt;
}

// Leading spaces are skipped for the test only; the caller passes the text on untrimmed.
bool begins_with_at(const std::string& text) { return schema::trim_unicode_space(text).starts_with("@"); }

Result<json::Value> relative_value(std::string_view word) {
  // The stored word is the canonical one, not the one written: "@past_7d" becomes
  // {"relative":"past7d"}.
  auto canonical = relative_date_word(word);
  if (!canonical) return fail(std::move(canonical.error()));
  return json::Value(json::Object{{"relative", *canonical}});
}

// The field name of a condition or sort item: "property" when present (whatever it holds), else
// "field"; nothing when neither is a text.
const std::string* field_name(const json::Value& item) {
  // "field" is looked at only when "property" is absent, so {"property": 5, "field": "Distance"}
  // has no name. The returned pointer leads into `item` and lives no longer than it.
  const json::Value* name = item.find("property");
  if (!name) name = item.find("field");
  if (!name || !name->is_string()) return nullptr;
  return &name->as_string();
}

bool is_date_field(const FieldRef& f) {
  // A field is either a property or a built-in one; `builtin` is read only once there is no
  // property.
  if (f.property) return f.property->kind == core::PropertyKind::Date;
  return *f.builtin == "@date" || *f.builtin == "@createdAt" || *f.builtin == "@updatedAt";
}

// The ids a list names as a list, the id one value names as that id.
json::Value ids_value(std::vector<std::string> ids, bool as_list) {
  // Needs at least one id. For a relation that holds, as a lone value is resolved as a one-item
  // list and each item gives one id or an error.
  if (!as_list) return json::Value(std::move(ids.front()));
  json::Array list;
  list.reserve(ids.size());
  for (std::string& id : ids) list.push_back(json::Value(std::move(id)));
  return json::Value(std::move(list));
}

}  // namespace

Result<json::Value> condition_date_value(const json::Value& value, bool is_end, const std::optional<std::string>& tz) {
  if (value.is_string()) {
    if (begins_with_at(value.as_string())) return relative_value(value.as_string());
    auto ms = parse_date_arg(value.as_string(), is_end, tz);
    if (!ms) return fail(std::move(ms.error()));
    return json::Value(*ms);
  }
  if (value.is_object()) {
    // "relative" wins over "from" and "to", which are then not read.
    if (const json::Value* relative = value.find("relative")) {
      return relative_value(relative->is_string() ? relative->as_string() : std::string());
    }
    // Built afresh from the two known keys, so anything else in the object is dropped and a
    // missing end stays missing.
    json::Value out = json::Object{};
    for (std::string_view end : {"from", "to"}) {
      const json::Value* v = value.find(end);
      if (!v) continue;
      if (!v->is_string()) {
        // An end that is not a text, such as a number of milliseconds, is kept as it came.
        out.set(std::string(end), *v);
      } else if (begins_with_at(v->as_string())) {
        auto r = relative_value(v->as_string());
        if (!r) return fail(std::move(r.error()));
        out.set(std::string(end), std::move(*r));
      } else {
        // `is_end` plays no part inside a span; each end has its own side. For "to": "2026-10-31"
        // in Europe/Vilnius the parser gives the first instant of 1 November, 1793484000000, and
        // taking 1 off leaves 1793483999999, still in October.
        bool to = end == "to";
        auto ms = parse_date_arg(v->as_string(), to, tz);
        if (!ms) return fail(std::move(ms.error()));
        out.set(std::string(end), json::Value(to ? *ms - 1 : *ms));
      }
    }
    return out;
  }
  // Numbers, booleans and lists pass through for the query engine to judge.
  return value;
}

Result<core::Filter> parse_condition(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                     const json::Value& condition, const std::optional<std::string>& tz) {
  if (!condition.is_object()) {
    return fail(
        invalid_error(fmt::format("A condition must be an object, not {}.", json::shown_json_in_message(condition)),
                      "Write conditions as {\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}."));
  }
  // A missing op, or one that is not a text, means eq: {"op": 7} reads as eq. Only a text that
  // names no op is an error.
  core::FilterOp op = core::FilterOp::Eq;
  if (const json::Value* word = condition.find("op"); word && word->is_string()) {
    auto found = filter_op_from_word(word->as_string());
    if (!found) {
      return fail(invalid_error(
          fmt::format("\"{}\" is not a filter op.", json::shown_in_message(word->as_string())),
          "Use eq, neq, contains, notContains, startsWith, endsWith, empty, notEmpty, gt, gte, lt, lte, before, "
          "after, between, anyOf, noneOf, allOf, and, or."));
    }
    op = *found;
  }
  core::Filter filter;
  filter.op = op;
  // A group takes nothing but its rules. Without a "rules" list it is returned with none, and any
  // "property" or "value" beside them is not read.
  if (op == core::FilterOp::And || op == core::FilterOp::Or) {
    if (const json::Value* rules = condition.find("rules"); rules && rules->is_array()) {
      auto read = condition_rules(ctx, collection_ids, rules->as_array(), tz);
      if (!read) return fail(std::move(read.error()));
      filter.rules = std::move(*read);
    }
    return filter;
  }

  const std::string* name = field_name(condition);
  if (!name) {
    return fail(
        invalid_error(fmt::format("The condition {} names no property.", json::shown_json_in_message(condition)),
                      "Add \"property\": a property name or id, or title / date / created / updated."));
  }
  // The name is resolved before the value is looked at, so an unknown property is reported even
  // for "empty", which needs no value.
  auto field = resolve_field_ref(ctx, collection_ids, *name);
  if (!field) return fail(std::move(field.error()));
  filter.field = field->field();

  const json::Value* value = condition.find("value");
  // Without a value the filter carries none, whatever the op; nothing here demands one.
  if (!value || value->is_null()) return filter;

  if (is_date_field(*field)) {
    // These ops take the end of a named day, the others its start. In Europe/Vilnius "after
    // 2026-10-11" compares with 1791752400000, midnight going into the 12th, and "before
    // 2026-10-11" with 1791666000000, midnight going into the 11th.
    bool is_end = op == core::FilterOp::Gt || op == core::FilterOp::Lte || op == core::FilterOp::After;
    auto v = condition_date_value(*value, is_end, tz);
    if (!v) return fail(std::move(v.error()));
    filter.value = std::move(*v);
  } else if (field->property && field->property->kind == core::PropertyKind::Relation) {
    // A lone value is wrapped into a list for the resolver, and ids_value unwraps it again, so the
    // filter keeps the shape it was given.
    auto ids = resolve_relation_targets(ctx, *field->property, value->is_array() ? value->as_array() : json::Array{*value});
    if (!ids) return fail(std::move(ids.error()));
    filter.value = ids_value(std::move(*ids), value->is_array());
  } else if (field->property && field->property->kind == core::PropertyKind::Tags) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    // The one-value span points at `value` itself, without a copy. An unknown tag name is an error
    // here; a filter does not create tags.
    auto ids = condition_tag_ids(**cat, value->is_array() ? std::span<const json::Value>(value->as_array())
                                                          : std::span<const json::Value>(value, 1));
    if (!ids) return fail(std::move(ids.error()));
    filter.value = ids_value(std::move(*ids), value->is_array());
  } else {
    filter.value = *value;
  }
  return filter;
}

Result<std::optional<core::Filter>> parse_where_arg(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                    const json::Value* where,
                                                    const std::optional<pure::DateRange>& range,
                                                    const std::optional<std::string>& tz) {
  std::vector<core::Filter> conditions;
  if (where && !where->is_null()) {
    // A bare object is taken as a list of one.
    if (where->is_object()) {
      auto c = parse_condition(ctx, collection_ids, *where, tz);
      if (!c) return fail(std::move(c.error()));
      conditions.push_back(std::move(*c));
    } else if (where->is_array()) {
      for (const json::Value& item : where->as_array()) {
        auto c = parse_condition(ctx, collection_ids, item, tz);
        if (!c) return fail(std::move(c.error()));
        conditions.push_back(std::move(*c));
      }
    } else {
      return fail(
          invalid_error(fmt::format("where must be a list of conditions, not {}.", json::shown_json_in_message(*where)),
                        "Pass where as [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}]."));
    }
  }
  // The range is half-open: start 10 and end 20 give "@date" gte 10 and "@date" lt 20, so 20
  // itself is out. Either end may be missing.
  if (range && range->start) {
    core::Filter f;
    f.field = "@date";
    f.op = core::FilterOp::Gte;
    f.value = json::Value(*range->start);
    conditions.push_back(std::move(f));
  }
  if (range && range->end) {
    core::Filter f;
    f.field = "@date";
    f.op = core::FilterOp::Lt;
    f.value = json::Value(*range->end);
    conditions.push_back(std::move(f));
  }
  // No conditions means no filter at all, not an empty group; a single condition is returned
  // without a group around it.
  if (conditions.empty()) return std::optional<core::Filter>();
  if (conditions.size() == 1) return std::optional<core::Filter>(std::move(conditions.front()));
  core::Filter group;
  group.op = core::FilterOp::And;
  group.rules = std::move(conditions);
  return std::optional<core::Filter>(std::move(group));
}

Result<std::vector<core::Sort>> parse_sorts_arg(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                const json::Value* sort) {
  std::vector<core::Sort> sorts;
  if (!sort || !sort->is_array()) return sorts;
  for (const json::Value& item : sort->as_array()) {
    // A bare name such as "date" is no object, so it ends in the same error as an object without a
    // name.
    const std::string* name = item.is_object() ? field_name(item) : nullptr;
    if (!name) {
      return fail(invalid_error(fmt::format("The sort {} names no property.", json::shown_json_in_message(item)),
                                "Write sorts as {\"property\": \"date\", \"dir\": \"desc\"}."));
    }
    auto field = resolve_field_ref(ctx, collection_ids, *name);
    if (!field) return fail(std::move(field.error()));
    core::Sort s;
    s.field = field->field();
    // A direction that is missing or not a text leaves the record's default, ascending. A text
    // must be exactly "asc" or "desc"; "DESC" is refused.
    if (const json::Value* dir = item.find("dir"); dir && dir->is_string()) {
      if (dir->as_string() == "desc") {
        s.dir = core::SortDir::Desc;
      } else if (dir->as_string() != "asc") {
        return fail(
            invalid_error(fmt::format("\"{}\" is not a sort direction.", json::shown_in_message(dir->as_string())),
                          "Use \"asc\" or \"desc\"."));
      }
    }
    sorts.push_back(std::move(s));
  }
  return sorts;
}

}  // namespace tw::tools
