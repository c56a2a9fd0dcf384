// Removing references to items deleted for good from the sidebar document ("sidebar") and the
// hub documents ("Hubs/<name>", first segment in any ASCII case): favorites, collections, views,
// tabs and quick items that name a removed entry, collection or global collection (or a view of
// a removed collection) are dropped from their lists, in place, the kept items in their order.
//
// Only the five top-level lists are looked at, each only when it is an array; every other member
// and every item of an unknown shape stays as it is. A document that loses nothing is not
// written. Runs inside the purge's command, so its setting writes are row changes of that
// command; moving items to the Trash never cleans, since a trashed item stays referenced.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {

class Writer;

using OrderedIdSet = std::set<std::string, std::less<>>;

// The ids one purge removed.
struct PurgedIds {
  OrderedIdSet entries;
  OrderedIdSet collections;
  OrderedIdSet global_collections;
  bool empty() const { return entries.empty() && collections.empty() && global_collections.empty(); }
};

// The item rules; `views` is the set of views of removed collections found in the same document.
bool keep_favorite(const PurgedIds& ids, const json::Value& item);
bool keep_sidebar_collection(const PurgedIds& ids, const json::Value& item);
bool keep_sidebar_view(const OrderedIdSet& views, const json::Value& item);
bool keep_tab(const PurgedIds& ids, const OrderedIdSet& views, const json::Value& item);
bool keep_quick_item(const PurgedIds& ids, const json::Value& item);

// The document with the references to `ids` removed; whether anything was removed.
bool clean_sidebar_document(const PurgedIds& ids, json::Value& document);

// Cleans every sidebar and hub document, writing the changed ones through the writer.
Result<void> clean_sidebar_settings(Writer& writer, const PurgedIds& ids);

}  // namespace tw::core
