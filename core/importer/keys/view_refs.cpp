/*
 * Turns a loosely typed v1 view object into a core::View, passing its binding keys through the
 * KeyRewriter on the way. rewrite_view_refs drives the work: it settles the kind first, since the
 * cards and the default name depend on it, then handles filters, sorts, columns, cards and the
 * date field, and at last copies the remaining members into options. The small readers at the top
 * answer null for a wrong type, so malformed input falls back to defaults instead of failing. The
 * shared state is the KeyRewriter, which gathers rewritten and unmatched keys as the calls go.
 */
#include "core/importer/keys/view_refs.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "core/importer/keys/card_layout.h"
#include "core/importer/source/v1_columns.h"
#include "core/tarnwick-core/catalogue/kind_names.h"

namespace tw::importer {
namespace {

using core::FilterOp;

// Several v1 spellings share one operator, and the comparison is exact, so "isNot" matches and
// "isnot" does not. Keep the size equal to the number of rows: a larger one would leave a trailing
// pair with an empty name, which an empty operator text would then match.
constexpr std::array<std::pair<std::string_view, FilterOp>, 40> kFilterOps = {{
    {"eq", FilterOp::Eq},
    {"is", FilterOp::Eq},
    {"has", FilterOp::Eq},
    {"equals", FilterOp::Eq},
    {"neq", FilterOp::Neq},
    {"isNot", FilterOp::Neq},
    {"notEq", FilterOp::Neq},
    {"is_not", FilterOp::Neq},
    {"not_eq", FilterOp::Neq},
    {"contains", FilterOp::Contains},
    {"notContains", FilterOp::NotContains},
    {"not_contains", FilterOp::NotContains},
    {"startsWith", FilterOp::StartsWith},
    {"starts_with", FilterOp::StartsWith},
    {"endsWith", FilterOp::EndsWith},
    {"ends_with", FilterOp::EndsWith},
    {"empty", FilterOp::Empty},
    {"isEmpty", FilterOp::Empty},
    {"is_empty", FilterOp::Empty},
    {"notEmpty", FilterOp::NotEmpty},
    {"isNotEmpty", FilterOp::NotEmpty},
    {"not_empty", FilterOp::NotEmpty},
    {"is_not_empty", FilterOp::NotEmpty},
    {"gt", FilterOp::Gt},
    {"gte", FilterOp::Gte},
    {"lt", FilterOp::Lt},
    {"lte", FilterOp::Lte},
    {"before", FilterOp::Before},
    {"after", FilterOp::After},
    {"between", FilterOp::Between},
    {"anyOf", FilterOp::AnyOf},
    {"any_of", FilterOp::AnyOf},
    {"in", FilterOp::AnyOf},
    {"noneOf", FilterOp::NoneOf},
    {"none_of", FilterOp::NoneOf},
    {"not_in", FilterOp::NoneOf},
    {"allOf", FilterOp::AllOf},
    {"all_of", FilterOp::AllOf},
    {"and", FilterOp::And},
    {"or", FilterOp::Or},
}};

// The keys the view's own members take; every other key of a v1 view lands in its options.
constexpr std::array<std::string_view, 21> kViewMemberKeys = {
    "id",        "kind",       "name",        "icon",         "emoji",           "sorts",           "cards",
    "layout",    "version",    "filters",     "groupBy",      "dateKey",         "dateField",       "groupOrder",
    "columnOrder", "hiddenGroups", "dateBindingId", "collapsedGroups", "date_binding_id", "groupByBindingId",
    "columnVisibility"};

// Answers null for a value that is no object, so callers may pass a bare string or number. The
// pointer leads into v and is good for as long as v lives unchanged.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

const std::string* text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

// A missing operator and one that is no text both count as "eq", so {"op": 3} and a bare string
// are equality filters.
std::string_view operator_name(const json::Value& filter) {
  const std::string* op = text_at(filter, "op");
  return op ? std::string_view(*op) : std::string_view("eq");
}

// v1 writes "__none__" for the group without a value; the current name is "@none".
std::string none_as_at(std::string text) { return text == "__none__" ? std::string("@none") : text; }

// Gives an empty list when the member is absent or no array, and skips items that are no text:
// ["x", "__none__", 5] becomes ["x", "@none"].
std::vector<std::string> group_values(const json::Value& view, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = member(view, key);
  if (!list || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) {
    if (item.is_string()) out.push_back(none_as_at(item.as_string()));
  }
  return out;
}

bool is_hidden(const json::Value& v) {
  return v.is_string() && (v.as_string() == "hidden" || v.as_string() == "always_hide");
}

// Builds the columns in two passes: first columnOrder, which fixes their order, then the
// columnVisibility keys the order did not name, added at the end. Either member may be missing or
// of the wrong type without affecting the other.
void rewrite_columns(KeyRewriter& keys, const std::optional<std::string>& collection_id, const json::Value& view,
                     core::View& out) {
  const json::Value* visibility = member(view, "columnVisibility");
  if (visibility && !visibility->is_object()) visibility = nullptr;
  // Holds the v1 keys as written, before rewriting, because columnVisibility is keyed by them too.
  std::set<std::string, std::less<>> seen;
  if (const json::Value* order = member(view, "columnOrder"); order && order->is_array()) {
    for (const json::Value& item : order->as_array()) {
      if (!item.is_string()) continue;
      // "__none__" (the "no value" column) resolves to "@none" as a built-in name.
      const std::string& key = item.as_string();
      seen.insert(key);
      const json::Value* shown = visibility ? visibility->find(key) : nullptr;
      // A key without a visibility entry gives a shown column.
      out.columns.push_back(core::ViewColumn{rewrite_key(keys, collection_id, key, "view column"),
                                             shown != nullptr && is_hidden(*shown), std::nullopt, {}});
    }
  }
  if (!visibility) return;
  for (const auto& [key, value] : visibility->as_object()) {
    if (seen.contains(key)) continue;
    // The original text of a shown column outside the order is kept as an option: "c": "visible"
    // gives the option "columnVisibility.c" as well as a column that is not hidden.
    if (!is_hidden(value)) out.options.insert_or_assign("columnVisibility." + key, value);
    out.columns.push_back(
        core::ViewColumn{rewrite_key(keys, collection_id, key, "view column"), is_hidden(value), std::nullopt, {}});
  }
}

// v1 has both "cards" and "layout", while View has one cards value, so the layout is filed inside
// the cards under the kind's v1 text. For kind "board", cards {"gallery": {}} and a layout L give
// {"board": L, "gallery": {}}. Cards that are absent or no object make way for a new object
// holding just the layout.
void rewrite_cards(KeyRewriter& keys, const std::optional<std::string>& collection_id, const json::Value& view,
                   std::string_view kind_text, core::View& out) {
  if (const json::Value* cards = member(view, "cards"))
    out.cards = rewrite_card_layout(keys, collection_id, *cards, "view card");
  const json::Value* layout = member(view, "layout");
  if (!layout) return;
  json::Value rewritten = rewrite_card_layout(keys, collection_id, *layout, "view card");
  if (out.cards && out.cards->is_object()) {
    if (out.cards->find(kind_text)) {
      // The cards already have an entry for this kind and it takes precedence, so the layout goes
      // to options. The later copy of other members skips "layout", so this rewritten value is not
      // replaced by the raw one.
      out.options.insert_or_assign("layout", std::move(rewritten));
    } else {
      out.cards->set(std::string(kind_text), std::move(rewritten));
    }
    // Leaving here keeps the cards just completed from being overwritten by the fallback below.
    return;
  }
  out.cards = json::Value(json::Object{{std::string(kind_text), std::move(rewritten)}});
}

// The values are keyed by the collection the new entry goes to, so a "collectionId" text in the
// creation replaces the view's own collection as the scope. A creation that is no object comes
// back as a plain copy.
json::Value rewrite_creation(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                             const json::Value& creation) {
  json::Value out = creation;
  if (const json::Value* values = member(creation, "values")) {
    const std::string* own = text_at(creation, "collectionId");
    const std::optional<std::string> scope = own ? std::optional<std::string>(*own) : collection_id;
    out.set("values", rewrite_values_keys(keys, scope, *values, "view creation"));
  }
  if (out.is_object()) out.erase("version");
  return out;
}

}  // namespace

std::optional<core::FilterOp> filter_op_from_v1(std::string_view name) {
  for (const auto& [text, op] : kFilterOps) {
    if (text == name) return op;
  }
  return std::nullopt;
}

// Looks through nested rules to the bottom: one unknown operator at any depth makes the whole
// filter unknown. A "rules" member that is no array is ignored.
bool filter_ops_known(const json::Value& filter) {
  if (!filter_op_from_v1(operator_name(filter))) return false;
  const json::Value* rules = member(filter, "rules");
  if (!rules || !rules->is_array()) return true;
  return std::all_of(rules->as_array().begin(), rules->as_array().end(),
                     [](const json::Value& rule) { return filter_ops_known(rule); });
}

std::optional<core::Filter> rewrite_filter(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                           const json::Value& filter, std::vector<json::Value>& unmapped) {
  // The whole tree is checked before a key is rewritten, so a filter that is kept as it was adds
  // nothing to the rewriter's counts. It also means the nested calls below cannot fail, so a group
  // is never split between the result and unmapped.
  if (!filter_ops_known(filter)) {
    unmapped.push_back(filter);
    return std::nullopt;
  }
  core::Filter out;
  out.op = *filter_op_from_v1(operator_name(filter));
  if (const json::Value* rules = member(filter, "rules"); rules && rules->is_array()) {
    for (const json::Value& rule : rules->as_array()) {
      if (auto r = rewrite_filter(keys, collection_id, rule, unmapped)) out.rules.push_back(std::move(*r));
    }
  }
  const json::Value* field = member(filter, "key");
  // "field" is consulted only when "key" is absent. A "key" that is no text still hides it, and
  // the filter is then left without a field.
  if (!field) field = member(filter, "field");
  if (field && field->is_string()) out.field = rewrite_key(keys, collection_id, field->as_string(), "view filter");
  // A null value is treated like a missing one, so out.value stays unset.
  if (const json::Value* value = member(filter, "value"); value && !value->is_null()) {
    out.value = value->is_string() && value->as_string() == "__none__" ? json::Value("@none") : *value;
  }
  return out;
}

std::optional<core::Sort> rewrite_sort(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                       const json::Value& sort) {
  const json::Value* field = member(sort, "key");
  if (!field) field = member(sort, "field");
  // A sort without a usable field has no meaning, so it is dropped, unlike a filter, which can
  // stand without one.
  if (!field || !field->is_string()) return std::nullopt;
  core::Sort out;
  const std::string* dir = text_at(sort, "dir");
  // Just the exact text "desc" sorts downwards; a missing or unknown direction such as "up"
  // becomes ascending.
  out.dir = dir && *dir == "desc" ? core::SortDir::Desc : core::SortDir::Asc;
  out.field = rewrite_key(keys, collection_id, field->as_string(), "view sort");
  return out;
}

json::Value rewrite_values_keys(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                const json::Value& value, std::string_view label) {
  if (!value.is_object()) return value;
  json::Object out;
  out.reserve(value.as_object().size());
  for (const auto& [key, item] : value.as_object())
    out.emplace_back(rewrite_key(keys, collection_id, key, label), item);
  return json::Value(std::move(out));
}

// Works for a view that is no object as well: the readers then find nothing, and the result has
// default_id, the table kind and the name of that kind.
core::View rewrite_view_refs(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                             const json::Value& view, std::string_view default_id) {
  core::View out;
  const std::string* id = text_at(view, "id");
  out.id = id ? *id : std::string(default_id);

  const std::string* kind_member = text_at(view, "kind");
  const std::string kind_text = kind_member ? *kind_member : std::string("table");
  if (auto kind = core::view_kind_from_name(kind_text)) {
    out.kind = *kind;
  } else {
    out.kind = core::ViewKind::Table;
    // An unknown kind is shown as a table, but its text is kept. kind_text itself stays unchanged,
    // so the layout of a "timeline" view is still filed under "timeline".
    out.options.insert_or_assign("v1Kind", json::Value(kind_text));
  }

  if (const json::Value* filters = member(view, "filters"); filters && filters->is_array()) {
    std::vector<json::Value> unmapped;
    for (const json::Value& filter : filters->as_array()) {
      if (auto f = rewrite_filter(keys, collection_id, filter, unmapped)) out.filters.push_back(std::move(*f));
    }
    // Set only when a filter was refused, so an ordinary view gets no empty option.
    if (!unmapped.empty()) out.options.insert_or_assign("unmappedFilters", json::Value(json::Array(std::move(unmapped))));
  }
  if (const json::Value* sorts = member(view, "sorts"); sorts && sorts->is_array()) {
    for (const json::Value& sort : sorts->as_array()) {
      if (auto s = rewrite_sort(keys, collection_id, sort)) out.sorts.push_back(std::move(*s));
    }
  }
  rewrite_columns(keys, collection_id, view, out);
  rewrite_cards(keys, collection_id, view, kind_text, out);
  // The order of this list is the precedence. The first member that is text wins, and one of
  // another type is passed over, which differs from the "key" and "field" pair of filters and
  // sorts.
  for (std::string_view key : {"dateField", "dateBindingId", "dateKey", "date_binding_id"}) {
    if (const std::string* field = text_at(view, key)) {
      out.date_field = rewrite_key(keys, collection_id, *field, "view date field");
      break;
    }
  }

  if (view.is_object()) {
    for (const auto& [key, value] : view.as_object()) {
      // "version" is in the list without being read in this function, so it is left out of the
      // result.
      if (std::find(kViewMemberKeys.begin(), kViewMemberKeys.end(), key) != kViewMemberKeys.end()) continue;
      json::Value kept;
      if (key == "creation") {
        kept = rewrite_creation(keys, collection_id, value);
      } else if (key == "wrapColumns") {
        // wrapColumns lists binding keys, so it needs rewriting too; a value that is no array
        // becomes an empty list.
        kept = value.is_array() ? json::Value(rewrite_view_columns(keys, collection_id, value.as_array()))
                                : json::Value(json::Array{});
      } else {
        kept = value;
      }
      // Option names are put in camel case: "show_empty_groups" is kept as "showEmptyGroups". When
      // two members give the same name, the one visited later stands.
      out.options.insert_or_assign(camel_case_key(key), std::move(kept));
    }
  }

  const std::string* name = text_at(view, "name");
  // Uses the kind decided above and not the v1 text, so an unnamed "timeline" view is called
  // "table".
  out.name = name ? *name : std::string(core::wire_name(out.kind));
  const json::Value* icon = member(view, "icon");
  // "emoji" is read only when "icon" is absent; an icon that is no text leaves the view without
  // one. groupByBindingId and groupBy below follow the same pattern.
  if (!icon) icon = member(view, "emoji");
  if (icon && icon->is_string()) out.icon = icon->as_string();
  const json::Value* group = member(view, "groupByBindingId");
  if (!group) group = member(view, "groupBy");
  if (group && group->is_string()) out.group_by = rewrite_key(keys, collection_id, group->as_string(), "view group");
  out.group_order = group_values(view, "groupOrder");
  out.hidden_groups = group_values(view, "hiddenGroups");
  out.collapsed_groups = group_values(view, "collapsedGroups");
  return out;
}

}  // namespace tw::importer
