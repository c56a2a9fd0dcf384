// The engine's one error value. Every fallible operation of the engine returns `Result<T>`;
// errors never travel as exceptions. The alternatives of `VornError::Payload` are the error
// kinds in their fixed order: the index of the alternative is the kind's number.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "crdt/common/ids.h"

namespace vorn {

struct ColumnarError;

namespace err {
struct UnmatchedContext { std::uint64_t expected = 0, found = 0; };
struct DecodeVersionVectorError {};
struct DecodeError { std::string text; };
struct DecodeDataCorruptionError {};
struct DecodeChecksumMismatchError {};
struct IncompatibleFutureEncodingError { std::uint64_t version = 0; };
struct JsError { std::string text; };
struct LockError {};
struct DuplicatedTransactionError {};
struct NotFoundError { std::string text; };
struct TransactionError { std::string text; };
struct OutOfBound { std::uint64_t pos = 0, len = 0; std::string info; };
struct UsedOpID { ID id; };
struct ConcurrentOpsWithSamePeerID { PeerID peer = 0; Counter last_counter = 0, current = 0; };
struct TreeError { vorn::TreeError error; };
struct ArgErr { std::string text; };
struct AutoCommitNotStarted {};
struct StyleConfigMissing { InternalString key; };
struct Unknown { std::string text; };
struct FrontiersNotFound { ID id; };
struct ImportWhenInTxn {};
struct MisuseDetachedContainer { const char* method = ""; };
struct NotImplemented { const char* text = ""; };
struct ReattachAttachedContainer {};
struct EditWhenDetached {};
struct UndoInvalidIdSpan { ID id; };
struct UndoWithDifferentPeerId { PeerID expected = 0, actual = 0; };
struct UndoGroupAlreadyStarted {};
struct InvalidJsonSchema {};
struct UTF8InUnicodeCodePoint { std::uint64_t pos = 0; };
struct UTF16InUnicodeCodePoint { std::uint64_t pos = 0; };
struct EndIndexLessThanStartIndex { std::uint64_t start = 0, end = 0; };
struct InvalidRootContainerName {};
struct ImportUpdatesThatDependsOnOutdatedVersion {};
struct SwitchToVersionBeforeShallowRoot {};
struct ContainerDeleted { std::shared_ptr<const ContainerID> container; };
struct InvalidPeerID {};
struct ContainersNotFound { std::shared_ptr<const std::vector<ContainerID>> containers; };
struct ImportUnsupportedEncodingMode {};
}  // namespace err

class VornError {
 public:
  template <class K, class V>
  struct IsAlternative;
  template <class K, class... A>
  struct IsAlternative<K, std::variant<A...>> : std::bool_constant<(std::is_same_v<K, A> || ...)> {};
  using Payload = std::variant<
      err::UnmatchedContext, err::DecodeVersionVectorError, err::DecodeError, err::DecodeDataCorruptionError,
      err::DecodeChecksumMismatchError, err::IncompatibleFutureEncodingError, err::JsError, err::LockError,
      err::DuplicatedTransactionError, err::NotFoundError, err::TransactionError, err::OutOfBound, err::UsedOpID,
      err::ConcurrentOpsWithSamePeerID, err::TreeError, err::ArgErr, err::AutoCommitNotStarted,
      err::StyleConfigMissing, err::Unknown, err::FrontiersNotFound, err::ImportWhenInTxn,
      err::MisuseDetachedContainer, err::NotImplemented, err::ReattachAttachedContainer, err::EditWhenDetached,
      err::UndoInvalidIdSpan, err::UndoWithDifferentPeerId, err::UndoGroupAlreadyStarted, err::InvalidJsonSchema,
      err::UTF8InUnicodeCodePoint, err::UTF16InUnicodeCodePoint, err::EndIndexLessThanStartIndex,
      err::InvalidRootContainerName, err::ImportUpdatesThatDependsOnOutdatedVersion,
      err::SwitchToVersionBeforeShallowRoot, err::ContainerDeleted, err::InvalidPeerID, err::ContainersNotFound,
      err::ImportUnsupportedEncodingMode>;
  template <class K>
  static constexpr bool is_kind = IsAlternative<K, Payload>::value;

  // Every kind converts; nothing else does, so that `Result<T>` can tell a value of T from an
  // error when T itself converts from many types.
  template <class Kind>
    requires is_kind<std::decay_t<Kind>>
  VornError(Kind kind) : payload_(std::move(kind)) {}  // NOLINT

  static VornError decode(std::string text) { return err::DecodeError{std::move(text)}; }
  // A column codec failure: the decode-side kinds as DecodeError "Failed to decode Columnar: …",
  // the others as Unknown with the codec's text.
  static VornError from_columnar(const ColumnarError& e);
  static VornError unknown(std::string text) { return err::Unknown{std::move(text)}; }

  // The kind's number, 0 … 38.
  std::size_t kind() const { return payload_.index(); }
  template <class Kind>
  bool is() const { return std::holds_alternative<Kind>(payload_); }
  template <class Kind>
  const Kind* get() const { return std::get_if<Kind>(&payload_); }
  const Payload& payload() const { return payload_; }

  // The sentence a person sees, e.g. "Decode error: (Invalid bytes)".
  std::string to_string() const;
  // The diagnostic form, e.g. DecodeError("Invalid bytes") or OutOfBound { pos: 5, len: 3, info: "x" }.
  std::string debug_text() const;

 private:
  Payload payload_;
};

template <class T>
using Result = std::expected<T, VornError>;
using Status = std::expected<void, VornError>;

inline std::unexpected<VornError> fail(VornError e) { return std::unexpected<VornError>(std::move(e)); }
inline std::unexpected<VornError> decode_error(std::string text) { return fail(VornError::decode(std::move(text))); }
inline VornError corruption_error() { return err::DecodeDataCorruptionError{}; }

// What an export reports.
struct VornEncodeError {
  enum class Kind : std::uint8_t {
    FrontiersNotFound,
    ShallowSnapshotIncompatibleWithOldFormat,
    UnknownContainer,
    DecodeError,
    InternalError,
  };
  Kind kind = Kind::InternalError;
  std::string text;  // FrontiersNotFound, DecodeError, InternalError

  static VornEncodeError from_vorn_error(const VornError& e);
  std::string to_string() const;
  std::string debug_text() const;
  friend bool operator==(const VornEncodeError&, const VornEncodeError&) = default;
};

inline std::unexpected<VornEncodeError> encode_fail(const VornError& e) {
  return std::unexpected(VornEncodeError::from_vorn_error(e));
}

struct SourceLocation {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// message + " at " + file:line:column; backtrace capture stays off.
std::string error_text_with_location(std::string_view message, SourceLocation where);

}  // namespace vorn
