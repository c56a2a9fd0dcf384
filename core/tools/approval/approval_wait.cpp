/*
 * Runs a tool call and, when it is refused for want of approval, files the ask as a setting and
 * runs the call again until the answer changes, the time is up or the caller stops it. Both entry
 * points share one loop; the one that takes a tool name only wraps call_tool in a function.
 * Clocks, sleep and printing go through the hooks, which lets a test drive the loop without real
 * time. The loop carries the latest error and the targets it has already filed from turn to turn.
 */
#include "core/tools/approval/approval_wait.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/permissions/tool_catalogue.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tools/lib/call_tool.h"

namespace tw::tools {
namespace {

constexpr uint64_t kDefaultWaitSecs = 120;
constexpr size_t kWhatMaxChars = 300;

std::chrono::steady_clock::time_point now_of(const ApprovalWaitHooks& h) {
  return h.now ? h.now() : std::chrono::steady_clock::now();
}

void sleep_of(const ApprovalWaitHooks& h, std::chrono::milliseconds d) {
  if (h.sleep) {
    h.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

int64_t wall_ms_of(const ApprovalWaitHooks& h) {
  return h.wall_ms ? h.wall_ms() : platform::wall_clock_ms();
}

void print_of(const ApprovalWaitHooks& h, std::string_view line) {
  if (h.print) {
    h.print(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

bool stopped_of(const ApprovalWaitHooks& h) { return h.stopped && h.stopped(); }

// Both parts are needed, since the permission form reads kind and id without a further check; an
// ask with only one of them is recorded in the read form.
bool is_permission_ask(const ApprovalAsk& ask) { return ask.permission_kind && ask.permission_id; }

// The card line's "{what}".
std::string waiting_for(const ApprovalAsk& ask) {
  const std::string& who = ask.ai_name ? *ask.ai_name : ask.program;
  if (!ask.permission_kind) return fmt::format("{} wants to read {}", who, ask.collection_name);
  // Without a summary the tool's label stands in, and without that too the text reads "claude
  // wants to use a tool".
  if (!ask.summary) return fmt::format("{} wants to use {}", who, ask.tool_label ? *ask.tool_label : "a tool");
  return fmt::format("{} wants to: {}", who, *ask.summary);
}

bool waits_on(const core::Actor& caller, uint64_t wait_secs, const ToolAnswer& result) {
  using schema::ActorKind;
  if (caller.kind != ActorKind::Twk && caller.kind != ActorKind::Mcp) return false;
  // The result has to be known as a failure before its error is read, and the ask known to exist
  // before its mode is.
  if (wait_secs == 0 || result || result.error().code != ErrorCode::NeedsApproval) return false;
  return result.error().approval.has_value() && !result.error().approval->mode;
}

}  // namespace

uint64_t approval_wait_secs() {
  const char* raw = std::getenv("TW_APPROVAL_WAIT_SECS");
  if (raw == nullptr) return kDefaultWaitSecs;
  std::string_view text = raw;
  // Trimming stops at a malformed byte, which the number read then refuses.
  text = schema::trim_unicode_space(text);
  // from_chars takes no leading plus, so it is dropped here. A minus stays in and is refused for
  // an unsigned number, so "-5" gives 120.
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  // The whole text must be used up: "30s" stops at the "s" and gives the default, as does a number
  // too large for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kDefaultWaitSecs;
  return secs;
}

json::Value approval_ask_record(const ApprovalAsk& ask, int64_t at_ms) {
  json::Value r = json::Object{};
  r.set("version", 1);
  r.set("program", ask.program);
  r.set("actorKind", core::actor_kind_name(ask.actor_kind));
  r.set("at", std::max<int64_t>(at_ms, 0));
  if (!is_permission_ask(ask)) {
    r.set("target", ask.target);
    r.set("collectionId", ask.collection_id);
    r.set("collectionName", ask.collection_name);
    if (ask.entry_id) r.set("entryId", *ask.entry_id);
    // Key and name are written as a pair or not at all.
    if (ask.ai_key && ask.ai_name) {
      r.set("aiKey", *ask.ai_key);
      r.set("aiName", *ask.ai_name);
    }
    return r;
  }
  r.set("kind", "permission");
  std::string ai_key;
  if (ask.ai_key) {
    ai_key = *ask.ai_key;
  } else {
    // An ask without a key gets the one its kind and program give: an MCP caller named "claude"
    // becomes "mcp:claude".
    ai_key = core::Actor::make(ask.actor_kind, ask.program, "").ai_key().value_or("");
  }
  r.set("aiKey", ai_key);
  // A tool the catalogue does not know leaves its name, label and group as empty texts, so these
  // members are present either way.
  const schema::ToolInfo* tool = ask.tool ? schema::find_tool_info(*ask.tool) : nullptr;
  const schema::PermissionGroupInfo* group = tool ? schema::permission_group_info(tool->group) : nullptr;
  r.set("tool", tool ? tool->name : "");
  r.set("toolLabel", tool ? tool->label : "");
  r.set("group", tool ? tool->group : "");
  r.set("groupLabel", group ? group->label : "");
  r.set("permissionKind", *ask.permission_kind);
  r.set("permissionId", *ask.permission_id);
  // Rebuilt from kind and id; the ask's own target is not used in this form.
  r.set("target", fmt::format("{}:{}", *ask.permission_kind, *ask.permission_id));
  r.set("what", ask.summary ? std::string(core::first_chars(*ask.summary, kWhatMaxChars)) : std::string());
  if (ask.ai_name) r.set("aiName", *ask.ai_name);
  return r;
}

ToolAnswer wait_for_approval(std::string_view name, ToolHost& host, const core::Actor& caller,
                             const json::Value& arguments, uint64_t wait_secs, const ApprovalWaitHooks& hooks) {
  return wait_for_approval_of([&] { return call_tool(name, host, caller, arguments); }, host, caller, wait_secs, hooks);
}

ToolAnswer wait_for_approval_of(const std::function<ToolAnswer()>& run, ToolHost& host, const core::Actor& caller,
                                uint64_t wait_secs, const ApprovalWaitHooks& hooks) {
  ToolAnswer result = run();
  if (!waits_on(caller, wait_secs, result)) return result;

  // Taken after the first run, so the time that run took does not count against the wait.
  const auto start = now_of(hooks);
  // Seconds beyond what a clock can hold wait as long as it can.
  std::chrono::milliseconds wait = std::chrono::seconds(std::min<uint64_t>(wait_secs, 1ull << 32));
  // The bound can only shorten the wait: 50 s against 120 s gives 50 s, 500 s against 2 s leaves 2
  // s.
  if (hooks.answer_within && *hooks.answer_within < wait) wait = *hooks.answer_within;
  std::vector<std::string> filed;
  uint64_t turn = 0;
  EngineError current = std::move(result.error());
  for (;;) {
    // Refusals for Journal, Diary and Journal again file two asks. An error without an ask files
    // nothing, and the wait goes on.
    if (current.approval && std::ranges::find(filed, current.approval->target) == filed.end()) {
      // Refers into current, which is replaced at the end of the turn, so it must not be used
      // outside this block.
      const ApprovalAsk& ask = *current.approval;
      std::vector<core::Command> commands;
      commands.emplace_back(core::SetSetting{fmt::format("Privacy/asks/{}", core::new_row_id_text()),
                                             approval_ask_record(ask, wall_ms_of(hooks))});
      // A filing that fails is tried again on the next turn; the caller hears only of the wait.
      if (core::apply_commands(host, caller, std::nullopt, std::move(commands))) {
        filed.push_back(ask.target);
        print_of(hooks, fmt::format("twk: waiting for your OK in the Tarnwick app ({}).\n", waiting_for(ask)));
      }
    }
    // Comes after the filing, so a wait that is stopped before its first sleep still leaves its
    // ask for the app.
    if (stopped_of(hooks)) return fail(std::move(current));
    const auto elapsed = now_of(hooks) - start;
    // Tested before the sleep, with the run after it, so a 2 s wait at 1 s polls runs the call at
    // 0, 1 and 2 s: three runs and two sleeps.
    if (elapsed >= wait) break;
    if (hooks.progress) {
      hooks.progress(++turn, current.approval
                                 ? fmt::format("Waiting for your OK in the Tarnwick app ({}).", waiting_for(*current.approval))
                                 : std::string("Waiting for your OK in the Tarnwick app."));
    }
    sleep_of(hooks, std::min<std::chrono::milliseconds>(
                        hooks.poll, std::chrono::duration_cast<std::chrono::milliseconds>(wait - elapsed)));
    if (stopped_of(hooks)) return fail(std::move(current));
    ToolAnswer again = run();
    // Success and any other error end the wait. Another needsApproval goes round again, whatever
    // ask it carries.
    if (again || again.error().code != ErrorCode::NeedsApproval) return again;
    current = std::move(again.error());
  }
  // Reached only when the time is up. Just the fix text is replaced; code, message and ask stay as
  // the last run gave them. Rounding up makes a wait of 1500 ms read as 2 s.
  current.fix = fmt::format(
      "The Tarnwick app shows an Approve card for {}. Nobody answered in {} s. Approve it in the app, then run the call "
      "again.",
      current.approval ? current.approval->program : std::string("this program"),
      std::chrono::ceil<std::chrono::seconds>(wait).count());
  return fail(std::move(current));
}

}  // namespace tw::tools
