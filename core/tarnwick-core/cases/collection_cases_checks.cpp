/*
 * Guards that end a command by returning an error before any row is written. The protected-setting
 * functions funnel into one decision made from the actor and an automation flag; the OpenWrite
 * forms only gather those two values and pass them on. Permission keys for an AI caller are noted
 * as a side effect, so a success here can still depend on the batch's later permission check. The
 * reads hand storage errors up unchanged, separate from a row that is simply absent.
 */
#include "core/tarnwick-core/cases/collection_cases_checks.h"

#include <fmt/format.h>

#include <utility>

#include "core/json/value.h"
#include "core/schema/permissions/ai_permissions.h"
#include "core/schema/permissions/settings_links.h"
#include "core/schema/permissions/tool_catalogue.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/thread_cells.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

constexpr std::string_view kTrashCollectionsGroup = "trash_collections";
constexpr std::string_view kAutomationAiKey = "automation";

// A trimmed text, none when nothing is left.
std::optional<std::string_view> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The view points into the caller's string, so that string must outlive the result. Both uses
  // compare two views within one expression, which keeps to this.
  auto t = schema::trim_unicode_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

PermissionAsk trash_collections_ask() {
  const auto* info = schema::permission_group_info(kTrashCollectionsGroup);
  // The catalogue lookup can give null, so the label has a fallback instead of being read
  // unconditionally.
  return PermissionAsk{fmt::format("group:{}", kTrashCollectionsGroup),
                       info ? std::string(info->label) : std::string("This group"),
                       "Settings → Security → AI permissions", schema::group_settings_link(kTrashCollectionsGroup)};
}

}  // namespace

// The test is for equality, so version 0 is refused just as version 2 is.
Result<void> check_document_version(std::string_view label, uint32_t version) {
  if (version == 1) return {};
  return fail(EngineError::make(ErrorCode::Invalid,
                                fmt::format("{} has version {}; only version {} exists.", label, version, 1),
                                fmt::format("Set \"version\": {}.", 1)));
}

Result<void> check_banner_version(uint32_t version) { return check_document_version(kBannerVersionLabel, version); }

bool automation_running_now(const OpenWrite& write) { return write.services.automation_running() || in_automation(); }

Result<void> check_protected_setting_change(const Actor& actor, bool automation_running, std::string_view label) {
  // This comes before the look at the actor, so a running automation is refused whoever the actor
  // is, the importer and the person included.
  if (automation_running) {
    return fail(EngineError::make(ErrorCode::Refused,
                                  fmt::format("{} is a protected setting; an automation cannot change it.", label),
                                  fmt::format("Leave {} out of the automation. The person changes it in the app.", label)));
  }
  switch (actor.kind) {
    case schema::ActorKind::User:
      return check_person_only_change(label);
    case schema::ActorKind::Import:
      return {};
    default:
      return fail(EngineError::make(
          ErrorCode::Refused,
          fmt::format("{} is a protected setting; {} cannot change it.", label, actor_kind_name(actor.kind)),
          fmt::format("Leave {} out of the change. The person changes it in the app.", label)));
  }
}

Result<void> check_protected_setting_write(const OpenWrite& write, std::string_view label) {
  return check_protected_setting_change(write.actor(), automation_running_now(write), label);
}

// Takes the connection, actor and flag one by one, so it can run without an OpenWrite.
Result<void> check_trash_collection_move(Connection& conn, const Actor& actor, bool automation_running,
                                         std::string_view name) {
  // Outside an automation this is no verdict: the key is noted for an AI caller and the call
  // succeeds. The stored security settings are read only for an automation.
  if (!automation_running) {
    if (acts_for_ai(actor)) note_permission_key(kTrashCollectionsGroup);
    return {};
  }
  auto stored = read_setting_row(conn, "security");
  if (!stored) return fail(std::move(stored.error()));
  // With no security row the lookup runs on a default JSON value, and the automation is refused
  // unless that yields Allow.
  const json::Value security = *stored ? (*stored)->json : json::Value();
  // Only Allow passes. Any other level is refused here, and the refusal carries the permission
  // ask.
  if (schema::group_permission(security, kAutomationAiKey, kTrashCollectionsGroup) == schema::PermissionLevel::Allow) {
    return {};
  }
  return fail(EngineError::make(
                  ErrorCode::Refused,
                  fmt::format("AI is not allowed to move collections to the Trash; this automation cannot move \"{}\".",
                              name),
                  fmt::format("The person can allow it in the app: Settings → Security → AI permissions → \"Move "
                              "collections to the Trash\" (open it: {}). Until then, tell the person which collection "
                              "to delete; they do it in the app (the collection's ••• → Delete).",
                              schema::group_settings_link(kTrashCollectionsGroup)))
                  .with_permission(trash_collections_ask()));
}

Result<void> check_trash_collection_permission(OpenWrite& write, std::string_view name) {
  return check_trash_collection_move(write.conn(), write.actor(), automation_running_now(write), name);
}

Result<void> check_ai_instructions_change(OpenWrite& write, const std::optional<std::string>& old_text,
                                          const std::optional<std::string>& new_text) {
  // Both sides are trimmed before the comparison: "Short" against " Short\n" is no change, and
  // neither is a missing text against one of blanks only. This comes first, so a caller that may
  // not change the instructions can still send them back as they are.
  if (trimmed_or_none(old_text) == trimmed_or_none(new_text)) return {};
  // An AI inside an automation fails this test and falls through to the protected check, which
  // refuses it with the automation text.
  if (acts_for_ai(write.actor()) && !automation_running_now(write)) {
    note_permission_key("always_read");
    return {};
  }
  return check_protected_setting_write(write, "The AI instructions");
}

Result<void> check_tags_exist(Connection& conn, const std::vector<std::string>& tag_ids) {
  for (const auto& id : tag_ids) {
    auto tag = read_tag_row(conn, id);
    // The outer result tells whether the read worked, the inner optional whether the row exists.
    // They need separate tests, or a storage failure would be reported as a missing tag.
    if (!tag) return fail(std::move(tag.error()));
    if (!*tag) return fail(EngineError::not_found("tag", id));
  }
  return {};
}

Result<std::vector<EntryRow>> read_collection_entries(Connection& conn, std::string_view collection_id) {
  // Built once, on the first call. The query has no filter on deleted_at, which is what brings in
  // the entries in the Trash.
  static const std::string sql = fmt::format("SELECT {} FROM entry WHERE collection_id = ?1", kEntryColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, map_entry_row));
}

}  // namespace tw::core
