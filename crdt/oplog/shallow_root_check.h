// The one-time check of a cached shallow-root state before a shallow snapshot exports it: the
// snapshot encoder's validation runs once per document and its outcome is kept. A state that
// cannot be checked is not exported unchecked: its outcome is an error like any other failure.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "crdt/common/error.h"
#include "crdt/common/once_cell.h"

namespace vorn {

// The validation said it cannot judge the cached state, and why.
struct ShallowRootUncheckable {
  std::string reason;
};
using ShallowRootValidation = std::variant<Status, ShallowRootUncheckable>;

class ShallowRootCheckCell {
 public:
  // The kept outcome, running `validate` on the first call only.
  const Status& check(const std::function<ShallowRootValidation()>& validate);

 private:
  OnceCell<Status> outcome_;
};

}  // namespace vorn
