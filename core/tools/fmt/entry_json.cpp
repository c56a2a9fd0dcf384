#include "core/tools/fmt/entry_json.h"

#include <algorithm>
#include <utility>

#include "core/json/sink.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/read/answer_rows.h"

namespace tw::tools {
namespace {

std::string_view via_word(core::LinkVia via) {
  switch (via) {
    case core::LinkVia::Relation: return "relation";
    case core::LinkVia::Mention: return "mention";
    case core::LinkVia::Parent: return "parent";
    case core::LinkVia::Embed: return "embed";
  }
  return "relation";
}

// A member of the view for the answer: moved out when the view is given up, read in place
// when not.
template <bool kTake, class T>
decltype(auto) take(T& member) {
  if constexpr (kTake) {
    return std::move(member);
  } else {
    return std::as_const(member);
  }
}

// A date or time member: nothing AnswerTimes writes needs an escape.
template <class Sink, size_t N>
void put_time(Sink& out, const char (&key)[N], AnswerTimes& times, int64_t ms, const std::optional<std::string>& zone,
              bool all_day) {
  out.plain_member(key, times.text(ms, zone, all_day));
}

// What a page's writer keeps from one entry to the next: the zone and offset found, and room
// for the order of the shown values.
struct EntryScratch {
  AnswerTimes times;
  std::vector<uint32_t> shown;
};

// Every writer below gives the members of an object in ascending key order, as the sinks ask,
// so no object is sorted after it is made.

// The reference's members from "collection" to "collection_id".
template <bool kTake, class Sink, class Ref>
void put_collection(Sink& out, Ref& ref) {
  out.member("collection", take<kTake>(ref.collection_name));
  out.member("collection_id", take<kTake>(ref.collection_id));
}

// The reference's members from "date" to "in_trash"; the full form puts "created" before them.
template <bool kTake, class Sink, class Ref>
void put_dates_to_trash(Sink& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  put_time(out, "date", times, ref.date_start, zone, ref.all_day);
  if (ref.date_end) put_time(out, "date_end", times, *ref.date_end, zone, ref.all_day);
  if (ref.icon) out.member("icon", take<kTake>(*ref.icon));
  out.member("id", take<kTake>(ref.id));
  if (ref.deleted) out.member("in_trash", true);
}

template <bool kTake, class Sink, class Ref>
void put_ref(Sink& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  out.begin_object(8);
  put_collection<kTake>(out, ref);
  put_dates_to_trash<kTake>(out, ref, zone, times);
  out.member("title", take<kTake>(ref.title));
  out.end_object();
}

// "parent" when the entry has one, {"id", "title"}.
template <bool kTake, class Sink, class View>
void put_parent(Sink& out, View& view) {
  if (!view.parent) return;
  out.plain_key("parent");
  out.begin_object(2);
  out.member("id", take<kTake>(view.parent->id));
  out.member("title", take<kTake>(view.parent->title));
  out.end_object();
}

// The full form: the reference's members in the entry's own zone, split around "created".
template <bool kTake, class Sink, class View>
void put_full_entry(Sink& out, View& view, EntryScratch& scratch) {
  AnswerTimes& times = scratch.times;
  const std::optional<std::string>& zone = view.date_tz;
  out.begin_object(16);
  out.member("child_count", static_cast<uint64_t>(view.child_count));
  if (!view.children.empty()) {
    out.plain_key("children");
    out.begin_array(view.children.size());
    for (auto& c : view.children) put_ref<kTake>(out, c, std::nullopt, times);
    out.end_array();
  }
  put_collection<kTake>(out, view.ref);
  put_time(out, "created", times, view.created_at, zone, false);
  put_dates_to_trash<kTake>(out, view.ref, zone, times);
  put_parent<kTake>(out, view);
  out.member("title", take<kTake>(view.ref.title));
  // The zone's name is read by every time above and below, so it is copied, never moved.
  if (zone) out.member("tz", *zone);
  put_time(out, "updated", times, view.updated_at, zone, false);
  out.plain_key("values");
  out.begin_array(view.fields.size());
  for (auto& f : view.fields) put_field_value(out, take<kTake>(f));
  out.end_array();
  out.end_object();
}

// The short form: the reference, the parent, and {name: text} of the values that are set.
template <bool kTake, class Sink, class View>
void put_short_entry(Sink& out, View& view, EntryScratch& scratch) {
  out.begin_object(16);
  if (view.child_count > 0) out.member("children", static_cast<uint64_t>(view.child_count));
  put_collection<kTake>(out, view.ref);
  put_dates_to_trash<kTake>(out, view.ref, view.date_tz, scratch.times);
  put_parent<kTake>(out, view);
  out.member("title", take<kTake>(view.ref.title));
  // Field names need not differ nor come in order: they are sorted by their bytes, and of one
  // name met twice the last is kept.
  std::vector<uint32_t>& shown = scratch.shown;
  shown.clear();
  for (uint32_t k = 0; k < view.fields.size(); ++k) {
    if (!view.fields[k].value.is_null()) shown.push_back(k);
  }
  if (!shown.empty()) {
    std::ranges::stable_sort(shown, [&](uint32_t a, uint32_t b) { return view.fields[a].name < view.fields[b].name; });
    out.plain_key("values");
    out.begin_object(shown.size());
    for (size_t k = 0; k < shown.size(); ++k) {
      auto& f = view.fields[shown[k]];
      if (k + 1 < shown.size() && view.fields[shown[k + 1]].name == f.name) continue;
      out.key(take<kTake>(f.name));
      out.value(take<kTake>(f.text));
    }
    out.end_object();
  }
  out.end_object();
}

template <bool kTake, class Sink, class View>
void put_entry(Sink& out, View& view, bool full, EntryScratch& scratch) {
  if (full) {
    put_full_entry<kTake>(out, view, scratch);
  } else {
    put_short_entry<kTake>(out, view, scratch);
  }
}

template <bool kTake, class View>
json::Value entry_tree(View& view, bool full, EntryScratch& scratch) {
  json::TreeSink out;
  put_entry<kTake>(out, view, full, scratch);
  return std::move(out).done();
}

}  // namespace

json::Value entry_ref_json(const core::EntryRef& ref) {
  AnswerTimes times;
  json::TreeSink out;
  put_ref<false>(out, ref, std::nullopt, times);
  return std::move(out).done();
}

json::Value entry_json(const core::EntryView& view, bool full) {
  EntryScratch scratch;
  return entry_tree<false>(view, full, scratch);
}

json::Array entries_json(std::vector<core::EntryView>&& views, bool full) {
  EntryScratch scratch;
  json::Array out;
  out.reserve(views.size());
  for (core::EntryView& v : views) out.push_back(entry_tree<true>(v, full, scratch));
  views.clear();
  return out;
}

json::Value entries_json_text(std::span<const core::EntryView> views, bool full) {
  EntryScratch scratch;
  json::TextSink out;
  out.begin_array(views.size());
  for (size_t k = 0; k < views.size(); ++k) {
    put_entry<false>(out, views[k], full, scratch);
    // The entries of a page are much alike: room for the rest is made once from the first one's
    // size, a quarter more for entries that run longer, so the text is seldom moved as it grows.
    if (k == 0) out.reserve(out.size() * (views.size() - 1) * 5 / 4);
  }
  out.end_array();
  return json::Value(json::RawText{std::move(out).take()});
}

json::Value link_json(const core::Link& link) {
  json::Value out = entry_ref_json(link.entry);
  out.set("via", via_word(link.via));
  put_unless_null(out, "property", link.property_name ? json::Value(*link.property_name) : json::Value());
  put_unless_null(out, "property_id", link.property_id ? json::Value(*link.property_id) : json::Value());
  return out;
}

}  // namespace tw::tools
