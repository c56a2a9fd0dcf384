// The JSON columns of log lines, which other processes and other devices write: operations,
// row changes and sync operations. Reading never crashes; what is read writes back the same way
// it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tw::core;
  round_trip(text, log_op_from_text, [](const LogOp& op) { return log_op_to_json(op); });
  round_trip(text, row_changes_from_text, [](const auto& changes) { return row_changes_to_json(changes); });
  round_trip(text, sync_op_from_text, [](const SyncOp& op) { return sync_op_to_json(op); });
  return 0;
}
