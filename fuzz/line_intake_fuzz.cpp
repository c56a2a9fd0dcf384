// Takes in one correctly signed line of a listed device whose body is arbitrary bytes, after a
// waiting line of the same number when the first byte asks for one, as a pull does with every
// line another device sends: the sender's key is no protection against a body written by a
// faulty or hostile app. The intake reports or stores the line; it never fails on an in-memory
// database, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/sync/apply/intake.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace {

constexpr const char* kFuzzBase = "fuzz-base";

struct LineIntakeFuzzDevice {
  tw::core::Connection conn;
  tw::core::E2eState state;
  tw::core::Ed25519Signer sender = make_sender();

  static tw::core::Ed25519Signer make_sender() {
    auto signer = tw::core::Ed25519Signer::generate();
    if (!signer) std::abort();
    return std::move(*signer);
  }

  LineIntakeFuzzDevice() {
    using namespace tw::core;
    auto opened = open_connection(":memory:");
    if (!opened) std::abort();
    conn = std::move(*opened);
    if (!conn.execute_batch(tw::schema::main_schema_v1_sql())) std::abort();
    if (!sync::create_sync_tables(conn)) std::abort();
    if (!sync::sync_state_set(conn, sync::SyncStateKey::kBase, kFuzzBase)) std::abort();
    uint64_t i = 0;
    for (const char* id : {"D0", "D1", "D2"}) {
      sync::DeviceEntry add;
      add.i = ++i;
      add.device = id;
      add.key = base64_encode(sender.public_key());
      add.by = "D0";
      if (!sync::store_device_entry(conn, add)) std::abort();
    }
    if (!conn.execute_batch("INSERT INTO main.sync_pause (device, from_n, to_n, entries, detail) "
                            "VALUES ('D2', 1, 9, 60, '{}')")) {
      std::abort();
    }
  }

  tw::core::sync::Line signed_line(uint64_t n, std::string body) const {
    tw::core::sync::Line line;
    line.device = "D1";
    line.n = n;
    line.prev = tw::core::sync::genesis_hash(kFuzzBase, line.device);
    line.body = std::move(body);
    line.hash = tw::core::sync::line_hash(kFuzzBase, line.device, n, line.prev, line.body);
    auto sig = tw::core::sync::sign_line(sender, line.hash);
    if (!sig) std::abort();
    line.sig = std::move(*sig);
    return line;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static LineIntakeFuzzDevice device;
  if (size == 0) return 0;
  const uint64_t n = 1 + data[0] % 4;
  const bool wait_first = (data[0] & 0x80) != 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each input starts from the same state: its changes are rolled back.
  if (!device.conn.execute_batch("SAVEPOINT fuzz")) std::abort();
  {
    auto writer = Writer::open(device.conn, Actor::user("D0"), std::string("sync"), "D0", 1);
    if (!writer) std::abort();
    sync::PullReport report;
    sync::PullApplyContext context;
    context.writer = &*writer;
    context.report = &report;
    context.device_id = "D0";
    context.base = kFuzzBase;
    std::vector<sync::Line> lines;
    if (wait_first) lines.push_back(device.signed_line(n, "{\"v\":1,\"ops\":[]}"));
    lines.push_back(device.signed_line(n, body));
    if (!sync::take_in_pulled_lines(context, device.state, std::move(lines))) std::abort();
  }
  if (!device.conn.execute_batch("ROLLBACK TO fuzz; RELEASE fuzz")) std::abort();
  return 0;
}
