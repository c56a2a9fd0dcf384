// The grip on one text container of a document: read the text and its lengths, insert and
// delete at a position in any unit, and replace the whole text by a minimal edit so that edits
// made elsewhere at the same time still merge.
//
// Edits go into the document's open transaction (auto-commit opens one when none is open) and
// become a change when it commits; the handler never commits. Every check comes before the first
// change, so a refused insert or delete changes nothing. The handler holds its document: it stays
// valid as long as it lives, and keeps the document alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/doc/vorn_doc.h"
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

  const ContainerID& id() const { return id_; }

  Result<std::string> to_string() const;
  Result<std::uint64_t> len_in_unit(PosType unit) const;
  Result<std::uint64_t> len_unicode() const { return len_in_unit(PosType::Unicode); }
  Result<std::uint64_t> len_utf8() const { return len_in_unit(PosType::Bytes); }
  Result<std::uint64_t> len_utf16() const { return len_in_unit(PosType::Utf16); }
  // The same position in another unit; none from or to Entity, or beyond the end.
  Result<std::optional<std::uint64_t>> convert_pos(std::uint64_t index, PosType from, PosType to) const;

  Status insert(std::uint64_t pos, std::string_view text, PosType unit = PosType::Unicode);
  Status remove(std::uint64_t pos, std::uint64_t len, PosType unit = PosType::Unicode);
  // The same inside a transaction the caller holds.
  Status insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text, PosType unit);
  Status remove_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len, PosType unit);

  // Replaces the text by `text` through a character diff; false when the time limit was hit, in
  // which case the edits found so far stay in the transaction.
  Result<bool> update(std::string_view text, const UpdateOptions& options);
  // The same with whole lines (each with its "\n") as the unit; always finishes without a limit.
  Result<bool> update_by_line(std::string_view text, const UpdateOptions& options);

 private:
  TextHandler(VornDoc doc, ContainerID id, ContainerIdx idx) : doc_(std::move(doc)), id_(std::move(id)), idx_(idx) {}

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

  VornDoc doc_;
  ContainerID id_;
  ContainerIdx idx_;

  friend class HandlerTextEditor;
};

}  // namespace vorn
