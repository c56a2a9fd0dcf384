#include "core/tools/fmt/entry_json.h"

#include <algorithm>
#include <array>
#include <cassert>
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

// Sixteen bytes handled at once (SSE2 on x86-64, plain words elsewhere).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sixteen bytes set, then sixteen clear: the sixteen read from 16 - n on have their first n set.
alignas(16) constexpr unsigned char kFirstLanes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
[[gnu::always_inline]] inline Bytes16 first_lanes(size_t n) {
  return load16(reinterpret_cast<const char*>(kFirstLanes) + 16 - n);
}

[[gnu::always_inline]] inline bool any_lane(Bytes16 v) {
  uint64_t a, b;
  std::memcpy(&a, &v, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&v) + 8, 8);
  return (a | b) != 0;
}

// A std::string's buffer always has room for 16 bytes: short texts live in its own 16-byte
// buffer, and a longer buffer is made only for more than 15 bytes. Its first 16 are read at once.
[[gnu::always_inline]] inline bool has_16_bytes(const std::string& s) { return s.capacity() >= 15; }

// Whether two texts hold the same bytes; texts of up to 16 bytes (most names and ids in a page)
// are compared as one block of 16 each, the bytes past their ends left out.
[[gnu::always_inline]] inline bool same_bytes(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  assert(has_16_bytes(a) && has_16_bytes(b));
  return !any_lane((load16(a.data()) ^ load16(b.data())) & first_lanes(n));
}

// same_bytes(a, b) && same_bytes(c, d), the two checked together where all four are short.
[[gnu::always_inline]] inline bool same_pair(const std::string& a, const std::string& b, const std::string& c,
                                             const std::string& d) {
  const size_t n = a.size();
  const size_t m = c.size();
  if (b.size() != n || d.size() != m) return false;
  if (n > 16 || m > 16) return same_bytes(a, b) && same_bytes(c, d);
  return !any_lane(((load16(a.data()) ^ load16(b.data())) & first_lanes(n)) |
                   ((load16(c.data()) ^ load16(d.data())) & first_lanes(m)));
}

// Whether any of the first n (at most 16) bytes at `p` is a control byte, a quote or a backslash.
[[gnu::always_inline]] inline bool escape_in_first(const char* p, size_t n) {
  const Bytes16 v = load16(p);
  const auto bad = (Bytes16)((v < 0x20) | (v == '"') | (v == '\\'));
  return any_lane(bad & first_lanes(n));
}

// write_string for a text held in a std::string: a text of up to 16 bytes is checked as one
// block and copied as one or two whole words. The room asked for is write_string's.
[[gnu::always_inline]] inline char* put_text(char* out, const std::string& s) {
  const size_t n = s.size();
  if (n <= 16 && !escape_in_first(s.data(), n)) {
    assert(has_16_bytes(s));
    out[0] = '"';
    // Eight bytes for the shortest (write_string asks ten bytes of room for an empty text).
    std::memcpy(out + 1, s.data(), 8);
    if (n > 8) std::memcpy(out + 9, s.data() + 8, 8);
    out[n + 1] = '"';
    return out + n + 2;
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
    return block.size() != 0 && f.kind == kind && same_pair(f.property_id, property_id, f.name, name);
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

  bool fits(const core::EntryRef& ref) const { return same_pair(ref.collection_id, id, ref.collection_name, name); }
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
void put_fields(Sink& out, View& view) {
  out.plain_key("values");
  out.begin_array(view.fields.size());
  for (auto& f : view.fields) put_field_value(out, take<kTake>(f));
  out.end_array();
}

// The full form, as a tree.
template <bool kTake, class View>
void put_full_entry(json::TreeSink& out, View& view, EntryScratch& scratch) {
  AnswerTimes& times = scratch.times;
  out.begin_object(16);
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
  put_fields<kTake>(out, view);
  out.end_object();
}

// The short form, as a tree or straight into the page's text.
template <bool kTake, class Sink, class View>
void put_short_entry(Sink& out, View& view, EntryScratch& scratch) {
  AnswerTimes& times = scratch.times;
  out.begin_object(16);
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

template <bool kTake, class View>
void put_entry(json::TreeSink& out, View& view, bool full, EntryScratch& scratch) {
  if (full) {
    put_full_entry<kTake>(out, view, scratch);
  } else {
    put_short_entry<kTake>(out, view, scratch);
  }
}

// A member's key, given with the comma before it and the value's opening quote where it has one.
template <size_t N>
[[gnu::always_inline]] inline char* put_block(char* p, const char (&s)[N]) {
  return json::RoomSink::block(p, s);
}

// A date or time member at `p`, its key given as put_block takes it, ending with the quote.
template <size_t N>
[[gnu::always_inline]] inline char* put_time_at(char* p, const char (&key)[N], AnswerTimes& times, int64_t ms,
                                                const std::optional<std::string>& zone, bool all_day) {
  p = put_block(p, key);
  p = times.put(p, ms, zone, all_day);
  *p++ = '"';
  return p;
}

// The most bytes an entry of a page's text takes, its fields aside: each text at its longest
// escaped form, each number and date at its longest, each block at the room it asks, and a
// generous allowance for the keys and punctuation of each object (the longest object's keys and
// marks take well under half of it).
size_t text_room(std::string_view s) { return json::max_string_text(s.size()); }
size_t text_room_if(const std::optional<std::string>& s) { return s ? text_room(*s) : 0; }

constexpr size_t kObjectRoom = 320;
constexpr size_t kDateRoom = AnswerTimes::kMostText + 2;

size_t ref_room(const core::EntryRef& ref) {
  return kObjectRoom + 2 * kDateRoom + text_room(ref.collection_name) + text_room(ref.collection_id) +
         text_room_if(ref.icon) + text_room(ref.id) + text_room(ref.title);
}

size_t room_without_fields(const core::EntryView& view, const CollectionParts& parts) {
  size_t room = kObjectRoom + 4 * kDateRoom + parts.members.room() + text_room_if(view.ref.icon) +
                text_room(view.ref.id) + text_room(view.ref.title) + json::kMaxNumberText + text_room_if(view.date_tz);
  if (view.parent) room += kObjectRoom + text_room(view.parent->id) + text_room(view.parent->title);
  for (const core::EntryRef& c : view.children) room += ref_room(c);
  return room;
}

// The short form's room: its fields are names and texts.
size_t short_entry_room(const core::EntryView& view, const CollectionParts& parts) {
  size_t room = room_without_fields(view, parts);
  for (const core::FieldValue& f : view.fields) room += 96 + text_room(f.name) + text_room(f.text);
  return room;
}

// A page's text written in place, with room made in steps as the writer goes: the pointer it
// writes at is handed back wherever the text had to move.
class PageText {
 public:
  PageText() : end_(text_.data()) {}
  char* begin() { return text_.data(); }
  // `p` with at least `need` bytes of room after it.
  [[gnu::always_inline]] char* room(char* p, size_t need) {
    return static_cast<size_t>(end_ - p) >= need ? p : resize(p, std::max(2 * text_.size(), used(p) + need));
  }
  // Room for `bytes` in all made at once, for a writer that knows about how long its text grows.
  char* expect(char* p, size_t bytes) { return bytes > text_.size() ? resize(p, bytes) : p; }
  std::string done(char* p) && {
    text_.resize(used(p));
    return std::move(text_);
  }

 private:
  size_t used(const char* p) const { return static_cast<size_t>(p - text_.data()); }
  // Keeps what was written; the bytes past it are written before they are read.
  [[gnu::noinline]] char* resize(char* p, size_t size) {
    const size_t at = used(p);
    text_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
    end_ = text_.data() + size;
    return text_.data() + at;
  }

  std::string text_;
  char* end_;
};

// The room of one field of the full form, with its head made to fit it: the head, the text,
// ",\"value\":", the value, "}", and the comma before the next or the "]}" after the last.
size_t full_field_room(const core::FieldValue& f, FieldHead& head) {
  if (!head.fits(f)) head.make(f);
  const json::Value& v = f.value;
  // Scalars (most values) are bounded here; lists and objects by walking them.
  const size_t value_room = v.kind() == json::Value::Kind::Float          ? json::kMaxNumberText
                            : v.is_string()                               ? text_room(v.as_string())
                            : v.is_array() || v.is_object() || v.is_raw() ? json::max_value_text(v)
                                                                          : json::kMaxNumberText;
  return head.block.room() + text_room(f.text) + 16 + value_room;
}

// The full form of a page's entry at `p` (the comma before it included), its members in key
// order with no checks between them: the room is made once for all but the fields, then field by
// field, where the head made to fit each is copied as it stands.
char* put_full_entry_text(PageText& page, char* p, bool first, const core::EntryView& view, EntryScratch& scratch) {
  AnswerTimes& times = scratch.times;
  const core::EntryRef& ref = view.ref;
  const std::optional<std::string>& zone = view.date_tz;
  CollectionParts& parts = scratch.parts_of(ref);
  const size_t most = room_without_fields(view, parts);
  p = page.room(p, most);
  [[maybe_unused]] const char* const limit = p + most;
  if (!first) *p++ = ',';
  p = put_block(p, "{\"child_count\":");
  p = json::write_uint(p, view.child_count);
  if (!view.children.empty()) {
    p = put_block(p, ",\"children\":");
    json::RoomSink out(p, limit);
    out.begin_array();
    for (const core::EntryRef& c : view.children) put_ref<false>(out, c, std::nullopt, times);
    out.end_array();
    p = out.end();
  }
  *p++ = ',';
  p = parts.members.put(p);
  p = put_time_at(p, ",\"created\":\"", times, view.created_at, zone, false);
  p = put_time_at(p, ",\"date\":\"", times, ref.date_start, zone, ref.all_day);
  if (ref.date_end) p = put_time_at(p, ",\"date_end\":\"", times, *ref.date_end, zone, ref.all_day);
  if (ref.icon) p = json::write_string(put_block(p, ",\"icon\":"), *ref.icon);
  p = put_text(put_block(p, ",\"id\":"), ref.id);
  if (ref.deleted) p = put_block(p, ",\"in_trash\":true");
  if (view.parent) {
    p = put_text(put_block(p, ",\"parent\":{\"id\":"), view.parent->id);
    p = put_text(put_block(p, ",\"title\":"), view.parent->title);
    *p++ = '}';
  }
  p = put_text(put_block(p, ",\"title\":"), ref.title);
  if (zone) p = json::write_string(put_block(p, ",\"tz\":"), *zone);
  p = put_time_at(p, ",\"updated\":\"", times, view.updated_at, zone, false);
  p = put_block(p, ",\"values\":[");
  assert(p <= limit);
  // Read once: the writes through `p` could otherwise be taken to change them.
  const core::FieldValue* const fields = view.fields.data();
  const size_t count = view.fields.size();
  if (parts.heads.size() < count) parts.heads.resize(count);
  FieldHead* const heads = parts.heads.data();
  NumberTexts& numbers = scratch.numbers();
  for (size_t k = 0; k < count; ++k) {
    const core::FieldValue& f = fields[k];
    const FieldHead& head = heads[k];
    p = page.room(p, full_field_room(f, heads[k]));
    if (k > 0) *p++ = ',';
    p = head.block.put(p);
    p = put_text(p, f.text);
    p = put_block(p, ",\"value\":");
    p = f.value.kind() == json::Value::Kind::Float ? numbers.put(p, f.value.as_float()) : json::write_value(p, f.value);
    *p++ = '}';
  }
  *p++ = ']';
  *p++ = '}';
  return p;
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
  if (full) {
    PageText page;
    char* p = page.room(page.begin(), 1);
    *p++ = '[';
    for (size_t k = 0; k < views.size(); ++k) {
      p = put_full_entry_text(page, p, k == 0, views[k], scratch);
      // The first entry tells about how long the rest will be: room for them is made at once, a
      // quarter more for entries that run longer. Growing after that would copy the whole page.
      if (k == 0) p = page.expect(p, static_cast<size_t>(p - page.begin()) * views.size() * 5 / 4 + 4096);
    }
    p = page.room(p, 1);
    *p++ = ']';
    return json::Value(json::RawText{std::move(page).done(p)});
  }
  std::string text;
  json::TextSink out(text);
  out.begin_array();
  for (size_t k = 0; k < views.size(); ++k) {
    // Room for the whole entry is made once, and its parts are written with no further check.
    const size_t room = short_entry_room(views[k], scratch.parts_of(views[k].ref));
    out.bounded(room, [&](json::RoomSink& entry) { put_short_entry<false>(entry, views[k], scratch); });
    // As above, and the room the last one asks for.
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
