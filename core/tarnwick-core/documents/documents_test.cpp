// The documents gateway in a build without a CRDT engine: documents without state are their
// Markdown, a stored state is never opened, and each refusal has its exact text.
#include "core/tarnwick-core/documents/documents.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/documents/version_vector.h"

namespace tw::core {
namespace {

const std::string kImportFix =
    "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
    "\"markdown\".";

EngineError internal(std::string message) {
  return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix));
}

TEST(Documents, WithoutStateTheDocumentIsItsMarkdown) {
  for (const std::optional<Blob>& none : {std::optional<Blob>(), std::optional<Blob>(Blob{})}) {
    auto set = set_document_markdown(none, 7, "# Title\n\nbody");
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_TRUE(set->snapshot.empty());
    EXPECT_EQ(set->markdown, "# Title\n\nbody");
    EXPECT_EQ(document_version(none), Blob{0x00}) << "no changes: the empty version";
  }
}

TEST(Documents, Refusals) {
  const Blob state = {0x6c, 0x6f, 0x72, 0x6f};
  const EngineError unreadable = internal("A stored document could not be read by Vorn: this build has no CRDT engine.");
  const EngineError peer = internal(
      "Vorn peer id: You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value.");
  const Blob update = {1, 2, 3};

  EXPECT_EQ(set_document_markdown(state, 7, "x").error(), unreadable);
  EXPECT_EQ(import_document_update(state, 7, update).error(), unreadable);
  EXPECT_EQ(document_version(state).error(), unreadable);
  EXPECT_EQ(document_updates_since(state, std::nullopt).error(), unreadable);
  // The stored state is opened before the peer is set.
  EXPECT_EQ(set_document_markdown(state, kReservedDocumentPeer, "x").error(), unreadable);

  EXPECT_EQ(set_document_markdown(std::nullopt, kReservedDocumentPeer, "x").error(), peer);
  EXPECT_EQ(import_document_update(std::nullopt, kReservedDocumentPeer, update).error(), peer);

  EXPECT_EQ(import_document_update(std::nullopt, 7, update).error(),
            EngineError::make(ErrorCode::Invalid,
                              "The Vorn update could not be imported: this build has no CRDT engine.", kImportFix));
  EXPECT_EQ(document_updates_since(std::nullopt, Blob{0x80}).error(),
            internal("Vorn export failed: this build has no CRDT engine."));
}

TEST(Documents, UpdateTextIsLenientBase64) {
  EXPECT_EQ(document_update_bytes(" AA\nEC=="), (Blob{0x00, 0x01, 0x02}));
  EXPECT_EQ(document_update_bytes("AAEC*").error(),
            EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.",
                              "Send the update bytes as base64."));
}

}  // namespace
}  // namespace tw::core
