#include "core/tools/fmt/entry_json.h"

#include <type_traits>

#include "core/json/object_builder.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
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

// A member of the view for the answer: moved out when the view is given up, copied when not.
template <bool kTake, class T>
std::remove_const_t<T> take(T& member) {
  if constexpr (kTake) {
    return std::move(member);
  } else {
    return member;
  }
}

// The reference's members, added in key order up to "title" but for "parent" (`parent`, when
// given, is added in its place); the caller adds the keys after "title".
template <bool kTake, class Ref>
void add_ref(json::ObjectBuilder& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times,
             json::Value* parent) {
  out.add("collection", take<kTake>(ref.collection_name));
  out.add("collection_id", take<kTake>(ref.collection_id));
  out.add("date", times.format(ref.date_start, zone, ref.all_day));
  if (ref.date_end) out.add("date_end", times.format(*ref.date_end, zone, ref.all_day));
  if (ref.icon) out.add("icon", take<kTake>(*ref.icon));
  out.add("id", take<kTake>(ref.id));
  if (ref.deleted) out.add("in_trash", true);
  if (parent != nullptr) out.add("parent", std::move(*parent));
  out.add("title", take<kTake>(ref.title));
}

template <bool kTake, class Ref>
json::Value ref_json_in(Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  json::ObjectBuilder out(8);
  add_ref<kTake>(out, ref, zone, times, nullptr);
  return std::move(out).done();
}

// The keys of both forms, added in key order so that no object needs sorting.
template <bool kTake, class View>
json::Value entry_json_of(View& view, bool full, AnswerTimes& times) {
  json::ObjectBuilder out(16);
  std::optional<json::Value> parent;
  if (view.parent) {
    parent =
        json::ObjectBuilder(2).add("id", take<kTake>(view.parent->id)).add("title", take<kTake>(view.parent->title)).done();
  }
  json::Value* parent_ptr = parent ? &*parent : nullptr;
  if (full) {
    out.add("child_count", static_cast<uint64_t>(view.child_count));
    if (!view.children.empty()) {
      json::Array children;
      children.reserve(view.children.size());
      for (auto& c : view.children) children.push_back(ref_json_in<kTake>(c, std::nullopt, times));
      out.add("children", std::move(children));
    }
    // "created" sorts between "collection_id" and "date", so the reference is split around it.
    out.add("collection", take<kTake>(view.ref.collection_name));
    out.add("collection_id", take<kTake>(view.ref.collection_id));
    out.add("created", times.format(view.created_at, view.date_tz, false));
    out.add("date", times.format(view.ref.date_start, view.date_tz, view.ref.all_day));
    if (view.ref.date_end) out.add("date_end", times.format(*view.ref.date_end, view.date_tz, view.ref.all_day));
    if (view.ref.icon) out.add("icon", take<kTake>(*view.ref.icon));
    out.add("id", take<kTake>(view.ref.id));
    if (view.ref.deleted) out.add("in_trash", true);
    if (parent_ptr != nullptr) out.add("parent", std::move(*parent_ptr));
    out.add("title", take<kTake>(view.ref.title));
    // Read before the zone's name may be moved out.
    std::string updated = times.format(view.updated_at, view.date_tz, false);
    if (view.date_tz) out.add("tz", take<kTake>(*view.date_tz));
    out.add("updated", std::move(updated));
    json::Array values;
    values.reserve(view.fields.size());
    for (auto& f : view.fields) {
      if constexpr (kTake) {
        values.push_back(field_value_json(std::move(f)));
      } else {
        values.push_back(field_value_json(f));
      }
    }
    out.add("values", std::move(values));
    return std::move(out).done();
  }
  if (view.child_count > 0) out.add("children", static_cast<uint64_t>(view.child_count));
  add_ref<kTake>(out, view.ref, view.date_tz, times, parent_ptr);
  // Field names need not differ nor come in order: the object sorts them, the last of a name kept.
  json::Object values;
  for (auto& f : view.fields) {
    if (f.value.is_null()) continue;
    values.emplace_back(take<kTake>(f.name), take<kTake>(f.text));
  }
  if (!values.empty()) out.add("values", json::Value(std::move(values)));
  return std::move(out).done();
}

}  // namespace

json::Value entry_ref_json(const core::EntryRef& ref) {
  AnswerTimes times;
  return ref_json_in<false>(ref, std::nullopt, times);
}

json::Value entry_json(const core::EntryView& view, bool full) {
  AnswerTimes times;
  return entry_json_of<false>(view, full, times);
}

json::Array entries_json(std::vector<core::EntryView>&& views, bool full) {
  AnswerTimes times;
  json::Array out;
  out.reserve(views.size());
  for (core::EntryView& v : views) out.push_back(entry_json_of<true>(v, full, times));
  views.clear();
  return out;
}

json::Value link_json(const core::Link& link) {
  json::Value out = entry_ref_json(link.entry);
  out.set("via", via_word(link.via));
  put_unless_null(out, "property", link.property_name ? json::Value(*link.property_name) : json::Value());
  put_unless_null(out, "property_id", link.property_id ? json::Value(*link.property_id) : json::Value());
  return out;
}

}  // namespace tw::tools
