#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/common/leb128.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/exported_changes_for_test.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

constexpr PeerID kImportPassA = 1;
constexpr PeerID kImportPassB = 2;
constexpr PeerID kImportPassC = 3;

using Span = std::pair<Counter, Counter>;

ContainerIdx root_of(const OpLog& log, const char* name, ContainerKind kind) {
  return *log.arena().register_container(ContainerID::root(name, {kind}));
}

// A change of `log`'s peer `id.peer` typing `text` at position `pos` of the root text.
Change import_pass_typed(const OpLog& log, ID id, Lamport lamport, Frontiers deps, std::string_view text,
                         std::uint32_t pos = 0) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  if (!text.empty()) {
    const StrAlloc a = *log.arena().append_text(text);
    c.ops.push_back({id.counter, root_of(log, "text", ContainerKind::Text),
                     ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(text.size()), pos}}});
  }
  return c;
}

// A change continuing `log`'s own history of `peer` on top of everything the log holds.
Change next_change(OpLog& log, PeerID peer, std::vector<ChangeOp (*)(OpLog&, Counter)> makers) {
  Change c;
  c.id = log.next_id(peer);
  c.deps = log.dag().frontiers();
  Lamport lamport = 0;
  for (const ID& dep : c.deps.ids()) lamport = std::max(lamport, *log.lamport_of_id(dep) + 1);
  c.lamport = lamport;
  Counter at = c.id.counter;
  for (auto make : makers) {
    c.ops.push_back(make(log, at));
    at += c.ops.back().atom_len();
  }
  return c;
}

ChangeOp type_x(OpLog& log, Counter at) {
  const StrAlloc a = *log.arena().append_text("xy");
  return {at, root_of(log, "text", ContainerKind::Text), ListOpContent{ListInsertText{a.slice, 2, 0}}};
}
ChangeOp import_pass_set_key(OpLog& log, Counter at) {
  return {at, root_of(log, "map", ContainerKind::Map), MapSet{InternalString("k"), VornValue::from_i64(at)}};
}
ChangeOp push_item(OpLog& log, Counter at) {
  auto values = std::make_shared<std::vector<VornValue>>(std::vector{VornValue::from_i64(at), VornValue::from_i64(-at)});
  return {at, root_of(log, "list", ContainerKind::List), ListOpContent{ListInsert{ListValueRun::range(values, 0, 2), 0}}};
}

// Frames encoded blocks into an updates blob.
std::vector<std::uint8_t> blob_of_blocks(const std::vector<Bytes>& blocks) {
  std::vector<std::uint8_t> blob = begin_export_blob(EncodeMode::FastUpdates, 22);
  for (const Bytes& b : blocks) {
    write_uleb(blob, b.size());
    blob.insert(blob.end(), b.data(), b.data() + b.size());
  }
  seal_export_blob(blob);
  return blob;
}

// Every stored block of `log`, as an updates blob.
std::vector<std::uint8_t> history_blob(OpLog& log) { return blob_of_blocks(stored_blocks(log)); }

// Changes (one peer, consecutive) of `log`'s arena as a one-block updates blob.
std::vector<std::uint8_t> changes_blob(const OpLog& log, const std::vector<Change>& changes) {
  return blob_of_blocks({Bytes::take(encode_block(changes, log.arena()))});
}

Result<ImportOutcome> import_blob(OpLog& log, const std::vector<std::uint8_t>& blob) {
  auto parsed = read_export_header(blob, true);
  if (!parsed) return fail(parsed.error());
  return import_blob_as_updates(log, *parsed);
}

Bytes store_bytes(OpLog& log) {
  auto bytes = log.change_store().export_from(VersionVector{}, Frontiers{}, log.dag().vv(), log.dag().frontiers(), log.arena());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes();
}

// Every frame of a body, as views of it, the way the import walks them.
Result<std::vector<ByteSpan>> frames_of(ByteSpan body) {
  std::vector<ByteSpan> frames;
  ByteSpan frame;
  for (std::size_t pos = 0; pos < body.size();) {
    auto next = read_update_frame(body, pos, frame);
    if (!next) return fail(std::move(next.error()));
    frames.push_back(frame);
    pos = *next;
  }
  return frames;
}

TEST(UpdateFrames, LengthsAndTheirFailures) {
  const std::vector<std::uint8_t> max_length = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  std::vector<std::uint8_t> too_long = max_length;
  too_long.back() = 0x02;
  struct Case {
    std::vector<std::uint8_t> body;
    std::vector<std::size_t> frames;  // sizes, when it reads
    const char* error;
  };
  const Case cases[] = {
      {{}, {}, nullptr},
      {{0x00}, {0}, nullptr},
      {{0x02, 7, 8, 0x00, 0x01, 9}, {2, 0, 1}, nullptr},
      {{0x80}, {}, "decode_updates: invalid block length"},
      {{0x01, 7, 0x81}, {}, "decode_updates: invalid block length"},
      {{0x05, 1, 2, 3, 4}, {}, "decode_updates: truncated block payload"},
      {max_length, {}, "decode_updates: block length overflow"},
      {too_long, {}, "decode_updates: invalid block length"},
  };
  for (const Case& c : cases) {
    auto frames = frames_of(ByteSpan(c.body.data(), c.body.size()));
    if (c.error) {
      ASSERT_FALSE(frames.has_value());
      EXPECT_EQ(frames.error().to_string(), VornError::decode(c.error).to_string());
      continue;
    }
    ASSERT_TRUE(frames.has_value());
    std::vector<std::size_t> sizes;
    for (const ByteSpan& f : *frames) sizes.push_back(f.size());
    EXPECT_EQ(sizes, c.frames);
  }
  // The frames are views of the body's own bytes.
  const std::vector<std::uint8_t> body = {0x02, 7, 8, 0x01, 9};
  auto frames = frames_of(ByteSpan(body.data(), body.size()));
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ((*frames)[0].data(), body.data() + 1);
  EXPECT_EQ((*frames)[1].data(), body.data() + 4);
}

TEST(SnapshotBodyReading, LayoutAndItsFailures) {
  auto body_of = [](std::vector<std::vector<std::uint8_t>> sections, std::vector<std::uint8_t> tail = {}) {
    std::vector<std::uint8_t> out;
    for (const auto& s : sections) {
      const auto n = static_cast<std::uint32_t>(s.size());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      out.insert(out.end(), s.begin(), s.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // Present and absent states.
  auto empty = read_snapshot_sections(Bytes::copy(body_of({{}, {}, {}})));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->state.has_value());
  EXPECT_TRUE(empty->state->empty());
  auto none = read_snapshot_sections(Bytes::copy(body_of({{1, 2}, {'E'}, {3}})));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->state.has_value());
  EXPECT_EQ(none->history.to_vector(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(none->shallow_root_state.to_vector(), (std::vector<std::uint8_t>{3}));
  auto two = read_snapshot_sections(Bytes::copy(body_of({{}, {'E', 'E'}, {}})));
  ASSERT_TRUE(two.has_value());
  ASSERT_TRUE(two->state.has_value());
  EXPECT_EQ(two->state->size(), 2u);

  // What our writer lays out, the reader takes apart.
  std::vector<std::uint8_t> written;
  const std::vector<std::uint8_t> history = {9, 8, 7};
  write_snapshot_sections(history, std::nullopt, {}, written);
  auto back = read_snapshot_sections(Bytes::copy(written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->history.to_vector(), history);
  EXPECT_FALSE(back->state.has_value());

  std::vector<std::uint8_t> long_first = body_of({{}, {}, {}});
  long_first[0] = 0xFF;
  std::vector<std::uint8_t> long_second = body_of({{}, {}, {}});
  long_second[4] = 9;
  std::vector<std::uint8_t> long_third = body_of({{}, {}, {}});
  long_third[8] = 1;
  const std::pair<std::vector<std::uint8_t>, const char*> bad[] = {
      {body_of({{}, {}, {}}, {0}), "decode_snapshot: trailing bytes after snapshot"},
      {std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}, "decode_snapshot: unexpected end of snapshot bytes"},
      {std::vector<std::uint8_t>{}, "decode_snapshot: unexpected end of snapshot bytes"},
      {long_first, "decode_snapshot: invalid oplog bytes length"},
      {long_second, "decode_snapshot: invalid state bytes length"},
      {long_third, "decode_snapshot: invalid shallow root bytes length"},
  };
  for (const auto& [body, text] : bad) {
    auto r = read_snapshot_sections(Bytes::copy(body));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().to_string(), VornError::decode(text).to_string());
  }

  // The history section alone: the rest is not looked at.
  auto history_only = read_snapshot_history(Bytes::copy(std::vector<std::uint8_t>{2, 0, 0, 0, 5, 6, 0xFF}));
  ASSERT_TRUE(history_only.has_value());
  EXPECT_EQ(history_only->to_vector(), (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(read_snapshot_history(Bytes::copy(std::vector<std::uint8_t>{0, 0, 0})).error().to_string(),
            VornError::decode("decode_oplog: missing length prefix").to_string());
  EXPECT_EQ(read_snapshot_history(Bytes::copy(std::vector<std::uint8_t>{3, 0, 0, 0, 1})).error().to_string(),
            VornError::decode("decode_oplog: invalid oplog length").to_string());
}

// Changes tagged by their given place (the counter) and carrying that many letters of text, so
// that a change that lost its operations or was swapped with another shows.
std::vector<Change> lamport_order_input(const OpLog& log, const std::vector<Lamport>& lamports) {
  std::vector<Change> out;
  for (std::size_t i = 0; i < lamports.size(); ++i) {
    const std::string text(i % 4, 'x');
    out.push_back(import_pass_typed(log, {kImportPassA + i % 3, static_cast<Counter>(i)}, lamports[i], {}, text));
    out.back().timestamp = static_cast<std::int64_t>(i) * 7;
  }
  return out;
}

// (place, Lamport time, operations, timestamp) of each change, in order.
std::vector<std::tuple<Counter, Lamport, std::size_t, std::int64_t>> lamport_order_of(const std::vector<Change>& changes) {
  std::vector<std::tuple<Counter, Lamport, std::size_t, std::int64_t>> out;
  for (const Change& c : changes) out.emplace_back(c.id.counter, c.lamport, c.ops.size(), c.timestamp);
  return out;
}

void expect_stable_lamport_order(const OpLog& log, const std::vector<Lamport>& lamports) {
  std::vector<Change> ordered = lamport_order_input(log, lamports);
  std::vector<Change> reference = lamport_order_input(log, lamports);
  order_by_lamport(ordered);
  std::stable_sort(reference.begin(), reference.end(),
                   [](const Change& a, const Change& b) { return a.lamport < b.lamport; });
  EXPECT_EQ(lamport_order_of(ordered), lamport_order_of(reference)) << ::testing::PrintToString(lamports);
}

TEST(UpdatesOrder, ChangesGoByLamportTimeAndEqualTimesKeepTheirOrder) {
  OpLog log;
  const std::vector<std::vector<Lamport>> cases = {
      {},
      {5},
      {0, 1, 2, 3},              // already in order: nothing moves
      {3, 2, 1, 0},              // wholly reversed
      {4, 4, 4, 4},              // all equal
      {0, 5, 9, 2, 6, 7, 1, 3},  // two blocks, each in order, interleaved times
      {0, 3, 3, 1, 3, 2, 3},     // equal times across blocks keep the blocks' order
      {7, 8, 9, 0, 1, 2, 4, 5},  // a later block wholly before an earlier one
      {2, 1, 2, 1, 2, 1},
  };
  for (const auto& lamports : cases) expect_stable_lamport_order(log, lamports);

  std::mt19937 rng(52);
  for (int round = 0; round < 200; ++round) {
    std::vector<Lamport> lamports;
    // A few blocks of ascending times, sometimes with a block out of order, with many ties.
    const int blocks = 1 + static_cast<int>(rng() % 4);
    for (int b = 0; b < blocks; ++b) {
      Lamport at = rng() % 6;
      const int n = static_cast<int>(rng() % 7);
      const bool shuffled = rng() % 5 == 0;
      for (int i = 0; i < n; ++i) {
        lamports.push_back(shuffled ? static_cast<Lamport>(rng() % 8) : at);
        at += rng() % 3;
      }
    }
    expect_stable_lamport_order(log, lamports);
  }
}

TEST(UpdatesImport, TheSameUpdatesTwiceAddNothingTheSecondTime) {
  OpLog source;
  source.insert_new_change(import_pass_typed(source, {kImportPassA, 0}, 0, {}, "hello"), false);
  source.insert_new_change(import_pass_typed(source, {kImportPassB, 0}, 5, Frontiers(ID{kImportPassA, 4}), "you"),
                           false);
  const auto blob = history_blob(source);

  OpLog log;
  auto first = import_blob(log, blob);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->imported, (VersionSpans{{kImportPassA, Span{0, 5}}, {kImportPassB, Span{0, 3}}}));
  EXPECT_FALSE(first->pending.has_value());

  auto second = import_blob(log, blob);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->imported.empty());
  EXPECT_FALSE(second->pending.has_value());
  // Blocks stored under the same bytes are not even decoded again.
  auto parsed = read_export_header(blob, true);
  auto decoded = decode_changes_by_mode(log, *parsed);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
  EXPECT_EQ(store_bytes(log), store_bytes(source));
}

TEST(UpdatesImport, WaitingChangesAreReportedUntilTheirHistoryArrives) {
  OpLog source;
  Change first = import_pass_typed(source, {kImportPassA, 0}, 0, {}, "01234");
  Change gap = import_pass_typed(source, {kImportPassA, 5}, 5, Frontiers(ID{kImportPassA, 4}), "56789");
  Change tenth = import_pass_typed(source, {kImportPassA, 10}, 10, Frontiers(ID{kImportPassA, 9}), "ab");
  Change twelfth = import_pass_typed(source, {kImportPassA, 12}, 12, Frontiers(ID{kImportPassA, 11}), "cdefghij");
  Change twentieth = import_pass_typed(source, {kImportPassA, 20}, 20, Frontiers(ID{kImportPassA, 19}), "klmno");

  OpLog log;
  auto head = import_blob(log, changes_blob(source, {first}));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->imported, (VersionSpans{{kImportPassA, Span{0, 5}}}));

  // A at 10 while A ends at 5: it waits, and is reported as [10, 12).
  auto waits = import_blob(log, changes_blob(source, {tenth}));
  ASSERT_TRUE(waits.has_value());
  EXPECT_TRUE(waits->imported.empty());
  EXPECT_EQ(waits->pending, (VersionSpans{{kImportPassA, Span{10, 12}}}));

  // Two waiting changes of one peer at [10, 12) and [20, 25) report as [10, 25).
  auto both = import_blob(log, blob_of_blocks({Bytes::take(encode_block(std::vector{tenth}, source.arena())),
                                                Bytes::take(encode_block(std::vector{twentieth}, source.arena()))}));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->pending, (VersionSpans{{kImportPassA, Span{10, 25}}}));

  // The missing predecessor brings the waiting changes in after it, in the same report.
  auto fill = import_blob(log, changes_blob(source, {gap}));
  ASSERT_TRUE(fill.has_value());
  EXPECT_EQ(fill->imported, (VersionSpans{{kImportPassA, Span{5, 12}}}));
  EXPECT_FALSE(fill->pending.has_value());

  auto rest = import_blob(log, changes_blob(source, {twelfth}));
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->imported, (VersionSpans{{kImportPassA, Span{12, 25}}}));
  EXPECT_FALSE(rest->pending.has_value());
  EXPECT_TRUE(log.pending().empty());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kImportPassA, 25}}));
}

TEST(UpdatesImport, PartlyKnownAndEmptyWaitingChanges) {
  OpLog source;
  Change whole = import_pass_typed(source, {kImportPassA, 0}, 0, {}, "0123456789");
  OpLog log;
  ASSERT_TRUE(import_blob(log, changes_blob(source, {whole.slice(0, 4)})).has_value());
  // Only what the log lacks is added and reported.
  auto cut = import_blob(log, changes_blob(source, {whole}));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->imported, (VersionSpans{{kImportPassA, Span{4, 10}}}));

  // A change without operations that waits stands for the one counter it is at.
  std::vector<Change> changes{import_pass_typed(source, {kImportPassB, 3}, 3, Frontiers(ID{kImportPassB, 2}), "")};
  auto empty = import_change_batch(log, std::move(changes));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->pending, (VersionSpans{{kImportPassB, Span{3, 4}}}));
}

// A change waiting on two peers is released by the first and set waiting again for the second.
// Only the batch's own changes are reported: one from an earlier import is not, one of the batch
// itself is, however often it was released and filed on the way.
TEST(UpdatesImport, OnlyTheBatchsOwnWaitingChangesAreReported) {
  OpLog source;
  Change a0 = import_pass_typed(source, {kImportPassA, 0}, 0, {}, "aa");
  Change b0 = import_pass_typed(source, {kImportPassB, 0}, 0, {}, "bb");
  const std::array<ID, 2> both_heads{ID{kImportPassA, 1}, ID{kImportPassB, 1}};
  Change c0 = import_pass_typed(source, {kImportPassC, 0}, 2, Frontiers::from_ids(both_heads), "cc");

  {
    // The waiting change came earlier; A's change releases it, and it waits again for B's.
    OpLog log;
    auto early = import_change_batch(log, {c0});
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->pending, (VersionSpans{{kImportPassC, Span{0, 2}}}));
    auto later = import_change_batch(log, {a0});
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->imported, (VersionSpans{{kImportPassA, Span{0, 2}}}));
    EXPECT_FALSE(later->pending.has_value());
    EXPECT_FALSE(log.pending().empty());
    auto last = import_change_batch(log, {b0});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->imported, (VersionSpans{{kImportPassB, Span{0, 2}}, {kImportPassC, Span{0, 2}}}));
    EXPECT_FALSE(last->pending.has_value());
  }
  {
    // In one batch, the waiting change first, then A's change: it is released and waits again,
    // and is reported as the batch's.
    OpLog log;
    auto batch = import_change_batch(log, {c0, a0});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->imported, (VersionSpans{{kImportPassA, Span{0, 2}}}));
    EXPECT_EQ(batch->pending, (VersionSpans{{kImportPassC, Span{0, 2}}}));
  }
}

TEST(UpdatesImport, RefusedBlobsLeaveTheLogAsItWas) {
  OpLog source;
  Change base = import_pass_typed(source, {kImportPassA, 0}, 0, {}, "abc");
  // Counters 3..5 skipped although its dependencies (none) are all there. (A change depending on
  // its own peer's last counter is written as such in a block, so it would wait for 5 instead.)
  Change skipping = import_pass_typed(source, {kImportPassA, 6}, 3, Frontiers{}, "z");
  // The same ids with other content, reaching past what the log holds.
  Change reused = import_pass_typed(source, {kImportPassA, 0}, 0, {}, "xyzw");

  OpLog log;
  ASSERT_TRUE(import_blob(log, changes_blob(source, {base})).has_value());
  const Bytes before = store_bytes(log);

  // A map write into a root container without a name.
  Change nameless;
  nameless.id = {kImportPassB, 0};
  nameless.ops.push_back({0, root_of(source, "", ContainerKind::Map), MapSet{InternalString("k"), VornValue::from_i64(1)}});

  std::vector<std::uint8_t> outdated_mode = history_blob(source);
  outdated_mode[21] = 1;
  std::vector<std::uint8_t> snapshot_mode = begin_export_blob(EncodeMode::FastSnapshot, 25);
  snapshot_mode.insert(snapshot_mode.end(), {0, 0, 0});
  seal_export_blob(snapshot_mode);

  struct Case {
    std::vector<std::uint8_t> blob;
    bool check_header;
    std::string error;
  };
  const Case cases[] = {
      {changes_blob(source, {skipping}), true, ""},
      {changes_blob(source, {reused}), true, VornError(err::UsedOpID{ID{kImportPassA, 0}}).to_string()},
      {outdated_mode, false, VornError(err::ImportUnsupportedEncodingMode{}).to_string()},
      {snapshot_mode, true, VornError::decode("decode_oplog: missing length prefix").to_string()},
      {blob_of_blocks({Bytes()}), true, ""},
      {changes_blob(source, {nameless}), true, VornError(err::DecodeDataCorruptionError{}).to_string()},
  };
  for (const Case& c : cases) {
    auto parsed = read_export_header(c.blob, c.check_header);
    ASSERT_TRUE(parsed.has_value());
    auto r = import_blob_as_updates(log, *parsed);
    ASSERT_FALSE(r.has_value()) << (&c - cases);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(store_bytes(log), before);
    EXPECT_TRUE(log.pending().empty());
  }
}

TEST(UpdatesExchange, ThreeLogsTradingBlobsInAnyOrderEndEqual) {
  std::array<OpLog, 3> logs;
  const PeerID peers[3] = {kImportPassA, kImportPassB, kImportPassC};
  std::vector<std::vector<std::uint8_t>> sent;  // every blob any log sent, in sending order
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) {
      logs[i].insert_new_change(next_change(logs[i], peers[i], {type_x, import_pass_set_key, push_item}), false);
      logs[i].insert_new_change(next_change(logs[i], peers[i], {type_x}), false);
      sent.push_back(history_blob(logs[i]));
    }
    // Each log receives a random pick of what was sent so far, shuffled, some twice.
    for (int i = 0; i < 3; ++i) {
      std::vector<std::size_t> order(sent.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), rng);
      order.resize(order.size() / 2 + 1);
      order.push_back(order.front());
      for (std::size_t k : order) ASSERT_TRUE(import_blob(logs[i], sent[k]).has_value());
    }
  }
  // Finally everyone takes every blob, newest first.
  for (auto& log : logs)
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      auto r = import_blob(log, *it);
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
    }
  for (auto& log : logs) {
    EXPECT_TRUE(log.pending().empty());
    EXPECT_EQ(log.dag().vv(), logs[0].dag().vv());
    EXPECT_EQ(log.dag().frontiers(), logs[0].dag().frontiers());
    EXPECT_EQ(store_bytes(log), store_bytes(logs[0]));
  }
  EXPECT_EQ(logs[0].dag().vv().counter_of(kImportPassB), 4 * (2 + 1 + 2 + 2));
  // Exporting an unchanged log twice gives the same bytes.
  EXPECT_EQ(history_blob(logs[1]), history_blob(logs[1]));
}

}  // namespace
}  // namespace vorn
