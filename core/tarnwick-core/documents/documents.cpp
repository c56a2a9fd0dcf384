#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/documents/documents.h"

#include <fmt/format.h>

#include <utility>

#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/documents/version_vector.h"

namespace tw::core {
namespace {

// What takes the place of the CRDT engine's own error text while there is no engine.
constexpr std::string_view kNoEngine = "this build has no CRDT engine";

EngineError internal(std::string message) {
  return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix));
}

// Stands for an opened document: until there is a CRDT engine only a document without stored
// state opens, as the empty document.
Result<void> open_document(const std::optional<Blob>& stored, uint64_t peer) {
  if (stored && !stored->empty())
    return fail(internal(fmt::format("A stored document could not be read by Vorn: {}.", kNoEngine)));
  if (peer == kReservedDocumentPeer)
    return fail(internal(
        "Vorn peer id: You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value."));
  return {};
}

}  // namespace

Result<DocumentText> set_document_markdown(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown) {
  if (auto r = open_document(stored, peer); !r) return fail(std::move(r.error()));
  // The empty state: readers take the Markdown column as the document's text.
  return DocumentText{Blob{}, std::string(markdown)};
}

Result<DocumentText> import_document_update(const std::optional<Blob>& stored, uint64_t peer,
                                            std::span<const uint8_t> /*update*/) {
  if (auto r = open_document(stored, peer); !r) return fail(std::move(r.error()));
  // Stored unread, the update would leave the Markdown and the state apart: it is refused.
  return fail(EngineError::make(
      ErrorCode::Invalid, fmt::format("The Vorn update could not be imported: {}.", kNoEngine),
      "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
      "\"markdown\"."));
}

Result<Blob> document_version(const std::optional<Blob>& stored) {
  if (auto r = open_document(stored, 1); !r) return fail(std::move(r.error()));
  // A document without state has no changes: its version is empty.
  return encode_document_version({});
}

Result<DocumentUpdates> document_updates_since(const std::optional<Blob>& stored, const std::optional<Blob>& /*since*/) {
  if (auto r = open_document(stored, 1); !r) return fail(std::move(r.error()));
  // An updates export is the CRDT engine's own format.
  return fail(internal(fmt::format("Vorn export failed: {}.", kNoEngine)));
}

Result<Blob> document_update_bytes(std::string_view base64) {
  auto bytes = base64_decode_lenient(base64);
  if (!bytes)
    return fail(EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.",
                                  "Send the update bytes as base64."));
  return std::move(*bytes);
}

}  // namespace tw::core
