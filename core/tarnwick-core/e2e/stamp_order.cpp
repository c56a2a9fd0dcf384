#include "core/tarnwick-core/e2e/stamp_order.h"

namespace tw::core {

bool stamp_not_after(uint32_t counter, const StampId& id, StampedRecord record) {
  if (record.counter != counter) return record.counter < counter;
  return record.id <= id;  // std::array compares its unsigned bytes from the first
}

}  // namespace tw::core
