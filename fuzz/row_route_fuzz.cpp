// Routes a row that another device named: arbitrary bytes read as a table name, a key and the
// row's JSON (one per line, the JSON taking the rest), on a device where end-to-end is in use and
// items are placed in every way. Routing reads outside ids and names in the row's text; it must
// answer for any of them without crashing, and a fresh context per input keeps inputs apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/schema/main_schema.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/tables.h"

namespace {

struct RouteFuzzDevice {
  tw::core::Connection conn;

  RouteFuzzDevice() {
    auto opened = tw::core::open_connection(":memory:");
    if (!opened) std::abort();
    conn = std::move(*opened);
    if (!conn.execute_batch(tw::schema::main_schema_v1_sql())) std::abort();
    if (!tw::core::sync::create_sync_tables(conn)) std::abort();
    if (!tw::core::sync_e2e_put(conn, "record", "{}")) std::abort();
    const char* rows =
        "INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at) VALUES "
        "('10000000-0000-4000-8000-000000000001', 'Box', 'a0', 'h', 1, 1), "
        "('10000000-0000-4000-8000-000000000002', 'Di\"ary', 'a1', 'h', 1, 1);"
        "INSERT INTO property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) VALUES "
        "('p1', '10000000-0000-4000-8000-000000000001', 'Files', 'media', 'a0', 'h', 1, 1);"
        "INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at) VALUES "
        "('20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001', 0, 'h', 1, 1);"
        "INSERT INTO value_member VALUES ('20000000-0000-4000-8000-000000000001', 'p1', 'file', 'a1', 'a0', 'h');"
        "INSERT INTO main.sync_where VALUES ('collection', '10000000-0000-4000-8000-000000000001', 'device'), "
        "('collection', '10000000-0000-4000-8000-000000000002', 'e2e'), ('chat', 'c1', 'e2e');";
    if (!conn.execute_batch(rows)) std::abort();
  }
};

// The next line of `rest`, taken off its front.
std::string_view take_route_line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static RouteFuzzDevice device;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view table = take_route_line(rest);
  const std::string_view key = take_route_line(rest);
  std::optional<tw::json::Value> row;
  if (auto parsed = tw::json::from_text<tw::json::Value>(rest)) row = std::move(*parsed);
  auto ctx = sync::e2e_in_use(device.conn);
  if (!ctx) std::abort();
  (void)sync::row_route(*ctx, table, key, row ? &*row : nullptr);
  return 0;
}
