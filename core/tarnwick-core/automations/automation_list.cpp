// The automation list a caller may see (host_automations, tool_host.h): the automations whose
// collection the privacy gate lets the caller reach, each as its summary without its runs,
// with its stored document, the agent models the caller may see and whether the caller itself
// (its kind and program) wrote the automation last.
#include <string>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/automations/authorship.h"
#include "core/tarnwick-core/automations/clash.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/loading.h"
#include "core/tarnwick-core/automations/run_state.h"
#include "core/tarnwick-core/automations/summary.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

Result<json::Value> host_automations(Engine& engine, const Actor& caller) {
  const int64_t now = platform::wall_clock_ms();
  HostReadOptions options{.note_program = false, .read_permission = false, .approval_grants = true};
  return host_read<json::Value>(engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<json::Value> {
    auto all = automations::read_setting_range(conn);
    if (!all) return std::unexpected(std::move(all.error()));
    auto clashes = automations::find_automation_clashes(conn, *all);
    if (!clashes) return std::unexpected(std::move(clashes.error()));
    json::Array items;
    uint64_t held_back = 0;
    for (const automations::Automation& a : *all) {
      if (a.collection_id) {
        auto collection = read_collection_row(conn, *a.collection_id);
        if (!collection) return std::unexpected(std::move(collection.error()));
        if (*collection) {
          const CollectionRow& c = **collection;
          if (!check_ai_access(actor, c.ai, c.hidden, GateItem{c})) {
            ++held_back;
            continue;
          }
        }
      }
      auto state = automations::load_automation_state(conn, a);
      if (!state) return std::unexpected(std::move(state.error()));
      std::vector<automations::AutomationClash> mine;
      if (auto found = clashes->find(a.key); found != clashes->end()) mine = found->second;
      json::Value item = automations::automation_summary_value(automations::summarize_automation(a, *state, now, mine));
      item.erase("runs");
      auto row = read_setting_row(conn, a.key);
      if (!row) return std::unexpected(std::move(row.error()));
      json::Value document = *row ? (*row)->json : json::Value();
      // "madeByYou" says whether the person made it, which decides how it runs; an AI reading
      // the list needs to know whether it made the automation itself.
      bool by_caller = false;
      if (*row) {
        auto written = automations::automation_written_by(conn, (*row)->hlc, actor_kind_name(caller.kind), caller.program);
        if (!written) return std::unexpected(std::move(written.error()));
        by_caller = *written;
      }
      item.set("madeByCaller", by_caller);
      if (document.is_object()) {
        auto models = automations::agent_models(conn, actor, document);
        if (!models) return std::unexpected(std::move(models.error()));
        if (!models->empty()) {
          json::Array list;
          for (const automations::AgentModelItem& m : *models) list.push_back(automations::agent_model_item_value(m));
          item.set("agentModels", json::Value(std::move(list)));
        }
      }
      item.set("document", std::move(document));
      items.push_back(std::move(item));
    }
    json::Value out;
    out.set("automations", json::Value(std::move(items)));
    out.set("heldBack", json::Value(held_back));
    return out;
  });
}

}  // namespace tw::core
