// What a stored document costs in bytes, and that documents written before the history's blocks
// were compressed harder still open.
#include <gtest/gtest.h>

#include <cstdint>
#include <lz4frame.h>

#include <string>
#include <string_view>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/stored_size_fixture.h"
#include "crdt/kv_store/block.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

// Two authors writing one text at once, each edit sent to the other as its local update blob: a
// history with dependencies across peers, deletions and runs of typing.
struct TwoAuthors {
  VornDoc a = doc_with_peer(1);
  VornDoc b = doc_with_peer(2);
  std::vector<Blob> blobs;
};

TwoAuthors write_two_authors() {
  TwoAuthors s;
  static const char* const kWords[] = {"the ", "page ", "keeps ", "what ", "two ", "people ", "type ", "into ",
                                       "one ", "text ", "at ", "once, ", "and ", "each ", "edit ", "travels. "};
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int step = 0; step < 600; ++step) {
    VornDoc& writer = (step / 3) % 2 == 0 ? s.a : s.b;
    VornDoc& reader = &writer == &s.a ? s.b : s.a;
    Blob sent;
    auto sub = writer.subscribe_local_update([&sent](const LocalUpdate& blob) {
      if (blob) sent = *blob;
      return true;
    });
    TextHandler text = markdown_of(writer);
    const std::size_t len = *text.len_unicode();
    if (len > 40 && next() % 5 == 0) {
      const std::size_t at = next() % (len - 8);
      EXPECT_TRUE(text.remove(at, 1 + next() % 6));
    } else {
      const std::size_t at = len == 0 ? 0 : (next() % 4 == 0 ? next() % len : len);
      EXPECT_TRUE(text.insert(at, kWords[next() % 16]));
    }
    EXPECT_TRUE(writer.commit());
    EXPECT_FALSE(sent.empty());
    EXPECT_TRUE(reader.import_update_blob(sent));
    s.blobs.push_back(std::move(sent));
  }
  return s;
}

Blob from_hex(std::string_view hex) {
  Blob out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(StoredSize, ASnapshotStoredWithTheFastSearchStillOpensAndKeepsWorking) {
  const Blob old = from_hex(stored_size_fixture::kFastSearchSnapshotHex);
  TwoAuthors fresh = write_two_authors();
  auto opened = VornDoc::open_snapshot(old);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*markdown_of(*opened).to_string(), *markdown_of(fresh.a).to_string());
  EXPECT_EQ(opened->oplog_vv(), fresh.a.oplog_vv());
  EXPECT_EQ(opened->oplog_frontiers(), fresh.a.oplog_frontiers());

  // Its history reads back whole: every change of both authors, as a fresh peer receives it.
  Blob history = export_or_empty(*opened, {ExportMode::Updates{}});
  VornDoc peer = doc_with_peer(3);
  ASSERT_TRUE(peer.import_update_blob(history));
  EXPECT_EQ(*markdown_of(peer).to_string(), *markdown_of(fresh.a).to_string());

  // Edited and stored again, blocks of both searches side by side in one snapshot.
  ASSERT_TRUE(opened->set_peer_id(1));
  ASSERT_TRUE(opened->start_auto_commit());
  ASSERT_TRUE(markdown_of(*opened).insert(0, "Edited later: "));
  ASSERT_TRUE(opened->commit());
  Blob again = export_or_empty(*opened, {ExportMode::Snapshot{}});
  auto reopened = VornDoc::open_snapshot(again);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(*markdown_of(*reopened).to_string(), "Edited later: " + *markdown_of(fresh.a).to_string());
  EXPECT_EQ(reopened->oplog_vv(), opened->oplog_vv());
}

// The sizes a stored document and the blobs sync sends come to. The snapshot is what the
// compressor's effort decides; the update blobs carry their blocks uncompressed, and a one-edit
// blob is its header, the block's frame length and one block of one change.
TEST(StoredSize, PinnedSizesOfTheTwoAuthorDocument) {
  TwoAuthors s = write_two_authors();
  const Blob old = from_hex(stored_size_fixture::kFastSearchSnapshotHex);
  const Blob snapshot = export_or_empty(s.a, {ExportMode::Snapshot{}});
  EXPECT_EQ(old.size(), 8589u);
  EXPECT_EQ(snapshot.size(), 8057u);
  EXPECT_EQ(export_or_empty(s.a, {ExportMode::Updates{}}).size(), 6282u);
  EXPECT_EQ(s.blobs.back().size(), 94u);
  std::size_t all = 0;
  for (const Blob& b : s.blobs) all += b.size();
  EXPECT_EQ(all, 60900u);
  auto reopened = VornDoc::open_snapshot(snapshot);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(*markdown_of(*reopened).to_string(), *markdown_of(s.a).to_string());
}

// Text as people type it, for the compressor.
std::string typed_text(std::size_t bytes) {
  static const char* const kWords[] = {"stored ", "blocks ", "of ", "history ", "keep ", "their ", "columns ",
                                       "short, ", "while ", "a ", "long ", "page ", "grows. ", "Then "};
  std::uint32_t seed = 7;
  std::string out;
  while (out.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    out += kWords[((seed >> 16) & 0x7fff) % 14];
  }
  out.resize(bytes);
  return out;
}

Blob fast_search_frame(const std::string& plain) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  Blob out(LZ4F_compressFrameBound(plain.size(), &prefs));
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), plain.data(), plain.size(), &prefs);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}

TEST(StoredSize, SmallBlocksGetTheThoroughSearchAndLargeOnesTheFastOne) {
  struct Case {
    std::size_t plain;
    bool thorough;
  };
  const Case cases[] = {{600, true}, {4096, true}, {60'000, true}, {128 * 1024, true}, {128 * 1024 + 1, false},
                        {400'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string plain = typed_text(c.plain);
    const Blob fast = fast_search_frame(plain);
    StoredBytes stored;
    ASSERT_EQ(write_stored(stored, as_bytes(plain), CompressionType::LZ4), CompressionType::LZ4);
    const Blob frame(stored.begin(), stored.end() - 4);  // less the checksum
    if (c.thorough) {
      EXPECT_LT(frame.size(), fast.size());
    } else {
      EXPECT_EQ(frame, fast);
    }
    // Both forms read back as what was stored, through the reader of either.
    for (const Blob& form : {frame, fast}) {
      Blob with_sum = form;
      const std::uint32_t sum = xxhash32(form);
      for (int i = 0; i < 4; ++i) with_sum.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
      auto block = Block::decode(Bytes::copy(with_sum), true, Bytes::from("k"), CompressionType::LZ4);
      ASSERT_TRUE(block) << block.error().to_string();
      EXPECT_EQ((*block)->data().view(), plain);
    }
  }
}

}  // namespace
}  // namespace vorn
