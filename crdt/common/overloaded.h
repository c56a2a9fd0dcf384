// A visitor made of several callables, one per alternative of a variant.
#pragma once

namespace vorn {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vorn
