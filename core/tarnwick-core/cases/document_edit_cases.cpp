/*
 * Turns one edit of a stored document into a new CRDT state with its Markdown, and writes both as
 * one row. The target and the property's kind are checked first, then the stored state is read,
 * and the type of the edit decides how the next state is made from it. A failed step returns at
 * once, so the entry is touched only after the document row was written.
 */
#include "core/tarnwick-core/cases/document_edit_cases.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/cases/value_cases_ops.h"
#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/line_merge.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/document_rows.h"

namespace tw::core {
namespace {

// The new Markdown of a replaceMarkdownFrom edit: the sent text when the stored one is still its
// base, else both edits merged line by line.
std::string merged_text(const ReplaceMarkdownFrom& edit, const std::string& current) {
  // With base "a\nb" and stored text "a\nb", a sent "a2\nb" is taken as it is. If the stored text
  // has become "a\nb2", all three texts go to the merge.
  return current == edit.base ? edit.markdown : merge_document_text(edit.base, edit.markdown, current);
}

}  // namespace

Result<void> edit_document(OpenWrite& write, const EditDocument& p) {
  Connection& conn = write.conn();
  auto target = read_value_target(write, p.entry_id, p.property_id);
  if (!target) return fail(std::move(target.error()));
  const EntryWithCollection& live = target->live;
  const PropertyRow& property = target->property;
  if (!holds_document(property.kind))
    return fail(EngineError::make(ErrorCode::Invalid,
                                  fmt::format("Property \"{}\" is a {} property, not a Block document or Dashboard.",
                                              property.name, wire_name(property.kind)),
                                  std::string(kind_value_fix(property.kind))));

  // The optional is handed on as it is, so a document that has no state yet is not an error here.
  auto stored = read_document_crdt(conn, p.entry_id, p.property_id);
  if (!stored) return fail(std::move(stored.error()));

  const uint64_t peer = write.writer.crdt_peer;
  // The edit is visited through its variant base class. Each branch moves the stored state out,
  // which works because just one branch runs; nothing after the visit may use it.
  Result<DocumentText> next = std::visit(
      [&](const auto& edit) -> Result<DocumentText> {
        using T = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<T, ReplaceMarkdown>) {
          return set_document_markdown(std::move(*stored), peer, edit.markdown);
        } else if constexpr (std::is_same_v<T, ReplaceMarkdownFrom>) {
          // A missing row counts as an empty current text: the sent text is then taken whole if
          // its base is empty too, else merged against "".
          auto row = read_document_row(conn, p.entry_id, p.property_id);
          if (!row) return fail(std::move(row.error()));
          return set_document_markdown(std::move(*stored), peer,
                                       merged_text(edit, *row ? (*row)->markdown : std::string()));
        } else {
          auto bytes = document_update_bytes(edit.update);
          if (!bytes) return fail(std::move(bytes.error()));
          return import_document_update(std::move(*stored), peer, *bytes);
        }
      },
      static_cast<const DocEdit::Base&>(p.edit));
  if (!next) return fail(std::move(next.error()));

  // The Markdown comes from the new state and not from the edit, so the row's text and its state
  // stay in step.
  DocumentRow row{p.entry_id, p.property_id, std::move(next->markdown), write.writer.hlc, write.writer.at};
  if (auto r = write_document_row(write.writer, std::move(row), std::move(next->snapshot)); !r) return r;
  return touch_entry(write, live.entry);
}

}  // namespace tw::core
