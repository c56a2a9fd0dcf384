// The setSetting and patchSetting cases: a whole settings document written, replaced or
// deleted under its key, and a one-level merge of members into the stored document that is then
// written like a setSetting. The key's shape and the caller's right to the key are checked before
// anything is read; a delete skips the version rule, so a document that no longer passes it can
// always be removed. A put of a design or of the design options passes the design check first.
#include <utility>
#include <variant>

#include "core/schema/permissions/paired_ai.h"
#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/design/design_check.h"
#include "core/tarnwick-core/privacy/approval_questions.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

constexpr std::string_view kConnectedPrefix = "Privacy/connected/";
constexpr size_t kConnectedKeyMinLength = 18;

// Writes `document` under `key`, or deletes the setting when there is none.
Result<void> set_setting(OpenWrite& write, const std::string& key, const json::Value* document) {
  Connection& conn = write.conn();
  const Actor& actor = write.actor();
  if (document) {
    if (auto refusal = design::design_key_refusal(key)) return fail(std::move(*refusal));
  }
  if (!schema::is_valid_setting_key(key)) return fail(setting_key_refusal(key));
  if (auto r = check_setting_write(conn, actor, write.services.automation_running(), key); !r) return r;

  if (is_asks_setting_key(key)) {
    auto stored = read_setting_row(conn, key);
    if (!stored) return fail(std::move(stored.error()));
    if (auto r = check_question_write(conn, actor, key, stored->has_value(), document); !r) return r;
  }
  if (key.size() >= kConnectedKeyMinLength && key.starts_with(kConnectedPrefix)) {
    if (auto r = check_connected_record_write(actor, key, document); !r) return r;
  }
  if (document && schema::is_paired_setting_key(key)) {
    if (auto reason = schema::check_paired_ai(key, *document)) return fail(schema::paired_ai_refusal(*reason));
  }
  if (!document) return apply_row_changes(write.writer, RowChange(TableChange<SettingRow>{RowOp::Delete, key, {}}));

  // Designs and the design options are checked whole before any other rule on the document, so
  // the person sees the design's own problem first.
  if (key == design::kDesignOptionsKey || key.starts_with(design::kDesignKeyPrefix)) {
    auto stored = read_setting_row(conn, key);
    if (!stored) return fail(std::move(stored.error()));
    const json::Value* before = *stored ? &(*stored)->json : nullptr;
    // A failed read counts as no options.
    const auto stored_options = [&conn]() -> std::optional<json::Value> {
      auto options = read_setting_row(conn, design::kDesignOptionsKey);
      if (!options || !*options) return std::nullopt;
      return std::move((*options)->json);
    };
    if (auto r =
            design::check_design_setting(actor.kind == schema::ActorKind::User, key, *document, before, stored_options);
        !r) {
      return r;
    }
  }
  if (!passes_setting_version(key, *document)) return fail(setting_version_refusal(key));
  if (acts_for_ai(actor) && schema::is_automations_setting_key(key)) {
    auto switch_off = only_disables_automation(conn, key, *document);
    if (!switch_off) return fail(std::move(switch_off.error()));
    if (!*switch_off) {
      if (auto r = check_automation_setting(conn, actor, key, *document); !r) return r;
    }
  }
  return apply_row_changes(write.writer,
                           put_setting_change(SettingRow{key, *document, write.writer.hlc, write.writer.at}));
}

Result<void> set_setting_case(OpenWrite& write, uint32_t, const Command& command) {
  const auto& c = std::get<SetSetting>(command);
  // A JSON null is no document either: both forms delete the setting.
  const json::Value* document = c.json && !c.json->is_null() ? &*c.json : nullptr;
  return set_setting(write, c.key, document);
}

Result<void> patch_setting_case(OpenWrite& write, uint32_t, const Command& command) {
  const auto& c = std::get<PatchSetting>(command);
  auto stored = read_setting_row(write.conn(), c.key);
  if (!stored) return fail(std::move(stored.error()));
  json::Value merged;
  if (*stored && (*stored)->json.is_object()) {
    merged = std::move((*stored)->json);
  } else {
    merged.set("version", json::Value(uint64_t{1}));
  }
  for (const auto& [name, value] : c.set) {
    if (value.is_null()) {
      merged.erase(name);
    } else {
      merged.set(name, value);
    }
  }
  // A patch always rewrites the row, an empty one too: the new updatedAt counts as a change.
  const bool before = std::exchange(write.writer.counts_updated_at, true);
  auto r = set_setting(write, c.key, &merged);
  write.writer.counts_updated_at = before;
  return r;
}

}  // namespace

void add_setting_cases(CommandCases& cases) {
  cases.cases[command_op_index("setSetting")] = set_setting_case;
  cases.cases[command_op_index("patchSetting")] = patch_setting_case;
}

}  // namespace tw::core
