#include "core/tools/fmt/entry_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Whether two texts hold the same bytes; texts of up to 16 bytes (most names and ids in a page)
// are compared in two overlapping reads each, with no call.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  // The first and the last word of each, which overlap where the text is shorter than two.
  auto same_ends = [&]<class Word>(Word) {
    Word x0, x1, y0, y1;
    std::memcpy(&x0, x, sizeof(Word));
    std::memcpy(&x1, x + n - sizeof(Word), sizeof(Word));
    std::memcpy(&y0, y, sizeof(Word));
    std::memcpy(&y1, y + n - sizeof(Word), sizeof(Word));
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  };
  if (n >= 8) return same_ends(uint64_t{});
  if (n >= 4) return same_ends(uint32_t{});
  // 0 to 3 bytes: the first, middle and last cover them all.
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

// write_string for a text held in a std::string, whose buffer has capacity() + 1 bytes: a text
// of up to 16 bytes in a buffer of at least 16 (every short one) is read as two whole words, the
// bytes past its end taken as spaces (which need no escape), and checked and copied with no loop.
// The room asked for is write_string's.
uint64_t spaces_past(uint64_t word, size_t n) {
  if (n >= 8) return word;
  const uint64_t keep = (uint64_t{1} << (8 * n)) - 1;
  return (word & keep) | (0x2020202020202020ULL & ~keep);
}

[[gnu::always_inline]] inline char* put_text(char* out, const std::string& s) {
  const size_t n = s.size();
  if (n <= 16 && s.capacity() >= 15) {
    uint64_t a, b;
    std::memcpy(&a, s.data(), 8);
    a = spaces_past(a, n);
    if (n <= 8) {
      // Ten bytes written, the least room write_string asks for.
      if (!json::escape_in_word(a)) {
        out[0] = '"';
        std::memcpy(out + 1, &a, 8);
        out[n + 1] = '"';
        return out + n + 2;
      }
    } else {
      std::memcpy(&b, s.data() + 8, 8);
      b = spaces_past(b, n - 8);
      if (!json::escape_in_word(a) && !json::escape_in_word(b)) {
        out[0] = '"';
        std::memcpy(out + 1, &a, 8);
        std::memcpy(out + 9, &b, 8);
        out[n + 1] = '"';
        return out + n + 2;
      }
    }
  }
  return json::write_string(out, s);
}

// A piece of answer text made once and copied wherever it repeats. Pieces up to kBlockCopy
// bytes are copied as one move of a fixed size (64 bytes, or kBlockCopy; their storage is
// padded to it), so the room they are copied into needs room() bytes, not just their size.
constexpr size_t kShortBlockCopy = 64;
constexpr size_t kBlockCopy = 128;
class Block {
 public:
  void set(std::string text) {
    size_ = text.size();
    if (text.size() < kBlockCopy) text.resize(kBlockCopy, ' ');
    text_ = std::move(text);
  }
  size_t size() const { return size_; }
  size_t room() const { return std::max(size_, kBlockCopy); }
  char* put(char* p) const {
    if (size_ <= kShortBlockCopy) {
      std::memcpy(p, text_.data(), kShortBlockCopy);
    } else if (size_ <= kBlockCopy) {
      std::memcpy(p, text_.data(), kBlockCopy);
    } else {
      std::memcpy(p, text_.data(), size_);
    }
    return p + size_;
  }

 private:
  std::string text_;
  size_t size_ = 0;
};

// The texts of the numbers a page's writer wrote lately, by their bits: the numbers of a page
// repeat (ratings, counts, amounts, sums), and one met again is copied instead of formatted
// again. The bits lead to a set of two slots, the newer number first.
class NumberTexts {
 public:
  // write_float at `p` (which has room for json::kMaxNumberText bytes); gives the end.
  char* put(char* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // The high half folded in first: the low bits of short decimals' doubles are mostly zeros.
    Slot* const set = &slots_[2 * (((bits ^ (bits >> 32)) * 0x9E3779B97F4A7C15ULL) >> (64 - kSetBits))];
    for (int way = 0; way < 2; ++way) {
      if (set[way].size != 0 && set[way].bits == bits) {
        std::memcpy(p, set[way].text, sizeof set[way].text);
        return p + set[way].size;
      }
    }
    char* const end = json::write_float(p, d);
    const auto size = static_cast<size_t>(end - p);
    // Longer forms (a few large or tiny numbers) are not kept.
    if (size <= sizeof set[0].text) {
      set[1] = set[0];
      std::memcpy(set[0].text, p, sizeof set[0].text);
      set[0].bits = bits;
      set[0].size = static_cast<uint8_t>(size);
    }
    return end;
  }

 private:
  static constexpr int kSetBits = 7;
  static_assert(json::kMaxNumberText >= 24);
  struct Slot {
    uint64_t bits = 0;
    uint8_t size = 0;  // 0: empty (no number's text is empty)
    char text[24];
  };
  std::array<Slot, size_t{2} << kSetBits> slots_{};
};

// The start of a field of the full form up to its text, {"kind":<kind>,"name":<name>,
// "property_id":<id>,"text":, made for one property and kept while the fields given match it.
struct FieldHead {
  core::PropertyKind kind = core::PropertyKind::Text;
  std::string property_id;
  std::string name;
  Block block;

  bool fits(const core::FieldValue& f) const {
    // A head not made yet has no text, and fits nothing.
    return block.size() != 0 && f.kind == kind && same_bytes(f.property_id, property_id) && same_bytes(f.name, name);
  }
  void make(const core::FieldValue& f) {
    kind = f.kind;
    property_id = f.property_id;
    name = f.name;
    std::string text = "{\"kind\":";
    json::write_string(text, core::property_kind_name(f.kind));
    text += ",\"name\":";
    json::write_string(text, f.name);
    text += ",\"property_id\":";
    json::write_string(text, f.property_id);
    text += ",\"text\":";
    block.set(std::move(text));
  }
};

// What the entries of one collection share in a page's text: the reference's members
// "collection" and "collection_id", and the heads of their fields. The engine lists an entry's
// fields in its collection's property order, so the head at each place mostly fits the field
// there; one that does not is made again for it.
struct CollectionParts {
  std::string id;
  std::string name;
  Block members;
  std::vector<FieldHead> heads;

  bool fits(const core::EntryRef& ref) const {
    return same_bytes(ref.collection_id, id) && same_bytes(ref.collection_name, name);
  }
  void make(const core::EntryRef& ref) {
    id = ref.collection_id;
    name = ref.collection_name;
    std::string text = "\"collection\":";
    json::write_string(text, ref.collection_name);
    text += ",\"collection_id\":";
    json::write_string(text, ref.collection_id);
    members.set(std::move(text));
    heads.clear();
  }
};

// A member whose value is a text of the view's, written by put_text where the room is made
// beforehand.
template <bool kTake, class Sink, size_t N>
void put_text_member(Sink& out, const char (&key)[N], std::conditional_t<kTake, std::string, const std::string>& text) {
  if constexpr (std::is_same_v<Sink, json::RoomSink>) {
    out.plain_key(key);
    out.item([&](char* p) { return put_text(p, text); });
  } else {
    out.member(key, take<kTake>(text));
  }
}

// The reference's members from "date" to "in_trash", in key order.
template <bool kTake, class Sink, class Ref>
void put_ref_dates_to_trash(Sink& out, Ref& ref, const std::optional<std::string>& zone, AnswerTimes& times) {
  put_time(out, "date", times, ref.date_start, zone, ref.all_day);
  if (ref.date_end) put_time(out, "date_end", times, *ref.date_end, zone, ref.all_day);
  if (ref.icon) out.member("icon", take<kTake>(*ref.icon));
  put_text_member<kTake>(out, "id", ref.id);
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
  out.member("collection", take<kTake>(ref.collection_name));
  out.member("collection_id", take<kTake>(ref.collection_id));
  put_ref_dates_to_trash<kTake>(out, ref, zone, times);
  out.member("title", take<kTake>(ref.title));
  out.end_object();
}

// The keys of both forms, given in key order so that no object needs sorting.
// What a page's writer keeps from one entry to the next: the zone and offset found, and room
// for the order of the shown values.
struct EntryScratch {
  AnswerTimes times;
  std::vector<uint32_t> shown;
  // The parts of the collections met so far, the current entry's among them (page text only).
  std::vector<std::unique_ptr<CollectionParts>> collections;
  CollectionParts* parts = nullptr;
  size_t next_replaced = 0;
  std::unique_ptr<NumberTexts> number_texts;

  NumberTexts& numbers() {
    if (!number_texts) number_texts = std::make_unique<NumberTexts>();
    return *number_texts;
  }

  // The current entry's collection parts, found or made.
  CollectionParts& parts_of(const core::EntryRef& ref) {
    if (parts != nullptr && parts->fits(ref)) return *parts;
    for (auto& c : collections) {
      if (c->fits(ref)) return *(parts = c.get());
    }
    // A page seldom spans many collections; past a few dozen, one made earlier is made again.
    constexpr size_t kMostCollections = 32;
    if (collections.size() < kMostCollections) {
      collections.push_back(std::make_unique<CollectionParts>());
      parts = collections.back().get();
    } else {
      parts = collections[next_replaced++ % kMostCollections].get();
    }
    parts->make(ref);
    return *parts;
  }
};

// The collection members of an entry's reference: "collection", "collection_id".
template <bool kTake, class Sink, class Ref>
void put_collection(Sink& out, Ref& ref, EntryScratch& scratch) {
  if constexpr (std::is_same_v<Sink, json::RoomSink>) {
    out.item([&](char* p) { return scratch.parts->members.put(p); });
  } else {
    out.member("collection", take<kTake>(ref.collection_name));
    out.member("collection_id", take<kTake>(ref.collection_id));
  }
}

// "values" of the full form, every field in the view's order.
template <bool kTake, class Sink, class View>
void put_fields(Sink& out, View& view, EntryScratch& scratch) {
  out.plain_key("values");
  if constexpr (std::is_same_v<Sink, json::RoomSink>) {
    // The heads were made to fit these fields as the room was worked out.
    const std::vector<FieldHead>& heads = scratch.parts->heads;
    NumberTexts& numbers = scratch.numbers();
    out.item([&](char* p) {
      using json::RoomSink;
      *p++ = '[';
      for (size_t k = 0; k < view.fields.size(); ++k) {
        const core::FieldValue& f = view.fields[k];
        if (k > 0) *p++ = ',';
        p = heads[k].block.put(p);
        p = put_text(p, f.text);
        p = RoomSink::block(p, ",\"value\":");
        p = f.value.kind() == json::Value::Kind::Float ? numbers.put(p, f.value.as_float())
                                                       : json::write_value(p, f.value);
        *p++ = '}';
      }
      *p++ = ']';
      return p;
    });
  } else {
    out.begin_array(view.fields.size());
    for (auto& f : view.fields) put_field_value(out, take<kTake>(f));
    out.end_array();
  }
}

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
    put_collection<kTake>(out, view.ref, scratch);
    put_time(out, "created", times, view.created_at, view.date_tz, false);
    put_time(out, "date", times, view.ref.date_start, view.date_tz, view.ref.all_day);
    if (view.ref.date_end) {
      put_time(out, "date_end", times, *view.ref.date_end, view.date_tz, view.ref.all_day);
    }
    if (view.ref.icon) out.member("icon", take<kTake>(*view.ref.icon));
    put_text_member<kTake>(out, "id", view.ref.id);
    if (view.ref.deleted) out.member("in_trash", true);
    put_parent<kTake>(out, view);
    put_text_member<kTake>(out, "title", view.ref.title);
    if constexpr (kTake) {
      // Read before the zone's name is moved out.
      std::string updated = times.format(view.updated_at, view.date_tz, false);
      if (view.date_tz) out.member("tz", std::move(*view.date_tz));
      out.member("updated", std::move(updated));
    } else {
      if (view.date_tz) out.member("tz", *view.date_tz);
      put_time(out, "updated", times, view.updated_at, view.date_tz, false);
    }
    put_fields<kTake>(out, view, scratch);
    out.end_object();
    return;
  }
  if (view.child_count > 0) out.member("children", static_cast<uint64_t>(view.child_count));
  put_collection<kTake>(out, view.ref, scratch);
  put_ref_dates_to_trash<kTake>(out, view.ref, view.date_tz, times);
  put_parent<kTake>(out, view);
  put_text_member<kTake>(out, "title", view.ref.title);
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
// form, each number and date at its longest, each block at the room it asks, and a generous
// allowance for the keys and punctuation of each object (the longest object's keys and marks
// take well under half of it). On the way the entry's collection parts are found, and their
// field heads made to fit its fields, for put_entry to copy.
size_t text_room(std::string_view s) { return json::max_string_text(s.size()); }
size_t text_room_if(const std::optional<std::string>& s) { return s ? text_room(*s) : 0; }

constexpr size_t kObjectRoom = 320;
constexpr size_t kDateRoom = AnswerTimes::kMostText + 2;

size_t ref_room(const core::EntryRef& ref) {
  return kObjectRoom + 2 * kDateRoom + text_room(ref.collection_name) + text_room(ref.collection_id) +
         text_room_if(ref.icon) + text_room(ref.id) + text_room(ref.title);
}

size_t entry_room(const core::EntryView& view, bool full, EntryScratch& scratch) {
  CollectionParts& parts = scratch.parts_of(view.ref);
  size_t room = kObjectRoom + 4 * kDateRoom + parts.members.room() + text_room_if(view.ref.icon) +
                text_room(view.ref.id) + text_room(view.ref.title) + json::kMaxNumberText + text_room_if(view.date_tz);
  if (view.parent) room += kObjectRoom + text_room(view.parent->id) + text_room(view.parent->title);
  if (!full) {
    for (const core::FieldValue& f : view.fields) room += 96 + text_room(f.name) + text_room(f.text);
    return room;
  }
  if (parts.heads.size() < view.fields.size()) parts.heads.resize(view.fields.size());
  for (size_t k = 0; k < view.fields.size(); ++k) {
    const core::FieldValue& f = view.fields[k];
    FieldHead& head = parts.heads[k];
    if (!head.fits(f)) head.make(f);
    const json::Value& v = f.value;
    // Scalars (most values) are bounded here; lists and objects by walking them.
    const size_t value_room = v.is_string()                                 ? text_room(v.as_string())
                              : v.is_array() || v.is_object() || v.is_raw() ? json::max_value_text(v)
                                                                            : json::kMaxNumberText;
    // The head, the text, ",\"value\":", the value, "}" and the comma before the next.
    room += head.block.room() + text_room(f.text) + 16 + value_room;
  }
  for (const core::EntryRef& c : view.children) room += ref_room(c);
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
    const size_t room = entry_room(views[k], full, scratch);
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
