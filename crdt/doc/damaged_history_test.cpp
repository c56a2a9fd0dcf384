// What a document does with a stored block it cannot read: the work that needs the block fails
// with the block's DecodeError and changes nothing; everything else goes on as if it were whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/diff/damaged_block_for_test.h"
#include "crdt/doc/doc_for_test.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

std::string doc_markdown_text(const VornDoc& doc) { return *markdown_of(doc).to_string(); }

// Peer 5 typed "abc", peer 6 took it and typed "def"; the stored snapshot of peer 6's document
// has the operations of peer 5's block damaged. The state opens without them.
struct DamagedDocument {
  VornDoc first = doc_with_peer(5);
  VornDoc second = doc_with_peer(6);
  Blob snapshot;

  DamagedDocument() {
    EXPECT_TRUE(markdown_of(first).insert(0, "abc"));
    EXPECT_TRUE(first.commit());
    EXPECT_TRUE(second.import_update_blob(export_or_empty(first, {ExportMode::Updates{}})));
    EXPECT_TRUE(markdown_of(second).insert(3, "def"));
    EXPECT_TRUE(second.commit());
    const Blob whole = export_or_empty(second, {ExportMode::Snapshot{}});
    auto parsed = read_export_header(whole, true);
    auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
    auto damaged = with_damaged_operations(sections->history, ID{5, 0});
    EXPECT_TRUE(damaged.has_value());
    sections->history = *damaged;
    snapshot = *write_snapshot_blob(*sections);
  }

  VornDoc open() const {
    auto doc = VornDoc::open_snapshot(snapshot);
    EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
    EXPECT_TRUE(doc->set_peer_id(7));
    return std::move(*doc);
  }
};

bool names_the_damaged_block(const std::string& error) {
  return error.find("cannot parse change block 0@5") != std::string::npos;
}

TEST(DamagedHistory, OnlyWorkThatNeedsTheBlockFailsAndItFailsEveryTime) {
  DamagedDocument d;
  VornDoc doc = d.open();
  EXPECT_EQ(doc_markdown_text(doc), "abcdef");
  const VersionVector opened = doc.oplog_vv();

  // The whole history needs the block.
  auto all = doc.export_with_mode({ExportMode::Updates{}});
  ASSERT_FALSE(all);
  EXPECT_TRUE(names_the_damaged_block(all.error().to_string())) << all.error().to_string();

  // Local edits commit and are announced; what they add exports alone.
  std::vector<LocalUpdate> announced;
  auto sub = doc.subscribe_local_update([&](const LocalUpdate& u) {
    announced.push_back(u);
    return true;
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(markdown_of(doc).insert(6, "g"));
  ASSERT_TRUE(doc.commit());
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_TRUE(announced[0].has_value()) << announced[0].error().to_string();
  const Blob added = export_or_empty(doc, {ExportMode::Updates{opened}});
  VornDoc copy = d.open();
  ASSERT_TRUE(copy.import_update_blob(added));
  EXPECT_EQ(doc_markdown_text(copy), "abcdefg");

  // A snapshot carries the stored bytes as they are, and opens to the same text.
  const Blob snapshot = export_or_empty(doc, {ExportMode::Snapshot{}});
  auto reopened = VornDoc::open_snapshot(snapshot);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(doc_markdown_text(*reopened), "abcdefg");

  // History of a peer that needs nothing of the damaged block is taken in.
  VornDoc writer = d.open();
  ASSERT_TRUE(writer.set_peer_id(8));
  ASSERT_TRUE(TextHandler::root(writer, "notes")->insert(0, "n"));
  ASSERT_TRUE(writer.commit());
  ASSERT_TRUE(doc.import_update_blob(export_or_empty(writer, {ExportMode::Updates{opened}})));
  EXPECT_EQ(*TextHandler::root(doc, "notes")->to_string(), "n");

  // The block is met again by the next walk that needs it.
  auto again = doc.export_with_mode({ExportMode::Updates{}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(names_the_damaged_block(again.error().to_string())) << again.error().to_string();
  EXPECT_EQ(doc_markdown_text(doc), "abcdefg");
}

TEST(DamagedHistory, AnImportThatNeedsTheBlockIsRefusedAndLeavesTheDocumentAsItWas) {
  DamagedDocument d;
  VornDoc doc = d.open();
  // Another peer types at a version inside peer 5's change ("ab" of "abc"): merging it walks
  // peer 5's operations.
  VornDoc concurrent = doc_with_peer(9);
  ASSERT_TRUE(concurrent.import_update_blob(export_or_empty(d.first, {ExportMode::Updates{}})));
  concurrent.set_detached_editing(true);
  ASSERT_TRUE(concurrent.checkout(Frontiers(ID{5, 1})));
  ASSERT_TRUE(markdown_of(concurrent).insert(1, "x"));
  ASSERT_TRUE(concurrent.commit());
  const Blob from_nine = export_or_empty(concurrent, {ExportMode::Updates{VersionVector{{5, 3}}}});

  const Blob snapshot_before = export_or_empty(doc, {ExportMode::Snapshot{}});
  const VersionVector vv_before = doc.oplog_vv();
  auto r = doc.import_update_blob(from_nine);
  ASSERT_FALSE(r) << doc_markdown_text(doc);
  EXPECT_TRUE(names_the_damaged_block(r.error().to_string())) << r.error().to_string();
  EXPECT_EQ(doc.oplog_vv(), vv_before);
  EXPECT_EQ(doc_markdown_text(doc), "abcdef");
  EXPECT_EQ(export_or_empty(doc, {ExportMode::Snapshot{}}), snapshot_before);

  // The refusal blocks nothing that does not need the block.
  ASSERT_TRUE(markdown_of(doc).insert(0, ">"));
  ASSERT_TRUE(doc.commit());
  EXPECT_FALSE(export_or_empty(doc, {ExportMode::Updates{vv_before}}).empty());
  EXPECT_EQ(doc_markdown_text(doc), ">abcdef");
}

}  // namespace
}  // namespace vorn
