#include "core/tarnwick-core/tool_host.h"

#include <mutex>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

Result<void> run_host_read(Engine& engine, const Actor& caller_in, HostReadOptions options, const HostReadBody& body) {
  WriteServices& services = engine.write_services();
  auto caller = services.read_ai_pairing(engine, caller_in);
  if (!caller) return fail(std::move(caller.error()));
  if (options.note_program) services.note_connected_program(engine, *caller);

  ReaderState& reader = engine.shared()->reader;
  std::unique_lock lock(reader.mu);
  Connection& conn = reader.conn;
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return fail(map_sqlite_error(std::move(r.error())));
  auto out = services.with_approvals(conn, *caller, [&]() -> Result<void> {
    if (options.read_permission) {
      if (auto r = check_read_permission(conn, *caller); !r) return r;
    }
    return body(conn, *caller);
  });
  (void)conn.execute_batch("COMMIT");
  return out;
}

uint64_t host_subscribe(Engine& engine, ChangeListener listener) { return engine.subscribe(std::move(listener)); }

void host_unsubscribe(Engine& engine, uint64_t id) { engine.unsubscribe(id); }

}  // namespace tw::core
