// Snapshot bodies, device-list entries and file-seal records as they come from the cloud and other
// devices: reading never crashes, what is read writes back the same way it reads, and a file-seal
// record reads the same from its text and from its value form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/seal_records.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core;
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(
      text, [](std::string_view t) { return read_snapshot_body(t); },
      [](const SnapshotBody& body) { return write_snapshot_body(body); });
  round_trip(text, read_device_entry, [](const DeviceEntry& entry) { return write_device_entry(entry); });
  round_trip(text, read_seal_record, [](const SealRecord& record) { return write_seal_record(record); });
  if (auto record = read_seal_record(text)) {
    auto again = read_seal_record_value(seal_record_value(*record));
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
