/*
 * Turns error values into text and narrows them into what an export reports. VornError has two
 * forms, a sentence and a diagnostic form, and both visit the payload variant: the sentence from
 * one handler a kind, the diagnostic form from a name table indexed by kind() plus the fields. An
 * export failure goes through from_vorn_error, which copies the bare text out of the payload so
 * that VornEncodeError can put its own wording around it. The last function appends a source
 * position to a message.
 */
#include "crdt/common/error.h"

#include <fmt/format.h>

#include <type_traits>

#include "crdt/columnar/wire.h"
#include "crdt/common/overloaded.h"

namespace vorn {
namespace {

// The list in its debug form, shared by both texts of ContainersNotFound, for example [Root("a"
// Text), Normal(Map 12@345)]. A null pointer and an empty list both give [].
std::string containers_debug(const err::ContainersNotFound& e) {
  std::string out = "[";
  if (e.containers) {
    for (std::size_t i = 0; i < e.containers->size(); ++i) {
      // The separator goes in front of each element but the first, so a list of one has none.
      if (i) out += ", ";
      out += debug_text((*e.containers)[i]);
    }
  }
  return out + "]";
}

}  // namespace

// Has a handler for every alternative and no catch-all, so a kind added to Payload does not
// compile until it gets its sentence here. Inside this class the plain names to_string and
// debug_text find the members, which is why calls for ids, keys and containers are qualified with
// vorn::.
std::string VornError::to_string() const {
  return std::visit(
      Overloaded{
          [](const err::UnmatchedContext& e) {
            // The arguments run against the field order: found comes first. UnmatchedContext{1,
            // 2}, expected 1 and found 2, reads client_id(2) does not match client_id(1).
            return fmt::format("Context's client_id({}) does not match Container's client_id({})", e.found, e.expected);
          },
          [](const err::DecodeVersionVectorError&) -> std::string {
            // std::visit needs one return type from all handlers. A handler that returns a bare
            // literal therefore states std::string, or it would yield const char* and the visit
            // would not compile.
            return "Decode error: Version vector error. Please provide correct version.";
          },
          [](const err::DecodeError& e) { return "Decode error: (" + e.text + ")"; },
          [](const err::DecodeDataCorruptionError&) -> std::string {
            return "Decode error: The data is either corrupted or originates from an older version that is "
                   "incompatible due to a breaking change.";
          },
          [](const err::DecodeChecksumMismatchError&) -> std::string {
            return "Decode error: Checksum mismatch. The data is corrupted.";
          },
          [](const err::IncompatibleFutureEncodingError& e) {
            return fmt::format(
                "Decode error: Encoding version \"{}\" is incompatible. Vorn's encoding is backward compatible but "
                "not forward compatible. Please upgrade the version of Vorn to support this version of the "
                "exported data.",
                e.version);
          },
          [](const err::JsError& e) { return "Js error (" + e.text + ")"; },
          [](const err::LockError&) -> std::string { return "Cannot get lock or the lock is poisoned"; },
          [](const err::DuplicatedTransactionError&) -> std::string {
            return "Each AppState can only have one transaction at a time";
          },
          [](const err::NotFoundError& e) { return "Cannot find (" + e.text + ")"; },
          [](const err::TransactionError& e) { return "Transaction error (" + e.text + ")"; },
          [](const err::OutOfBound& e) {
            // info is free text after the last full stop. When it is empty the sentence ends in a
            // space.
            return fmt::format("Index out of bound. The given pos is {}, but the length is {}. {}", e.pos, e.len, e.info);
          },
          [](const err::UsedOpID& e) {
            // An ID prints its counter first: ID{9, 5}, peer 9 and counter 5, appears as 5@9. The
            // space at the end belongs to the text and error_test.cpp compares it exactly.
            return "Every op id should be unique. ID " + vorn::to_string(e.id) +
                   " has been used. You should use a new PeerID to edit the content. ";
          },
          [](const err::ConcurrentOpsWithSamePeerID& e) {
            return fmt::format(
                "Concurrent ops with the same peer id is not allowed. PeerID: {}, LastCounter: {}, CurrentCounter: {}",
                e.peer, e.last_counter, e.current);
          },
          [](const err::TreeError& e) { return "Movable Tree Error: " + vorn::to_string(e.error); },
          [](const err::ArgErr& e) { return "Invalid argument (" + e.text + ")"; },
          [](const err::AutoCommitNotStarted&) -> std::string {
            return "Auto commit has not started. The doc is readonly when detached and detached editing is not "
                   "enabled.";
          },
          [](const err::StyleConfigMissing& e) {
            // The key appears in its debug form, so the key bold gives (InternalString("bold"))
            // between the outer quotes.
            return "Style configuration missing for \"(" + vorn::debug_text(e.key) +
                   ")\". Please provide the style configuration using `configTextStyle` on your Vorn doc.";
          },
          [](const err::Unknown& e) { return "Unknown Error (" + e.text + ")"; },
          [](const err::FrontiersNotFound& e) {
            // UndoInvalidIdSpan gives this same sentence, so callers must tell the two apart by
            // kind or by the debug text.
            return "The given ID (" + vorn::to_string(e.id) + ") is not contained by the doc";
          },
          [](const err::ImportWhenInTxn&) -> std::string { return "Cannot import when the doc is in a transaction"; },
          [](const err::MisuseDetachedContainer& e) {
            // The error holds method as a plain pointer and does not own the characters, so they
            // must outlive the error and its copies. The same holds for the text of
            // NotImplemented.
            return fmt::format(
                "The given method ({}) is not allowed when the container is detached. You should insert the "
                "container to the doc first.",
                e.method);
          },
          [](const err::NotImplemented& e) { return fmt::format("Not implemented: {}", e.text); },
          [](const err::ReattachAttachedContainer&) -> std::string {
            return "Reattach a container that is already attached";
          },
          [](const err::EditWhenDetached&) -> std::string {
            return "Edit is not allowed when the doc is in the detached mode.";
          },
          [](const err::UndoInvalidIdSpan& e) {
            return "The given ID (" + vorn::to_string(e.id) + ") is not contained by the doc";
          },
          [](const err::UndoWithDifferentPeerId& e) {
            return fmt::format("PeerID cannot be changed. Expected: {}, Actual: {}", e.expected, e.actual);
          },
          [](const err::UndoGroupAlreadyStarted&) -> std::string {
            return "There is already an active undo group, call `group_end` first";
          },
          [](const err::InvalidJsonSchema&) -> std::string {
            return "There is no active undo group, call `group_start` first";
          },
          [](const err::UTF8InUnicodeCodePoint&) -> std::string {
            return "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode";
          },
          [](const err::UTF16InUnicodeCodePoint&) -> std::string {
            return "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode";
          },
          [](const err::EndIndexLessThanStartIndex&) -> std::string {
            return "The end index cannot be less than the start index";
          },
          [](const err::InvalidRootContainerName&) -> std::string {
            return "Invalid root container name! Don't include '/' or '\\0'";
          },
          [](const err::ImportUpdatesThatDependsOnOutdatedVersion&) -> std::string {
            return "Import Failed: The dependencies of the importing updates are not included in the shallow "
                   "history of the doc.";
          },
          [](const err::SwitchToVersionBeforeShallowRoot&) -> std::string {
            return "You cannot switch a document to a version before the shallow history's start version.";
          },
          [](const err::ContainerDeleted& e) {
            // Uses the container's display form, such as cid:root-a:Text, where debug_text shows
            // Root("a" Text). The pointer may be null; the name is then left empty rather than
            // dereferenced.
            return "The container " + (e.container ? vorn::to_string(*e.container) : std::string()) +
                   " is deleted. You cannot apply the op on a deleted container.";
          },
          [](const err::InvalidPeerID&) -> std::string {
            return "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value";
          },
          [](const err::ContainersNotFound& e) {
            // Unlike ContainerDeleted, this sentence shows the containers in their debug form.
            return "The containers " + containers_debug(e) + " are not found in the doc";
          },
          [](const err::ImportUnsupportedEncodingMode&) -> std::string {
            return "Import failed: Deprecated encoding mode";
          },
      },
      payload_);
}

namespace {
// The kind names, in kind order.
constexpr const char* kKindNames[] = {
    "UnmatchedContext", "DecodeVersionVectorError", "DecodeError", "DecodeDataCorruptionError",
    "DecodeChecksumMismatchError", "IncompatibleFutureEncodingError", "JsError", "LockError",
    "DuplicatedTransactionError", "NotFoundError", "TransactionError", "OutOfBound", "UsedOpID",
    "ConcurrentOpsWithSamePeerID", "TreeError", "ArgErr", "AutoCommitNotStarted", "StyleConfigMissing", "Unknown",
    "FrontiersNotFound", "ImportWhenInTxn", "MisuseDetachedContainer", "NotImplemented",
    "ReattachAttachedContainer", "EditWhenDetached", "UndoInvalidIdSpan", "UndoWithDifferentPeerId",
    "UndoGroupAlreadyStarted", "InvalidJsonSchema", "UTF8InUnicodeCodePoint", "UTF16InUnicodeCodePoint",
    "EndIndexLessThanStartIndex", "InvalidRootContainerName", "ImportUpdatesThatDependsOnOutdatedVersion",
    "SwitchToVersionBeforeShallowRoot", "ContainerDeleted", "InvalidPeerID", "ContainersNotFound",
    "ImportUnsupportedEncodingMode"};
// Keeps the lookup by kind() inside the table when a kind is added or removed. It compares only
// the counts: two swapped names would still compile, so a new name must go at the same index as
// its alternative in Payload.
static_assert(std::size(kKindNames) == std::variant_size_v<VornError::Payload>);
}  // namespace

#if !defined(__clang__) && __GNUC__ == 12
// GCC 12's false positive: it takes the short copies of std::string's concatenation in the texts
// below for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
// Joins the kind's name and its fields. OutOfBound{5, 3, "x"} has index 11, so the name is
// OutOfBound, the rest is { pos: 5, len: 3, info: "x" } after a space, and the result is both in a
// row.
std::string VornError::debug_text() const {
  const std::string name = kKindNames[kind()];
  // A handler for an exact kind wins over the generic one at the end, which gives an empty string
  // and leaves just the name. That suits the kinds without fields, but a new kind with fields also
  // compiles without a handler and would silently print its name alone.
  std::string rest = std::visit(
      Overloaded{
          [](const err::UnmatchedContext& e) { return fmt::format(" {{ expected: {}, found: {} }}", e.expected, e.found); },
          [](const err::DecodeError& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::IncompatibleFutureEncodingError& e) { return fmt::format("({})", e.version); },
          [](const err::JsError& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::NotFoundError& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::TransactionError& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::OutOfBound& e) {
            // Doubled braces are fmt's escape for a literal one. The pieces with named fields
            // start with a space and the tuple-like ones with the parenthesis, so the name can be
            // put in front unchanged.
            return fmt::format(" {{ pos: {}, len: {}, info: {} }}", e.pos, e.len, quoted(e.info));
          },
          [](const err::UsedOpID& e) { return " { id: " + vorn::to_string(e.id) + " }"; },
          [](const err::ConcurrentOpsWithSamePeerID& e) {
            return fmt::format(" {{ peer: {}, last_counter: {}, current: {} }}", e.peer, e.last_counter, e.current);
          },
          [](const err::TreeError& e) { return "(" + vorn::debug_text(e.error) + ")"; },
          [](const err::ArgErr& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::StyleConfigMissing& e) { return "(" + vorn::debug_text(e.key) + ")"; },
          [](const err::Unknown& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::FrontiersNotFound& e) { return "(" + vorn::to_string(e.id) + ")"; },
          [](const err::MisuseDetachedContainer& e) { return " { method: " + quoted(e.method) + " }"; },
          [](const err::NotImplemented& e) { return "(" + quoted(e.text) + ")"; },
          [](const err::UndoInvalidIdSpan& e) { return "(" + vorn::to_string(e.id) + ")"; },
          [](const err::UndoWithDifferentPeerId& e) {
            return fmt::format(" {{ expected: {}, actual: {} }}", e.expected, e.actual);
          },
          [](const err::UTF8InUnicodeCodePoint& e) { return fmt::format(" {{ pos: {} }}", e.pos); },
          [](const err::UTF16InUnicodeCodePoint& e) { return fmt::format(" {{ pos: {} }}", e.pos); },
          [](const err::EndIndexLessThanStartIndex& e) { return fmt::format(" {{ start: {}, end: {} }}", e.start, e.end); },
          [](const err::ContainerDeleted& e) {
            // A null container leaves the value blank between the braces.
            return " { container: " + (e.container ? vorn::debug_text(*e.container) : std::string()) + " }";
          },
          [](const err::ContainersNotFound& e) { return " { containers: " + containers_debug(e) + " }"; },
          [](const auto&) { return std::string(); },
      },
      payload_);
  return name + rest;
}
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

}  // namespace vorn

// ---- export errors and located texts ----------------------------------------------------------

namespace vorn {

// Passes the work to the free function, so error.h needs only a forward declaration of
// ColumnarError and not the codec's header.
VornError VornError::from_columnar(const ColumnarError& e) { return to_vorn_error(e); }

// get() yields null unless the payload holds that kind, so at most one test matches and their
// order does not affect the result. The two kinds without a text, for old snapshot formats and
// unknown containers, do not come from here.
VornEncodeError VornEncodeError::from_vorn_error(const VornError& e) {
  using K = VornEncodeError::Kind;
  // Takes the bare text, not to_string(): the encode error adds its own "Decode error: (" around
  // it and would otherwise show the prefix twice.
  if (auto* d = e.get<err::DecodeError>()) return {K::DecodeError, d->text};
  // A NotFoundError becomes FrontiersNotFound with its own text, while a real FrontiersNotFound
  // carries the id, such as 3@7.
  if (auto* n = e.get<err::NotFoundError>()) return {K::FrontiersNotFound, n->text};
  if (auto* u = e.get<err::Unknown>()) return {K::InternalError, u->text};
  if (auto* f = e.get<err::FrontiersNotFound>()) return {K::FrontiersNotFound, vorn::to_string(f->id)};
  // The remaining kinds keep their whole sentence. A LockError ends up as "Export failed: Cannot
  // get lock or the lock is poisoned".
  return {K::InternalError, e.to_string()};
}

// The switch has no default, so a compiler that checks enum switches can point out a new Kind
// here. Until it has a case, such a kind prints as an internal error.
std::string VornEncodeError::to_string() const {
  switch (kind) {
    case Kind::FrontiersNotFound: return "The frontiers are not found in this doc: " + text;
    // Only the kinds that carry a text show it; the two below ignore the field even if it is set.
    case Kind::ShallowSnapshotIncompatibleWithOldFormat:
      return "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or avoid shallow "
             "snapshots for storage.";
    case Kind::UnknownContainer:
      return "Cannot export shallow snapshot with unknown container type. Please upgrade the Vorn version.";
    case Kind::DecodeError: return "Decode error: (" + text + ")";
    // Breaks out to the return after the switch, which also gives the function a result on every
    // path.
    case Kind::InternalError: break;
  }
  return "Export failed: " + text;
}

// Built like to_string, but with the text quoted: DecodeError with the text x prints
// DecodeError("x").
std::string VornEncodeError::debug_text() const {
  switch (kind) {
    case Kind::FrontiersNotFound: return "FrontiersNotFound(" + quoted(text) + ")";
    case Kind::ShallowSnapshotIncompatibleWithOldFormat: return "ShallowSnapshotIncompatibleWithOldFormat";
    case Kind::UnknownContainer: return "UnknownContainer";
    case Kind::DecodeError: return "DecodeError(" + quoted(text) + ")";
    case Kind::InternalError: break;
  }
  return "InternalError(" + quoted(text) + ")";
}

std::string error_text_with_location(std::string_view message, SourceLocation where) {
  std::string out(message);
  out += " at ";
  out += where.file;
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  out += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  // The standard library of this toolchain has no stack-trace facility, so no trace is ever
  // captured and the "Backtrace:" section never appears.
  out.shrink_to_fit();
  return out;
}

}  // namespace vorn
