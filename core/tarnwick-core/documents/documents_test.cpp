// The documents gateway over the CRDT engine: the Markdown lives in the state's "markdown" text,
// writes record only the changed runs under the writer's peer, and every refusal carries the
// engine's own text inside the gateway's message.
#include "core/tarnwick-core/documents/documents.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/documents/version_vector.h"
#include "core/tarnwick-core/documents/vorn_text.h"

namespace tw::core {
namespace {

const std::string kImportFix =
    "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
    "\"markdown\".";

EngineError internal(std::string message) {
  return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix));
}

// The text of "markdown" in a stored snapshot, read by the engine itself.
std::string stored_text(const Blob& snapshot) {
  auto doc = vorn::VornDoc::open_snapshot(snapshot);
  EXPECT_TRUE(doc) << doc.error().to_string();
  if (!doc) return {};
  auto text = vorn::TextHandler::root(*doc, "markdown");
  return text ? text->to_string().value_or("") : "";
}

DocumentVersion version(const Blob& stored) {
  auto bytes = document_version(stored);
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes ? decode_document_version(*bytes).value_or(DocumentVersion{}) : DocumentVersion{};
}

Blob written(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown) {
  auto set = set_document_markdown(stored, peer, markdown);
  EXPECT_TRUE(set) << set.error().text();
  return set ? set->snapshot : Blob{};
}

TEST(Documents, NewMarkdownBecomesTheStateOfTheWritersPeer) {
  for (const std::optional<Blob>& none : {std::optional<Blob>(), std::optional<Blob>(Blob{})}) {
    auto set = set_document_markdown(none, 7, "# Title\n\nbody");
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(set->markdown, "# Title\n\nbody");
    EXPECT_EQ(stored_text(set->snapshot), "# Title\n\nbody");
    EXPECT_EQ(version(set->snapshot), (DocumentVersion{{7, 13}}));
  }
  EXPECT_EQ(document_version(std::nullopt), Blob{0x00}) << "no state, no changes";

  // A second writer's edit keeps the first one's history and adds only its own run.
  const Blob first = written(std::nullopt, 7, "one\ntwo\n");
  const Blob second = written(first, 9, "one\n2\ntwo\n");
  EXPECT_EQ(stored_text(second), "one\n2\ntwo\n");
  EXPECT_EQ(version(second), (DocumentVersion{{7, 8}, {9, 2}}));
}

TEST(Documents, TheSameMarkdownMakesNoEditAndStillAnswersASnapshot) {
  const Blob first = written(std::nullopt, 7, "same");
  auto again = set_document_markdown(first, 9, "same");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->markdown, "same");
  EXPECT_EQ(version(again->snapshot), version(first));
  EXPECT_EQ(stored_text(again->snapshot), "same");
}

TEST(Documents, ARewritePastTheTimeLimitFallsBackToLines) {
  auto doc = open_document(std::nullopt, 3);
  ASSERT_TRUE(doc) << doc.error().text();
  auto text = markdown_text(*doc);
  ASSERT_TRUE(text);
  // Two texts of a few thousand lines that share little: the search cannot end at once.
  std::string lines, other_lines;
  for (int i = 0; i < 2000; ++i) {
    lines += "line " + std::to_string(i * 7 % 1000) + "\n";
    other_lines += "row " + std::to_string(i * 13 % 997) + "\n";
  }
  struct Case {
    std::string markdown;
    double limit_ms;
    MarkdownEdit edit;
  };
  const Case cases[] = {
      {lines, kMarkdownEditTimeLimitMs, MarkdownEdit::Characters},
      {lines, kMarkdownEditTimeLimitMs, MarkdownEdit::None},
      {other_lines, 0.0, MarkdownEdit::Lines},
      {"", kMarkdownEditTimeLimitMs, MarkdownEdit::Characters},
  };
  for (const Case& c : cases) {
    auto edit = replace_markdown(*text, c.markdown, c.limit_ms);
    ASSERT_TRUE(edit) << edit.error().text();
    EXPECT_EQ(*edit, c.edit) << c.markdown.substr(0, 20);
    EXPECT_EQ(text->to_string().value_or("?"), c.markdown);
  }
  auto snapshot = export_document_snapshot(*doc);
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  EXPECT_EQ(stored_text(*snapshot), "");
}

TEST(Documents, Refusals) {
  const Blob state = written(std::nullopt, 7, "kept");
  const Blob update = {1, 2, 3};
  Blob flipped = state;
  flipped.back() ^= 1;
  const EngineError peer = internal(
      "Vorn peer id: You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value.");
  const EngineError short_bytes =
      internal("A stored document could not be read by Vorn: Decode error: (Invalid import data).");
  const EngineError corrupt =
      internal("A stored document could not be read by Vorn: Decode error: Checksum mismatch. The data is corrupted..");

  EXPECT_EQ(set_document_markdown(update, 7, "x").error(), short_bytes);
  EXPECT_EQ(import_document_update(update, 7, state).error(), short_bytes);
  EXPECT_EQ(document_version(update).error(), short_bytes);
  EXPECT_EQ(document_updates_since(update, std::nullopt).error(), short_bytes);
  EXPECT_EQ(set_document_markdown(flipped, 7, "x").error(), corrupt);
  // The stored state is opened before the peer is set.
  EXPECT_EQ(set_document_markdown(update, kReservedDocumentPeer, "x").error(), short_bytes);

  EXPECT_EQ(set_document_markdown(std::nullopt, kReservedDocumentPeer, "x").error(), peer);
  EXPECT_EQ(set_document_markdown(state, kReservedDocumentPeer, "x").error(), peer);
  EXPECT_EQ(import_document_update(std::nullopt, kReservedDocumentPeer, update).error(), peer);

  struct Bad {
    Blob bytes;
    std::string engine_text;
  };
  Blob wrong_magic = state;
  wrong_magic[0] = 'x';
  const Bad bad[] = {
      {Blob{0, 0, 0}, "Decode error: (Invalid import data)"},
      {wrong_magic, "Decode error: (Invalid magic bytes)"},
      {flipped, "Decode error: Checksum mismatch. The data is corrupted."},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(import_document_update(state, 7, b.bytes).error(),
              EngineError::make(ErrorCode::Invalid,
                                "The Vorn update could not be imported: " + b.engine_text + ".", kImportFix))
        << b.engine_text;
  }
}

TEST(Documents, AnUpdateTheDocumentAlreadyHoldsChangesNothing) {
  const Blob state = written(std::nullopt, 7, "P1\n\nP2");
  for (const Blob& update : {state, document_updates_since(state, std::nullopt)->updates}) {
    auto imported = import_document_update(state, 4, update);
    ASSERT_TRUE(imported) << imported.error().text();
    EXPECT_EQ(imported->markdown, "P1\n\nP2");
    EXPECT_EQ(version(imported->snapshot), version(state));
  }
}

TEST(Documents, UpdatesSinceAVersion) {
  const Blob state = written(written(std::nullopt, 7, "abc"), 9, "abcd");
  auto all = document_updates_since(state, std::nullopt);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(decode_document_version(all->version), (DocumentVersion{{7, 3}, {9, 1}}));
  // Since-bytes that cannot be read, and the empty version, send everything.
  for (const Blob& since : {Blob{0x80}, Blob{0x00}}) {
    auto again = document_updates_since(state, since);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->updates, all->updates);
  }
  // From the document's own version nothing is left to send: the bare updates frame.
  auto none = document_updates_since(state, all->version);
  ASSERT_TRUE(none) << none.error().text();
  const Blob empty = {0x76, 0x6F, 0x72, 0x6E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0x03, 0x4B, 0x75, 0x00, 0x04};
  EXPECT_EQ(none->updates, empty);
  auto part = document_updates_since(state, encode_document_version({{7, 3}}));
  ASSERT_TRUE(part);
  EXPECT_LT(part->updates.size(), all->updates.size());
  EXPECT_GT(part->updates.size(), empty.size());
}

TEST(Documents, StoredUpdatesOpenLikeASnapshot) {
  const Blob state = written(std::nullopt, 7, "from updates");
  auto updates = document_updates_since(state, std::nullopt);
  ASSERT_TRUE(updates) << updates.error().text();
  EXPECT_EQ(version(updates->updates), version(state));
  auto set = set_document_markdown(updates->updates, 9, "from updates, edited");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(stored_text(set->snapshot), "from updates, edited");
  EXPECT_EQ(version(set->snapshot), (DocumentVersion{{7, 12}, {9, 8}}));
}

TEST(Documents, UpdateTextIsLenientBase64) {
  EXPECT_EQ(document_update_bytes(" AA\nEC=="), (Blob{0x00, 0x01, 0x02}));
  EXPECT_EQ(document_update_bytes("AAEC*").error(),
            EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.",
                              "Send the update bytes as base64."));
}

}  // namespace
}  // namespace tw::core
