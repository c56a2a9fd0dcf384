// An indexed set: distinct values in the order they were first registered, with a hash index
// from each value to its position. Encoders collect the containers, keys, texts and peers of what
// they write in such registers, write each register's values as a table and refer to entries by
// position, so positions start at 0 and follow first registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/common/hashing.h"
#include "crdt/common/ids.h"

namespace vorn {

template <class T, class Hash, class Eq = std::equal_to<T>>
class ValueRegister {
 public:
  // The value's position: the one it already has, else the next one, the value being appended.
  std::uint32_t register_value(T value) {
    auto [it, added] = index_.try_emplace(value, static_cast<std::uint32_t>(values_.size()));
    if (added) {
      check(values_.size() < UINT32_MAX, "a register holds fewer than 2^32 values");
      values_.push_back(std::move(value));
    }
    return it->second;
  }
  std::optional<std::uint32_t> position_of(const T& value) const {
    auto it = index_.find(value);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<T>& values() const { return values_; }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<T> values_;
  std::unordered_map<T, std::uint32_t, Hash, Eq> index_;
};

struct PeerHash {
  std::size_t operator()(PeerID p) const { return hash_peer(p); }
};

// A text the encoder writes: borrowed from its caller (who keeps it alive for the register's
// life) or shared. Equal when the bytes are.
class RegisteredText {
 public:
  RegisteredText(std::string_view borrowed) : text_(borrowed) {}  // NOLINT: texts convert freely
  RegisteredText(std::shared_ptr<const std::string> shared) : text_(std::move(shared)) {}  // NOLINT
  std::string_view view() const {
    return text_.index() == 0 ? std::get<0>(text_) : std::string_view(*std::get<1>(text_));
  }
  bool is_shared() const { return text_.index() == 1; }
  friend bool operator==(const RegisteredText& a, const RegisteredText& b) { return a.view() == b.view(); }

 private:
  std::variant<std::string_view, std::shared_ptr<const std::string>> text_;
};
struct RegisteredTextHash {
  std::size_t operator()(const RegisteredText& t) const { return TextKeyHash{}(t.view()); }
};

using ContainerRegister = ValueRegister<ContainerID, ContainerIdHash>;
using KeyValueRegister = ValueRegister<InternalString, InternalStringHash>;
using TextRegister = ValueRegister<RegisteredText, RegisteredTextHash>;
using PeerValueRegister = ValueRegister<PeerID, PeerHash>;

}  // namespace vorn
