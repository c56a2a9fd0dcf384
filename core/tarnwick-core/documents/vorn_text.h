// The document's text inside the CRDT engine: opening a document from its stored bytes and
// replacing its "markdown" text by a minimal edit. The gateway (documents.h) is built on these;
// they are apart so that the engine's headers stay out of the many files that include the
// gateway, and so that benchmarks can see which edit a replacement took.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"

namespace tw::core {

// The root text container that holds a document's Markdown; the only one the system writes.
inline constexpr std::string_view kMarkdownContainer = "markdown";

// How long the line search of a large replacement may run before the differing lines are
// replaced whole.
inline constexpr double kMarkdownEditTimeLimitMs = 2000.0;

// Which edit a replacement made: none, characters, or lines (refined by characters inside the
// runs of changed lines that stayed alike).
enum class MarkdownEdit : uint8_t { None, Characters, Lines };

// A private document from the stored bytes (a snapshot or an updates export; none or empty for a
// new document) with auto-commit started and `peer` recording its edits. Unreadable bytes give
// the internal "A stored document could not be read by Vorn: {}.", a refused peer "Vorn peer id: {}.".
Result<vorn::VornDoc> open_document(const std::optional<Blob>& stored, uint64_t peer);
// As `open_document`, with the same results and errors, from stored bytes the caller hands over:
// the document keeps views into `stored` instead of copying the stored page (empty bytes: a new
// document).
Result<vorn::VornDoc> open_document(vorn::Bytes stored, uint64_t peer);

// The handle of the document's "markdown" text.
Result<vorn::TextHandler> markdown_text(const vorn::VornDoc& doc);

// Brings the text to `markdown`: nothing when it already is; else a character-level edit when
// the texts differ in a short stretch or in few characters, and otherwise an edit of whole lines,
// refined by characters where changed lines stayed alike (vorn::replace_by_bounded_diff, whose
// line search `time_limit_ms` bounds). The work stays bounded for pages of any size.
// A failure is the internal "Vorn text update failed: {}.".
Result<MarkdownEdit> replace_markdown(vorn::TextHandler& text, std::string_view markdown,
                                      double time_limit_ms = kMarkdownEditTimeLimitMs);

// Commits the open edits and exports the document as a snapshot; "Vorn export failed: {}.".
Result<Blob> export_document_snapshot(vorn::VornDoc& doc);

}  // namespace tw::core
