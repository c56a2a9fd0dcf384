// Reads arbitrary bytes as the ops of a line another device sent and keeps the file seals their
// attachment puts carry, then attaches the kept seal to an outgoing put of each attachment, as
// sync apply and the line builder do. A damaged op list or seal is passed over: neither step
// ever fails on an in-memory database, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/sync/file_seal.h"

namespace {

struct SealIntakeFuzzDevice {
  tw::core::Connection conn;

  SealIntakeFuzzDevice() {
    auto opened = tw::core::open_connection(":memory:");
    if (!opened) std::abort();
    conn = std::move(*opened);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static SealIntakeFuzzDevice device;
  auto ops = sync_ops_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ops) return 0;
  // Each input starts from the same state: its changes are rolled back.
  if (!device.conn.execute_batch("SAVEPOINT fuzz")) std::abort();
  if (!sync::take_in_file_seals(device.conn, *ops)) std::abort();
  if (!sync::attach_file_seals(device.conn, *ops)) std::abort();
  if (!device.conn.execute_batch("ROLLBACK TO fuzz; RELEASE fuzz")) std::abort();
  return 0;
}
