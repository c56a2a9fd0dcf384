// The grip on one text container of a document: read the text and its lengths, insert and
// delete at a position in any unit, and replace the whole text by a minimal edit so that edits
// made elsewhere at the same time still merge.
//
// An attached handler edits a container of a document: edits go into the document's open
// transaction (auto-commit opens one when none is open) and become a change when it commits; the
// handler never commits. It holds its document: it stays valid as long as it lives, and keeps the
// document alive. A detached handler owns a text of its own, edited in place under its own lock,
// with no transaction and no history. Every check comes before the first change, so a refused
// insert or delete changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/arena/str_arena.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/diff/richtext_editor.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/kv_store/bytes.h"
#include "crdt/text/configure.h"

namespace vorn {

// How an update by difference searches: `timeout_ms` bounds the search from the moment the update
// begins; `use_refined_diff` lets small ranges take the search preferring few long runs.
struct UpdateOptions {
  std::optional<double> timeout_ms;
  bool use_refined_diff = true;
};

class TextHandler {
 public:
  // The handler of text container `id` (which must be of kind Text) in `doc`.
  static Result<TextHandler> create(const VornDoc& doc, const ContainerID& id);
  // The handler of the root text container `name`.
  static Result<TextHandler> root(const VornDoc& doc, std::string_view name);
  // A text of its own, not in any document.
  static TextHandler new_detached();

  // Copies grip the same container: of the same document, or the same detached text.
  TextHandler(const TextHandler& other);
  TextHandler& operator=(const TextHandler& other);
  TextHandler(TextHandler&&) noexcept;
  TextHandler& operator=(TextHandler&&) noexcept;
  ~TextHandler();

  bool is_attached() const { return doc_.has_value(); }
  const ContainerID& id() const { return id_; }

  Result<std::string> to_string() const;
  // The text as it is now, read-only, sharing the document's own copy where the document keeps
  // one: a text read from its stored bytes and not edited since is handed over without a copy,
  // so a large text read out is written once (by its decompression). The bytes stay valid and
  // unchanged whatever the document does later. Any other text is copied out once.
  Result<Bytes> to_shared_string() const;
  Result<std::uint64_t> len_in_unit(PosType unit) const;
  Result<std::uint64_t> len_unicode() const { return len_in_unit(PosType::Unicode); }
  Result<std::uint64_t> len_utf8() const { return len_in_unit(PosType::Bytes); }
  Result<std::uint64_t> len_utf16() const { return len_in_unit(PosType::Utf16); }
  // The same position in another unit; none from or to Entity, or beyond the end.
  Result<std::optional<std::uint64_t>> convert_pos(std::uint64_t index, PosType from, PosType to) const;

  Status insert(std::uint64_t pos, std::string_view text, PosType unit = PosType::Unicode);
  Status remove(std::uint64_t pos, std::uint64_t len, PosType unit = PosType::Unicode);
  // The same inside a transaction the caller holds; attached handlers only.
  Status insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text, PosType unit);
  Status remove_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len, PosType unit);

  // Replaces the text by `text` through a character diff; false when the time limit was hit, in
  // which case the edits found so far stay in the transaction.
  Result<bool> update(std::string_view text, const UpdateOptions& options);
  // The same with whole lines (each with its "\n") as the unit; always finishes without a limit.
  Result<bool> update_by_line(std::string_view text, const UpdateOptions& options);

 private:
  TextHandler(VornDoc doc, ContainerID id, ContainerIdx idx) : doc_(std::move(doc)), id_(std::move(id)), idx_(idx) {}
  TextHandler() = default;

  // A detached text: its state, the store of its characters, and the editor that stamps its
  // typed text with ids of its own.
  struct DetachedText {
    RichtextState state;
    StrArena arena;
    RichtextEditor editor{state, arena, 0};
  };
  using Detached = NamedMutex<DetachedText>;
  // With the rich-text state under its lock (null for an attached text never written).
  template <class F>
  auto with_text_state(F&& read) const;
  Status detached_edit(std::uint64_t pos, std::string_view text, std::uint64_t len, PosType unit);

  // Bodies of the public calls; they may throw internal faults.
  std::string text_now() const;
  std::uint64_t length(PosType unit) const;
  std::optional<std::uint64_t> convert(std::uint64_t index, PosType from, PosType to) const;
  Status check_char_boundary(std::uint64_t pos, PosType unit) const;
  Status insert_in(Transaction& txn, std::uint64_t pos, std::string_view text, PosType unit);
  Status remove_in(Transaction& txn, std::uint64_t pos, std::uint64_t len, PosType unit);
  Result<bool> replace_with(std::string_view text, const UpdateOptions& options, bool by_line);
  // Runs `edit` with the open transaction, opening the automatic one when none is open.
  template <class F>
  Status with_txn(F&& edit);

  std::optional<VornDoc> doc_;
  std::shared_ptr<Detached> detached_;
  ContainerID id_;
  ContainerIdx idx_;

  friend class HandlerTextEditor;
};

}  // namespace vorn
