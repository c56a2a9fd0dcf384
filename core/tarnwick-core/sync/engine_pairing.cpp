#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core {

Result<sync::PairHello> Engine::pair_hello(const sync::DeviceSigner& signer) {
  auto hello = sync::make_pair_hello(device_id(), base64_encode(signer.public_key()));
  if (!hello) return hello;
  // The joining device trusts the anchor it is shown and compares the head it is shown, so the
  // hello carries what this device's own list says.
  auto listed = read([&](Connection& conn) -> Result<void> {
    auto tables = sync::sync_tables_exist(conn);
    if (!tables) return fail(std::move(tables.error()));
    if (!*tables) return {};
    auto base = sync::sync_state_get(conn, sync::SyncStateKey::kBase);
    if (!base) return fail(std::move(base.error()));
    auto list = sync::load_device_list(conn);
    if (!list) return fail(std::move(list.error()));
    hello->base = base->value_or(std::string());
    hello->head = list->entries.size();
    hello->anchor = list->entries.empty() ? std::string() : list->entries.front().hash;
    hello->head_hash = list->entries.empty() ? sync::device_list_genesis(hello->base) : list->entries.back().hash;
    return {};
  });
  if (!listed) return fail(std::move(listed.error()));
  return hello;
}

}  // namespace tw::core
