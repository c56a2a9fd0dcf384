#include "core/tarnwick-core/cases/document_edit_cases.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/document_edit_cases_merge.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/cases/value_cases_ops.h"
#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/document_rows.h"

namespace tw::core {
namespace {

struct NewDocument {
  Blob state;
  std::string markdown;
};

// The document holding `markdown` as the device's edit of the stored state.
Result<NewDocument> with_markdown(const OpenWrite& write, const std::optional<Blob>& stored, std::string markdown) {
  auto state = document_state_for_markdown(stored, write.writer.crdt_peer, markdown);
  if (!state) return fail(std::move(state.error()));
  return NewDocument{std::move(*state), std::move(markdown)};
}

// CRDT update bytes can only be merged into a document by the CRDT engine, which this program
// does not have yet: the update is refused with the import error rather than stored unread.
Result<NewDocument> import_update(const std::optional<Blob>&, const std::vector<uint8_t>&) {
  return fail(EngineError::make(
      ErrorCode::Invalid, "The Vorn update could not be imported: this program cannot read CRDT updates yet.",
      "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
      "\"markdown\"."));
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

  auto stored = read_document_crdt(conn, p.entry_id, p.property_id);
  if (!stored) return fail(std::move(stored.error()));

  Result<NewDocument> next = std::visit(
      [&](const auto& edit) -> Result<NewDocument> {
        using T = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<T, ReplaceMarkdown>) {
          return with_markdown(write, *stored, edit.markdown);
        } else if constexpr (std::is_same_v<T, ReplaceMarkdownFrom>) {
          auto row = read_document_row(conn, p.entry_id, p.property_id);
          if (!row) return fail(std::move(row.error()));
          const std::string current = *row ? (*row)->markdown : std::string();
          return with_markdown(
              write, *stored,
              current == edit.base ? edit.markdown : merge_document_text(edit.base, edit.markdown, current));
        } else {
          auto bytes = decode_vorn_update(edit.update);
          if (!bytes) return fail(std::move(bytes.error()));
          return import_update(*stored, *bytes);
        }
      },
      static_cast<const DocEdit::Base&>(p.edit));
  if (!next) return fail(std::move(next.error()));

  DocumentRow row{p.entry_id, p.property_id, std::move(next->markdown), write.writer.hlc, write.writer.at};
  if (auto r = write_document_row(write.writer, std::move(row), std::move(next->state)); !r) return r;
  return touch_entry(write, live.entry);
}

}  // namespace tw::core
