#include "crdt/state/container_store/container_wrapper.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "crdt/common/leb128.h"
#include "crdt/common/utf8.h"

#include "crdt/common/id_codec.h"
#include "crdt/state/container_store/container_store_fixture.h"

namespace vorn {
namespace {

using namespace store_testing;

Bytes entry(std::initializer_list<int> v) { return Bytes::take(bytes_of(v)); }

std::string error_of(const Status& s) { return s ? "" : s.error().to_string(); }

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().to_string();
}

TEST(ContainerEntryKeys, RootAndNormalIdsInKeyForm) {
  const auto text = container_id_to_bytes(ContainerID::root("markdown", ContainerType{ContainerKind::Text}));
  EXPECT_EQ(text, bytes_of({0x82, 0x08, 'm', 'a', 'r', 'k', 'd', 'o', 'w', 'n'}));
  const auto map = container_id_to_bytes(ContainerID::normal(1, 2, ContainerType{ContainerKind::Map}));
  ASSERT_EQ(map.size(), 13u);
  EXPECT_EQ(map[0], 0x00);
  auto bad = container_id_from_bytes(bytes_of({0x00, 1, 2, 3}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Decode error: (Decode container id failed)");
}

// The key, the entry header and the index share one numbering; the parent id inside an entry
// uses the other one.
TEST(ContainerEntryKeys, KindNumberingsStayApart) {
  struct Case {
    ContainerKind kind;
    std::uint8_t code;          // key, entry header, index bits
    std::uint8_t value_number;  // inside a serialized id
  };
  const Case cases[] = {{ContainerKind::Map, 0, 1},  {ContainerKind::List, 1, 2},        {ContainerKind::Text, 2, 0},
                        {ContainerKind::Tree, 3, 4}, {ContainerKind::MovableList, 4, 3}, {ContainerKind::Counter, 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    StoreWorld w;
    const ContainerIdx parent = w.root("p", c.kind);
    EXPECT_EQ(parent.kind_code(), c.code);
    EXPECT_EQ(container_id_to_bytes(w.arena.idx_to_id(parent).value())[0], 0x80 | c.code);
    const ContainerIdx child = w.child(parent, ContainerID::normal(3, 4, ContainerType{ContainerKind::Counter}));
    const Bytes e = w.store.inner().slot(child)->encode();
    // counter code, depth 2, flag 1, root variant 0, name "p", the parent's kind number, 0.0
    EXPECT_EQ(e.to_vector(), bytes_of({5, 2, 1, 0, 1, 'p', c.value_number, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto back = ContainerWrapper::new_from_bytes(e);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parent(), w.arena.idx_to_id(parent));
    EXPECT_EQ(back->kind(), (ContainerType{ContainerKind::Counter}));
  }
}

TEST(ContainerEntryHeader, MalformedHeadersAreDecodeErrors) {
  const std::vector<std::uint8_t> cases[] = {
      {},                                       // empty
      {5},                                      // no depth
      {5, 0x80},                                // depth runs out
      {5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0},  // tenth depth byte above 1
      {5, 1},                                   // no parent flag
      {5, 1, 2},                                // parent flag 2
      {5, 1, 1},                                // flag without a parent
      {5, 1, 1, 2, 0},                          // parent variant 2
      {5, 1, 1, 0, 2, 0xC3, 0x28, 0},           // parent root name not UTF-8
      {5, 1, 1, 1, 1},                          // normal parent cut short
  };
  for (const auto& c : cases) {
    auto w = ContainerWrapper::new_from_bytes(Bytes::copy(c));
    ASSERT_FALSE(w) << ::testing::PrintToString(c);
    EXPECT_EQ(w.error().to_string(), "Decode error: (Decode container state failed)");
    EXPECT_FALSE(entry_header_length(c));
  }
}

TEST(ContainerEntryHeader, DeepDepthRoundTrips) {
  // A counter at depth 300 holding 1.5.
  const auto bits = std::bit_cast<std::uint64_t>(1.5);
  std::vector<std::uint8_t> bytes{5, 0xAC, 0x02, 0};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  auto w = ContainerWrapper::new_from_bytes(Bytes::copy(bytes));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->depth(), 300u);
  EXPECT_EQ(entry_header_length(bytes).value(), 4u);
  const ContainerIdx idx = ContainerIdx::make(0, ContainerType{ContainerKind::Counter});
  ASSERT_TRUE(w->decode_state(idx, 1));
  EXPECT_EQ(std::get<CounterState>(*w->state()).value, 1.5);
  EXPECT_EQ(w->encode().to_vector(), bytes);  // written anew from the state
}

TEST(ContainerEntryValue, CounterPayloadLengths) {
  const ContainerIdx idx = ContainerIdx::make(0, ContainerType{ContainerKind::Counter});
  auto empty = ContainerWrapper::new_from_bytes(entry({5, 1, 0}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get_value(idx, 1).value(), VornValue::from_double(0.0));

  auto eight = ContainerWrapper::new_from_bytes(entry({5, 1, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->get_value(idx, 1).value(), VornValue::from_double(-1.0));

  auto four = ContainerWrapper::new_from_bytes(entry({5, 1, 0, 1, 2, 3, 4}));
  ASSERT_TRUE(four);  // the header alone is sound
  EXPECT_EQ(error_of(four->get_value(idx, 1)), "Decode error: (Decode counter value failed)");
  EXPECT_EQ(error_of(four->decode_state(idx, 1)), "Decode error: (Decode counter value failed)");
  EXPECT_TRUE(four->is_lazy());  // left as it was
}

TEST(ContainerEntryValue, EncodingAWrapperFromBytesGivesTheSameBytes) {
  const Bytes e = entry({0, 1, 0, 1, 1, 'k', 3, 2, 0, 0});
  auto w = ContainerWrapper::new_from_bytes(e);
  ASSERT_TRUE(w);
  const Bytes again = w->encode();
  EXPECT_EQ(again.data(), e.data());  // the very same buffer
  EXPECT_EQ(again, e);
}

TEST(ContainerEntryValue, LazyTextLengthsWithoutDecodingTheState) {
  StoreWorld src;
  const ContainerIdx t = src.root("markdown", ContainerKind::Text);
  src.type(t, "a\xC3\xA9" "bc\xF0\x9F\x98\x80" "d");  // a é b c 😀 d
  const Bytes e = src.store.inner().slot(t)->encode();

  auto w = ContainerWrapper::new_from_bytes(e);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text_len_unicode(t, 1).value(), 6u);
  EXPECT_EQ(w->text_len_utf16(t, 1).value(), 7u);
  EXPECT_EQ(w->text_len_utf8(t, 1).value(), 10u);
  EXPECT_TRUE(w->is_lazy());
  EXPECT_FALSE(w->has_decoded_state());
  EXPECT_TRUE(w->has_cached_value());

  // The decoded state answers alike.
  ASSERT_TRUE(w->decode_state(t, 1));
  EXPECT_EQ(w->text_len_unicode(t, 1).value(), 6u);
  EXPECT_EQ(w->text_len_utf16(t, 1).value(), 7u);
  EXPECT_EQ(w->text_len_utf8(t, 1).value(), 10u);
}

TEST(ContainerEntryValue, MapEntryFromTheValueSectionAlone) {
  StoreWorld src;
  const ContainerIdx m = src.root("m", ContainerKind::Map);
  src.map_set(m, "b", VornValue::from_i64(2));
  src.map_set(m, "a", VornValue::from_string("x"));
  src.map_set(m, "gone", VornValue::from_i64(1));
  src.map_set(m, "gone", std::nullopt);
  const Bytes e = src.store.inner().slot(m)->encode();

  auto w = ContainerWrapper::new_from_bytes(e);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->map_get(m, 1, "a").value(), VornValue::from_string("x"));
  EXPECT_EQ(w->map_get(m, 1, "gone").value(), std::nullopt);
  EXPECT_EQ(w->map_get(m, 1, "zzz").value(), std::nullopt);
  EXPECT_FALSE(w->has_decoded_state());
  EXPECT_EQ(w->known_empty(), false);
  ASSERT_TRUE(w->decode_state(m, 1));
  EXPECT_EQ(w->map_get(m, 1, "b").value(), VornValue::from_i64(2));
  EXPECT_EQ(w->map_get(m, 1, "gone").value(), std::nullopt);
}

// Every kind written from its state reads back, lazily and decoded, to the same value and the
// same bytes.
TEST(ContainerEntryValue, EveryKindRoundTrips) {
  StoreWorld src;
  const ContainerIdx map = src.root("map", ContainerKind::Map);
  const ContainerIdx list = src.root("list", ContainerKind::List);
  const ContainerIdx text = src.root("text", ContainerKind::Text);
  const ContainerIdx tree = src.root("tree", ContainerKind::Tree);
  const ContainerIdx mlist = src.root("mlist", ContainerKind::MovableList);
  const ContainerIdx counter = src.root("counter", ContainerKind::Counter);
  const ContainerIdx unknown = src.root("odd", ContainerType{ContainerKind::Unknown, 9});
  const ContainerID inner = ContainerID::normal(7, 100, ContainerType{ContainerKind::List});
  src.map_set(map, "k", VornValue::from_double(2.5));
  src.map_set(map, "child", VornValue::container(inner));
  src.list_push(list, VornValue::from_string("one"));
  src.list_push(list, VornValue::from_bool(true));
  src.type(text, "hello");
  src.tree_node(tree, TreeID{7, 1});
  src.tree_node(tree, TreeID{7, 2}, TreeID{7, 1});
  src.movable_push(mlist, VornValue::from_i64(-4));
  src.state<CounterState>(counter).value = 3.25;

  for (ContainerIdx idx : {map, list, text, tree, mlist, counter, unknown}) {
    SCOPED_TRACE(idx.debug_text());
    ContainerWrapper& from = *src.store.inner().slot(idx);
    const VornValue value = from.get_value(idx, 7).value();
    const Bytes e = from.encode();
    auto lazy = ContainerWrapper::new_from_bytes(e);
    ASSERT_TRUE(lazy);
    EXPECT_EQ(lazy->get_value_readonly(idx, 7).value(), value);
    EXPECT_FALSE(lazy->has_cached_value());  // read-only left it as it was
    EXPECT_EQ(lazy->get_value(idx, 7).value(), value);
    ASSERT_TRUE(lazy->decode_state(idx, 7)) << error_of(lazy->decode_state(idx, 7));
    EXPECT_EQ(lazy->get_value(idx, 7).value(), value);
    lazy->flushed = false;
    EXPECT_EQ(lazy->encode(), e);
  }
  auto children = src.store.inner().slot(map)->children(map, 7);
  EXPECT_EQ(children.value(), std::vector<ContainerID>{inner});
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The lazy text's lengths come from its own one-pass reader; the engine's UTF-8 check and
// counts are the oracle, over crafted edge cases and random near-UTF-8 of every length around
// the reader's blocks.
TEST(ContainerEntryTextValue, LengthsAgreeWithTheUtf8Oracle) {
  const ContainerIdx idx = ContainerIdx::make(0, ContainerType{ContainerKind::Text});
  auto check = [&](const std::vector<std::uint8_t>& text) {
    std::vector<std::uint8_t> e{2, 1, 0};
    write_uleb(e, text.size());
    e.insert(e.end(), text.begin(), text.end());
    auto w = ContainerWrapper::new_from_bytes(Bytes::copy(e));
    ASSERT_TRUE(w);
    auto unicode = w->text_len_unicode(idx, 1);
    if (!is_valid_utf8(text)) {
      ASSERT_FALSE(unicode) << ::testing::PrintToString(text);
      EXPECT_EQ(unicode.error().to_string(), "Decode error: (Decode list value failed)");
      return;
    }
    ASSERT_TRUE(unicode) << ::testing::PrintToString(text);
    EXPECT_EQ(unicode->value(), count_unicode_len(text));
    EXPECT_EQ(w->text_len_utf16(idx, 1).value().value(), count_utf16_len(text));
    EXPECT_EQ(w->text_len_utf8(idx, 1).value().value(), text.size());
    EXPECT_EQ(w->get_value(idx, 1).value(),
              VornValue::from_string(std::string(reinterpret_cast<const char*>(text.data()), text.size())));
  };
  const std::vector<std::uint8_t> cases[] = {
      {},
      {'a'},
      {0xC3, 0xA9},
      {0xC3},                    // cut short
      {'a', 'b', 0xE2, 0x82},    // cut short after ASCII
      {0x80},                    // stray continuation
      {0xC0, 0x80},              // overlong
      {0xC1, 0xBF},              // overlong
      {0xE0, 0x80, 0x80},        // overlong
      {0xE0, 0xA0, 0x80},        // smallest three-byte
      {0xED, 0xA0, 0x80},        // surrogate
      {0xED, 0x9F, 0xBF},        // last before the surrogates
      {0xF0, 0x8F, 0xBF, 0xBF},  // overlong
      {0xF0, 0x9F, 0x98, 0x80},  // emoji
      {0xF4, 0x8F, 0xBF, 0xBF},  // U+10FFFF
      {0xF4, 0x90, 0x80, 0x80},  // past U+10FFFF
      {0xF5, 0x80, 0x80, 0x80},
      {0xFF},
      {0xE2, 0x82, 0xAC, 0xAC},  // one continuation too many
  };
  for (const auto& c : cases) check(c);

  std::mt19937 rng(11);
  const std::uint8_t alphabet[] = {'a', ' ', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                   0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xC3, 0xA9};
  const std::vector<std::uint8_t> good[] = {{'x'}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}};
  for (int round = 0; round < 600; ++round) {
    std::vector<std::uint8_t> text;
    const std::size_t len = rng() % 300;
    while (text.size() < len) {
      if (rng() % 40 == 0) text.push_back(alphabet[rng() % std::size(alphabet)]);
      else {
        const auto& g = good[rng() % 4];
        text.insert(text.end(), g.begin(), g.end());
      }
    }
    check(text);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A lazy text read before anything else is checked and copied out in one pass; what it leaves
// cached must be what the separate check would have left: the same lengths, the same value on
// the next read, and the same refusal for bytes that are not UTF-8, wherever in a long text the
// fault sits.
TEST(ContainerEntryTextValue, FirstReadChecksAndCopiesInOnePass) {
  const ContainerIdx idx = ContainerIdx::make(0, ContainerType{ContainerKind::Text});
  auto wrapper_of = [](const std::string& text) {
    std::vector<std::uint8_t> e{2, 1, 0};
    write_uleb(e, text.size());
    e.insert(e.end(), text.begin(), text.end());
    auto w = ContainerWrapper::new_from_bytes(Bytes::copy(e));
    EXPECT_TRUE(w);
    return std::move(*w);
  };
  std::string page;
  while (page.size() < 5000) page += "caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 plain words\n";
  // Sizes within the short-string room, just past it (where a string grows to twice that room),
  // around the walk's limit and long.
  for (const std::size_t size : {0ul, 7ul, 20ul, 29ul, 255ul, 256ul, 1000ul, page.size()}) {
    std::size_t cut = size;
    while (cut > 0 && cut < page.size() && (static_cast<std::uint8_t>(page[cut]) & 0xC0) == 0x80) --cut;
    const std::string text = page.substr(0, cut);
    ContainerWrapper w = wrapper_of(text);
    auto value = w.get_value(idx, 1);
    ASSERT_TRUE(value) << size;
    ASSERT_TRUE(value->is(VornValue::Kind::String)) << size;
    EXPECT_EQ(value->as_string(), text) << size;
    ASSERT_TRUE(w.has_cached_value());
    EXPECT_EQ(w.text_len_unicode(idx, 1).value().value(), count_unicode_len(text));
    EXPECT_EQ(w.text_len_utf16(idx, 1).value().value(), count_utf16_len(text));
    EXPECT_EQ(w.text_len_utf8(idx, 1).value().value(), text.size());
    EXPECT_EQ(w.get_value(idx, 1).value(), VornValue::from_string(text));
  }
  // One broken byte (over an ASCII one) at the start, near a block seam, in the middle and at the
  // very end.
  for (std::size_t at : {0ul, 130ul, 131ul, 2500ul, page.size() - 1}) {
    while (static_cast<std::uint8_t>(page[at]) >= 0x80) ++at;
    for (const char bad : {'\x80', '\xC0', '\xF5'}) {
      std::string text = page;
      text[at] = bad;
      ContainerWrapper w = wrapper_of(text);
      auto value = w.get_value(idx, 1);
      ASSERT_FALSE(value) << at;
      EXPECT_EQ(value.error().to_string(), "Decode error: (Decode list value failed)");
      EXPECT_FALSE(w.has_cached_value());
    }
  }
}

}  // namespace
}  // namespace vorn
