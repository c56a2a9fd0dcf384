#include "core/tools/fmt/entry_json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/json/sink.h"
#include "core/json/write.h"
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

// A date or time as AnswerTimes writes it: nothing in it needs an escape. Written in place
// where the room is made beforehand.
template <class Sink, size_t N>
void put_time(Sink& out, const char (&key)[N], AnswerTimes& times, int64_t ms, const std::optional<std::string>& zone,
              bool all_day) {
  out.plain_key(key);
  if constexpr (std::is_same_v<Sink, json::RoomSink>) {
    out.item([&](char* p) {
      *p++ = '"';
      p = times.put(p, ms, zone, all_day);
      *p++ = '"';
      return p;
    });
  } else {
    out.plain_value(times.text(ms, zone, all_day));
  }
}

// The start of a field of the full form up to its name, {"kind":"<kind>","name":, made once
// per kind and copied as one fixed block of kKindBlock bytes (its length said apart).
constexpr size_t kKindBlock = 32;
struct KindBlock {
  char text[kKindBlock];
  size_t size = 0;
};
constexpr size_t kKinds = static_cast<size_t>(core::PropertyKind::Children) + 1;

const KindBlock* kind_block(core::PropertyKind kind) {
  static const std::array<KindBlock, kKinds> blocks = [] {
    std::array<KindBlock, kKinds> out{};
    for (size_t k = 0; k < kKinds; ++k) {
      const std::string text =
          "{\"kind\":\"" + std::string(core::property_kind_name(static_cast<core::PropertyKind>(k))) + "\",\"name\":";
      if (text.size() > kKindBlock) continue;  // left empty: written piece by piece
      std::memcpy(out[k].text, text.data(), text.size());
      out[k].size = text.size();
    }
    return out;
  }();
  const auto k = static_cast<size_t>(kind);
  return k < kKinds && blocks[k].size > 0 ? &blocks[k] : nullptr;
}

// One field of the full form (put_field_value's shape); where the room is made beforehand, its
// fixed keys go in as blocks of text between the field's own parts.
template <class Sink, class Field>
void put_field(Sink& out, Field&& f) {
  if constexpr (std::is_same_v<Sink, json::RoomSink>) {
    out.item([&f](char* p) {
      using json::RoomSink;
      if (const KindBlock* head = kind_block(f.kind)) {
        std::memcpy(p, head->text, kKindBlock);
        p += head->size;
      } else {
        p = RoomSink::block(p, "{\"kind\":\"");
        p = RoomSink::copy(p, core::property_kind_name(f.kind));
        p = RoomSink::block(p, "\",\"name\":");
      }
      p = json::write_string(p, f.name);
      p = RoomSink::block(p, ",\"property_id\":");
      p = json::write_string(p, f.property_id);
      p = RoomSink::block(p, ",\"text\":");
      p = json::write_string(p, f.text);
      p = RoomSink::block(p, ",\"value\":");
      p = json::write_value(p, f.value);
      *p++ = '}';
      return p;
    });
  } else {
    put_field_value(out, std::forward<Field>(f));
  }
}

// The reference's members from "collection" to "in_trash", in key order.
template <bool kTake, class Sink, class Ref>
void put_ref_head(Sink& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  out.member("collection", take<kTake>(ref.collection_name));
  out.member("collection_id", take<kTake>(ref.collection_id));
  put_time(out, "date", times, ref.date_start, zone, ref.all_day);
  if (ref.date_end) put_time(out, "date_end", times, *ref.date_end, zone, ref.all_day);
  if (ref.icon) out.member("icon", take<kTake>(*ref.icon));
  out.member("id", take<kTake>(ref.id));
  if (ref.deleted) out.member("in_trash", true);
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

template <bool kTake, class Sink, class Ref>
void put_ref(Sink& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  out.begin_object(8);
  put_ref_head<kTake>(out, ref, zone, times);
  out.member("title", take<kTake>(ref.title));
  out.end_object();
}

// The keys of both forms, given in key order so that no object needs sorting.
// What a page's writer keeps from one entry to the next: the zone and offset found, and room
// for the order of the shown values.
struct EntryScratch {
  AnswerTimes times;
  std::vector<uint32_t> shown;
};

template <bool kTake, class Sink, class View>
void put_entry(Sink& out, View& view, bool full, EntryScratch& scratch) {
  AnswerTimes& times = scratch.times;
  out.begin_object(16);
  if (full) {
    out.member("child_count", static_cast<uint64_t>(view.child_count));
    if (!view.children.empty()) {
      out.plain_key("children");
      out.begin_array(view.children.size());
      for (auto& c : view.children) put_ref<kTake>(out, c, std::nullopt, times);
      out.end_array();
    }
    // "created" sorts between "collection_id" and "date", so the reference is split around it.
    out.member("collection", take<kTake>(view.ref.collection_name));
    out.member("collection_id", take<kTake>(view.ref.collection_id));
    put_time(out, "created", times, view.created_at, view.date_tz, false);
    put_time(out, "date", times, view.ref.date_start, view.date_tz, view.ref.all_day);
    if (view.ref.date_end) {
      put_time(out, "date_end", times, *view.ref.date_end, view.date_tz, view.ref.all_day);
    }
    if (view.ref.icon) out.member("icon", take<kTake>(*view.ref.icon));
    out.member("id", take<kTake>(view.ref.id));
    if (view.ref.deleted) out.member("in_trash", true);
    put_parent<kTake>(out, view);
    out.member("title", take<kTake>(view.ref.title));
    if constexpr (kTake) {
      // Read before the zone's name is moved out.
      std::string updated = times.format(view.updated_at, view.date_tz, false);
      if (view.date_tz) out.member("tz", std::move(*view.date_tz));
      out.member("updated", std::move(updated));
    } else {
      if (view.date_tz) out.member("tz", *view.date_tz);
      put_time(out, "updated", times, view.updated_at, view.date_tz, false);
    }
    out.plain_key("values");
    out.begin_array(view.fields.size());
    for (auto& f : view.fields) put_field(out, take<kTake>(f));
    out.end_array();
    out.end_object();
    return;
  }
  if (view.child_count > 0) out.member("children", static_cast<uint64_t>(view.child_count));
  put_ref_head<kTake>(out, view.ref, view.date_tz, times);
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

// The most bytes put_entry writes for `view` to a RoomSink: each text at its longest escaped
// form, each number and date at its longest, and a generous allowance for the keys and
// punctuation of each object (the longest object's keys and marks take well under half of it).
size_t text_room(std::string_view s) { return json::max_string_text(s.size()); }
size_t text_room_if(const std::optional<std::string>& s) { return s ? text_room(*s) : 0; }

constexpr size_t kObjectRoom = 320;
constexpr size_t kDateRoom = AnswerTimes::kMostText + 2;

size_t ref_room(const core::EntryRef& ref) {
  return kObjectRoom + 2 * kDateRoom + text_room(ref.collection_name) + text_room(ref.collection_id) +
         text_room_if(ref.icon) + text_room(ref.id) + text_room(ref.title);
}

size_t entry_room(const core::EntryView& view, bool full) {
  size_t room = ref_room(view.ref) + 2 * kDateRoom + json::kMaxNumberText + text_room_if(view.date_tz);
  if (view.parent) room += kObjectRoom + text_room(view.parent->id) + text_room(view.parent->title);
  for (const core::FieldValue& f : view.fields) {
    room += 96 + text_room(f.name) + text_room(f.text);
    if (!full) continue;
    const json::Value& v = f.value;
    // Scalars (most values) are bounded here; lists and objects by walking them.
    const size_t value_room = v.is_string()                                 ? text_room(v.as_string())
                              : v.is_array() || v.is_object() || v.is_raw() ? json::max_value_text(v)
                                                                            : json::kMaxNumberText;
    room += kKindBlock + core::property_kind_name(f.kind).size() + text_room(f.property_id) + value_room;
  }
  if (full) {
    for (const core::EntryRef& c : view.children) room += ref_room(c);
  }
  return room;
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
  std::string text;
  json::TextSink out(text);
  out.begin_array();
  for (size_t k = 0; k < views.size(); ++k) {
    // Room for the whole entry is made once, and its parts are written with no further check.
    const size_t room = entry_room(views[k], full);
    out.bounded(room, [&](json::RoomSink& entry) { put_entry<false>(entry, views[k], full, scratch); });
    // The first entry tells about how long the rest will be: room for them is made at once, a
    // quarter more for entries that run longer, and the room the last one asks for. Growing
    // after that would copy the whole page.
    if (k == 0) out.reserve(out.size() * (views.size() - 1) * 5 / 4 + 2 * room);
  }
  out.end_array();
  return json::Value(json::RawText{std::move(text)});
}

json::Value link_json(const core::Link& link) {
  json::Value out = entry_ref_json(link.entry);
  out.set("via", via_word(link.via));
  put_unless_null(out, "property", link.property_name ? json::Value(*link.property_name) : json::Value());
  put_unless_null(out, "property_id", link.property_id ? json::Value(*link.property_id) : json::Value());
  return out;
}

}  // namespace tw::tools
