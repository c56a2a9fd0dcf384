// A snapshot opened from bytes the caller hands over shares them instead of copying the body, and
// must give exactly what the copying open gives: the same document, or the same error, whatever
// is wrong with the bytes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <random>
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

// A document holding `page` in "markdown" and, when given, `note` in "notes", each a commit of
// its own by `peer`.
VornDoc page_doc(PeerID peer, std::string_view page, std::string_view note = {}) {
  auto doc = VornDoc::create();
  EXPECT_TRUE(doc && doc->set_peer_id(peer) && doc->start_auto_commit());
  if (!page.empty()) {
    EXPECT_TRUE(TextHandler::root(*doc, "markdown")->insert(0, page));
  }
  EXPECT_TRUE(doc->commit());
  if (!note.empty()) {
    EXPECT_TRUE(TextHandler::root(*doc, "notes")->insert(0, note));
    EXPECT_TRUE(doc->commit());
  }
  return std::move(*doc);
}

Blob export_of(VornDoc& doc, ExportMode mode) {
  auto blob = doc.export_with_mode(mode);
  EXPECT_TRUE(blob) << (blob ? "" : blob.error().to_string());
  return blob ? *blob : Blob{};
}

std::string container_text(const VornDoc& doc, std::string_view name) {
  auto text = TextHandler::root(doc, name);
  return text ? text->to_string().value_or("<unreadable>") : "<none>";
}

// Lines of random numbers, which compress to about half, to about `bytes` bytes.
std::string pasted_page(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string page;
  while (page.size() < bytes) page += "line " + std::to_string(rng() % 1'000'003) + " na\u00efve\n";
  return page;
}

// The blob's own checksum written again over a changed body, so that only the checks inside the
// body can find the change.
Blob resealed(Blob blob) {
  if (blob.size() >= kExportHeaderSize) seal_export_blob(blob);
  return blob;
}

// The blob as an outdated mode, with the MD5 digest those modes carry (or a wrong one).
Blob as_outdated(Blob blob, std::uint8_t mode, bool digest_right) {
  blob[20] = 0;
  blob[21] = mode;
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, blob.data() + 4, &length, EVP_md5(), nullptr), 1);
  if (!digest_right) blob[4] ^= 1;
  return blob;
}

// Opens `blob` both ways and expects the same answer; the shared open gets bytes of its own that
// the caller drops before the document is read, so a document that kept a pointer into them
// without keeping them alive reads freed memory.
void expect_opens_alike(const Blob& blob, const std::string& name) {
  auto copied = VornDoc::open_snapshot(blob);
  auto shared = [&] {
    Bytes handed = Bytes::copy(blob);
    return VornDoc::open_shared_snapshot(std::move(handed));
  }();
  ASSERT_EQ(copied.has_value(), shared.has_value())
      << name << ": " << (copied ? shared.error().to_string() : copied.error().to_string());
  if (!copied) {
    EXPECT_EQ(shared.error().to_string(), copied.error().to_string()) << name;
    return;
  }
  for (const char* container : {"markdown", "notes"})
    EXPECT_EQ(container_text(*shared, container), container_text(*copied, container)) << name << " " << container;
  EXPECT_EQ(shared->oplog_vv(), copied->oplog_vv()) << name;
  EXPECT_EQ(shared->oplog_frontiers(), copied->oplog_frontiers()) << name;
  EXPECT_EQ(shared->is_auto_commit(), copied->is_auto_commit()) << name;
  EXPECT_EQ(export_of(*shared, {ExportMode::Snapshot{}}), export_of(*copied, {ExportMode::Snapshot{}})) << name;
  EXPECT_EQ(export_of(*shared, {ExportMode::Updates{}}), export_of(*copied, {ExportMode::Updates{}})) << name;
}

struct Layout {
  std::size_t history_at = 0, history = 0, state_at = 0, state = 0;
};

Layout layout_of(const Blob& snapshot) {
  Layout l;
  l.history_at = kExportHeaderSize + 4;
  l.history = u32_at(snapshot.data() + kExportHeaderSize);
  l.state_at = l.history_at + l.history + 4;
  l.state = u32_at(snapshot.data() + l.state_at - 4);
  return l;
}

TEST(SharedSnapshotOpen, AnswersAsTheCopyingOpenForEveryKindOfBytes) {
  VornDoc small = page_doc(3, "P1\n\nP2\n");
  const Blob small_snapshot = export_of(small, {ExportMode::Snapshot{}});
  const Blob updates = export_of(small, {ExportMode::Updates{}});
  // A page whose text is one large block, read in several pieces, beside a short note's block.
  VornDoc large = page_doc(4, pasted_page(600'000, 1), "a short note");
  const Blob good = export_of(large, {ExportMode::Snapshot{}});
  const Layout at = layout_of(good);
  auto state_payloads = table_block_payloads({good.data() + at.state_at, at.state});
  auto history_payloads = table_block_payloads({good.data() + at.history_at, at.history});
  ASSERT_TRUE(state_payloads && history_payloads);
  ASSERT_EQ(state_payloads->size(), 2u);
  const auto& big = (*state_payloads)[0].size > (*state_payloads)[1].size ? (*state_payloads)[0] : (*state_payloads)[1];
  ASSERT_GT(big.size, 2u * 64 * 1024) << "the page's block lies over three pieces of the body";

  auto flipped_at = [&](std::size_t where) {
    Blob b = good;
    b[where] ^= 0x20;
    return b;
  };
  Blob magic = good;
  magic[0] = 'w';
  Blob auto_mode = good;
  auto_mode[20] = 0;
  auto_mode[21] = 0xFF;
  Blob future = good;
  future[21] = 5;
  Blob trailing = good;
  trailing.push_back(0);
  Blob empty_frame(good.begin(), good.begin() + kExportHeaderSize);
  struct Case {
    std::string name;
    Blob bytes;
  };
  const std::vector<Case> cases = {
      {"a short page", small_snapshot},
      {"a large page and a note", good},
      {"no bytes", {}},
      {"21 bytes", Blob(good.begin(), good.begin() + 21)},
      {"the header alone", empty_frame},
      {"the header alone, sealed", resealed(empty_frame)},
      {"wrong magic", magic},
      {"the Auto mode", auto_mode},
      {"a future mode", future},
      {"updates", updates},
      {"an outdated snapshot", as_outdated(good, 2, true)},
      {"an outdated snapshot with a wrong digest", as_outdated(good, 2, false)},
      {"outdated updates", as_outdated(updates, 1, true)},
      {"a body byte under the old checksum", flipped_at(at.state_at + big.offset + big.size / 2)},
      {"the stored checksum itself", flipped_at(17)},
      {"the mode's byte under the old checksum", flipped_at(21)},
      {"the large block's payload, resealed", resealed(flipped_at(at.state_at + big.offset + big.size / 2))},
      {"the large block's last byte, resealed", resealed(flipped_at(at.state_at + big.offset + big.size - 1))},
      {"the large block's checksum, resealed", resealed(flipped_at(at.state_at + big.offset + big.size + 1))},
      {"the history's first payload byte, resealed",
       resealed(flipped_at(at.history_at + history_payloads->front().offset))},
      {"the history's last checksum, resealed",
       resealed(flipped_at(at.history_at + history_payloads->back().offset + history_payloads->back().size + 3))},
      {"the state's length, resealed", resealed(flipped_at(at.state_at - 4))},
      {"the history's length, resealed", resealed(flipped_at(kExportHeaderSize))},
      {"the state table's index, resealed", resealed(flipped_at(at.state_at + at.state - 9))},
      {"a byte after the sections, resealed", resealed(trailing)},
      {"a byte after the sections", trailing},
  };
  for (const Case& c : cases) expect_opens_alike(c.bytes, c.name);
}

// Bytes changed anywhere, with the blob's checksum made right again so that the body's own checks
// have to find the change (or, where the change is harmless, the document must still be the
// same): both opens agree on every one.
TEST(SharedSnapshotOpen, AgreesWithTheCopyingOpenOverChangedBytes) {
  VornDoc a = page_doc(5, pasted_page(140'000, 2), "notes\n");
  ASSERT_TRUE(TextHandler::root(a, "markdown")->insert(10, "an edit "));
  ASSERT_TRUE(a.commit());
  const Blob good = export_of(a, {ExportMode::Snapshot{}});
  std::mt19937 rng(17);
  for (int i = 0; i < 120; ++i) {
    Blob b = good;
    const std::size_t where = kExportHeaderSize + rng() % (good.size() - kExportHeaderSize);
    b[where] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    if (i % 3 == 1) b.resize(where);  // cut short there instead
    expect_opens_alike(i % 5 == 4 ? b : resealed(b), "change " + std::to_string(i) + " at " + std::to_string(where));
  }
}

// The document keeps the buffer behind the handed-over bytes alive for as long as it, or anything
// it handed out, may read it, and lets it go afterwards.
TEST(SharedSnapshotOpen, KeepsTheHandedOverBufferAliveAndNoLonger) {
  struct Page {
    std::string name, text;
  };
  // A short text is stored without compression, so the text read out of it is a view of the
  // stored bytes themselves; a long one is decompressed into a buffer of the document's own.
  const Page pages[] = {{"short", "a short page"}, {"long", pasted_page(200'000, 3)}};
  for (const Page& p : pages) {
    VornDoc source = page_doc(6, p.text);
    const Blob snapshot = export_of(source, {ExportMode::Snapshot{}});
    std::weak_ptr<const std::vector<std::uint8_t>> watched;
    std::optional<Bytes> handed_out;
    {
      auto owner = std::make_shared<const std::vector<std::uint8_t>>(snapshot);
      watched = owner;
      auto doc = VornDoc::open_shared_snapshot(Bytes::share(owner, {owner->data(), owner->size()}));
      owner.reset();
      ASSERT_TRUE(doc) << p.name << ": " << doc.error().to_string();
      EXPECT_FALSE(watched.expired()) << p.name << ": the document shares the bytes instead of copying them";
      auto text = TextHandler::root(*doc, "markdown");
      ASSERT_TRUE(text);
      auto read = text->to_shared_string();
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(read->view(), p.text) << p.name;
      handed_out = std::move(*read);
      // Edited and exported, it still reads the shared bytes where they were not changed.
      ASSERT_TRUE(text->insert(0, "> "));
      ASSERT_TRUE(doc->commit());
      auto reopened = VornDoc::open_snapshot(export_of(*doc, {ExportMode::Snapshot{}}));
      ASSERT_TRUE(reopened);
      EXPECT_EQ(container_text(*reopened, "markdown"), "> " + p.text) << p.name;
    }
    // The document is gone; what it handed out still holds the text it read.
    EXPECT_EQ(handed_out->view(), p.text) << p.name;
    handed_out.reset();
    EXPECT_TRUE(watched.expired()) << p.name << ": nothing holds the bytes once the document and its reads are gone";
  }
}

}  // namespace
}  // namespace vorn
