// Reads arbitrary bytes as the body of a pulled line from an active device and takes in its key
// news, then works through the queue, as sync apply does with every line another device sends.
// Malformed news is dropped or answered with an outcome: neither step ever fails on an
// in-memory database, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/tables.h"

namespace {

struct IntakeFuzzDevice {
  tw::core::Connection conn;
  tw::core::E2eState state;

  IntakeFuzzDevice() {
    auto opened = tw::core::open_connection(":memory:");
    if (!opened) std::abort();
    conn = std::move(*opened);
    if (!conn.execute_batch(tw::schema::main_schema_v1_sql())) std::abort();
    if (!tw::core::sync::create_sync_tables(conn)) std::abort();
    tw::core::sync::DeviceEntry add;
    add.i = 1;
    add.device = "D1";
    add.key = "k";
    add.by = "D1";
    if (!tw::core::sync::store_device_entry(conn, add)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static IntakeFuzzDevice device;
  sync::Line line;
  line.device = "D1";
  line.n = 7;
  line.body = std::string(reinterpret_cast<const char*>(data), size);
  // Each input starts from the same state: its changes are rolled back.
  if (!device.conn.execute_batch("SAVEPOINT fuzz")) std::abort();
  if (!take_in_line_keys(device.conn, device.state, line)) std::abort();
  if (!process_incoming_key_records(device.conn, device.state, "D0")) std::abort();
  if (!device.conn.execute_batch("ROLLBACK TO fuzz; RELEASE fuzz")) std::abort();
  return 0;
}
