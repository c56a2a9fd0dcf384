// Faults: broken invariants of the engine's own data, poisoned locks and failed internal steps.
// A fault is thrown as `Fault` carrying its exact text and never leaves the library: every
// public entry runs its body through `guard_entry`, which turns a fault (or an exhausted
// allocator) into `VornError::Unknown` with that text. Outside bytes never raise a fault; their
// decoders return errors.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "crdt/common/error.h"

namespace vorn {

// The text of a fault on a path that the engine's own invariants rule out.
inline constexpr const char* kUnreachable = "internal error: entered unreachable code";
// The text in front of a fault raised where a step that cannot fail did.
inline constexpr const char* kUnwrapErr = "called `Result::unwrap()` on an `Err` value";

class Fault : public std::exception {
 public:
  explicit Fault(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void fault(std::string text);

// Checks an invariant of the engine's own data; `text` is the fault's exact text.
inline void check(bool ok, const char* text) {
  if (!ok) fault(text);
}

// Runs the body of a public entry, whose result is a Result<T>; faults come back as Unknown.
template <class F>
auto guard_entry(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const Fault& f) {
    return fail(VornError::unknown(f.text()));
  } catch (const std::bad_alloc&) {
    return fail(VornError::unknown("memory allocation failed"));
  } catch (const std::exception& e) {
    // A standard-library throw inside the engine is a broken invariant like any other.
    return fail(VornError::unknown(e.what()));
  }
}

// A deferred-fault slot: steps that must all run (callbacks, clean-up) run through `run`, which
// keeps the first exception and lets the rest go on; `rethrow` raises it once the caller has
// released its locks.
class PanicSlot {
 public:
  template <class F>
  void run(F&& step) noexcept {
    try {
      step();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  bool holds() const { return first_ != nullptr; }
  void rethrow() {
    if (first_) std::rethrow_exception(std::exchange(first_, nullptr));
  }

 private:
  std::exception_ptr first_;
};

// Runs an engine operation under `slot`: its result, or none when it threw (the first fault is
// kept in the slot, to be raised by the caller once its locks are released and clean-up ran).
template <class F>
auto capture_panics(PanicSlot& slot, F&& op) -> std::optional<decltype(op())> {
  std::optional<decltype(op())> out;
  slot.run([&] { out.emplace(op()); });
  return out;
}

}  // namespace vorn
