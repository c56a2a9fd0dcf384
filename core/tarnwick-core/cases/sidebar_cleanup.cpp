/*
 * Strips sidebar and hub settings of list items whose ids are in a PurgedIds set, and stores back
 * just the documents that got shorter. clean_sidebar_settings reads each row and hands its JSON to
 * clean_sidebar_document, which gives filter_list one keep rule per list. The view ids come from
 * the document's own "views" list and have to be gathered before that list is filtered, because
 * the tab rule still needs them afterwards. A missing or non-text member matches no id, so it
 * never causes an item to be dropped.
 */
#include "core/tarnwick-core/cases/sidebar_cleanup.h"

#include <functional>
#include <utility>
#include <vector>

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

// The member's text, or none when it is missing or of another type.
const std::string* text_member(const json::Value& item, std::string_view name) {
  const json::Value* v = item.find(name);
  // The pointer refers into `item`, so it is usable only while that value stays alive and
  // unchanged.
  return v && v->is_string() ? &v->as_string() : nullptr;
}

bool text_in(const OrderedIdSet& set, const std::string* text) { return text && set.contains(*text); }

bool text_is(const std::string* text, std::string_view word) { return text && *text == word; }

// The views of the document's "views" list whose collection or global collection was removed.
OrderedIdSet removed_views(const PurgedIds& ids, const json::Value& views) {
  OrderedIdSet out;
  for (const json::Value& item : views.as_array()) {
    const std::string* id = text_member(item, "id");
    // A view without a text id cannot be matched by a tab, and it also stays in the list:
    // {"collection":"c1"} survives the removal of c1.
    if (!id) continue;
    if (text_in(ids.collections, text_member(item, "collection")) ||
        text_in(ids.global_collections, text_member(item, "globalCollection"))) {
      out.insert(*id);
    }
  }
  return out;
}

// Filters the member `name` in place when it is an array; gives whether it got shorter.
bool filter_list(json::Value& document, std::string_view name, const std::function<bool(const json::Value&)>& keep) {
  const json::Value* list = document.find(name);
  if (!list || !list->is_array()) return false;
  json::Array kept;
  for (const json::Value& item : list->as_array()) {
    if (keep(item)) kept.push_back(item);
  }
  // Items are only dropped, never altered, so an equal count means nothing was removed and the
  // document is left untouched. The comparison comes before set, which replaces the array `list`
  // points to.
  if (kept.size() == list->as_array().size()) return false;
  document.set(std::string(name), json::Value(std::move(kept)));
  return true;
}

}  // namespace

bool keep_favorite(const PurgedIds& ids, const json::Value& item) {
  const std::string* kind = text_member(item, "kind");
  const std::string* id = text_member(item, "id");
  // The id is tested only against the set its kind selects, so {"kind":"collection","id":"e1"}
  // stays when entry e1 was removed. Kinds compare exactly: "Entry" matches no branch and is kept.
  if (text_is(kind, "entry")) return !text_in(ids.entries, id);
  if (text_is(kind, "collection")) return !text_in(ids.collections, id);
  if (text_is(kind, "globalCollection") || text_is(kind, "global_view")) return !text_in(ids.global_collections, id);
  return true;
}

bool keep_sidebar_collection(const PurgedIds& ids, const json::Value& item) {
  // An item may be the bare id text or an object carrying it under "id".
  const std::string* id = item.is_string() ? &item.as_string() : text_member(item, "id");
  return !text_in(ids.collections, id);
}

bool keep_sidebar_view(const OrderedIdSet& views, const json::Value& item) {
  return !text_in(views, text_member(item, "id"));
}

bool keep_tab(const PurgedIds& ids, const OrderedIdSet& views, const json::Value& item) {
  const std::string* kind = text_member(item, "kind");
  // An entry tab holds its entry in "id"; for other kinds only "entry" counts. With e1 removed,
  // {"kind":"doc","entry":"e1"} goes but {"kind":"doc","id":"e1"} stays.
  const std::string* entry = text_is(kind, "entry") ? text_member(item, "id") : text_member(item, "entry");
  if (text_in(ids.entries, entry)) return false;
  if (text_in(ids.collections, text_member(item, "collection"))) return false;
  if (text_in(ids.global_collections, text_member(item, "globalCollection"))) return false;
  // A tab that names a live collection keeps its view whatever that view is.
  if (item.find("collection") || item.find("globalCollection")) return true;
  // Reached only when neither collection member is present; one of the wrong type, such as
  // "collection":5, has already kept the tab.
  if (text_is(kind, "view")) return !text_in(views, text_member(item, "view"));
  return true;
}

bool keep_quick_item(const PurgedIds& ids, const json::Value& item) {
  return !text_in(ids.collections, text_member(item, "collection"));
}

bool clean_sidebar_document(const PurgedIds& ids, json::Value& document) {
  if (!document.is_object()) return false;
  bool changed = filter_list(document, "favorites", [&](const json::Value& i) { return keep_favorite(ids, i); });
  // The |= form runs each filter even when an earlier one already changed the document; a
  // short-circuiting || would skip the later lists.
  changed |= filter_list(document, "collections", [&](const json::Value& i) { return keep_sidebar_collection(ids, i); });
  OrderedIdSet views;
  if (const json::Value* list = document.find("views"); list && list->is_array()) {
    // Without a "views" array the set stays empty, and no tab is dropped for its view.
    views = removed_views(ids, *list);
    changed |= filter_list(document, "views", [&](const json::Value& i) { return keep_sidebar_view(views, i); });
  }
  changed |= filter_list(document, "tabs", [&](const json::Value& i) { return keep_tab(ids, views, i); });
  changed |= filter_list(document, "quick", [&](const json::Value& i) { return keep_quick_item(ids, i); });
  return changed;
}

Result<void> clean_sidebar_settings(Writer& writer, const PurgedIds& ids) {
  if (ids.empty()) return {};
  Connection& conn = writer.connection();
  // LIKE ignores ASCII case, so a hub written "hubs/..." is cleaned too.
  auto st = prepare_cached(conn, "SELECT key FROM setting WHERE key = 'sidebar' OR key LIKE 'Hubs/%'");
  if (!st) return fail(std::move(st.error()));
  // The keys are all read into a list first, so the loop's writes do not happen while this query
  // is still being stepped.
  auto keys = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!keys) return fail(std::move(keys.error()));
  for (const std::string& key : *keys) {
    auto row = read_setting_row(conn, key);
    if (!row) return fail(std::move(row.error()));
    // The cleanup edits the row's JSON in place, so the row stored below already holds the
    // shortened lists.
    if (!*row || !clean_sidebar_document(ids, (*row)->json)) continue;
    SettingRow& changed = **row;
    changed.updated_at = writer.at;
    if (auto r = apply_row_changes(writer, put_setting_change(std::move(changed))); !r) return r;
  }
  return {};
}

}  // namespace tw::core
