/*
 * Checks that an empty state alone takes a snapshot directly, that lengths and values can be
 * answered from stored entries, and that loading records whole contents when asked. A large part
 * compares two ways of reading a text entry: through a TextEntryReader fed piece by piece, and
 * through a wrapper built from the complete entry. Helpers build a long text with characters of
 * mixed width, export it, cut or damage its entry and feed it to the reader. The state tests on
 * large texts import one table into two stores, read them in different orders and expect equal
 * texts, errors and exports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crdt/state/container_store/container_store_fixture.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/leb128.h"
#include "crdt/kv_store/shared_kv.h"
#include "crdt/state/doc_state.h"

namespace vorn {
namespace {

using store_testing::Reader;
using store_testing::StoreWorld;

// Runs the same table of cases through both calls, since check_snapshot_import must refuse exactly
// where can_import_snapshot says no.
TEST(DocStateSnapshot, OnlyAnEmptyStateTakesASnapshotDirectly) {
  struct Case {
    const char* name;
    void (*fill)(StoreWorld&);
    bool can;
  };
  const std::vector<Case> cases = {
      {"fresh", [](StoreWorld&) {}, true},
      {"an empty map in memory", [](StoreWorld& w) { w.root("m", ContainerKind::Map); }, true},
      {"a map with an entry", [](StoreWorld& w) { w.map_set(w.root("m", ContainerKind::Map), "k", VornValue()); }, false},
      {"a counter, even at zero", [](StoreWorld& w) { w.root("c", ContainerKind::Counter); }, false},
      {"text in the arena", [](StoreWorld& w) { ASSERT_TRUE(w.arena.append_text("x").has_value()); }, false},
  };
  for (const Case& c : cases) {
    StoreWorld w;
    c.fill(w);
    DocState state(w.store);
    EXPECT_EQ(state.can_import_snapshot(), c.can) << c.name;
    auto checked = state.check_snapshot_import();
    EXPECT_EQ(checked.has_value(), c.can) << c.name;
    if (!c.can) {
      EXPECT_EQ(checked.error().to_string(), "Decode error: (State is not empty, cannot import snapshot directly)");
    }
  }
  StoreWorld w;
  DocState state(w.store);
  // The world is empty, so the open transaction is the one ground for refusal and its message
  // shows.
  state.start_transaction(false);
  EXPECT_EQ(state.check_snapshot_import().error().to_string(), "Decode error: (State is in txn)");
}

TEST(DocStateSnapshot, LengthsAndValuesComeFromStoredEntriesWithoutDecoding) {
  StoreWorld w;
  ContainerIdx text = w.root("t", ContainerKind::Text);
  // One, two and four bytes and then three plain letters: 1 + 2 + 4 + 3 = 10 bytes. The emoji
  // takes two UTF-16 units, giving 7, and the text has 6 Unicode characters.
  w.type(text, "a\u00e9\U0001F600bcd");
  ContainerIdx map = w.root("m", ContainerKind::Map);
  w.map_set(map, "k", VornValue::from_i64(4));
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(w.export_state()).has_value());
  DocState state(r.store);
  ContainerIdx t = r.idx(ContainerID::root("t", ContainerType{ContainerKind::Text}));
  ContainerIdx m = r.idx(ContainerID::root("m", ContainerType{ContainerKind::Map}));

  EXPECT_EQ(*state.text_len(t, PosType::Bytes), std::optional<std::uint64_t>(10));
  ASSERT_NE(r.store.inner().slot(t), nullptr);  // kept, lazily
  EXPECT_FALSE(r.store.inner().slot(t)->has_decoded_state());
  // The slot's wrapper from the first question answers these too, still without decoding.
  EXPECT_EQ(*state.text_len(t, PosType::Utf16), std::optional<std::uint64_t>(7));
  EXPECT_EQ(*state.text_len_unicode(t), std::optional<std::uint64_t>(6));
  EXPECT_FALSE(r.store.inner().slot(t)->has_decoded_state());

  auto v = state.container_value(m);
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(v->as_map().at("k"), VornValue::from_i64(4));

  // This id has no stored entry: text_len tells that by an empty optional, container_value by the
  // default of the kind, here the empty text.
  ContainerIdx nowhere = r.idx(ContainerID::root("none", ContainerType{ContainerKind::Text}));
  EXPECT_EQ(*state.text_len(nowhere, PosType::Bytes), std::nullopt);
  EXPECT_EQ(*state.container_value(nowhere), VornValue::from_string(""));
}

TEST(DocStateSnapshot, InitRecordsEveryContainersWholeContentWhenRecording) {
  StoreWorld w;
  w.map_set(w.root("m", ContainerKind::Map), "k", VornValue::from_i64(1));
  w.list_push(w.root("l", ContainerKind::List), VornValue::from_i64(2));
  const Bytes table = w.export_state();
  // Both runs import the same table. Without recording, init_from_snapshot sets the version and
  // decodes nothing; with it, the map and the list yield one batch of two diffs.
  for (bool recording : {false, true}) {
    Reader r;
    ASSERT_TRUE(r.store.import_lazy(table).has_value());
    DocState state(r.store);
    state.set_recording(recording);
    ASSERT_TRUE(state.init_from_snapshot(Frontiers(ID{7, 1}), {}, "restore").has_value());
    EXPECT_EQ(state.frontiers(), Frontiers(ID{7, 1}));
    if (!recording) {
      EXPECT_EQ(r.store.inner().loaded_count(), 0u);  // nothing decoded
      EXPECT_TRUE(state.recorded().empty());
      continue;
    }
    ASSERT_EQ(state.recorded().size(), 1u);
    const StateDiffBatch& b = state.recorded()[0];
    EXPECT_EQ(b.origin, InternalString("restore"));
    EXPECT_EQ(b.trigger, EventTrigger::Import);
    ASSERT_EQ(b.diffs.size(), 2u);
    for (const StateDiffEntry& e : b.diffs) {
      EXPECT_EQ(e.mode, DiffApplyMode::Checkout);
      EXPECT_FALSE(e.revival);
      EXPECT_FALSE(std::get<EventDiff>(e.payload).is_empty());
    }
  }
}

// A text of about `bytes` bytes with characters of one to four bytes, as pasted prose holds.
std::string pasted_prose(std::size_t bytes) {
  const char* const words[] = {"note ", "caf\u00e9 ", "\u2014 ", "\u65e5\u672c ", "\U0001F600 ", "river\n"};
  std::string s;
  // Whole words are added until the size is reached, so no character is cut. The longest word has
  // 7 bytes, so the result exceeds `bytes` by at most 6.
  for (std::size_t i = 0; s.size() < bytes; ++i) s += words[(i * 7 + i / 5) % std::size(words)];
  return s;
}

const ContainerID kTextId = ContainerID::root("t", ContainerType{ContainerKind::Text});
// Index 0 goes to the first container registered, so stored_text creates "t" before "m". The
// wrapper tests pass this index directly, without a store.
const ContainerIdx kTextIdx = ContainerIdx::make(0, ContainerType{ContainerKind::Text});

// A state holding the text "t" and a map, as exported, and the text's entry as it is stored.
struct StoredText {
  Bytes table;
  Bytes entry;
};
StoredText stored_text(const std::string& text) {
  StoreWorld w;
  w.type(w.root("t", ContainerKind::Text), text);
  w.map_set(w.root("m", ContainerKind::Map), "k", VornValue::from_i64(1));
  StoredText out;
  out.table = w.export_state();
  auto entry = locked_kv_get(w.store.inner().kv(), container_id_to_bytes(kTextId));
  EXPECT_TRUE(entry && *entry);
  if (entry && *entry) out.entry = **entry;
  return out;
}

// The entry handed to a text reader in pieces: the first of `first` bytes, the others of `size`.
TextEntryReader read_in_pieces(const Bytes& entry, std::size_t first, std::size_t size,
                               TextEntryReader::Out out = TextEntryReader::Out::Copy) {
  TextEntryReader read(out);
  LargeValueReader& as_read = read;
  std::size_t at = 0;
  // Sizes of 6 and then 7 cut a 20-byte entry into 6, 7 and 7. Both must be at least 1, or `at`
  // would stop advancing.
  while (at < entry.size()) {
    const std::size_t n = std::min(entry.size() - at, at == 0 ? first : size);
    as_read.read(entry.span().subspan(at, n));
    at += n;
  }
  return read;
}

// Where an entry's text starts: after the header (kind, depth, no parent) and the text's length.
std::size_t text_start(const Bytes& entry) {
  // The three header bytes are skipped and the LEB128 length is read past. For a length of about
  // 300'000, which takes 3 bytes, the text starts at 3 + 3 = 6.
  ByteCursor c(entry.span().subspan(3));
  EXPECT_TRUE(read_uleb(c).ok());
  return static_cast<std::size_t>(c.p - entry.data());
}

// `entry` with byte `at` made `b`.
Bytes with_byte(const Bytes& entry, std::size_t at, std::uint8_t b) {
  // The size is unchanged, so a damaged text byte leaves the length field before it correct.
  std::vector<std::uint8_t> v = entry.to_vector();
  v[at] = b;
  return Bytes::take(std::move(v));
}

// The stored table with a byte of the text that is not UTF-8.
Bytes damaged_table(const StoredText& stored) {
  // The table is taken apart and written again around the changed entry, so the damage shows when
  // the text is read, not when the table is imported.
  MemKvStore kv(4096, CompressionType::LZ4, false);
  EXPECT_TRUE(kv.import_all(stored.table));
  // The middle of a long entry lies inside the text, and 0xFF occurs nowhere in UTF-8, so the text
  // is invalid whichever character is hit.
  kv.set(container_id_to_bytes(kTextId), with_byte(stored.entry, stored.entry.size() / 2, 0xFF));
  return kv.export_all().value();
}

// The usual wrapper is the yardstick: a wrapper made from pieces must agree with it on value,
// lengths and encoding, first lazy and then decoded.
TEST(ContainerWrapperTextRead, AnEntryReadInPiecesGivesWhatTheUsualReadingGives) {
  const std::string text = pasted_prose(300'000);
  const Bytes entry = stored_text(text).entry;
  struct Case {
    const char* name;
    std::size_t first, size;
    bool read;  // whether the pieces read the text
  };
  // Six bytes are exactly the header and the length, so the text begins with the second piece. One
  // byte ends inside the 3-byte header, and the reader then gives up.
  const Case cases[] = {
      {"whole", entry.size(), entry.size(), true},
      {"pieces of 64 KiB", 64 * 1024, 64 * 1024, true},
      {"a first piece of header and length alone", 6, 64 * 1024, true},
      {"pieces of seven bytes", 7, 7, true},
      {"a first piece cut inside the header", 1, 64 * 1024, false},
  };
  for (const Case& c : cases) {
    auto usual = ContainerWrapper::new_from_bytes(entry);
    ASSERT_TRUE(usual) << c.name;
    auto value = usual->get_value(kTextIdx, 9);
    ASSERT_TRUE(value) << c.name;
    ASSERT_EQ(value->as_string(), text) << c.name;
    auto made = ContainerWrapper::new_text_from_read(entry, read_in_pieces(entry, c.first, c.size));
    ASSERT_EQ(made.has_value(), c.read) << c.name;
    if (!made) continue;
    auto& [w, got] = *made;
    EXPECT_EQ(got, text) << c.name;
    EXPECT_TRUE(w.is_lazy() && w.has_cached_value() && !w.has_decoded_state()) << c.name;
    EXPECT_EQ(*w.text_len_utf8(kTextIdx, 9), *usual->text_len_utf8(kTextIdx, 9)) << c.name;
    EXPECT_EQ(*w.text_len_utf16(kTextIdx, 9), *usual->text_len_utf16(kTextIdx, 9)) << c.name;
    EXPECT_EQ(*w.text_len_unicode(kTextIdx, 9), *usual->text_len_unicode(kTextIdx, 9)) << c.name;
    EXPECT_EQ(w.get_value(kTextIdx, 9)->as_string(), text) << c.name;
    // Still lazy, the wrapper gives back the stored entry byte for byte.
    EXPECT_EQ(w.encode(), entry) << c.name;
    ASSERT_TRUE(w.decode_state(kTextIdx, 9)) << c.name;
    ASSERT_TRUE(usual->decode_state(kTextIdx, 9)) << c.name;
    EXPECT_EQ(w.encode(), usual->encode()) << c.name;
  }
}

// Each entry here must be declined by new_text_from_read, and the damaged texts must then fail in
// the usual reading with its usual error.
TEST(ContainerWrapperTextRead, WhatThePiecesCannotReadIsLeftToTheUsualReading) {
  const std::string text = pasted_prose(300'000);
  const Bytes entry = stored_text(text).entry;
  const std::size_t text_at = text_start(entry);
  auto changed = [&](std::size_t at, std::uint8_t b) { return with_byte(entry, at, b); };
  struct Case {
    const char* name;
    Bytes entry;
  };
  // Byte 64 * 1024 is the first of the second piece. 0x80 can continue a character but not begin
  // one. 0xE2 opens a character of three bytes, and the text ends right after it. The halved slice
  // keeps a length field for the complete text.
  const Case cases[] = {
      {"not UTF-8 in the middle, across a piece's seam", changed(64 * 1024, 0xFF)},
      {"a continuation first", changed(text_at, 0x80)},
      {"a character cut off at the text's end", changed(text_at + text.size() - 1, 0xE2)},
      {"a text longer than the entry", entry.slice(0, text_at + text.size() / 2)},
      {"another kind's header", changed(0, 0)},
  };
  // The last case is not a damaged text but an entry of another kind, so no text error is expected
  // of it; it must stay last in the table.
  const std::size_t text_cases = std::size(cases) - 1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    EXPECT_FALSE(ContainerWrapper::new_text_from_read(k.entry, read_in_pieces(k.entry, 64 * 1024, 64 * 1024)))
        << k.name;
    if (i >= text_cases) continue;
    auto usual = ContainerWrapper::new_from_bytes(k.entry);
    ASSERT_TRUE(usual) << k.name;
    auto value = usual->get_value(kTextIdx, 9);
    ASSERT_FALSE(value) << k.name;
    EXPECT_EQ(value.error().to_string(), "Decode error: (Decode list value failed)") << k.name;
  }
  // Pieces that stop short of the entry's end read nothing.
  EXPECT_FALSE(ContainerWrapper::new_text_from_read(entry, read_in_pieces(entry.slice(0, entry.size() - 1), 64 * 1024,
                                                                          64 * 1024)));
}

// Whether `inner` lies within `outer`'s bytes: a view of them, not a copy.
bool lies_within(const Bytes& inner, const Bytes& outer) {
  // std::less_equal orders pointers even into unrelated buffers, where the built-in operator
  // promises nothing; that is the situation when `inner` is a copy. The end may coincide with the
  // end of `outer`.
  return std::less_equal<>()(outer.data(), inner.data()) &&
         std::less_equal<>()(inner.data() + inner.size(), outer.data() + outer.size());
}

// With Out::CheckOnly the reader validates without copying. The text then comes from text_bytes as
// a view into the entry, so the checks compare addresses as well as content.
TEST(ContainerWrapperTextRead, ACheckOnlyReadHandsOverTheTextInsideTheEntry) {
  const std::string text = pasted_prose(300'000);
  const Bytes entry = stored_text(text).entry;
  const std::size_t text_at = text_start(entry);
  auto changed = [&](std::size_t at, std::uint8_t b) { return with_byte(entry, at, b); };
  struct Case {
    const char* name;
    Bytes entry;
    std::size_t first, size;
    bool read;  // whether the pieces read the text
  };
  const Case cases[] = {
      {"whole", entry, entry.size(), entry.size(), true},
      {"pieces of 64 KiB", entry, 64 * 1024, 64 * 1024, true},
      {"a first piece of header and length alone", entry, 6, 64 * 1024, true},
      {"pieces of seven bytes", entry, 7, 7, true},
      {"a first piece cut inside the header", entry, 1, 64 * 1024, false},
      {"not UTF-8 across a piece's seam", changed(64 * 1024, 0xFF), 64 * 1024, 64 * 1024, false},
      {"a character cut off at the text's end", changed(text_at + text.size() - 1, 0xE2), 64 * 1024, 64 * 1024,
       false},
      {"another kind's header", changed(0, 0), 64 * 1024, 64 * 1024, false},
  };
  for (const Case& k : cases) {
    // Checking only declines exactly what checking and copying declines.
    auto copied = ContainerWrapper::new_text_from_read(k.entry, read_in_pieces(k.entry, k.first, k.size));
    auto made = ContainerWrapper::new_text_from_read(
        k.entry, read_in_pieces(k.entry, k.first, k.size, TextEntryReader::Out::CheckOnly));
    ASSERT_EQ(made.has_value(), k.read) << k.name;
    ASSERT_EQ(copied.has_value(), k.read) << k.name;
    if (!made) continue;
    auto& [w, got] = *made;
    // Nothing was copied out, so the string half of the pair is empty.
    EXPECT_TRUE(got.empty()) << k.name;
    EXPECT_TRUE(w.is_lazy() && w.has_cached_value() && !w.has_decoded_state()) << k.name;
    // Held across decode_state below, where the wrapper changes form; the bytes must stay readable
    // and unchanged.
    auto shared = w.text_bytes(kTextIdx, 9);
    ASSERT_TRUE(shared && *shared) << k.name;
    EXPECT_EQ((*shared)->view(), text) << k.name;
    EXPECT_TRUE(lies_within(**shared, k.entry)) << k.name;
    EXPECT_EQ(*w.text_len_utf16(kTextIdx, 9), *copied->first.text_len_utf16(kTextIdx, 9)) << k.name;
    EXPECT_EQ(*w.text_len_unicode(kTextIdx, 9), *copied->first.text_len_unicode(kTextIdx, 9)) << k.name;
    EXPECT_EQ(w.encode(), k.entry) << k.name;
    // Decoding the state afterwards leaves the text handed over as it was.
    ASSERT_TRUE(w.decode_state(kTextIdx, 9)) << k.name;
    EXPECT_EQ((*shared)->view(), text) << k.name;
    auto decoded = w.text_bytes(kTextIdx, 9);
    ASSERT_TRUE(decoded && *decoded) << k.name;
    EXPECT_EQ((*decoded)->view(), text) << k.name;
  }
}

// Follows one lazy wrapper from the read-only call to the caching one, then tries a damaged text
// and a map. The read-only call goes first because text_bytes leaves a cached value behind.
TEST(ContainerWrapperTextRead, TextBytesOfEveryFormOfWrapper) {
  const std::string text = pasted_prose(5'000);
  const Bytes entry = stored_text(text).entry;
  auto lazy = ContainerWrapper::new_from_bytes(entry);
  ASSERT_TRUE(lazy);
  // Read-only first: the wrapper stays without a value cache, the text still a view of the entry.
  auto readonly = lazy->text_bytes_readonly(kTextIdx, 9);
  ASSERT_TRUE(readonly && *readonly);
  EXPECT_EQ((*readonly)->view(), text);
  EXPECT_TRUE(lies_within(**readonly, entry));
  EXPECT_FALSE(lazy->has_cached_value());
  auto cached = lazy->text_bytes(kTextIdx, 9);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->view(), text);
  EXPECT_TRUE(lies_within(**cached, entry));
  EXPECT_TRUE(lazy->has_cached_value());
  // A damaged text is the usual value error either way.
  auto damaged = ContainerWrapper::new_from_bytes(with_byte(entry, entry.size() / 2, 0xFF));
  ASSERT_TRUE(damaged);
  // The error of the plain value is the reference for both text calls.
  const auto usual = damaged->get_value_readonly(kTextIdx, 9);
  ASSERT_FALSE(usual);
  // Read-only first, then the keeping call, on the same wrapper: an earlier failure must not
  // change a later answer.
  for (const bool keep : {false, true}) {
    auto got = keep ? damaged->text_bytes(kTextIdx, 9) : damaged->text_bytes_readonly(kTextIdx, 9);
    ASSERT_FALSE(got) << keep;
    EXPECT_EQ(got.error().to_string(), usual.error().to_string()) << keep;
  }
  // Another kind has no text.
  StoreWorld w;
  const ContainerIdx map_idx = w.root("m", ContainerKind::Map);
  w.map_set(map_idx, "k", VornValue::from_i64(1));
  w.export_state();
  auto map_entry =
      locked_kv_get(w.store.inner().kv(), container_id_to_bytes(ContainerID::root("m", ContainerType{ContainerKind::Map})));
  ASSERT_TRUE(map_entry && *map_entry);
  auto map = ContainerWrapper::new_from_bytes(**map_entry);
  ASSERT_TRUE(map);
  auto none = map->text_bytes(map_idx, 9);
  ASSERT_TRUE(none);
  // Asking a map is not an error: the call succeeds with an empty optional.
  EXPECT_FALSE(*none);
}

// One store is asked for the value straight away, the other for a length first, which goes through
// ask_wrapper instead of the piecewise reader. Values, errors, lengths and exports must not depend
// on that order.
TEST(DocStateSnapshot, ALargeTextReadFirstIsWhatItIsWhenItsLengthIsReadFirst) {
  const std::string text = pasted_prose(300'000);
  const StoredText stored = stored_text(text);
  const Bytes damaged = damaged_table(stored);
  for (const Bytes* table : {&stored.table, static_cast<const Bytes*>(&damaged)}) {
    Reader first, after_length;
    ASSERT_TRUE(first.store.import_lazy(*table).has_value());
    ASSERT_TRUE(after_length.store.import_lazy(*table).has_value());
    DocState state(first.store), other(after_length.store);
    const ContainerIdx t = first.idx(kTextId), t2 = after_length.idx(kTextId);
    auto read_first = state.container_value(t);
    auto length = other.text_len(t2, PosType::Bytes);
    auto read_after = other.container_value(t2);
    ASSERT_EQ(read_first.has_value(), read_after.has_value());
    if (!read_first) {
      // A failure is allowed for the damaged table alone, so agreement on errors cannot hide a
      // good text being refused.
      EXPECT_EQ(table, &damaged);
      EXPECT_EQ(read_first.error().to_string(), read_after.error().to_string());
      EXPECT_EQ(read_first.error().to_string(), length.error().to_string());
      continue;
    }
    EXPECT_EQ(table, &stored.table);
    EXPECT_EQ(read_first->as_string(), text);
    EXPECT_EQ(read_after->as_string(), text);
    const ContainerWrapper* kept = first.store.inner().slot(t);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->is_lazy() && kept->has_cached_value());
    for (PosType unit : {PosType::Bytes, PosType::Utf16, PosType::Unicode})
      EXPECT_EQ(*state.text_len(t, unit), *other.text_len(t2, unit));
    EXPECT_EQ(state.container_value(t)->as_string(), text);
    ASSERT_TRUE(first.store.get_state(t));
    ASSERT_TRUE(after_length.store.get_state(t2));
    EXPECT_EQ(first.store.export_state().value(), after_length.store.export_state().value());
  }
}

// Each of the three starting points is tried on both tables, in new stores, so on the intact table
// text_bytes meets a vacant slot, a cached value and a slot filled by a length. container_value on
// the other store gives the expected text or error.
TEST(DocStateSnapshot, ALargeTextHandedOverSharedIsTheValueAndItsErrors) {
  const std::string text = pasted_prose(300'000);
  const StoredText stored = stored_text(text);
  const Bytes damaged = damaged_table(stored);
  // The shared text read first, after the value, and after the length (the slot lazy then).
  enum class Before { Nothing, Value, Length };
  for (const Bytes* table : {&stored.table, static_cast<const Bytes*>(&damaged)}) {
    for (const Before before : {Before::Nothing, Before::Value, Before::Length}) {
      Reader shared, usual;
      ASSERT_TRUE(shared.store.import_lazy(*table).has_value());
      ASSERT_TRUE(usual.store.import_lazy(*table).has_value());
      DocState state(shared.store), other(usual.store);
      const ContainerIdx t = shared.idx(kTextId), t2 = usual.idx(kTextId);
      // Results are dropped on purpose: on the damaged table these calls fail, and what matters is
      // the slot they leave.
      if (before == Before::Value) (void)state.container_value(t);
      if (before == Before::Length) (void)state.text_len(t, PosType::Utf16);
      auto got = state.text_bytes(t);
      auto value = other.container_value(t2);
      ASSERT_EQ(got.has_value(), value.has_value()) << static_cast<int>(before);
      if (!got) {
        EXPECT_EQ(table, &damaged);
        EXPECT_EQ(got.error().to_string(), value.error().to_string());
        continue;
      }
      EXPECT_EQ(table, &stored.table);
      EXPECT_EQ(got->view(), text);
      const ContainerWrapper* kept = shared.store.inner().slot(t);
      ASSERT_NE(kept, nullptr);
      EXPECT_TRUE(kept->is_lazy() && kept->has_cached_value());
      // A view into the wrapper's own entry, not a copy, whichever call came first.
      EXPECT_TRUE(lies_within(*got, kept->encoded()->bytes)) << static_cast<int>(before);
      for (PosType unit : {PosType::Bytes, PosType::Utf16, PosType::Unicode})
        EXPECT_EQ(*state.text_len(t, unit), *other.text_len(t2, unit));
      EXPECT_EQ(state.container_value(t)->as_string(), text);
      // Decoded, the state still gives the same text and the same export; the bytes handed over
      // stay as they were.
      ASSERT_TRUE(shared.store.get_state(t));
      ASSERT_TRUE(usual.store.get_state(t2));
      EXPECT_EQ(got->view(), text);
      EXPECT_EQ(state.text_bytes(t)->view(), text);
      EXPECT_EQ(shared.store.export_state().value(), usual.store.export_state().value());
    }
  }
}

// Occupied slots only, in slot order, each with the diff of its whole content.
TEST(DocStateWholeDiffs, EveryOccupiedSlotGivesItsWholeContent) {
  StoreWorld w;
  EXPECT_TRUE(whole_state_diffs(w.store)->empty());
  const ContainerIdx text = w.root("t", ContainerKind::Text);
  // Registered in the arena without a store slot, this list takes index 1. It must give no diff,
  // and the counter after it gets index 2.
  ASSERT_TRUE(w.arena.register_container(ContainerID::root("gap", ContainerType{ContainerKind::List})).has_value());
  const ContainerIdx counter = w.root("c", ContainerKind::Counter);
  w.type(text, "hi");
  w.state<CounterState>(counter).value = 2.5;

  auto diffs = whole_state_diffs(w.store);
  ASSERT_TRUE(diffs.has_value()) << diffs.error().to_string();
  ASSERT_EQ(diffs->size(), 2u);
  const StateDiffEntry& t = (*diffs)[0];
  const StateDiffEntry& c = (*diffs)[1];
  EXPECT_EQ(t.idx, ContainerIdx::make(0, ContainerType{ContainerKind::Text}));
  EXPECT_EQ(c.idx, ContainerIdx::make(2, ContainerType{ContainerKind::Counter}));
  // can_import_snapshot compares against the bare number 5, so the counter's code is pinned here.
  EXPECT_EQ(t.idx.kind_code(), 2u);
  EXPECT_EQ(c.idx.kind_code(), 5u);
  EXPECT_EQ(debug_text(std::get<EventDiff>(t.payload)), "Text(+\"hi\")");
  EXPECT_EQ(debug_text(std::get<EventDiff>(c.payload)), "Counter(2.5)");
  for (const StateDiffEntry& e : *diffs) EXPECT_EQ(e.mode, DiffApplyMode::Checkout);
}

}  // namespace
}  // namespace vorn
