/*
 * Checks that block headers survive encoding and decoding, and that broken ones are refused with
 * the right error. Round trips go from change summaries through `block_header_encode` to envelope
 * bytes and back. The refusal cases write header bytes by hand with `CraftedHeader` and give them
 * straight to `decode_block_header`, since the encoder would not produce such values. The last
 * tests read the envelope's leading ranges and the change_meta section on their own. Decoded
 * blocks only borrow their bytes, so each byte vector has to outlive the block made over it.
 */
#include "crdt/change/change_block_header.h"

#include <gtest/gtest.h>

#include <set>

#include "crdt/columnar/strategies.h"
#include "crdt/common/diag_log.h"

// Crafted cases name only the parts they make wrong.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vorn {
namespace {

constexpr PeerID kBlockHeaderA = 0x1111, kBlockHeaderB = 0x2222, kBlockHeaderC = 0x3333;

// For an error of another kind this returns a text that matches no expected message, so the
// comparison fails and shows what came instead.
std::string decode_text(const VornError& e) {
  const auto* d = e.get<err::DecodeError>();
  return d ? d->text : "not a DecodeError: " + e.debug_text();
}

ChangeSummary change(Counter counter, Counter len, Lamport lamport, std::vector<ID> deps, std::int64_t ts,
                     std::optional<std::string> msg = std::nullopt) {
  ChangeSummary c;
  c.id = {kBlockHeaderA, counter};
  c.len = len;
  c.lamport = lamport;
  for (const ID& d : deps) c.deps.push(d);
  c.timestamp = ts;
  c.commit_msg = std::move(msg);
  return c;
}

// The whole encoded block of `changes`, its body sections empty.
std::vector<std::uint8_t> block_header_encode(const std::vector<ChangeSummary>& changes) {
  PeerRegister peers;
  // The block's own peer must take index 0 before encoding, because the encoder only appends
  // dependency peers behind it.
  peers.index_of(changes.front().id.peer);
  auto sections = encode_block_header(changes, peers);
  EXPECT_TRUE(sections.has_value());
  const ChangeSummary& last = changes.back();
  EncodedBlock b;
  b.counter_start = static_cast<std::uint32_t>(changes.front().id.counter);
  // Both lengths run from the first change's start to the last change's end: for the four changes
  // of the round trip, 9 + 1 - 0 = 10 counters and 13 + 1 - 0 = 14 Lamport times. The header
  // leaves out the last length and the last Lamport time, so they can only be recovered from these
  // sums.
  b.counter_len = static_cast<std::uint32_t>(last.id.counter + last.len - changes.front().id.counter);
  b.lamport_start = changes.front().lamport;
  b.lamport_len = last.lamport + static_cast<std::uint32_t>(last.len) - b.lamport_start;
  b.n_changes = static_cast<std::uint32_t>(changes.size());
  // The block borrows the section bytes, so it has to be written out while `sections` is alive.
  b.header = sections->header;
  b.change_meta = sections->change_meta;
  return write_encoded_block(b);
}

TEST(ChangeBlockHeader, SeveralChangesOfOnePeerRoundTrip) {
  // The second change depends only on its own predecessor, the third also on two other peers, and
  // the fourth names B again, which must not add a second table entry. The third starts at Lamport
  // 9 although the second ends at 3 + 2 = 5, so the times cannot simply be counted up from the
  // lengths.
  const std::vector<ChangeSummary> changes = {
      change(0, 3, 0, {}, 1000),
      change(3, 2, 3, {{kBlockHeaderA, 2}}, 1005, "fix typo"),
      change(5, 4, 9, {{kBlockHeaderA, 4}, {kBlockHeaderB, 7}, {kBlockHeaderC, 3}}, 1010),
      change(9, 1, 13, {{kBlockHeaderA, 8}, {kBlockHeaderB, 9}}, 1010, ""),
  };
  const auto bytes = block_header_encode(changes);
  auto h = decode_block_header_bytes(bytes);
  ASSERT_TRUE(h.has_value()) << h.error().debug_text();
  EXPECT_EQ(h->peer, kBlockHeaderA);
  EXPECT_EQ(h->counter, 0);
  EXPECT_EQ(h->change_count, 4u);
  ASSERT_EQ(h->peers.size(), 3u);
  EXPECT_EQ(h->peers[0], kBlockHeaderA);  // the others in the order the dependencies yielded them
  EXPECT_EQ(std::set<PeerID>(h->peers.begin(), h->peers.end()),
            (std::set<PeerID>{kBlockHeaderA, kBlockHeaderB, kBlockHeaderC}));
  EXPECT_EQ(h->counters, (std::vector<Counter>{0, 3, 5, 9, 10}));
  EXPECT_EQ(h->lamports, (std::vector<Lamport>{0, 3, 9, 13}));
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_TRUE(h->deps[i] == changes[i].deps) << i;

  auto block = read_encoded_block(bytes);
  ASSERT_TRUE(block.has_value());
  auto meta = decode_change_meta(block->change_meta, 4);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, (std::vector<ChangeMetaEntry>{{1000, std::nullopt}, {1005, "fix typo"}, {1010, std::nullopt}, {1010, std::nullopt}}));

  // Re-encoding what was decoded gives the stored bytes.
  std::vector<ChangeSummary> again;
  // Lengths come from neighbouring counters, the last as 10 - 9 = 1. The fourth message went in as
  // an empty string and comes back as none, so equal bytes also show that both are written alike.
  for (std::uint32_t i = 0; i < h->change_count; ++i) {
    again.push_back(change(h->counters[i], h->counters[i + 1] - h->counters[i], h->lamports[i], h->deps[i].ids(),
                           (*meta)[i].timestamp, (*meta)[i].commit_msg));
  }
  EXPECT_EQ(block_header_encode(again), bytes);
}

TEST(ChangeBlockHeader, OneChangeStoresNoLengthsAndNoLamports) {
  // With a single change the envelope says it all: the end is 7 + 5 = 12 and the Lamport time is
  // the block's start, 40.
  const auto bytes = block_header_encode({change(7, 5, 40, {}, 0)});
  auto block = read_encoded_block(bytes);
  ASSERT_TRUE(block.has_value());
  std::vector<std::uint8_t> expected = {0x01, 0x11, 0x11, 0, 0, 0, 0, 0, 0};
  expected.push_back(0x01);                  // one false flag
  expected.insert(expected.end(), {0x01, 0x00});  // a literal of one count, 0
  const auto empty_dod = DeltaOfDeltaEncoder().finish();
  // These stand for the dependency counters and the Lamport times. The empty column of dependency
  // peers before them adds no bytes.
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), empty_dod.begin(), empty_dod.end());
  EXPECT_EQ(std::vector<std::uint8_t>(block->header.begin(), block->header.end()), expected);
  auto h = decode_block_header(*block);
  ASSERT_TRUE(h.has_value()) << h.error().debug_text();
  EXPECT_EQ(h->counters, (std::vector<Counter>{7, 12}));
  EXPECT_EQ(h->lamports, (std::vector<Lamport>{40}));
  EXPECT_TRUE(h->deps[0].empty());
}

TEST(ChangeBlockHeader, DependencyOnOwnPreviousCounterIsAFlagAndCountZero) {
  const auto bytes = block_header_encode({change(0, 2, 0, {}, 0), change(2, 1, 2, {{kBlockHeaderA, 1}}, 0)});
  auto block = read_encoded_block(bytes);
  ASSERT_TRUE(block.has_value());
  // peer table (9 bytes), one length, then the flags false, true and the counts 0, 0 as one run.
  const std::vector<std::uint8_t> after_table(block->header.begin() + 9, block->header.begin() + 14);
  // The flags are run lengths that begin with false. In the counts column the run head is a zigzag
  // number: 0x04 means 2, a value repeated twice, whereas 0x01 in the single-change test means -1,
  // a literal of one value.
  EXPECT_EQ(after_table, (std::vector<std::uint8_t>{0x02, 0x01, 0x01, 0x04, 0x00}));
  auto h = decode_block_header(*block);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->peers.size(), 1u);
  EXPECT_EQ(h->deps[1].ids(), (std::vector<ID>{{kBlockHeaderA, 1}}));
}

// A header written part by part, so that each part can be made wrong on its own.
struct CraftedHeader {
  std::optional<std::vector<std::uint8_t>> peer_count;  // the table's size unless given
  std::vector<PeerID> peers = {kBlockHeaderA};
  // One entry fewer than there are changes, because the last length is what remains of the block's
  // counter_len.
  std::vector<std::uint64_t> lengths;  // written as they stand
  std::vector<bool> flags = {false};
  std::vector<std::uint64_t> counts = {0};
  // Indices into `peers`, for all changes in one list; `counts` says how many belong to each
  // change, leaving out the flagged dependency.
  std::vector<std::uint32_t> dep_peers;
  // Wider than a Counter, so that a case can write 0x80000000.
  std::vector<std::int64_t> dep_counters;
  std::vector<std::int64_t> lamports;

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    if (peer_count) out = *peer_count;
    else write_uleb(out, peers.size());
    for (PeerID p : peers)
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    for (auto l : lengths) write_uleb(out, l);
    BoolRleEncoder f;
    for (bool b : flags) f.push(b);
    RleEncoder<std::uint64_t> c;
    for (auto v : counts) c.push(v);
    RleEncoder<std::uint32_t> dp;
    for (auto v : dep_peers) dp.push(v);
    DeltaOfDeltaEncoder dc, lp;
    for (auto v : dep_counters) EXPECT_TRUE(dc.push(v).has_value());
    for (auto v : lamports) EXPECT_TRUE(lp.push(v).has_value());
    // The columns follow each other with no lengths between them, so this order has to be the one
    // the decoder reads.
    for (const auto& col : {f.finish(), c.finish(), dp.finish(), dc.finish(), lp.finish()}) out.insert(out.end(), col.begin(), col.end());
    return out;
  }
};

// The header's defaults fit a single change without dependencies. A case with more changes has to
// give a flag and a count for each, and one length and one Lamport time fewer than that.
struct CraftCase {
  const char* name;
  std::uint32_t counter_start, counter_len, lamport_start, lamport_len, n_changes;
  CraftedHeader header;
  const char* expected;
};

std::vector<std::uint8_t> leb(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  write_uleb(out, v);
  return out;
}

// Several cases sit on the edge of a type. 2^61 peers of 8 bytes make 2^64 bytes, more than a
// 64-bit size can hold. Counter start 0x80000000 is the smallest 32-bit signed number, so a self
// dependency has no counter below it to name. Lengths 0x7FFFFFFF and 1 add up to one past the
// largest counter.
TEST(ChangeBlockHeader, CraftedHeadersAreRefusedWithTheirTexts) {
  // The later cases are well formed but contradict themselves. Length 0xFFFFFFFF is -1 as a signed
  // number, which would leave 3 + 1 = 4 for the second change, so the total still fits. Where
  // times go back, the last Lamport time works out as 10 + 4 - 2 = 12, below the 13 before it. For
  // the dependency on its own future the table lists A twice, so index 1 is the block's own peer,
  // and the change starting at counter 2 depends on counter 2, itself.
  const std::vector<CraftCase> cases = {
      {"no changes", 0, 1, 0, 1, 0, {}, "Decode block error: empty change block"},
      {"no peers",
       0,
       1,
       0,
       1,
       1,
       {.peer_count = std::vector<std::uint8_t>{0x00}, .peers = {}},
       "Decode block error: invalid peer table"},
      {"table past the end",
       0,
       1,
       0,
       1,
       1,
       {.peer_count = std::vector<std::uint8_t>{0x03}, .peers = {kBlockHeaderA, kBlockHeaderB}},
       "Decode block error: invalid peer table"},
      {"2^61 peers",
       0,
       1,
       0,
       1,
       1,
       {.peer_count = leb(std::uint64_t{1} << 61)},
       "Decode block error: peer length overflow"},
      {"peer index equal to the count",
       0,
       1,
       0,
       1,
       1,
       {.counts = {1}, .dep_peers = {1}, .dep_counters = {5}},
       "Decode block error: invalid peer index"},
      {"self dependency below the smallest counter",
       0x80000000u,
       1,
       0,
       1,
       1,
       {.flags = {true}},
       "Decode block error: invalid self dependency"},
      {"lengths overflow",
       0,
       5,
       0,
       5,
       3,
       {.lengths = {0x7FFFFFFF, 1}, .flags = {false, false, false}, .counts = {0, 0, 0}, .lamports = {0, 1}},
       "Decode block error: counter length overflow"},
      {"last Lamport past the range", 0, 1, 0xFFFFFFFFu, 1, 1, {}, "Decode block error: invalid lamport"},
      {"counts ask for more deps than listed",
       0,
       1,
       0,
       1,
       1,
       {.peers = {kBlockHeaderA, kBlockHeaderB}, .counts = {2}, .dep_peers = {1}, .dep_counters = {5}},
       "Decode block error: invalid deps"},
      {"last length overflows",
       0x7FFFFFFFu,
       0x7FFFFFFFu,
       0,
       1,
       2,
       {.lengths = {0x80000000u}, .flags = {false, false}, .counts = {0, 0}, .lamports = {0}},
       "Decode block error: invalid counter length"},
      {"end counter overflows", 0x7FFFFFFFu, 1, 0, 1, 1, {}, "Decode block error: counter overflow"},
      // Consistency the format alone would let through.
      {"a change of negative length",
       0,
       3,
       0,
       4,
       2,
       {.lengths = {0xFFFFFFFFu}, .flags = {false, false}, .counts = {0, 0}, .lamports = {0}},
       "Decode block error: invalid counter length"},
      {"Lamport times going back",
       0,
       4,
       10,
       4,
       2,
       {.lengths = {2}, .flags = {false, false}, .counts = {0, 0}, .lamports = {13}},
       "Decode block error: invalid lamport"},
      {"dependency on its own future",
       0,
       4,
       0,
       4,
       2,
       {.peers = {kBlockHeaderA, kBlockHeaderA},
        .lengths = {2},
        .flags = {false, false},
        .counts = {0, 1},
        .dep_peers = {1},
        .dep_counters = {2},
        .lamports = {0}},
       "Decode block error: invalid deps"},
      {"dependency counter past 2^31",
       0,
       1,
       0,
       1,
       1,
       {.peers = {kBlockHeaderA, kBlockHeaderB}, .counts = {1}, .dep_peers = {1}, .dep_counters = {0x80000000ll}},
       "Decode block error: invalid deps"},
  };
  for (const auto& c : cases) {
    // This has to be a named local, as the block below keeps only a span over it.
    const auto header = c.header.bytes();
    EncodedBlock b{c.counter_start, c.counter_len, c.lamport_start, c.lamport_len, c.n_changes, header};
    auto h = decode_block_header(b);
    ASSERT_FALSE(h.has_value()) << c.name;
    EXPECT_EQ(decode_text(h.error()), c.expected) << c.name;
  }
}

TEST(ChangeBlockHeader, EmptyHeaderAndBrokenEnvelope) {
  // With no header bytes, reading the peer count already runs out of input.
  EncodedBlock b{0, 1, 0, 1, 1, {}};
  auto h = decode_block_header(b);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(decode_text(h.error()), "Decode block error: failed to fill whole buffer");

  // A broken envelope is told by its wire error kind, not by the header's varint texts.
  const auto bytes = block_header_encode({change(0, 1, 0, {}, 0)});
  const std::string end = "Decode block error: Hit the end of buffer, expected more data";
  const std::string varint = "Decode block error: Found a varint that didn't terminate. Is the usize too big for this platform?";
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); };
  // 0x10 in the fifth byte stands for 16 * 2^28 = 2^32, one more than a 32-bit field can hold.
  std::vector<std::uint8_t> wide_field{0x80, 0x80, 0x80, 0x80, 0x10};  // a fifth byte past 15
  // This block's five summary fields are 0, 1, 0, 1 and 1, one byte each, so the cut stops just
  // before the header's length. The ten bytes put there end in 0x02, which would be bit 64 of a
  // 64-bit length.
  std::vector<std::uint8_t> wide_length = cut(5);
  wide_length.insert(wide_length.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02});
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {cut(bytes.size() - 1), end},  // the last section runs past the end
      {cut(2), end},                 // the input ends between the summary fields
      {{0x80}, end},                 // and inside one
      {wide_field, varint},
      {wide_length, varint},
  };
  for (const auto& [input, text] : cases) {
    h = decode_block_header_bytes(input);
    ASSERT_FALSE(h.has_value()) << text;
    EXPECT_EQ(decode_text(h.error()), text) << input.size();
  }
}

TEST(ChangeBlockHeader, TwoDependenciesOnOnePeerKeepTheLarger) {
  // The larger counter comes first, so a reader that just kept the last entry would give 4 and
  // fail.
  CraftedHeader c{.peers = {kBlockHeaderA, kBlockHeaderB}, .counts = {2}, .dep_peers = {1, 1}, .dep_counters = {9, 4}};
  const auto header = c.bytes();
  auto h = decode_block_header(EncodedBlock{0, 1, 0, 1, 1, header});
  ASSERT_TRUE(h.has_value()) << h.error().debug_text();
  EXPECT_EQ(h->deps[0].ids(), (std::vector<ID>{{kBlockHeaderB, 9}}));
}

TEST(BlockRanges, ReadOnlyTheFirstFourFields) {
  // No change count or section follows, so these four bytes must be enough: the ends are 5 + 3 = 8
  // and 10 + 3 = 13.
  std::vector<std::uint8_t> bytes = {0x05, 0x03, 0x0A, 0x03};
  auto r = decode_block_ranges(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (BlockRanges{5, 8, 10, 13}));

  r = decode_block_ranges(std::vector<std::uint8_t>{0x05, 0x03});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(decode_text(r.error()), "Failed to read lamport start: failed to fill whole buffer");

  // 2^31 is a readable varint but one past the largest Counter, so it fails on its value. That
  // check comes before the second field is read, which is why one field is enough here.
  r = decode_block_ranges(leb(0x80000000u));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());

  // Nine bytes carry 63 bits, so the tenth may add only one more. Its high bit is clear, so
  // nothing is skipped and the error is the too-long one, not the end of input.
  std::vector<std::uint8_t> ten(9, 0x80);
  ten.push_back(0x02);
  r = decode_block_ranges(ten);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(decode_text(r.error()), "Failed to read counter start: The number being read is larger than can be represented");

  // Start and length each fit, but their sum is 2^31. Range ends are checked only after all four
  // fields are read, so the two Lamport zeros must be present.
  std::vector<std::uint8_t> end_past = leb(0x7FFFFFFF);
  end_past.insert(end_past.end(), {0x01, 0x00, 0x00});
  r = decode_block_ranges(end_past);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
}

TEST(ChangeMeta, MessagesThatAreNotThereOrNotTextAreCorruption) {
  std::vector<std::string> logged;
  set_log_sink([&](const LogRecord& r) { logged.push_back(r.message); }, LogLevel::Error);
  // Writes the section by hand: timestamps, message lengths, then all text joined. Lengths are not
  // checked against the text, so a case can make them disagree.
  auto meta_of = [](std::vector<std::uint32_t> lens, std::vector<std::uint8_t> text) {
    DeltaOfDeltaEncoder ts;
    RleEncoder<std::uint32_t> l;
    for (auto v : lens) {
      EXPECT_TRUE(ts.push(0).has_value());
      l.push(v);
    }
    auto out = ts.finish();
    auto col = l.finish();
    out.insert(out.end(), col.begin(), col.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
  };
  // Message 0 takes no bytes, so message 1 starts at offset 0 and gets both.
  auto ok = decode_change_meta(meta_of({0, 2}, {'h', 'i'}), 2);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[1].commit_msg, "hi");
  auto r = decode_change_meta(meta_of({3}, {'h', 'i'}), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  EXPECT_TRUE(logged.empty());
  // 0xC3 opens a two-byte UTF-8 sequence, whose second byte must lie in 0x80 to 0xBF; 0x28 does
  // not.
  r = decode_change_meta(meta_of({2}, {0xC3, 0x28}), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  EXPECT_EQ(logged, std::vector<std::string>{"Invalid UTF8 String"});
  r = decode_change_meta({}, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  // The sink refers to the local `logged`, so it is taken out before the test ends.
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace vorn
