/*
 * Runs stamp_not_after over a table of stamps; the result is true when the record's stamp is equal
 * to or before the given counter and id.
 */
#include "core/tarnwick-core/e2e/stamp_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::core {
namespace {

// The other bytes stay zero, so two ids differ only where a case sets them; `at` must be a valid
// index, and 15 is the highest used here.
StampId id_with(size_t at, uint8_t value) {
  StampId id{};
  id[at] = value;
  return id;
}

TEST(StampOrder, CounterFirstThenIdBytesAsUnsigned) {
  struct Case {
    const char* name;
    uint32_t record_counter;
    StampId record_id;
    uint32_t counter;
    StampId id;
    bool want;
  };
  const StampId zero{};
  const std::vector<Case> cases = {
      {"equal stamps", 7, id_with(3, 9), 7, id_with(3, 9), true},
      {"record counter higher, smaller id", 2, zero, 1, id_with(0, 0xFF), false},
      {"record counter lower, larger id", 1, id_with(0, 0xFF), 2, zero, true},
      {"counters compare unsigned", 0xFFFFFFFFu, zero, 0, zero, false},
      {"same counter, record id smaller", 5, id_with(15, 1), 5, id_with(15, 2), true},
      {"same counter, record id larger", 5, id_with(15, 2), 5, id_with(15, 1), false},
      {"first differing byte decides", 5, id_with(0, 1), 5, id_with(1, 0xFF), false},
      {"bytes compare unsigned", 5, id_with(0, 0x7F), 5, id_with(0, 0x80), true},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stamp_not_after(c.counter, c.id, StampedRecord{c.record_counter, c.record_id}), c.want);
  }
}

}  // namespace
}  // namespace tw::core
