#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/little_endian.h"
#include "crdt/kv_store/sstable.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

VornDoc import_doc(PeerID peer, std::string_view text) {
  auto doc = VornDoc::create();
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->set_peer_id(peer).has_value());
  EXPECT_TRUE(doc->start_auto_commit().has_value());
  if (!text.empty()) {
    EXPECT_TRUE(TextHandler::root(*doc, "markdown")->insert(0, text));
  }
  EXPECT_TRUE(doc->commit());
  return std::move(*doc);
}

std::string doc_import_text_of(const VornDoc& doc) { return *TextHandler::root(doc, "markdown")->to_string(); }

Blob exported(VornDoc& doc, ExportMode mode) {
  auto blob = doc.export_with_mode(mode);
  EXPECT_TRUE(blob.has_value());
  return blob ? *blob : Blob{};
}

Blob with_md5(Blob blob, std::uint8_t mode) {
  blob[21] = mode;
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, blob.data() + 4, &length, EVP_md5(), nullptr), 1);
  return blob;
}

TEST(DocImport, BadBytesAreRefusedAndLeaveTheDocumentAsItWas) {
  VornDoc other = import_doc(2, "xyz");
  const Blob good = exported(other, {ExportMode::Updates{}});
  ASSERT_GT(good.size(), kExportHeaderSize);
  Blob wrong_magic = good;
  wrong_magic[0] = 'w';
  Blob auto_mode = good;
  auto_mode[20] = 0x00;
  auto_mode[21] = 0xFF;
  Blob future = good;
  future[21] = 5;
  Blob flipped = good;
  flipped[kExportHeaderSize] ^= 0x01;
  struct Case {
    const char* name;
    Blob bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "Decode error: (Invalid import data)"},
      {"21 bytes", Blob(good.begin(), good.begin() + 21), "Decode error: (Invalid import data)"},
      {"magic", wrong_magic, "Decode error: (Invalid magic bytes)"},
      {"auto", auto_mode, "Decode error: (Invalid import mode `Auto` in encoded blob)"},
      {"future", future,
       "Decode error: Encoding version \"5\" is incompatible. Vorn's encoding is backward compatible but not forward "
       "compatible. Please upgrade the version of Vorn to support this version of the exported data."},
      {"flipped", flipped, "Decode error: Checksum mismatch. The data is corrupted."},
      {"outdated snapshot", with_md5(good, 2), "Import failed: Deprecated encoding mode"},
      {"outdated updates", with_md5(good, 1), "Import failed: Deprecated encoding mode"},
  };
  VornDoc doc = import_doc(1, "ab");
  const VersionVector vv = doc.oplog_vv();
  const Blob before = exported(doc, {ExportMode::Updates{}});
  for (const Case& c : cases) {
    auto r = doc.import_update_blob(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    EXPECT_EQ(doc.oplog_vv(), vv) << c.name;
    EXPECT_EQ(doc_import_text_of(doc), "ab") << c.name;
    EXPECT_EQ(exported(doc, {ExportMode::Updates{}}), before) << c.name;
  }
}

// The blob's checksum written again over a changed body, so that only the tables' own checks
// can find the change.
Blob with_blob_sum(Blob blob) {
  const std::uint32_t sum = xxhash32({blob.data() + 20, blob.size() - 20});
  for (int i = 0; i < 4; ++i) blob[16 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return blob;
}

// The tables' block checksums are worked out while the body is copied; every block of each table
// is still checked, whether the fault is in its payload or in its stored checksum, and a
// fault the blob's own checksum finds is reported as before.
TEST(DocImport, ASnapshotsTableBlocksAreCheckedAsTheBodyIsCopied) {
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + " of a pasted page\n";
  VornDoc a = import_doc(4, text);
  // A second, short text: a normal block beside the page's large one.
  ASSERT_TRUE(TextHandler::root(a, "notes")->insert(0, "a short note"));
  ASSERT_TRUE(a.commit());
  const Blob good = exported(a, {ExportMode::Snapshot{}});
  // The body: the history's length and bytes, then the state's length and its table.
  const std::size_t history = u32_at(good.data() + kExportHeaderSize);
  const std::size_t state_at = kExportHeaderSize + 4 + history + 4;
  const std::size_t state_size = u32_at(good.data() + state_at - 4);
  auto payloads = table_block_payloads({good.data() + state_at, state_size});
  ASSERT_TRUE(payloads);
  ASSERT_EQ(payloads->size(), 2u);
  const bool large_first = (*payloads)[0].size > (*payloads)[1].size;
  const auto& first = (*payloads)[large_first ? 1 : 0];  // the short note's block
  const auto& last = (*payloads)[large_first ? 0 : 1];
  ASSERT_GT(last.size, 64u * 1024) << "the page's text is one large block, copied in several pieces";

  auto changed = [&](std::size_t at) {
    Blob b = good;
    b[state_at + at] ^= 0x20;
    return b;
  };
  // The history's table lies first, and holds the pasted text too.
  const std::size_t history_at = kExportHeaderSize + 4;
  auto history_payloads = table_block_payloads({good.data() + history_at, history});
  ASSERT_TRUE(history_payloads);
  ASSERT_FALSE(history_payloads->empty());
  auto history_changed = [&](std::size_t at) {
    Blob b = good;
    b[history_at + at] ^= 0x20;
    return b;
  };
  const auto& h_first = history_payloads->front();
  const auto& h_last = history_payloads->back();
  const std::string blob_mismatch = "Decode error: Checksum mismatch. The data is corrupted.";
  // The state store hands on the table's refusal inside its own decode error.
  const std::string mismatch = "Decode error: (" + blob_mismatch + ")";
  struct Case {
    const char* name;
    Blob bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"intact", good, ""},
      {"short block's payload", with_blob_sum(changed(first.offset)), mismatch},
      {"short block's stored checksum", with_blob_sum(changed(first.offset + first.size)), mismatch},
      {"large block's payload, in its middle", with_blob_sum(changed(last.offset + last.size / 2)), mismatch},
      {"large block's last payload byte", with_blob_sum(changed(last.offset + last.size - 1)), mismatch},
      {"large block's stored checksum", with_blob_sum(changed(last.offset + last.size + 2)), mismatch},
      {"history's first payload byte", with_blob_sum(history_changed(h_first.offset)), mismatch},
      {"history's last block's payload", with_blob_sum(history_changed(h_last.offset + h_last.size / 2)), mismatch},
      {"history's last stored checksum", with_blob_sum(history_changed(h_last.offset + h_last.size + 3)), mismatch},
      {"a changed body under the old blob checksum", changed(last.offset + last.size / 2), blob_mismatch},
      {"the state's length", with_blob_sum([&] {
         Blob b = good;
         b[state_at - 4] ^= 0x01;
         return b;
       }()),
       "Decode error: (decode_snapshot: trailing bytes after snapshot)"},
  };
  for (const Case& c : cases) {
    auto opened = VornDoc::open_snapshot(c.bytes);
    if (c.want.empty()) {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().to_string();
      EXPECT_EQ(doc_import_text_of(*opened), text) << c.name;
      EXPECT_EQ(*TextHandler::root(*opened, "notes")->to_string(), "a short note") << c.name;
      EXPECT_EQ(exported(*opened, {ExportMode::Snapshot{}}), good) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().to_string(), c.want) << c.name;
    }
  }
}

TEST(DocImport, OnlySnapshotsOpenADocument) {
  VornDoc a = import_doc(3, "P1\n\nP2\n");
  const Blob updates = exported(a, {ExportMode::Updates{}});
  auto refused = VornDoc::open_snapshot(updates);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Decode error: (Invalid encode mode)");
  auto outdated = VornDoc::open_snapshot(with_md5(updates, 2));
  ASSERT_FALSE(outdated);
  EXPECT_EQ(outdated.error().to_string(), "Import failed: Deprecated encoding mode");

  const Blob snapshot = exported(a, {ExportMode::Snapshot{}});
  auto b = VornDoc::open_snapshot(snapshot);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(doc_import_text_of(*b), "P1\n\nP2\n");
  EXPECT_EQ(b->oplog_vv(), a.oplog_vv());
  EXPECT_EQ(b->oplog_frontiers(), a.oplog_frontiers());
  EXPECT_TRUE(b->is_auto_commit());
  EXPECT_EQ(exported(*b, {ExportMode::Snapshot{}}), snapshot);
  // Its own history, in either form, brings nothing new.
  for (const Blob& blob : {snapshot, updates}) {
    auto again = b->import_update_blob(blob);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(again->imported.empty());
    EXPECT_FALSE(again->pending.has_value());
  }
  // Editing goes on under the opened document's own peer.
  ASSERT_TRUE(TextHandler::root(*b, "markdown")->insert(0, ">"));
  ASSERT_TRUE(b->commit());
  EXPECT_EQ(doc_import_text_of(*b), ">P1\n\nP2\n");
}

TEST(DocImport, ChangesWaitingForTheirHistoryArePendingUntilItComes) {
  VornDoc a = import_doc(4, "ab");
  const VersionVector first = a.oplog_vv();
  ASSERT_TRUE(TextHandler::root(a, "markdown")->insert(2, "cd"));
  const Blob late = exported(a, {ExportMode::Updates{first}});

  VornDoc b = import_doc(5, "z");
  auto early = b.import_update_blob(late);
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_TRUE(early->imported.empty());
  ASSERT_TRUE(early->pending.has_value());
  EXPECT_EQ(early->pending->at(4), (std::pair<Counter, Counter>{2, 4}));
  EXPECT_EQ(doc_import_text_of(b), "z");

  auto whole = b.import_update_blob(exported(a, {ExportMode::Updates{}}));
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->imported.at(4), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_FALSE(whole->pending.has_value());
  EXPECT_EQ(b.oplog_vv(), (VersionVector{{4, 4}, {5, 1}}));
  const std::string merged = doc_import_text_of(b);
  EXPECT_TRUE(merged == "abcdz" || merged == "zabcd") << merged;
  ASSERT_TRUE(TextHandler::root(b, "markdown")->insert(0, "!"));
  ASSERT_TRUE(b.commit());
  EXPECT_EQ(doc_import_text_of(b), "!" + merged);
}

}  // namespace
}  // namespace vorn
