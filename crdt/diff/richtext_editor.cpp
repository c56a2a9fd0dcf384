/*
 * Forwards edits at Unicode positions to the rich-text state.
 */
#include "crdt/diff/richtext_editor.h"

#include "crdt/common/utf8.h"

namespace vorn {

Status RichtextEditor::insert(std::uint64_t pos, std::string_view text) {
  auto done = state_.insert_text(pos, PosType::Unicode, text, arena_, IdFull{peer_, static_cast<Lamport>(next_), next_});
  // A refused insertion leaves the counter alone, so the next one starts at the same id.
  if (done) next_ += static_cast<Counter>(count_unicode_len(text));
  return done;
}

Status RichtextEditor::remove(std::uint64_t pos, std::uint64_t len) { return state_.delete_text(pos, len, PosType::Unicode); }

}  // namespace vorn
