#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"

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
