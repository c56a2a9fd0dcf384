#include "core/tarnwick-core/documents/documents.h"

#include <fmt/format.h>

#include <utility>

#include "core/tarnwick-core/documents/kept_documents.h"
#include "core/tarnwick-core/documents/version_vector.h"
#include "core/tarnwick-core/documents/vorn_text.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "crdt/common/fault.h"
#include "crdt/diff/text_replace.h"
#include "crdt/encoding/export_header.h"

namespace tw::core {
namespace {

EngineError internal(std::string message) {
  return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix));
}

EngineError text_update_failed(const vorn::VornError& e) {
  return internal(fmt::format("Vorn text update failed: {}.", e.to_string()));
}

EngineError peer_refused(const vorn::VornError& e) { return internal(fmt::format("Vorn peer id: {}.", e.to_string())); }

EngineError export_failed(const vorn::VornEncodeError& e) {
  return internal(fmt::format("Vorn export failed: {}.", e.to_string()));
}

vorn::Result<vorn::VornDoc> new_document() {
  auto doc = vorn::VornDoc::create();
  if (!doc) return doc;
  if (auto started = doc->start_auto_commit(); !started) return vorn::fail(std::move(started.error()));
  return doc;
}

// Bytes that already hold a blob's header: a snapshot opens as one (sharing `shared`, the same
// bytes, when the caller handed them over); any other export kind is taken into a new empty
// document. The header is read here only for its kind: both ways of opening read it again with
// its checksum, so the bytes are summed once.
vorn::Result<vorn::VornDoc> load_document(vorn::ByteSpan stored, const vorn::Bytes* shared) {
  auto parsed = vorn::read_export_header(stored, false);
  if (!parsed) return vorn::fail(std::move(parsed.error()));
  if (parsed->mode == vorn::EncodeMode::FastSnapshot)
    return shared ? vorn::VornDoc::open_shared_snapshot(*shared) : vorn::VornDoc::open_snapshot(stored);
  auto doc = new_document();
  if (!doc) return doc;
  if (auto imported = doc->import_update_blob(stored); !imported) return vorn::fail(std::move(imported.error()));
  return doc;
}

// The document just loaded or made, with `peer` recording its edits, or why it could not be.
Result<vorn::VornDoc> opened_document(vorn::Result<vorn::VornDoc> doc, uint64_t peer) {
  if (!doc)
    return fail(internal(fmt::format("A stored document could not be read by Vorn: {}.", doc.error().to_string())));
  if (auto set = doc->set_peer_id(peer); !set) return fail(peer_refused(set.error()));
  return std::move(*doc);
}

// The version vector of the document's history in its byte form.
DocumentVersion version_of(vorn::VornDoc& doc) {
  const vorn::VersionVector vv = doc.oplog_vv();
  DocumentVersion out;
  for (const auto& [peer, counter] : vv.entries()) out.emplace(peer, counter);
  return out;
}

Result<DocumentText> snapshot_and_text(vorn::VornDoc& doc, const vorn::TextHandler& text) {
  auto snapshot = export_document_snapshot(doc);
  if (!snapshot) return fail(std::move(snapshot.error()));
  auto markdown = text.to_string();
  if (!markdown) return fail(text_update_failed(markdown.error()));
  return DocumentText{std::move(*snapshot), std::move(*markdown)};
}

// The two edits a replacement makes, through the text's own calls at character positions.
class MarkdownEditor final : public vorn::UnicodeTextEditor {
 public:
  explicit MarkdownEditor(vorn::TextHandler& text) : text_(text) {}
  vorn::Status insert(std::uint64_t pos, std::string_view text) override { return text_.insert(pos, text); }
  vorn::Status remove(std::uint64_t pos, std::uint64_t len) override { return text_.remove(pos, len); }

 private:
  vorn::TextHandler& text_;
};

// replace_markdown with the text's current content already in hand, so it is not read again;
// each edit goes into the document's open transaction like any other.
Result<MarkdownEdit> replace_markdown_from(vorn::TextHandler& text, std::string_view current, std::string_view markdown,
                                           double time_limit_ms) {
  if (current == markdown) return MarkdownEdit::None;
  MarkdownEditor editor(text);
  auto way = vorn::guard_entry([&]() -> vorn::Result<vorn::ReplaceWay> {
    return vorn::replace_by_bounded_diff(editor, current, markdown, vorn::TextUpdateOptions{time_limit_ms, true});
  });
  if (!way) return fail(text_update_failed(way.error()));
  return *way == vorn::ReplaceWay::Characters ? MarkdownEdit::Characters : MarkdownEdit::Lines;
}

}  // namespace

Result<vorn::VornDoc> open_document(const std::optional<Blob>& stored, uint64_t peer) {
  return opened_document(stored && !stored->empty() ? load_document(*stored, nullptr) : new_document(), peer);
}

Result<vorn::VornDoc> open_document(vorn::Bytes stored, uint64_t peer) {
  return opened_document(stored.empty() ? new_document() : load_document(stored, &stored), peer);
}

Result<vorn::TextHandler> markdown_text(const vorn::VornDoc& doc) {
  auto text = vorn::TextHandler::root(doc, kMarkdownContainer);
  if (!text) return fail(text_update_failed(text.error()));
  return std::move(*text);
}

Result<MarkdownEdit> replace_markdown(vorn::TextHandler& text, std::string_view markdown, double time_limit_ms) {
  // Only compared with the new text: read where the document keeps it.
  auto current = text.to_shared_string();
  if (!current) return fail(text_update_failed(current.error()));
  return replace_markdown_from(text, current->view(), markdown, time_limit_ms);
}

Result<Blob> export_document_snapshot(vorn::VornDoc& doc) {
  auto bytes = doc.export_with_mode(vorn::ExportMode{vorn::ExportMode::Snapshot{}});
  if (!bytes) return fail(export_failed(bytes.error()));
  return std::move(*bytes);
}

namespace {

// The kept document for exactly the stored bytes, if there is one, with `peer` recording its edits.
Result<std::optional<KeptDocuments::Open>> take_kept(const std::optional<Blob>& stored, uint64_t peer,
                                                     KeptDocuments& kept) {
  if (!stored || stored->empty()) return std::nullopt;
  auto page = kept.take(*stored);
  if (page) {
    if (auto set = page->doc.set_peer_id(peer); !set) return fail(peer_refused(set.error()));
  }
  return page;
}

// The document the stored bytes hold: the kept one when `kept` holds these very bytes, else one
// opened from them, with `peer` recording its edits.
Result<KeptDocuments::Open> take_or_open(const std::optional<Blob>& stored, uint64_t peer, KeptDocuments& kept) {
  auto page = take_kept(stored, peer, kept);
  if (!page) return fail(std::move(page.error()));
  if (*page) return std::move(**page);
  auto doc = open_document(stored, peer);
  if (!doc) return fail(std::move(doc.error()));
  return KeptDocuments::Open{std::move(*doc), std::nullopt};
}

// As take_or_open, from bytes handed over: a page that has to be opened shares them.
Result<KeptDocuments::Open> take_or_open(std::optional<Blob>&& stored, uint64_t peer, KeptDocuments& kept) {
  auto page = take_kept(stored, peer, kept);
  if (!page) return fail(std::move(page.error()));
  if (*page) return std::move(**page);
  auto doc = open_document(stored ? vorn::Bytes::take(std::move(*stored)) : vorn::Bytes(), peer);
  if (!doc) return fail(std::move(doc.error()));
  return KeptDocuments::Open{std::move(*doc), std::nullopt};
}

// The written page's new state and text, the page kept for the bytes it stores next.
Result<DocumentText> finish_write(KeptDocuments::Open page, const vorn::TextHandler& text, KeptDocuments& kept) {
  auto next = snapshot_and_text(page.doc, text);
  if (!next) return next;
  page.markdown = next->markdown;
  kept.keep(next->snapshot, std::move(page));
  return next;
}

// A read leaves the page it read as it was, so it is kept for the same bytes.
void keep_read(const std::optional<Blob>& stored, KeptDocuments::Open page, KeptDocuments& kept) {
  if (stored && !stored->empty()) kept.keep(*stored, std::move(page));
}

// set_document_markdown once the page is in hand.
Result<DocumentText> write_markdown(Result<KeptDocuments::Open> page, std::string_view markdown, KeptDocuments& kept) {
  if (!page) return fail(std::move(page.error()));
  auto text = markdown_text(page->doc);
  if (!text) return fail(std::move(text.error()));
  // A page just opened is read where the document keeps its text, not copied out: the text is
  // only compared with the new one, and the page kept afterwards holds the text the write leaves.
  std::optional<vorn::Bytes> opened;
  if (!page->markdown) {
    auto current = text->to_shared_string();
    if (!current) return fail(text_update_failed(current.error()));
    opened = std::move(*current);
  }
  const std::string_view current = opened ? opened->view() : std::string_view(*page->markdown);
  if (auto edit = replace_markdown_from(*text, current, markdown, kMarkdownEditTimeLimitMs); !edit)
    return fail(std::move(edit.error()));
  return finish_write(std::move(*page), *text, kept);
}

// import_document_update once the page is in hand.
Result<DocumentText> import_into(Result<KeptDocuments::Open> page, std::span<const uint8_t> update,
                                 KeptDocuments& kept) {
  if (!page) return fail(std::move(page.error()));
  if (auto imported = page->doc.import_update_blob(update); !imported)
    return fail(EngineError::make(
        ErrorCode::Invalid, fmt::format("The Vorn update could not be imported: {}.", imported.error().to_string()),
        "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
        "\"markdown\"."));
  auto text = markdown_text(page->doc);
  if (!text) return fail(std::move(text.error()));
  return finish_write(std::move(*page), *text, kept);
}

}  // namespace

Result<DocumentText> set_document_markdown(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown) {
  return set_document_markdown(stored, peer, markdown, kept_documents());
}

Result<DocumentText> set_document_markdown(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown,
                                           KeptDocuments& kept) {
  return write_markdown(take_or_open(stored, peer, kept), markdown, kept);
}

Result<DocumentText> set_document_markdown(std::optional<Blob>&& stored, uint64_t peer, std::string_view markdown) {
  return set_document_markdown(std::move(stored), peer, markdown, kept_documents());
}

Result<DocumentText> set_document_markdown(std::optional<Blob>&& stored, uint64_t peer, std::string_view markdown,
                                           KeptDocuments& kept) {
  return write_markdown(take_or_open(std::move(stored), peer, kept), markdown, kept);
}

Result<DocumentText> import_document_update(const std::optional<Blob>& stored, uint64_t peer,
                                            std::span<const uint8_t> update) {
  return import_document_update(stored, peer, update, kept_documents());
}

Result<DocumentText> import_document_update(const std::optional<Blob>& stored, uint64_t peer,
                                            std::span<const uint8_t> update, KeptDocuments& kept) {
  return import_into(take_or_open(stored, peer, kept), update, kept);
}

Result<DocumentText> import_document_update(std::optional<Blob>&& stored, uint64_t peer,
                                            std::span<const uint8_t> update) {
  return import_document_update(std::move(stored), peer, update, kept_documents());
}

Result<DocumentText> import_document_update(std::optional<Blob>&& stored, uint64_t peer,
                                            std::span<const uint8_t> update, KeptDocuments& kept) {
  return import_into(take_or_open(std::move(stored), peer, kept), update, kept);
}

Result<Blob> document_version(const std::optional<Blob>& stored) { return document_version(stored, kept_documents()); }

Result<Blob> document_version(const std::optional<Blob>& stored, KeptDocuments& kept) {
  auto page = take_or_open(stored, 1, kept);
  if (!page) return fail(std::move(page.error()));
  Blob version = encode_document_version(version_of(page->doc));
  keep_read(stored, std::move(*page), kept);
  return version;
}

Result<DocumentUpdates> document_updates_since(const std::optional<Blob>& stored, const std::optional<Blob>& since) {
  return document_updates_since(stored, since, kept_documents());
}

Result<DocumentUpdates> document_updates_since(const std::optional<Blob>& stored, const std::optional<Blob>& since,
                                               KeptDocuments& kept) {
  auto page = take_or_open(stored, 1, kept);
  if (!page) return fail(std::move(page.error()));
  const DocumentVersion current = version_of(page->doc);
  // Since-bytes that cannot be read count as knowing nothing: everything is sent.
  vorn::VersionVector from;
  if (since) {
    if (auto known = decode_document_version(*since)) {
      for (const auto& [peer, counter] : *known) from.set(peer, counter);
    }
  }
  auto updates = page->doc.export_with_mode(vorn::ExportMode{vorn::ExportMode::Updates{std::move(from)}});
  if (!updates) return fail(export_failed(updates.error()));
  keep_read(stored, std::move(*page), kept);
  return DocumentUpdates{std::move(*updates), encode_document_version(current)};
}

Result<Blob> document_update_bytes(std::string_view base64) {
  auto bytes = base64_decode_lenient(base64);
  if (!bytes)
    return fail(EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.",
                                  "Send the update bytes as base64."));
  return std::move(*bytes);
}

}  // namespace tw::core
