// `VornValue`, the engine's dynamic value: what a map entry, a list element or a counter holds.
// Byte strings, texts, lists and maps are shared through counted handles, so values copy in
// constant time; a shared payload never changes, and code that wants to change one takes the
// content out (moved when it holds the only handle, else copied). Releasing, comparing and
// hashing a value nested to any depth use a work list of their own, never the call stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/common/hashing.h"
#include "crdt/common/ids.h"
#include "crdt/common/leb128.h"

namespace vorn {

class VornValue;
namespace detail {
void drop_work_list(std::vector<VornValue>& work);
}

// A counted handle on an immutable payload.
template <class T>
class SharedPayload {
 public:
  struct Record {
    std::atomic<std::uint64_t> count{1};
    T value;
  };

  SharedPayload() = default;
  explicit SharedPayload(T value) : r_(new Record{{1}, std::move(value)}) {}
  static SharedPayload adopt(Record* r) {
    SharedPayload p;
    p.r_ = r;
    return p;
  }
  SharedPayload(const SharedPayload& o) : r_(o.r_) {
    if (r_) r_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedPayload(SharedPayload&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  SharedPayload& operator=(SharedPayload o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~SharedPayload() { release(); }

  const T& get() const { return r_->value; }
  bool same(const SharedPayload& o) const { return r_ == o.r_; }
  // The content, moved out when this is the only handle, else copied; the handle is released.
  T take() && {
    Record* r = std::exchange(r_, nullptr);
    if (r->count.load(std::memory_order_acquire) == 1) {
      T out = std::move(r->value);
      destroy(r);
      return out;
    }
    T out = r->value;
    if (r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(r);
    return out;
  }
  // The record when this handle was its last holder (count now 0), for the caller to empty and
  // free; otherwise null. The handle is released either way.
  Record* release_last() {
    Record* r = std::exchange(r_, nullptr);
    if (r && r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) return r;
    return nullptr;
  }
  static void destroy(Record* r) { delete r; }

 private:
  void release();
  Record* r_ = nullptr;
};

using VornListValue = SharedPayload<std::vector<VornValue>>;
using VornMapValue = SharedPayload<std::unordered_map<std::string, VornValue, TextKeyHash, std::equal_to<>>>;
using VornBinaryValue = SharedPayload<std::vector<std::uint8_t>>;
using VornStringValue = SharedPayload<std::string>;

class VornValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Double, I64, Binary, String, List, Map, Container };
  using List = std::vector<VornValue>;
  using Map = std::unordered_map<std::string, VornValue, TextKeyHash, std::equal_to<>>;
  using Bytes = std::vector<std::uint8_t>;

  VornValue() = default;
  static VornValue from_bool(bool b) { return VornValue(Payload(std::in_place_index<1>, b)); }
  static VornValue from_double(double d) { return VornValue(Payload(std::in_place_index<2>, d)); }
  static VornValue from_i64(std::int64_t i) { return VornValue(Payload(std::in_place_index<3>, i)); }
  static VornValue from_binary(Bytes b) { return VornValue(Payload(std::in_place_index<4>, VornBinaryValue(std::move(b)))); }
  static VornValue from_string(std::string s) { return VornValue(Payload(std::in_place_index<5>, VornStringValue(std::move(s)))); }
  static VornValue list_from_vec(List l) { return VornValue(Payload(std::in_place_index<6>, VornListValue(std::move(l)))); }
  static VornValue from_list(VornListValue l) { return VornValue(Payload(std::in_place_index<6>, std::move(l))); }
  // A map built by inserting every entry into a fresh table.
  static VornValue map_from_entries(Map m);
  static VornValue from_map(VornMapValue m) { return VornValue(Payload(std::in_place_index<7>, std::move(m))); }
  static VornValue container(ContainerID id) { return VornValue(Payload(std::in_place_index<8>, std::move(id))); }
  // Handles on the process-wide empty list, empty map and default tree position (the byte 0x80).
  static VornValue empty_list();
  static VornValue empty_map();
  static VornBinaryValue default_fractional_index();

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  bool is(Kind k) const { return kind() == k; }
  bool as_bool() const { return std::get<1>(payload_); }
  double as_double() const { return std::get<2>(payload_); }
  std::int64_t as_i64() const { return std::get<3>(payload_); }
  const Bytes& as_binary() const { return std::get<4>(payload_).get(); }
  const std::string& as_string() const { return std::get<5>(payload_).get(); }
  const List& as_list() const { return std::get<6>(payload_).get(); }
  const Map& as_map() const { return std::get<7>(payload_).get(); }
  const ContainerID& as_container() const { return std::get<8>(payload_); }
  const VornListValue& list_handle() const { return std::get<6>(payload_); }
  const VornMapValue& map_handle() const { return std::get<7>(payload_); }
  const VornBinaryValue& binary_handle() const { return std::get<4>(payload_); }

  // The content taken out: moved when this value held the only handle, else copied.
  List take_list() && { return std::move(std::get<6>(payload_)).take(); }
  Map take_map() && { return std::move(std::get<7>(payload_)).take(); }
  Bytes take_binary() && { return std::move(std::get<4>(payload_)).take(); }
  std::string take_string() && { return std::move(std::get<5>(payload_)).take(); }

  // Kinds differ: unequal. Doubles equal numerically or both NaN; shared payloads equal when one
  // record or equal content; maps regardless of insertion order.
  friend bool operator==(const VornValue& a, const VornValue& b);

  using Payload = std::variant<std::monostate, bool, double, std::int64_t, VornBinaryValue, VornStringValue,
                               VornListValue, VornMapValue, ContainerID>;
  const Payload& payload() const { return payload_; }

 private:
  friend void detail::drop_work_list(std::vector<VornValue>& work);
  explicit VornValue(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

std::vector<VornValue> clone_slice(std::span<const VornValue> values);

// The empty value of a container kind: Text "", Map {}, List/MovableList/Tree [], Counter 0.0,
// Unknown Null.
VornValue default_value(ContainerType type);

// A tree position key as text: each byte as two upper-case hex digits (80 0A → "800A").
std::string fractional_index_to_hex(std::span<const std::uint8_t> bytes);

// Null, Bool(true), Double(1.5), I64(3), Binary(VornBinaryValue([1, 2])),
// String(VornStringValue("x")), List(VornListValue([I64(1)])), Map(VornMapValue({"k": Null})),
// Container(Root("notes" Text)).
std::string debug_text(const VornValue& v);
// A float as a developer reads it and as `Double(…)` shows it: 1.0, 1.5, 1e20, NaN, inf.
std::string float_debug_text(double d);

// Adds the value to the hasher, following equality: NaNs and both zeros hash alike, and map
// entries in key order.
void hash_value(const VornValue& v, WordHasher& h);

namespace detail {
void release_list(VornListValue::Record* r);
void release_map(VornMapValue::Record* r);
}  // namespace detail

template <class T>
void SharedPayload<T>::release() {
  Record* r = release_last();
  if (!r) return;
  if constexpr (std::is_same_v<T, VornValue::List>) detail::release_list(r);
  else if constexpr (std::is_same_v<T, VornValue::Map>) detail::release_map(r);
  else delete r;
}

}  // namespace vorn
