/*
 * Raises a Fault that owns the text moved into it.
 */
#include "crdt/common/fault.h"

namespace vorn {

void fault(std::string text) { throw Fault(std::move(text)); }

}  // namespace vorn
