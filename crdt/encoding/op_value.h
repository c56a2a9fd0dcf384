// The values carried by encoded operations: a kind byte (kept in the op's own column) and the
// value's bytes in the block's one values stream. This form is not the compact form of stored
// snapshots: numbers are signed LEB128 in two's complement, doubles big-endian, and a nested
// value's kinds number String 5, Binary 6, List 7, Map 8, Container 9. Map and mark keys are
// written as indexes into the block's key table. Readers return payloads borrowed from the
// input, and both directions keep their own stacks for nested values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/leb128.h"
#include "crdt/common/value.h"

namespace vorn {

enum class ValueKind : std::uint8_t {
  Null = 0, True, False, I64, F64, Str, Binary, ContainerIdx, DeleteOnce, DeleteSeq, DeltaInt, VornValue,
  MarkStart, TreeMove, ListMove, ListSet, RawTreeMove, Future,
};

// The kind of an op's value-type byte: its low seven bits name a kind of this version (0–16) or a
// future one (17–127), whose number is kept.
struct ValueType {
  ValueKind kind = ValueKind::Null;
  std::uint8_t future = 0;
};
// Read once per operation of a block, so kept where every reader can inline it.
inline ValueType value_type_from_byte(std::uint8_t b) {
  const std::uint8_t x = b & 0x7F;
  if (x <= 16) return {static_cast<ValueKind>(x), 0};
  return {ValueKind::Future, x};
}
inline std::uint8_t value_type_byte(ValueType t) {
  if (t.kind == ValueKind::Future) return static_cast<std::uint8_t>(0x80 + t.future);
  return static_cast<std::uint8_t>(t.kind);
}

struct MarkStart {
  std::uint32_t len = 0;
  InternalString key;
  VornValue value;
  std::uint8_t info = 0;
};
struct EncodedTreeMove {
  std::uint64_t target_idx = 0;
  bool is_parent_null = false;
  std::uint64_t parent_idx = 0;
  std::uint64_t position = 0;
  friend bool operator==(const EncodedTreeMove&, const EncodedTreeMove&) = default;
};
struct RawTreeMove {
  std::uint64_t subject_peer_idx = 0;
  std::int32_t subject_cnt = 0;
  bool is_parent_null = false;
  std::uint64_t parent_peer_idx = 0;
  std::int32_t parent_cnt = 0;
  std::uint64_t position_idx = 0;
  friend bool operator==(const RawTreeMove&, const RawTreeMove&) = default;
};
struct ListMove {
  std::uint64_t from = 0, from_idx = 0, lamport = 0;
  friend bool operator==(const ListMove&, const ListMove&) = default;
};
struct ListSet {
  std::uint64_t peer_idx = 0;
  std::uint32_t lamport = 0;
  VornValue value;
};
// A value of a kind this version does not know, kept to be written back unchanged.
struct FutureValue {
  std::uint8_t kind = 0;
  std::span<const std::uint8_t> data;
};
struct StrValue {
  std::string_view text;
};
struct BinaryValue {
  std::span<const std::uint8_t> bytes;
};
// A container named by its index in the block's container table.
struct EncodedContainerIdx {
  std::uint64_t index = 0;
};
struct DeltaInt {
  std::int32_t delta = 0;
};
struct UnitKind {
  ValueKind kind = ValueKind::Null;  // Null, True, False, DeleteOnce, DeleteSeq
};

// An op's value in borrowed form: Str, Binary and Future data point into the bytes read (or the
// caller's own buffers when writing).
using EncodedValue = std::variant<UnitKind, std::int64_t, double, StrValue, BinaryValue, EncodedContainerIdx, DeltaInt,
                                  VornValue, MarkStart, EncodedTreeMove, RawTreeMove, ListMove, ListSet, FutureValue>;

ValueType value_type_of(const EncodedValue& v);

// An op value that outlives the bytes it was read from: its Str, Binary and Future data point
// into one shared copy that every copy of this record keeps alive.
struct OwnedEncodedValue {
  EncodedValue value;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  // A view for writing the value back (a kept op of an unknown kind, say); valid while this lives.
  const EncodedValue& as_borrowed() const { return value; }
};
OwnedEncodedValue to_owned(const EncodedValue& v);

// Registers keys while writing a block: each key's index, appended when new.
class KeyRegister {
 public:
  std::uint64_t index_of(const InternalString& key);
  const std::vector<InternalString>& keys() const { return keys_; }

 private:
  std::vector<InternalString> keys_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

struct WrittenValue {
  ValueType type;
  std::size_t bytes = 0;
};
WrittenValue write_op_value(std::vector<std::uint8_t>& out, const EncodedValue& value, KeyRegister& keys);
std::size_t write_op_vorn_value(std::vector<std::uint8_t>& out, const VornValue& value, KeyRegister& keys);

// One value of the given type from the values stream; containers created by the value are named
// after the op (peer, counter), the k-th element of a list after (peer, counter + k). Every
// malformed or truncated value is DecodeDataCorruptionError.
Result<EncodedValue> read_op_value(ValueType type, ByteCursor& c, std::span<const InternalString> keys, PeerID peer,
                                   Counter counter);
Result<VornValue> read_op_vorn_value(ByteCursor& c, std::span<const InternalString> keys, PeerID peer, Counter counter);

std::string debug_text(const EncodedValue& v);

}  // namespace vorn
