/*
 * Decides whether a caller with an AI key may read or change data, by weighing the security
 * setting against the tool and groups a request touches. The read and change checks each load that
 * setting, refuse an AI that is switched off, build a list of consulted permissions and pass it to
 * decide, which lets the request through, refuses it or returns an approval request. Noted
 * permission keys and the skill-use mark are state held outside the arguments, and a change check
 * consumes the noted keys. A caller without an AI key passes both checks without the setting being
 * read.
 */
#include "core/tarnwick-core/privacy/tool_permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/schema/permissions/ai_permissions.h"
#include "core/schema/permissions/settings_links.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/privacy/always_read.h"
#include "core/tarnwick-core/privacy/batch_summary.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kSecurityKey = "security";

// Returns a pointer into caller, so it is valid only while caller lives and its reason is left
// alone. Null covers both a missing reason and a reason without a tool.
const std::string* reason_tool(const Actor& caller) {
  return caller.reason && caller.reason->tool ? &*caller.reason->tool : nullptr;
}

// Null means either that no tool was named or that the schema does not know the name; callers
// treat the two alike and fall back to group permissions.
const schema::ToolInfo* known_reason_tool(const Actor& caller) {
  const std::string* tool = reason_tool(caller);
  return tool ? schema::find_tool_info(*tool) : nullptr;
}

// "call:" and the tool call id of the caller's reason, when it has a non-empty one.
std::optional<std::string> call_key(const Actor& caller) {
  // An empty id counts as none; otherwise unrelated calls without an id would share the bare key
  // "call:" and one answer would cover them all.
  if (!caller.reason || !caller.reason->tool_call_id || caller.reason->tool_call_id->empty()) return std::nullopt;
  return "call:" + *caller.reason->tool_call_id;
}

// Ids the schema does not know still get a readable label, so the refusal and prompt texts that
// quote it are never left with a gap.
std::string permission_label(const ConsultedPermission& p) {
  if (p.is_tool) {
    const schema::ToolInfo* tool = schema::find_tool_info(p.id);
    return std::string(tool ? tool->label : "This tool");
  }
  const schema::PermissionGroupInfo* group = schema::permission_group_info(p.id);
  return std::string(group ? group->label : "This group");
}

std::string permission_link(const ConsultedPermission& p) {
  return p.is_tool ? schema::tool_settings_link(p.id) : schema::group_settings_link(p.id);
}

// Built for a permission whose state is Never. It carries the permission's key, label and link as
// data besides the text, which said_no_refusal does not.
EngineError never_refusal(const Actor& caller, const ConsultedPermission& p) {
  return EngineError::make(ErrorCode::Refused,
                           fmt::format("\"{}\" is set to Never for {}, so it was not done.", permission_label(p),
                                       ai_display_name(caller)),
                           fmt::format("Do not try another way. Tell the person; only they can change it in {}: {}",
                                       kAiPermissionsPlace, permission_link(p)))
      .with_permission(permission_ask_for(p));
}

// Used when the state is Ask and a grant lookup came back Denied, so the setting itself does not
// forbid the action. The text therefore speaks of this task and gives no settings link.
EngineError said_no_refusal(const Actor& caller, const ConsultedPermission& p) {
  return EngineError::make(ErrorCode::Refused,
                           fmt::format("The person said no to \"{}\" for {}.", permission_label(p),
                                       ai_display_name(caller)),
                           "Leave this change out and go on without it. Do not ask again in this task.");
}

// Fills the approval request that travels inside a NeedsApproval error. Nothing waits here: the
// caller gets the error at once, and a later attempt passes only if decide then finds a grant.
EngineError ask_first(const Actor& caller, const ConsultedPermission& p, std::string summary) {
  ApprovalAsk ask;
  ask.program = caller.program;
  ask.actor_kind = caller.kind;
  const auto call = call_key(caller);
  // The target is one of the two keys decide looks up. An in-app AI with call id "c7" gets
  // "call:c7", which decide accepts for each Ask permission of that call; other callers get the
  // permission's own key, such as "group:trash".
  ask.target = caller.kind == ActorKind::Ai && call ? *call : p.key();
  if (caller.kind == ActorKind::Ai && caller.reason) ask.chat_id = caller.reason->chat_id;
  if (const std::string* tool = reason_tool(caller)) ask.tool = *tool;
  ask.summary = std::move(summary);
  ask.permission_kind = p.is_tool ? "tool" : "group";
  ask.permission_id = p.id;
  // A known tool supplies the group even when p is a different group's permission. Without one, a
  // group permission names itself, and a tool permission leaves the group unset.
  if (const schema::ToolInfo* tool = known_reason_tool(caller)) {
    ask.group = std::string(tool->group);
    ask.tool_label = std::string(tool->label);
  } else if (!p.is_tool) {
    ask.group = p.id;
  }
  ask.ai_key = caller.ai_key();
  if (caller.paired) ask.ai_name = caller.paired->name;
  return EngineError::make(ErrorCode::NeedsApproval,
                           fmt::format("\"{}\" is set to Ask first: it needs the person's OK in the app.",
                                       permission_label(p)),
                           "The app shows the person a prompt with Allow once, Always allow and Don't allow. Wait for "
                           "the answer; nothing was changed.")
      .with_approval(std::move(ask));
}

// Steps shared by reads and changes: a Never first, then each Ask first in order against the
// grants for its key and for the call key.
template <class Summary>
Result<void> decide(const Actor& caller, const std::vector<ConsultedPermission>& consulted, Summary&& summary) {
  // The first loop finishes before the second starts, so a Never anywhere in the list refuses
  // before the person is asked about something that could not go through anyway.
  const auto call = call_key(caller);
  for (const ConsultedPermission& p : consulted) {
    if (p.state == PermissionState::Never) return fail(never_refusal(caller, p));
  }
  for (const ConsultedPermission& p : consulted) {
    if (p.state != PermissionState::Ask) continue;
    const GrantState own = has_approval_grant(caller, p.key());
    // A denial under either key outweighs a grant under the other, so the Denied test must stay
    // ahead of the Granted one. Without a call key, only the permission's own grant counts.
    const GrantState by_call = call ? has_approval_grant(caller, *call) : GrantState::Unasked;
    if (own == GrantState::Denied || by_call == GrantState::Denied) return fail(said_no_refusal(caller, p));
    if (own == GrantState::Granted || by_call == GrantState::Granted) continue;
    // Only the first unanswered Ask is reported, so two open Asks with separate keys take two
    // rounds. The summary is built here and not earlier, which spares requests that need no prompt
    // the work.
    return fail(ask_first(caller, p, summary()));
  }
  return {};
}

// Lower ranks sort first in check_change_permissions: Never, then Ask, then Allow.
int strictness_rank(PermissionState s) {
  switch (s) {
    case PermissionState::Never: return 0;
    case PermissionState::Ask: return 1;
    case PermissionState::Allow: return 2;
  }
  return 2;
}

// Both sides are folded to lower case for ASCII letters only, byte by byte, so the match ignores
// case without depending on the locale. A key shorter than the prefix is turned away first, which
// keeps the indexing in range.
bool begins_with_asks_prefix(std::string_view key) {
  if (key.size() < kAsksSettingPrefix.size()) return false;
  for (size_t i = 0; i < kAsksSettingPrefix.size(); ++i) {
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    const char p = kAsksSettingPrefix[i] >= 'A' && kAsksSettingPrefix[i] <= 'Z'
                       ? static_cast<char>(kAsksSettingPrefix[i] - 'A' + 'a')
                       : kAsksSettingPrefix[i];
    if (c != p) return false;
  }
  return true;
}

// Each command must qualify on its own, so one ordinary change in the batch ends the exemption for
// the whole batch. PatchSetting does not qualify, whatever its key.
bool only_questions_or_own_record(const Actor& caller, const std::vector<Command>& commands, bool allow_questions) {
  // std::all_of is true for an empty range, so without this test an empty batch would skip the
  // permission checks.
  if (commands.empty()) return false;
  return std::all_of(commands.begin(), commands.end(), [&](const Command& c) {
    const auto* set = std::get_if<SetSetting>(&c);
    if (!set) return false;
    return (allow_questions && begins_with_asks_prefix(set->key)) || is_own_connected_record_key(caller, set->key);
  });
}

// The plain group of an entry command, or memory_skills when the entry's collection is named
// memory or skills.
Result<std::string_view> entry_group(Connection& conn, std::string_view entry_id, std::string_view plain) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  // An entry that is not found has no collection to test, so the command's plain group applies;
  // only a failing read is an error.
  if (!*entry) return plain;
  auto named = is_memory_or_skills_collection(conn, (*entry)->collection_id);
  if (!named) return fail(std::move(named.error()));
  return *named ? std::string_view("memory_skills") : plain;
}

// Only the part before the first slash counts, in any ASCII case: "Automations/daily" gives
// "automations", while "automations_old/x" gives "settings". A key without a slash is compared
// whole. The result views a literal, not the local string.
std::string_view setting_group(std::string_view key) {
  const std::string_view first = key.substr(0, key.find('/'));
  std::string lower(first);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "automations" ? "automations" : "settings";
}

}  // namespace

// Gives "tool:" or "group:" before the id, so a tool and a group with the same id keep separate
// grants.
std::string ConsultedPermission::key() const { return fmt::format("{}:{}", is_tool ? "tool" : "group", id); }

// A missing row gives a default JSON value and not an error, so the permission lookups run against
// an empty setting; a failing read is passed on.
Result<json::Value> read_security_settings(Connection& conn) {
  auto row = read_setting_row(conn, kSecurityKey);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return json::Value();
  return std::move((*row)->json);
}

// The order of tests matters: a paired name comes before the generic "twk", and the program name
// is used only when it holds more than white space.
std::string ai_display_name(const Actor& caller) {
  if ((caller.kind == ActorKind::Twk || caller.kind == ActorKind::Mcp) && caller.paired) return caller.paired->name;
  if (caller.kind == ActorKind::Ai) return "the AI in the app";
  if (caller.kind == ActorKind::Twk) return "twk";
  if (!schema::trim_unicode_space(caller.program).empty()) return caller.program;
  return "this AI";
}

// The key "unpaired" stands for every AI without a key, so the text then names that group and not
// the single caller. The attached permission is keyed "ai:" plus the record key, apart from the
// "tool:" and "group:" keys.
EngineError ai_switched_off_refusal(const Actor& caller, std::string_view ai_key) {
  const std::string key(schema::permission_record_key(ai_key));
  const bool unpaired = key == "unpaired";
  const std::string subject = unpaired ? std::string("AIs without a key") : ai_display_name(caller);
  const std::string switch_label = unpaired ? std::string("AIs without a key are allowed") : subject + " is allowed";
  const std::string link = schema::connected_settings_link(key);
  return EngineError::make(
             ErrorCode::Refused,
             fmt::format("The person turned off {} in Connected AIs, so it cannot read or change anything.", subject),
             fmt::format("Stop and tell the person. Only they can turn it back on: {} → Connected AIs ({}).",
                         kAiPermissionsPlace, link))
      .with_permission(
          PermissionAsk{"ai:" + key, switch_label, fmt::format("{} → Connected AIs", kAiPermissionsPlace), link});
}

PermissionAsk permission_ask_for(const ConsultedPermission& p) {
  return PermissionAsk{p.key(), permission_label(p), std::string(kAiPermissionsPlace), permission_link(p)};
}

// The Never here is only a filler: permission_ask_for uses the id and the tool flag and does not
// look at the state.
PermissionAsk group_permission_ask(std::string_view group) {
  return permission_ask_for(ConsultedPermission{std::string(group), false, PermissionState::Never});
}

// Clears both pieces of outside state. check_change_permissions clears the noted keys itself but
// leaves the skill-use mark as it was, so a mark left set would let later changes past the tool
// and group checks.
void reset_permission_context() {
  clear_permission_keys();
  set_skill_use_mark(false);
}

Result<void> check_read_permission(Connection& conn, const Actor& caller) {
  const auto ai_key = caller.ai_key();
  if (!ai_key) return {};
  auto security = read_security_settings(conn);
  if (!security) return fail(std::move(security.error()));
  if (!schema::is_ai_allowed(*security, *ai_key)) return fail(ai_switched_off_refusal(caller, *ai_key));

  const schema::ToolInfo* tool = known_reason_tool(caller);
  ConsultedPermission p;
  std::string summary;
  // A read-only tool answers for itself through its own permission. A read made under a tool that
  // can change things, or under no known tool, falls to the "read" group, though a known tool's
  // label still serves as the summary.
  if (tool && tool->read_only) {
    p = ConsultedPermission{std::string(tool->name), true, schema::tool_permission(*security, *ai_key, tool->name)};
    summary = std::string(tool->label);
  } else {
    p = ConsultedPermission{"read", false, schema::group_permission(*security, *ai_key, "read")};
    summary = tool ? std::string(tool->label) : std::string("Read your data");
  }
  return decide(caller, {p}, [&] { return summary; });
}

// Maps a command to the group whose setting governs it. Entry commands and CreateEntry may query
// the database, because the collection can move them to "memory_skills". The views returned point
// at literals, so they outlive the command.
Result<std::string_view> command_permission_group(Connection& conn, const Command& command) {
  using Plain = std::string_view;
  return std::visit(
      [&](const auto& c) -> Result<std::string_view> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CreateCollection> || std::is_same_v<T, UpdateCollection> ||
                      std::is_same_v<T, CreateProperty> || std::is_same_v<T, UpdateProperty> ||
                      std::is_same_v<T, DeleteProperty> || std::is_same_v<T, CreateTag> ||
                      std::is_same_v<T, UpdateTag> || std::is_same_v<T, DeleteTag> ||
                      std::is_same_v<T, CreateGlobalCollection> || std::is_same_v<T, UpdateGlobalCollection> ||
                      std::is_same_v<T, Purge> || std::is_same_v<T, SetRowTimes>) {
          return Plain("structure");
        } else if constexpr (std::is_same_v<T, DeleteCollection>) {
          return Plain("trash_collections");
        } else if constexpr (std::is_same_v<T, RestoreCollection> || std::is_same_v<T, RestoreProperty> ||
                             std::is_same_v<T, RestoreTag> || std::is_same_v<T, RestoreGlobalCollection> ||
                             std::is_same_v<T, RestoreChat>) {
          return Plain("undo");
        } else if constexpr (std::is_same_v<T, DeleteGlobalCollection> || std::is_same_v<T, DeleteChat>) {
          return Plain("trash");
        } else if constexpr (std::is_same_v<T, MoveToCollection> || std::is_same_v<T, CreateChat> ||
                             std::is_same_v<T, UpdateChat> || std::is_same_v<T, AppendMessage> ||
                             std::is_same_v<T, AddAttachment> || std::is_same_v<T, UpdateAttachment>) {
          return Plain("entries");
        } else if constexpr (std::is_same_v<T, SetSetting> || std::is_same_v<T, PatchSetting>) {
          return setting_group(c.key);
        } else if constexpr (std::is_same_v<T, CreateEntry>) {
          auto named = is_memory_or_skills_collection(conn, c.collection_id);
          if (!named) return fail(std::move(named.error()));
          return *named ? Plain("memory_skills") : Plain("entries");
        } else if constexpr (std::is_same_v<T, DeleteEntry>) {
          return entry_group(conn, c.id, "trash");
        } else if constexpr (std::is_same_v<T, RestoreEntry>) {
          return entry_group(conn, c.id, "undo");
        } else if constexpr (std::is_same_v<T, SetValue> || std::is_same_v<T, AddMember> ||
                             std::is_same_v<T, RemoveMember> || std::is_same_v<T, EditDocument>) {
          return entry_group(conn, c.entry_id, "entries");
        } else {
          // Lists what may reach the last branch, so a command type added to the variant stops the
          // build until it is given a group.
          static_assert(std::is_same_v<T, UpdateEntry> || std::is_same_v<T, MoveEntry> ||
                        std::is_same_v<T, DuplicateEntry>);
          return entry_group(conn, c.id, "entries");
        }
      },
      static_cast<const Command::Base&>(command));
}

Result<void> check_change_permissions(Connection& conn, const Actor& caller, const std::vector<Command>& commands) {
  // The noted keys are taken and cleared before the first return, so that keys noted for one batch
  // cannot leak into the next, whichever way this call ends.
  const std::vector<std::string> noted = noted_permission_keys();
  clear_permission_keys();
  const auto ai_key = caller.ai_key();
  if (!ai_key) return {};
  // The engine's own record of this AI's use goes through whatever the person chose; everything
  // else, skill bookkeeping and questions included, first needs the AI to be switched on.
  if (only_questions_or_own_record(caller, commands, false)) return {};
  auto security = read_security_settings(conn);
  if (!security) return fail(std::move(security.error()));
  if (!schema::is_ai_allowed(*security, *ai_key)) return fail(ai_switched_off_refusal(caller, *ai_key));
  // With the mark set, tool and group permissions are skipped for whatever the batch holds; only
  // the switched-off test above still applies.
  if (skill_use_mark()) return {};
  if (only_questions_or_own_record(caller, commands, true)) return {};

  std::vector<ConsultedPermission> consulted;
  std::string_view tool_group;
  if (const schema::ToolInfo* tool = known_reason_tool(caller)) {
    consulted.push_back({std::string(tool->name), true, schema::tool_permission(*security, *ai_key, tool->name)});
    // The tool's own permission stands in for its group, which the loop below then skips. A tool
    // in "entries" that also changes a setting is checked as the tool plus "settings".
    tool_group = tool->group;
  }
  std::vector<std::string> groups = noted;
  // A batch without commands yields no group of its own, so it is checked as "undo" and does not
  // pass unchecked.
  if (commands.empty()) groups.emplace_back("undo");
  for (const Command& command : commands) {
    auto group = command_permission_group(conn, command);
    if (!group) return fail(std::move(group.error()));
    groups.emplace_back(*group);
  }
  // Each group is consulted once, in order of first appearance. With no known tool, noted "trash"
  // and commands giving "entries", "entries" and "trash" leave just "trash" and "entries".
  for (const std::string& group : groups) {
    if (group == tool_group) continue;
    const bool seen = std::any_of(consulted.begin(), consulted.end(),
                                  [&](const ConsultedPermission& p) { return !p.is_tool && p.id == group; });
    if (seen) continue;
    consulted.push_back({group, false, schema::group_permission(*security, *ai_key, group)});
  }
  // The order decides which permission a refusal or prompt names first. A tool at Ask with
  // "entries" at Allow and "trash" at Ask becomes "trash", the tool, "entries": a group goes
  // before a tool of equal strictness, and the stable sort keeps equal groups in the order found.
  std::stable_sort(consulted.begin(), consulted.end(), [](const ConsultedPermission& a, const ConsultedPermission& b) {
    const int ra = strictness_rank(a.state), rb = strictness_rank(b.state);
    if (ra != rb) return ra < rb;
    return !a.is_tool && b.is_tool;
  });
  return decide_permissions(caller, consulted, conn, commands);
}

// Treats the tool as Ask without reading its stored state, so existing grants still let it through
// or refuse it. Moving the summary out is sound because decide returns straight after calling for
// it, so the lambda runs at most once.
Result<void> ask_first_for_tool(const Actor& caller, std::string_view tool, std::string summary) {
  const std::vector<ConsultedPermission> consulted = {{std::string(tool), true, PermissionState::Ask}};
  return decide(caller, consulted, [&] { return std::move(summary); });
}

// The commands serve only to word the prompt; the decision rests on the consulted list, whose
// order the caller must already have set.
Result<void> decide_permissions(const Actor& caller, const std::vector<ConsultedPermission>& consulted,
                                Connection& conn, const std::vector<Command>& commands) {
  return decide(caller, consulted, [&] { return batch_summary(conn, commands); });
}

}  // namespace tw::core
