// The wait for the person's OK. When the engine refuses a call of twk or an MCP client with
// needsApproval and an ask that carries no AI mode, the ask is filed as "Privacy/asks/{id}" for
// the desktop app to show as an Approve card, one line goes to standard error, and the tool runs
// again once a second until the answer changes or the wait runs out. Other callers, and asks of
// the ask-first and plan modes, get the refusal at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// What the wait takes from the world; each empty member uses the real one.
struct ApprovalWaitHooks {
  std::function<std::chrono::steady_clock::time_point()> now;   // monotonic clock
  std::function<void(std::chrono::milliseconds)> sleep;          // on the caller's thread
  std::function<int64_t()> wall_ms;                              // the filing time
  std::function<void(std::string_view line)> print;              // one line, with its line break
  // How long the wait sleeps between two runs (the last sleep is cut to the time left).
  std::chrono::milliseconds poll{1000};
  // Asked before and after each sleep: true stops the wait there, unanswered. The filed asks
  // stay, as after any wait that ends without an answer, and the last needsApproval error comes
  // back as it is (the caller that stopped the wait knows why it did). A sleep should end early
  // once this turns true.
  std::function<bool()> stopped;
  // The longest the caller can wait for an answer (a client whose requests time out): the wait
  // ends then as one that runs out, so the caller hears the needsApproval answer and its fix
  // rather than nothing. None: the whole wait.
  std::optional<std::chrono::milliseconds> answer_within;
  // Called before each sleep with the turn (1, 2, …) and "Waiting for your OK in the Tarnwick app
  // ({what})." (what the card asks), so that a caller can show it is still waiting.
  std::function<void(uint64_t turn, std::string_view message)> progress;
};

// The wait length in seconds: TW_APPROVAL_WAIT_SECS, read on every call; 120 when unset or not a
// plain unsigned decimal number (blanks around it and a leading "+" allowed); 0 means no wait.
uint64_t approval_wait_secs();

ToolAnswer wait_for_approval(std::string_view name, ToolHost& host, const core::Actor& caller,
                             const json::Value& arguments, uint64_t wait_secs, const ApprovalWaitHooks& hooks = {});

// The same wait around any run of a call (each run gets the arguments afresh): what
// wait_for_approval does with call_tool.
ToolAnswer wait_for_approval_of(const std::function<ToolAnswer()>& run, ToolHost& host, const core::Actor& caller,
                                uint64_t wait_secs, const ApprovalWaitHooks& hooks = {});

// The settings document filed for an ask (the read form or the permission form), `at_ms` being
// the filing time.
json::Value approval_ask_record(const ApprovalAsk& ask, int64_t at_ms);

}  // namespace tw::tools
