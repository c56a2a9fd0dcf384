#include "core/tarnwick-core/cases/row_times.h"

#include <string_view>
#include <type_traits>

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

// Reads the row (notFound with `word` when there is none), sets the given times and applies
// the put with the explicit-times mark; nothing else of the row changes.
template <class Row, class Read, class Put>
Result<void> set_times(OpenWrite& w, const SetRowTimes& c, std::string_view word, Read read, Put put) {
  auto stored = read(w.conn(), c.id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(EngineError::not_found(word, c.id));
  Row row = std::move(**stored);
  if constexpr (!std::is_same_v<Row, ChatMessageRow>) {
    if (c.updated_at) row.updated_at = *c.updated_at;
  }
  if (c.deleted_at) row.deleted_at = *c.deleted_at;
  return apply_row_change_with_new_time(w.writer, put(std::move(row)));
}

}  // namespace

Result<void> set_row_times(OpenWrite& w, const SetRowTimes& c) {
  if (w.actor().kind != schema::ActorKind::Import) return fail(row_times_refusal(w.actor().kind));
  switch (c.table) {
    case RowTimesTable::Tag:
      return set_times<TagRow>(w, c, "tag", read_tag_row, put_tag_change);
    case RowTimesTable::GlobalCollection:
      return set_times<GlobalCollectionRow>(w, c, "global collection", read_global_collection_row,
                                            put_global_collection_change);
    case RowTimesTable::Attachment:
      return set_times<AttachmentRow>(w, c, "attachment", read_attachment_row, put_attachment_change);
    case RowTimesTable::ChatMessage:
      // A message has no update time; refused before the row is read.
      if (c.updated_at) {
        return fail(EngineError::make(ErrorCode::Invalid, "A message has no updatedAt.",
                                      "Leave updatedAt out for a chatMessage; send only deletedAt."));
      }
      return set_times<ChatMessageRow>(w, c, "message", read_chat_message_row, put_chat_message_change);
  }
  return fail(EngineError::make(ErrorCode::Internal, "Unknown row times table.", std::string(kBugFix)));
}

}  // namespace tw::core
