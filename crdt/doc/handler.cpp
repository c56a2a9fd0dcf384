/*
 * Reads and edits one text, which lives either in a document's container or in a detached buffer
 * with its own lock. Public calls run inside `doc_entry`; edits then go to `detached_edit`, or
 * through `with_txn` to `insert_in` and `remove_in`, which turn the caller's unit into entity
 * positions for the stored op and event positions for the hint. The transaction slot is taken
 * before the state lock. Helpers such as `length` and `convert` lock the text themselves, so they
 * are called only where no state or detached lock is held.
 */
#include "crdt/doc/handler.h"

#include <exception>
#include <limits>
#include <source_location>

#include "crdt/common/diag_log.h"
#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/diff/text_replace.h"
#include "crdt/doc/doc_core.h"

namespace vorn {

namespace {

// The default argument is evaluated where the function is called, so the error names the line of
// the failed check, not this one. The path is cut to start at "crdt/", which keeps the message the
// same whatever directory the build ran in: "/src/crdt/doc/handler.cpp" becomes
// "crdt/doc/handler.cpp".
VornError out_of_bound(std::uint64_t pos, std::uint64_t len,
                       std::source_location at = std::source_location::current()) {
  std::string file = at.file_name();
  if (auto cut = file.find("crdt/"); cut != std::string::npos) file.erase(0, cut);
  return VornError(err::OutOfBound{pos, len, "Position: " + file + ":" + std::to_string(at.line())});
}

// The container's rich-text state, built; null for a text never written.
RichtextState* text_state(StateCell& cell, ContainerIdx idx) {
  auto st = cell.store.get_state(idx);
  if (!st) fault(st.error().to_string());
  if (!*st) return nullptr;
  auto* text = std::get_if<std::shared_ptr<RichtextState>>(*st);
  check(text != nullptr, "a text handler's container holds a text state");
  (*text)->build();
  // A plain pointer into the store's shared state: it may be used only while the caller still
  // holds the lock behind `cell`.
  return text->get();
}

// Entity positions count style anchors as well as characters. When both lengths agree there are no
// anchors, and an entity position equals the Unicode position.
bool has_anchors(RichtextState& rt) { return rt.len(PosType::Entity) != rt.len(PosType::Unicode); }

}  // namespace

// Registers the id in the document's arena, so a handler can exist before anything is written to
// its container. A root is linked to "no parent" if it has no link yet; for a nested container no
// link is made here.
Result<TextHandler> TextHandler::create(const VornDoc& doc, const ContainerID& id) {
  return doc_entry([&]() -> Result<TextHandler> {
    if (id.type.kind != ContainerKind::Text) {
      return fail(err::ArgErr{"a text handler needs a Text container, not " + vorn::to_string(id)});
    }
    const SharedArena& arena = DocInternal::core(doc).arena;
    auto idx = arena.register_container(id);
    if (!idx) return fail(idx.error());
    if (id.is_root && !arena.parent_link(*idx)) arena.link_parent(*idx, std::nullopt);
    return TextHandler(DocInternal::share(doc), id, *idx);
  });
}

Result<TextHandler> TextHandler::root(const VornDoc& doc, std::string_view name) {
  return create(doc, ContainerID::root(std::string(name), ContainerType{ContainerKind::Text, 0}));
}

// A copy refers to the same text, not to a second one: it shares the document, or the same
// `Detached` buffer, so edits through one handler show in the other.
TextHandler::TextHandler(const TextHandler& other)
    : doc_(other.doc_ ? std::optional(DocInternal::share(*other.doc_)) : std::nullopt),
      detached_(other.detached_),
      id_(other.id_),
      idx_(other.idx_) {}

TextHandler& TextHandler::operator=(const TextHandler& other) {
  // The temporary selects the move assignment, so this does not call itself, and a copy that
  // throws leaves the target as it was.
  if (this != &other) *this = TextHandler(other);
  return *this;
}

TextHandler::TextHandler(TextHandler&&) noexcept = default;
TextHandler& TextHandler::operator=(TextHandler&&) noexcept = default;
TextHandler::~TextHandler() = default;

TextHandler TextHandler::new_detached() {
  TextHandler t;
  t.detached_ = std::make_shared<Detached>("mutex");
  t.id_ = ContainerID::root("", ContainerType{ContainerKind::Text, 0});
  return t;
}

// Runs `read` while the lock is held and returns its result, which therefore must not point into
// the state. `read` must accept null, which means an attached text that was never written; a
// detached text always has a state.
template <class F>
auto TextHandler::with_text_state(F&& read) const {
  if (detached_) {
    auto text = detached_->lock();
    return read(&text->state);
  }
  auto cell = DocInternal::core(*doc_).state.lock_state();
  return read(text_state(*cell, idx_));
}

// ---- reading ----

std::string TextHandler::text_now() const {
  if (detached_) return detached_->lock()->state.to_string();
  auto cell = DocInternal::core(*doc_).state.lock_state();
  auto value = cell->state.container_value(idx_);
  if (!value) fault(value.error().to_string());
  check(value->is(VornValue::Kind::String), "a text container's value is a string");
  return std::move(*value).take_string();
}

std::uint64_t TextHandler::length(PosType unit) const {
  // Event positions count Unicode characters here, so the two units share one length. `convert`
  // relies on the same equality.
  if (unit == PosType::Event) unit = PosType::Unicode;
  if (detached_) return detached_->lock()->state.len(unit);
  auto cell = DocInternal::core(*doc_).state.lock_state();
  auto len = cell->state.text_len(idx_, unit);
  if (!len) fault(len.error().to_string());
  return len->value_or(0);
}

// Goes through the event position: in "a😀", byte 5 becomes event 2 and then UTF-16 position 3. An
// index equal to the length is accepted. Equal units return the index before any range check, and
// a conversion to or from entity positions gives none.
std::optional<std::uint64_t> TextHandler::convert(std::uint64_t index, PosType from, PosType to) const {
  if (from == to) return index;
  if (from == PosType::Entity || to == PosType::Entity) return std::nullopt;
  if (index > length(from)) return std::nullopt;
  return with_text_state([&](RichtextState* rt) -> std::optional<std::uint64_t> {
    if (!rt) return index == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
    const std::uint64_t event = from == PosType::Event ? index : rt->to_event_index(index, from);
    if (to == PosType::Unicode || to == PosType::Event) return event;
    return rt->unicode_index_in_unit(event, to);
  });
}

// Converts the position to Unicode and back; a position inside a character does not return to
// itself. In "é", byte 1 comes back as something else and is refused, while 0 and 2 pass. Equal
// lengths mean one unit per character, so there is nothing to test. A position past the end is let
// through, because the range check belongs to the caller.
Status TextHandler::check_char_boundary(std::uint64_t pos, PosType unit) const {
  if (unit != PosType::Bytes && unit != PosType::Utf16) return {};
  const std::uint64_t len = length(unit);
  if (pos > len || len == length(PosType::Unicode)) return {};
  const auto unicode = convert(pos, unit, PosType::Unicode);
  const auto back = unicode ? convert(*unicode, PosType::Unicode, unit) : std::nullopt;
  if (back == pos) return {};
  if (unit == PosType::Bytes) return fail(err::UTF8InUnicodeCodePoint{pos});
  return fail(err::UTF16InUnicodeCodePoint{pos});
}

Result<std::string> TextHandler::to_string() const {
  return doc_entry([&]() -> Result<std::string> { return text_now(); });
}

Result<Bytes> TextHandler::to_shared_string() const {
  return doc_entry([&]() -> Result<Bytes> {
    if (detached_) return Bytes::own(detached_->lock()->state.to_string());
    auto cell = DocInternal::core(*doc_).state.lock_state();
    auto text = cell->state.text_bytes(idx_);
    if (!text) fault(text.error().to_string());
    return std::move(*text);
  });
}

Result<std::uint64_t> TextHandler::len_in_unit(PosType unit) const {
  return doc_entry([&]() -> Result<std::uint64_t> { return length(unit); });
}

Result<std::optional<std::uint64_t>> TextHandler::convert_pos(std::uint64_t index, PosType from, PosType to) const {
  return doc_entry([&]() -> Result<std::optional<std::uint64_t>> { return convert(index, from, to); });
}

// ---- editing ----

template <class F>
Status TextHandler::with_txn(F&& edit) {
  DocCore& c = DocInternal::core(*doc_);
  // Loops because the slot is released before auto-commit is started: another thread may take it
  // in between, so the transaction is looked for again under a new lock.
  for (;;) {
    TxnGuard slot = c.txn.lock_txn();
    if (slot->has_value()) {
      // A fault inside the edit must not poison the slot: it is released first, then raised.
      std::exception_ptr raised;
      Status done;
      try {
        done = edit(**slot);
      } catch (...) {
        raised = std::current_exception();
      }
      slot.release();
      if (raised) std::rethrow_exception(raised);
      return done;
    }
    // A document that cannot be edited fails here, before an attempt to start a transaction.
    if (!c.can_edit()) return fail(err::AutoCommitNotStarted{});
    slot.release();
    if (Status started = doc_->start_auto_commit(); !started) return started;
  }
}

Status TextHandler::insert(std::uint64_t pos, std::string_view text, PosType unit) {
  return doc_entry([&]() -> Status {
    // An empty text opens no transaction, but a position past the end or inside a character is
    // still refused. `insert_in` returns at once in the same case.
    if (text.empty()) {
      if (unit != PosType::Entity) {
        const std::uint64_t len = length(unit);
        if (pos > len) return fail(out_of_bound(pos, len));
      }
      return check_char_boundary(pos, unit);
    }
    if (detached_) return detached_edit(pos, text, 0, unit);
    return with_txn([&](Transaction& txn) { return insert_in(txn, pos, text, unit); });
  });
}

Status TextHandler::insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text, PosType unit) {
  return doc_entry([&]() -> Status { return insert_in(txn, pos, text, unit); });
}

Status TextHandler::insert_in(Transaction& txn, std::uint64_t pos, std::string_view text, PosType unit) {
  if (text.empty()) return {};
  if (!doc_) return fail(err::MisuseDetachedContainer{"inner_state"});
  if (!is_valid_utf8(text)) return fail(err::ArgErr{"the inserted text is not valid UTF-8"});
  DocCore& c = DocInternal::core(*doc_);
  const std::uint64_t unicode_len = count_unicode_len(text);
  // The op and its hint hold the length in 32 bits, so the count is tested before the cast further
  // down.
  if (unicode_len > std::numeric_limits<std::uint32_t>::max()) {
    return fail(err::ArgErr{"an inserted text must hold fewer than 2^32 characters"});
  }
  std::uint64_t entity = 0, event = 0;
  StyleMeta styles;
  bool fast = false;
  if (unit == PosType::Unicode) {
    auto cell = c.state.lock_state();
    RichtextState* rt = text_state(*cell, idx_);
    // Without anchors, or without a state, the given position already is both the entity and the
    // event position, and there are no styles to look up. The lock ends with this block, since the
    // slower path calls helpers that lock the state again.
    if (!rt || !has_anchors(*rt)) {
      const std::uint64_t len = rt ? rt->len(PosType::Unicode) : 0;
      if (pos > len) return fail(out_of_bound(pos, len));
      entity = event = pos;
      fast = true;
    }
  }
  if (!fast) {
    if (unit != PosType::Entity) {
      const std::uint64_t len = length(unit);
      if (pos > len) return fail(out_of_bound(pos, len));
    }
    if (Status ok = check_char_boundary(pos, unit); !ok) return ok;
    auto cell = c.state.lock_state();
    RichtextState* rt = text_state(*cell, idx_);
    if (rt) {
      // The entity length is read from the state itself, so this range check waits until the lock
      // is held, unlike the check for the other units above.
      if (unit == PosType::Entity && pos > rt->len(PosType::Entity)) {
        return fail(out_of_bound(pos, rt->len(PosType::Entity)));
      }
      entity = rt->resolve_insert_position(pos, unit).first;
      // The event position is derived from the resolved entity position rather than from `pos`, so
      // that the op and its hint name the same place.
      event = unit == PosType::Event ? pos : rt->to_event_index(entity, PosType::Entity);
      if (const StyleRangeMap* map = rt->style_map(); map && entity > 0) styles = map->styles_for_insert(entity);
    }
  }
  // Both positions are narrowed to 32 bits below; a larger one is refused here instead of being
  // cut to a wrong place.
  if (entity > std::numeric_limits<std::uint32_t>::max() || event > std::numeric_limits<std::uint32_t>::max()) {
    return fail(out_of_bound(pos, length(unit == PosType::Entity ? PosType::Unicode : unit)));
  }
  const auto n = static_cast<std::uint32_t>(unicode_len);
  // The op carries the entity position, while the hint carries the event position and the styles.
  // `n` appears twice in the hint because event and Unicode lengths are equal.
  RawOpContent raw{RawListOp{RawInsertText{text, n, static_cast<std::uint32_t>(entity)}}};
  return txn.apply_local_op(idx_, std::move(raw),
                            InsertTextHint{static_cast<std::uint32_t>(event), n, n, std::move(styles)}, c);
}

Status TextHandler::remove(std::uint64_t pos, std::uint64_t len, PosType unit) {
  return doc_entry([&]() -> Status {
    if (len == 0) return {};
    // The sum stops at the maximum instead of wrapping. With `pos` 5 and `len` 2^64-1 it would
    // wrap to 4 and could pass the range check; held at the maximum, it fails.
    const std::uint64_t end = pos > std::numeric_limits<std::uint64_t>::max() - len
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : pos + len;
    const std::uint64_t total = length(unit == PosType::Entity ? PosType::Unicode : unit);
    if (end > total) return fail(out_of_bound(end, total));
    if (Status ok = check_char_boundary(pos, unit); !ok) return ok;
    if (Status ok = check_char_boundary(end, unit); !ok) return ok;
    if (detached_) return detached_edit(pos, {}, len, unit);
    return with_txn([&](Transaction& txn) { return remove_in(txn, pos, len, unit); });
  });
}

Status TextHandler::remove_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len, PosType unit) {
  return doc_entry([&]() -> Status { return remove_in(txn, pos, len, unit); });
}

Status TextHandler::remove_in(Transaction& txn, std::uint64_t pos, std::uint64_t len, PosType unit) {
  if (len == 0) return {};
  if (!doc_) return fail(err::MisuseDetachedContainer{"inner_state"});
  // The checks of `remove` are repeated because `remove_with_txn` and the diff editor come here
  // directly, and because the text may have changed before `remove` got the transaction slot.
  const std::uint64_t end =
      pos > std::numeric_limits<std::uint64_t>::max() - len ? std::numeric_limits<std::uint64_t>::max() : pos + len;
  const std::uint64_t total = length(unit == PosType::Entity ? PosType::Unicode : unit);
  if (end > total) {
    log_event(LogLevel::Error, "pos={} len={} len={}",
              {{"pos", std::to_string(pos)}, {"len", std::to_string(len)}, {"text_len", std::to_string(total)}});
    return fail(out_of_bound(end, total));
  }
  if (Status ok = check_char_boundary(pos, unit); !ok) return ok;
  if (Status ok = check_char_boundary(end, unit); !ok) return ok;
  LogSpan span("pos={} len={}");
  DocCore& c = DocInternal::core(*doc_);
  std::uint64_t event_start = 0, event_len = 0;
  std::vector<DeletionPiece> pieces;
  {
    auto cell = c.state.lock_state();
    RichtextState* rt = text_state(*cell, idx_);
    // Holds because `len` is above zero and `end` is within `total`, so the text is not empty.
    check(rt != nullptr, "a text with characters to delete has a state");
    if (unit == PosType::Unicode && !has_anchors(*rt)) {
      event_start = pos;
      event_len = len;
    } else {
      event_start = rt->to_event_index(pos, unit);
      // Both ends are converted and subtracted, since a length in bytes or UTF-16 units cannot be
      // converted without knowing where it starts.
      event_len = rt->to_event_index(end, unit) - event_start;
    }
    pieces = rt->text_ranges_for_deletion(event_start, event_len, PosType::Event);
  }
  // Pieces are deleted from last to first, so the entity positions of those still to come stay
  // valid. With `event_start` 2, `event_len` 5 and pieces of 3 and 2, the end starts at 7; the
  // second piece is removed at 5, then the first at 2.
  std::uint64_t running_end = event_start + event_len;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    const std::uint64_t piece_start = running_end - it->event_len;
    const auto entities = static_cast<std::int64_t>(it->entity_end - it->entity_start);
    RawOpContent raw{RawListOp{DeleteSpanWithId{it->id_start, DeleteSpan{static_cast<std::int64_t>(it->entity_start), entities}}}};
    DeleteTextHint hint{DeleteSpan{static_cast<std::int64_t>(piece_start), static_cast<std::int64_t>(it->event_len)},
                        static_cast<std::uint32_t>(entities)};
    // A refused piece ends the loop; deletions already given to the transaction are not taken back
    // here.
    if (Status ok = txn.apply_local_op(idx_, std::move(raw), std::move(hint), c); !ok) return ok;
    running_end = piece_start;
  }
  return {};
}

Status TextHandler::detached_edit(std::uint64_t pos, std::string_view text, std::uint64_t len, PosType unit) {
  if (!text.empty() && !is_valid_utf8(text)) return fail(err::ArgErr{"the inserted text is not valid UTF-8"});
  // Positions were checked against the text and character boundaries: each has a Unicode place.
  auto unicode = [&](std::uint64_t at) {
    if (unit == PosType::Entity) return with_text_state([&](RichtextState* rt) { return rt->to_event_index(at, unit); });
    return convert(at, unit, PosType::Unicode).value_or(at);
  };
  const std::uint64_t start = unicode(pos);
  // The sum cannot wrap, since `remove` has already compared the end with the length. Both
  // positions are converted before the buffer is locked below, because the conversion takes that
  // lock itself.
  const std::uint64_t end = len == 0 ? start : unicode(pos + len);
  auto d = detached_->lock();
  return text.empty() ? d->editor.remove(start, end - start) : d->editor.insert(start, text);
}

// ---- replacing the whole text ----

// The two edits a diff needs, at Unicode positions, into one open transaction. A refused edit is
// a fault: the diff only reports positions inside the text it was given.
class HandlerTextEditor final : public UnicodeTextEditor {
 public:
  HandlerTextEditor(TextHandler& text, Transaction& txn) : text_(text), txn_(txn) {}
  Status insert(std::uint64_t pos, std::string_view text) override {
    Status ok = text_.insert_in(txn_, pos, text, PosType::Unicode);
    // A fault leaves by exception: `with_txn` catches it, releases the slot and raises it again.
    if (!ok) fault(ok.error().to_string());
    return ok;
  }
  Status remove(std::uint64_t pos, std::uint64_t len) override {
    Status ok = text_.remove_in(txn_, pos, len, PosType::Unicode);
    if (!ok) fault(ok.error().to_string());
    return ok;
  }

 private:
  TextHandler& text_;
  Transaction& txn_;
};

Result<bool> TextHandler::replace_with(std::string_view text, const UpdateOptions& options, bool by_line) {
  return doc_entry([&]() -> Result<bool> {
    const TextUpdateOptions diff_options{options.timeout_ms, options.use_refined_diff};
    auto replace = [&](UnicodeTextEditor& editor, std::string_view current) {
      return (by_line ? replace_by_line_diff(editor, current, text, diff_options)
                      : replace_by_char_diff(editor, current, text, diff_options))
          .has_value();
    };
    if (detached_) {
      auto d = detached_->lock();
      // Reads the text through `d`, whose lock is already held; `text_now` would lock the buffer a
      // second time.
      return replace(d->editor, d->state.to_string());
    }
    bool finished = true;
    Status ok = with_txn([&](Transaction& txn) -> Status {
      // Read while the transaction slot is held, so no other user of the slot can edit the text
      // between this reading and the edits computed from it.
      const std::string current = text_now();
      HandlerTextEditor editor(*this, txn);
      finished = replace(editor, current);
      return {};
    });
    // An error means that no transaction could be had; a diff that returns no value is reported as
    // false instead.
    if (!ok) return fail(ok.error());
    return finished;
  });
}

Result<bool> TextHandler::update(std::string_view text, const UpdateOptions& options) {
  return replace_with(text, options, false);
}

Result<bool> TextHandler::update_by_line(std::string_view text, const UpdateOptions& options) {
  return replace_with(text, options, true);
}

}  // namespace vorn
