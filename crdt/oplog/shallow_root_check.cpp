/*
 * Folds a validation's possible answers into one kept status: a real outcome passes through, while
 * "cannot judge" becomes an error. The warning is logged inside the initializer, so later calls do
 * not log it again.
 */
#include "crdt/oplog/shallow_root_check.h"

#include "crdt/common/diag_log.h"

namespace vorn {

const Status& ShallowRootCheckCell::check(const std::function<ShallowRootValidation()>& validate) {
  return outcome_.get_or_init([&]() -> Status {
    ShallowRootValidation v = validate();
    if (auto* outcome = std::get_if<Status>(&v)) return std::move(*outcome);
    const std::string& reason = std::get<ShallowRootUncheckable>(v).reason;
    log_event(LogLevel::Warn, "cached shallow root cannot be checked", {{"reason", reason}});
    return fail(VornError::unknown("cached shallow root cannot be checked: " + reason));
  });
}

}  // namespace vorn
