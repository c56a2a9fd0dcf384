// v1 global views as global collections. Their definition sits in a "document" that may be JSON
// or JSON text; one without saved views shows as a feed made from the definition itself.
#include <string>
#include <utility>

#include "core/importer/convert/banners.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/view_refs.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

// Missing parts keep the defaults of GlobalMembers. A mode other than "include" or "exclude"
// changes nothing, and the ids are taken whether or not a mode is given.
core::GlobalMembers global_members(const std::optional<json::Value>& document) {
  core::GlobalMembers members;
  const json::Value* c = document ? document->find("collections") : nullptr;
  if (c == nullptr) return members;
  if (const json::Value* ids = c->find("ids"); ids != nullptr && ids->is_array()) {
    members.ids = json_string_items(ids->as_array());
  }
  if (const std::string* mode = text_member(*c, "mode")) {
    if (*mode == "include") members.mode = core::MembersMode::Include;
    if (*mode == "exclude") members.mode = core::MembersMode::Exclude;
  }
  return members;
}

std::vector<core::View> global_views(ConversionStep step, const std::optional<json::Value>& document,
                                     const std::string* row_name) {
  const std::optional<std::string> no_collection;
  const json::Value* views = document ? document->find("views") : nullptr;
  // An array of views is used even when it is empty, which gives no views at all; the feed is made
  // only when there is no such array. The last argument numbers the views by position: "view-0",
  // "view-1".
  if (views != nullptr && views->is_array()) {
    std::vector<core::View> out;
    out.reserve(views->as_array().size());
    for (size_t i = 0; i < views->as_array().size(); ++i) {
      out.push_back(rewrite_view_refs(step.keys, no_collection, views->as_array()[i], "view-" + std::to_string(i)));
    }
    return out;
  }
  // Works on a copy, as the caller still reads the limits from the document afterwards. The
  // collections go, since global_members has already taken them; id and name are overwritten, but
  // a kind that is present stays.
  json::Value feed = document ? *document : json::Value();
  if (feed.is_object()) {
    feed.erase("collections");
    feed.set("id", "feed");
    if (feed.find("kind") == nullptr) feed.set("kind", "feed");
    feed.set("name", row_name != nullptr ? *row_name : std::string("Feed"));
  }
  // The feed is passed on even when there is no document or it is not an object, so this path
  // returns exactly one view.
  return {rewrite_view_refs(step.keys, no_collection, feed, "feed")};
}

// Limits are counts: a value that is not a whole number from 0 up is left out, and one above what
// the model holds (2^32 - 1) is clamped to it and counted in the report.
std::map<std::string, uint32_t, std::less<>> global_limits(ConversionOutputs& out,
                                                           const std::optional<json::Value>& document) {
  std::map<std::string, uint32_t, std::less<>> counts;
  const json::Value* limits = document ? document->find("limits") : nullptr;
  if (limits == nullptr || !limits->is_object()) return counts;
  uint64_t clamped = 0;
  for (const auto& [key, value] : limits->as_object()) {
    // With {"a": 12, "b": "7", "c": 5000000000} the result is a = 12 and c = 4294967295, with one
    // number clamped; b is text and is left out.
    if (value.kind() == json::Value::Kind::UInt)
      counts.insert_or_assign(key, clamp_v1_number<uint32_t>(value.as_uint(), clamped));
  }
  add_to_note(out, kV1NumberClampedNote, clamped);
  return counts;
}

}  // namespace

// Follows the order given by position_order, and a row may add two commands: the create and, when
// needed, one that sets its update time.
void convert_global_collections(ConversionStep step) {
  for (const V1Row* row : position_order(v1_table(step.in, "global_views"))) {
    const json::Value& doc = row->doc;
    // Decoded once here and shared by the members, the views and the limits.
    const std::optional<json::Value> document = json_column(doc, "document");
    const std::string* name = non_empty_text_member(doc, "name");

    core::GlobalCollectionSettings settings;
    settings.members = global_members(document);
    // The name is passed as it was found, possibly null: a nameless row gets a view called "Feed"
    // inside a collection called "Untitled".
    settings.views = global_views(step, document, name);
    if (const std::string* s = non_empty_text_member(doc, "agent_instructions")) settings.ai_instructions = *s;
    if (const std::string* s = non_empty_text_member(doc, "builtin_key")) settings.builtin_key = *s;
    settings.limits = global_limits(step.out, document);

    core::CreateGlobalCollection g;
    g.id = row->id;
    g.name = name != nullptr ? *name : "Untitled";
    if (const std::string* s = non_empty_text_member(doc, "emoji")) g.icon = *s;
    if (const std::string* s = non_empty_text_member(doc, "description")) g.description = *s;
    g.banner = banner_from_v1_row(doc);
    if (const std::string* preset = non_empty_text_member(doc, "background_preset_key")) {
      // The preset key lives inside the banner's page background, so a row without a banner gets
      // an empty one to hold it.
      if (!g.banner) g.banner.emplace();
      // An existing background object keeps its other members and gains the key; a background that
      // is missing or not an object is replaced by a new object.
      json::Value background = g.banner->page_background && g.banner->page_background->is_object()
                                   ? *g.banner->page_background
                                   : json::Value(json::Object{});
      background.set("presetKey", *preset);
      g.banner->page_background = std::move(background);
    }
    g.settings = std::move(settings);
    // Without a whole-number position the collection gets no order key here.
    if (auto position = v1_whole_number(doc.find("position"))) g.order_key = property_order_key(*position);
    const V1RowTimes times = v1_row_times(step.in, doc);
    g.created_at = times.created_at;
    g.deleted_at = times.deleted_at;
    auto& slot = step.out.slot(Slot::GlobalCollections);
    slot.emplace_back(std::move(g));
    // The create command is given only the creation and deletion times, so a differing update time
    // needs a command of its own, placed after the create in the same slot. Created 1000 and
    // updated 1000 adds nothing; updated 2000, or no creation time at all, adds one.
    if (times.updated_at && (!times.created_at || *times.created_at != *times.updated_at)) {
      // Takes the id from the row because g has been moved into the slot by now.
      slot.emplace_back(core::SetRowTimes{core::RowTimesTable::GlobalCollection, row->id, times.updated_at, std::nullopt});
    }
    record_row_fate(step.out, "global_views", row->id, RowFate::imported());
  }
}

}  // namespace tw::importer
