// A shared value that readers see as immutable and its owner changes by copy-on-write: `make_mut`
// changes it where it lies only when this handle is its sole holder and made it as a mutable
// object; otherwise it copies it first, so a reader that kept a handle keeps seeing what it saw.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace vorn {

template <class T>
class CowPtr {
 public:
  CowPtr() = default;
  CowPtr(std::nullptr_t) {}  // NOLINT: stands where a null shared pointer stood
  // A value this handle may change in place while it holds it alone.
  CowPtr(std::shared_ptr<T> owned) : mut_(owned.get()), p_(std::move(owned)) {}  // NOLINT
  // A value others made read-only: the first change copies it.
  CowPtr(std::shared_ptr<const T> shared) : p_(std::move(shared)) {}  // NOLINT

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  const T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const CowPtr& a, std::nullptr_t) { return a.p_ == nullptr; }
  // A reader's handle: while it lives, changes go to a copy.
  const std::shared_ptr<const T>& shared() const { return p_; }
  operator const std::shared_ptr<const T>&() const { return p_; }  // NOLINT: readers take it as is

  // Whether `make_mut` would change the value where it lies.
  bool unique() const { return mut_ != nullptr && p_.use_count() == 1; }
  void reset() {
    mut_ = nullptr;
    p_.reset();
  }

  // The value to change: in place when nothing else holds it, else a copy that replaces it here.
  T& make_mut() {
    if (mut_ == nullptr || p_.use_count() != 1) {
      auto copy = std::make_shared<T>(*p_);
      mut_ = copy.get();
      p_ = std::move(copy);
    }
    return *mut_;
  }

 private:
  T* mut_ = nullptr;  // the same object as `p_`, when this handle made it or copied it mutable
  std::shared_ptr<const T> p_;
};

}  // namespace vorn
