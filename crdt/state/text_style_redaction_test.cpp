#include "crdt/state/text_style_redaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "crdt/common/id_codec.h"
#include "crdt/container/richtext/richtext_codec.h"

namespace vorn {
namespace {

using Raw = std::vector<std::uint8_t>;

// The header of a stored entry: kind, depth 1, no parent.
Raw entry_header(ContainerKind kind) { return {static_cast<std::uint8_t>(kind), 0x01, 0x00}; }

// "ab" with a dead style of peer 7 started at `dead` (its two anchors side by side after the
// text) and, with `second_dead`, another one started there.
Raw text_with_dead_styles(StrArena& arena, Counter dead, std::optional<Counter> second_dead = std::nullopt) {
  RichtextState s;
  s.insert_text_at_entity(0, arena.alloc("ab").slice, IdFull{7, 0, 0});
  auto style = [](Counter cnt) {
    return std::make_shared<const StyleOp>(
        StyleOp{static_cast<Lamport>(cnt), 7, cnt, "bold", VornValue::from_bool(true), TextStyleInfo{4}});
  };
  std::size_t at = 2;
  for (std::optional<Counter> c : {std::optional<Counter>(dead), second_dead}) {
    if (!c) continue;
    s.insert_element_at_entity(at++, RichtextStateChunk{StyleAnchor{style(*c), true}});
    s.insert_element_at_entity(at++, RichtextStateChunk{StyleAnchor{style(*c), false}});
  }
  Raw out = entry_header(ContainerKind::Text);
  encode_richtext_snapshot(s, out);
  return out;
}

Raw live_text(StrArena& arena) {
  RichtextState s;
  s.insert_text_at_entity(0, arena.alloc("ab").slice, IdFull{7, 0, 0});
  Raw out = entry_header(ContainerKind::Text);
  encode_richtext_snapshot(s, out);
  return out;
}

Raw key_of(const ContainerID& id) { return container_id_to_bytes(id); }
const ContainerID kRootText = ContainerID::root("t", {ContainerKind::Text});
const ContainerID kNormalText = ContainerID::normal(7, 20, {ContainerKind::Text});
const ContainerID kRootMap = ContainerID::root("m", {ContainerKind::Map});

SharedKvStore redaction_store_of(std::initializer_list<std::pair<Raw, Raw>> entries) {
  SharedKvStore kv = new_mem_kv();
  for (const auto& [k, v] : entries) locked_kv_set(kv, ByteSpan(k), Bytes::take(v));
  return kv;
}

Raw value_at(const SharedKvStore& kv, const Raw& key) {
  auto v = locked_kv_get(kv, ByteSpan(key));
  EXPECT_TRUE(v.has_value() && v->has_value());
  return v && *v ? Raw((*v)->span().begin(), (*v)->span().end()) : Raw{};
}

// The style values of a stored text entry, in anchor order (start anchors only).
std::vector<VornValue> style_values(const Raw& entry) {
  auto state = decode_richtext_state(ByteSpan(entry).subspan(3));
  EXPECT_TRUE(state.has_value());
  std::vector<VornValue> values;
  if (!state) return values;
  state->for_each_chunk([&](const RichtextStateChunk& c) {
    if (!c.is_text() && std::get<1>(c.value).is_start) values.push_back(std::get<1>(c.value).style->value);
  });
  return values;
}

TEST(TextStyleRedaction, ClearsDeadStylesOfTextEntriesOnly) {
  StrArena arena;
  // A map entry whose bytes would not even decode as a text: it must never be read.
  const Raw map_entry = {0x00, 0x01, 0x00, 0xff, 0xff};
  const Raw fr = {0x66, 0x72};
  SharedKvStore root = redaction_store_of({{key_of(kRootText), text_with_dead_styles(arena, 4)},
                                           {key_of(kNormalText), text_with_dead_styles(arena, 9)},
                                           {key_of(kRootMap), map_entry},
                                           {fr, {0x00}}});
  auto changed = redact_dead_text_styles(root, std::nullopt);
  ASSERT_TRUE(changed.has_value()) << changed.error().to_string();
  EXPECT_TRUE(*changed);
  for (const ContainerID& id : {kRootText, kNormalText}) {
    const Raw entry = value_at(root, key_of(id));
    EXPECT_EQ(Raw(entry.begin(), entry.begin() + 3), entry_header(ContainerKind::Text));
    EXPECT_EQ(style_values(entry), std::vector<VornValue>{VornValue()});
  }
  EXPECT_EQ(value_at(root, key_of(kRootMap)), map_entry);
  EXPECT_EQ(value_at(root, fr), Raw{0x00});

  // Nothing dead is left: a second pass reports no change.
  auto again = redact_text_states_in_store(root, nullptr);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

TEST(TextStyleRedaction, TheLatestStatesFollowWhatTheRootCleared) {
  StrArena arena;
  const Raw latest_text = text_with_dead_styles(arena, 4, 11);

  // The root has nothing to clear: the latest states stay as they are, dead styles and all.
  SharedKvStore clean_root = redaction_store_of({{key_of(kRootText), live_text(arena)}});
  SharedKvStore untouched = redaction_store_of({{key_of(kRootText), latest_text}});
  auto none = redact_dead_text_styles(clean_root, untouched);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(value_at(untouched, key_of(kRootText)), latest_text);

  // The root clears the style started at 4: only that one is cleared in the latest states.
  SharedKvStore root = redaction_store_of({{key_of(kRootText), text_with_dead_styles(arena, 4)}});
  SharedKvStore latest = redaction_store_of({{key_of(kRootText), latest_text}});
  auto changed = redact_dead_text_styles(root, latest);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(style_values(value_at(latest, key_of(kRootText))),
            (std::vector<VornValue>{VornValue(), VornValue::from_bool(true)}));
}

TEST(TextStyleRedaction, AnEntryShorterThanItsHeaderIsADecodeError) {
  for (const Raw& value : {Raw{0x02}, Raw{0x02, 0x01}, Raw{0x02, 0x01, 0x01}}) {
    SharedKvStore kv = redaction_store_of({{key_of(kRootText), value}});
    auto r = redact_dead_text_styles(kv, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, VornEncodeError::Kind::DecodeError);
  }
}

}  // namespace
}  // namespace vorn
