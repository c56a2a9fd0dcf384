// A field of an update command that can leave a stored value alone, clear it, or set it. In JSON
// the three states are a missing key, null and a value; reading and writing keep them apart, so
// a command read and written again means the same change.
#pragma once

#include <optional>
#include <utility>

namespace tw::core {

template <class T>
class ThreeState {
 public:
  // Left alone: the key was absent.
  ThreeState() = default;
  // Set to a value.
  ThreeState(T value) : value_(std::in_place, std::move(value)) {}

  // Cleared: the key was null.
  static ThreeState cleared() {
    ThreeState s;
    s.value_.emplace();
    return s;
  }

  bool is_absent() const { return !value_.has_value(); }
  bool is_cleared() const { return value_.has_value() && !value_->has_value(); }
  bool is_set() const { return value_.has_value() && value_->has_value(); }
  // The value; only when is_set().
  const T& value() const { return **value_; }
  // What the stored field becomes when the change applies over `stored`.
  std::optional<T> applied_to(std::optional<T> stored) const {
    if (is_absent()) return stored;
    return *value_;
  }

  bool operator==(const ThreeState&) const = default;

 private:
  std::optional<std::optional<T>> value_;
};

}  // namespace tw::core
