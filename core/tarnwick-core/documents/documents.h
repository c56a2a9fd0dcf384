// The engine's one gateway between a document row and the document's CRDT state. A document is
// the value of an entry's Document or Grid property, kept twice in its row: the CRDT state (the
// `vorn` column, a snapshot export) and the Markdown that the folder, search and the AIs read,
// which is always the text of the state's root text "markdown" as read back after each write.
//
// Every call works on its own private document made from the stored bytes (none or empty: a new
// empty document). It may take that document from the kept open pages (kept_documents.h)
// instead of opening the bytes again, and leaves it there afterwards; what it stores and answers
// is the same page either way (the same text and history; the snapshot may cut the text into
// other runs). Each call has a form that names the store of kept pages; the plain form uses the
// process's own. Writers pass their peer number, so the history records who made each edit; the
// readers pass 1. A document stored without state (written before it had one) gets its state at
// its next write.
//
// Errors: internal, with the engine's fix, except the import failure (invalid, with its own fix).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The all-ones peer number is the CRDT engine's own mark and never a writer's peer.
inline constexpr uint64_t kReservedDocumentPeer = UINT64_MAX;

// The new stored state of a document and the Markdown read back from it.
struct DocumentText {
  Blob snapshot;
  std::string markdown;
};

// What a device lacks of a document: the update bytes, and the document's current version.
struct DocumentUpdates {
  Blob updates;
  Blob version;
};

class KeptDocuments;

// The document holding `markdown`, made from the stored state by the writer `peer`. An unchanged
// text makes no edit. A caller done with the stored bytes hands them over (the `&&` forms): a page
// that has to be opened then shares them instead of copying them; the results are the same.
Result<DocumentText> set_document_markdown(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown);
Result<DocumentText> set_document_markdown(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown,
                                           KeptDocuments& kept);
Result<DocumentText> set_document_markdown(std::optional<Blob>&& stored, uint64_t peer, std::string_view markdown);
Result<DocumentText> set_document_markdown(std::optional<Blob>&& stored, uint64_t peer, std::string_view markdown,
                                           KeptDocuments& kept);

// The document with update bytes (an updates or snapshot export) from another device or an app
// imported into it; the `&&` forms take the stored bytes over, as set_document_markdown's do.
Result<DocumentText> import_document_update(const std::optional<Blob>& stored, uint64_t peer,
                                            std::span<const uint8_t> update);
Result<DocumentText> import_document_update(const std::optional<Blob>& stored, uint64_t peer,
                                            std::span<const uint8_t> update, KeptDocuments& kept);
Result<DocumentText> import_document_update(std::optional<Blob>&& stored, uint64_t peer,
                                            std::span<const uint8_t> update);
Result<DocumentText> import_document_update(std::optional<Blob>&& stored, uint64_t peer,
                                            std::span<const uint8_t> update, KeptDocuments& kept);

// The encoded version vector of the stored document (version_vector.h has the byte form).
Result<Blob> document_version(const std::optional<Blob>& stored);
Result<Blob> document_version(const std::optional<Blob>& stored, KeptDocuments& kept);

// Everything the `since` version lacks (all of it when `since` is absent or malformed).
Result<DocumentUpdates> document_updates_since(const std::optional<Blob>& stored, const std::optional<Blob>& since);
Result<DocumentUpdates> document_updates_since(const std::optional<Blob>& stored, const std::optional<Blob>& since,
                                               KeptDocuments& kept);

// The bytes of an update sent as base64 text; the invalid error "The Vorn update is not valid
// base64." for any other text.
Result<Blob> document_update_bytes(std::string_view base64);

}  // namespace tw::core
