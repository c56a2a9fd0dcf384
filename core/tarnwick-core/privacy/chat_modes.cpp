/*
 * Decides whether a batch from an AI may go ahead under its working mode, and words the refusal or
 * the question when it may not. `check_chat_mode` first gets the mode from `effective_chat_mode`,
 * then lets through auto mode and the exempt writes, and only then applies the rules of the mode.
 * Which rules apply depends on whether a chat came back with the mode: without one the caller is
 * told to ask in its own conversation, with one the approval grants are consulted. Storage errors
 * on the way are passed on as failures and do not count as permission.
 */
#include "core/tarnwick-core/privacy/chat_modes.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/privacy/setting_document.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

using schema::ActorKind;
using schema::AiMode;

// Counts distinct operation names, because `change_summary` removes repeats before it cuts the
// list.
constexpr size_t kSummaryNames = 6;

// Starts with a space because it is appended straight after a finished sentence.
constexpr std::string_view kModeAgain =
    " When the person says yes in your conversation, run the call again with --mode auto (only if the person chose "
    "it).";

EngineError chat_mode_refused(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

// A batch that only files questions or writes the caller's own Connected AIs record.
bool only_questions(const Actor& caller, const std::vector<Command>& commands) {
  // `std::all_of` is true for an empty range, so without this line an undo would pass as a filing
  // of questions.
  if (commands.empty()) return false;
  return std::all_of(commands.begin(), commands.end(), [&](const Command& c) {
    const auto* set = std::get_if<SetSetting>(&c);
    // Every command has to qualify. One ordinary change among the questions subjects the whole
    // batch to the mode.
    return set && (is_asks_setting_key(set->key) || is_own_connected_record_key(caller, set->key));
  });
}

// Handles callers for which no chat applies. No grants are looked up here: ask first, plan and
// read only refuse outright, and the fix text tells the caller how the person can allow the
// change.
Result<void> check_without_chat(const Actor& caller, AiMode mode) {
  const std::string_view kind = actor_kind_name(caller.kind);
  switch (mode) {
    case AiMode::AskFirst:
      return fail(chat_mode_refused(fmt::format("{} runs in Ask first mode: every change needs the person's OK first.", kind),
                          fmt::format("Tell the person exactly what you want to change and ask them.{}", kModeAgain)));
    case AiMode::Plan:
      return fail(
          chat_mode_refused(fmt::format("{} runs in Plan mode: nothing changes until the person approves a plan.", kind),
                  fmt::format("Show the person your plan: every change you would make, in order.{}", kModeAgain)));
    case AiMode::ReadOnly:
      return fail(chat_mode_refused(fmt::format("{} runs in Read only mode, so it cannot change anything.", kind),
                          "Answer from what you can read. Tell the person what you would change; they run twk "
                          "without --mode read-only to allow changes."));
    // `check_chat_mode` returns earlier for auto, so its calls do not reach this case; it would
    // let the change through.
    case AiMode::Auto:
      break;
  }
  return {};
}

// Treats an empty id like a missing one, so that no grant is looked up for a blank message or
// call.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

// Handles the app's own AI in a chat. Read only refuses whatever has been granted, plan needs an
// approval for the current turn, and ask first needs one for the call or the whole chat.
Result<void> check_in_chat(const Actor& caller, AiMode mode, const std::string& chat_id,
                           const std::vector<Command>& commands) {
  const std::optional<Reason>& reason = caller.reason;
  switch (mode) {
    case AiMode::ReadOnly:
      return fail(chat_mode_refused("This chat is in Read only mode, so the AI cannot change anything.",
                          "Answer from what you can read, and tell the person what you would change. Only the person "
                          "changes the mode: the gear under the chat box → Mode.")
                      .with_permission(chat_mode_permission(chat_id)));
    case AiMode::Plan: {
      const auto message_id = reason ? non_empty(reason->message_id) : std::nullopt;
      // The approval belongs to one message. A plan run for message "m1" does not let through
      // changes that come with "m2".
      if (message_id && turn_approved(caller, *message_id)) return {};
      return fail(chat_mode_refused("This chat is in Plan mode: nothing changes until the person runs the plan.",
                          "Read what you need, then propose the plan (propose_plan) and stop. When the person presses "
                          "Run the plan, the changes of that turn go through.")
                      .with_permission(chat_mode_permission(chat_id)));
    }
    case AiMode::AskFirst: {
      const auto call_id = reason ? non_empty(reason->tool_call_id) : std::nullopt;
      // The two keys are the two scopes an answer can have: "call:t1" covers one tool call,
      // "chat:ask" everything in the chat "ask".
      const std::optional<std::string> call_key = call_id ? std::optional("call:" + *call_id) : std::nullopt;
      const std::string chat_key = "chat:" + chat_id;
      const GrantState by_call = call_key ? has_approval_grant(caller, *call_key) : GrantState::Unasked;
      const GrantState by_chat = has_approval_grant(caller, chat_key);
      // Denials are tested before grants, so a Skip for either scope wins over a yes for the
      // other. Swapping the two tests would let a skipped call through once the whole chat was
      // allowed.
      if (by_call == GrantState::Denied || by_chat == GrantState::Denied) {
        return fail(chat_mode_refused("This chat is in Ask first mode, and the person chose Skip for this change.",
                            "Leave this change out and go on without it. Do not ask again for the same change."));
      }
      if (by_call == GrantState::Granted || by_chat == GrantState::Granted) return {};
      ApprovalAsk ask;
      ask.program = caller.program;
      ask.actor_kind = caller.kind;
      // Asks about the narrowest scope there is: the call if it has an id, otherwise the chat. The
      // answer has to be stored under this same key for the lookups above to find it on the next
      // try.
      ask.target = call_key ? *call_key : chat_key;
      ask.mode = AiMode::AskFirst;
      ask.chat_id = chat_id;
      if (reason && reason->tool) ask.tool = reason->tool;
      ask.summary = change_summary(commands);
      ask.ai_key = caller.ai_key();
      if (caller.paired) ask.ai_name = caller.paired->name;
      // Unlike the refusals, this uses its own error code and carries the filled-in question, so
      // the app can show it to the person.
      return fail(EngineError::make(ErrorCode::NeedsApproval,
                                    "This chat is in Ask first mode: this change needs the person's OK first.",
                                    "The app shows the person a card: Allow · Allow all in this chat · Skip. Wait for "
                                    "the answer; nothing was changed.")
                      .with_approval(std::move(ask)));
    }
    case AiMode::Auto:
      break;
  }
  return {};
}

}  // namespace

// Relies on the numeric order of the enum: a mode added to `AiMode` has to stand at the place that
// matches its strictness.
AiMode stricter_mode(AiMode a, AiMode b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

std::optional<AiMode> ai_mode_from_setting_text(std::string_view text) {
  std::string word(text);
  // Works on ASCII letters only and trims nothing: "Read-Only" becomes "read_only", while " plan"
  // keeps its space and names no mode.
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return schema::ai_mode_from_name(word);
}

Result<AiMode> default_chat_mode(Connection& conn) {
  auto security = read_setting_document(conn, "security");
  if (!security) return fail(std::move(security.error()));
  // A missing setting, a value that is not a string and an unknown word all give auto; only a
  // failed read is an error.
  if (!*security) return AiMode::Auto;
  const json::Value* member = member_at(**security, {"ai", "defaultChatMode"});
  if (!member || !member->is_string()) return AiMode::Auto;
  return ai_mode_from_setting_text(member->as_string()).value_or(AiMode::Auto);
}

Result<EffectiveChatMode> effective_chat_mode(Connection& conn, const Actor& caller) {
  if (!acts_for_ai(caller)) return EffectiveChatMode{};
  const AiMode own = caller.mode.value_or(AiMode::Auto);
  // Only the app's AI with a chat id in its reason goes on to the chat lookup. For other AI
  // callers a chat named in the reason is ignored and no chat id is returned, which later selects
  // `check_without_chat`.
  if (caller.kind != ActorKind::Ai || !caller.reason || !caller.reason->chat_id) return EffectiveChatMode{own, {}};
  const std::string& chat_id = *caller.reason->chat_id;
  auto chat = read_chat_row(conn, chat_id);
  if (!chat) return fail(std::move(chat.error()));
  // A chat that does not exist and a chat without a mode both leave this empty, so both take the
  // default below.
  std::optional<AiMode> chat_mode = *chat ? (*chat)->mode : std::nullopt;
  if (!chat_mode) {
    auto fallback = default_chat_mode(conn);
    if (!fallback) return fail(std::move(fallback.error()));
    chat_mode = *fallback;
  }
  // The chat id is returned even if the caller's own mode was the stricter one, so the refusal
  // still speaks of the chat.
  return EffectiveChatMode{stricter_mode(own, *chat_mode), chat_id};
}

Result<void> check_chat_mode(Connection& conn, const Actor& caller, const std::vector<Command>& commands,
                             bool skill_use) {
  auto effective = effective_chat_mode(conn, caller);
  if (!effective) return fail(std::move(effective.error()));
  // The order matters: the mode is read before the exemptions, so a storage error fails even a
  // batch that would have been exempt.
  if (effective->mode == AiMode::Auto) return {};
  if (only_questions(caller, commands)) return {};
  if (skill_use) return {};
  // The presence of a chat id, not the kind of caller, picks the rules from here on.
  if (!effective->chat_id) return check_without_chat(caller, effective->mode);
  return check_in_chat(caller, effective->mode, *effective->chat_id, commands);
}

PermissionAsk chat_mode_permission(std::string_view chat_id) {
  return PermissionAsk{"chat.mode", "The chat's mode", "The gear under the chat box → Mode",
                       fmt::format("tarnwick://chat/{}/mode", chat_id)};
}

std::string change_summary(const std::vector<Command>& commands) {
  if (commands.empty()) return "undo";
  std::vector<std::string_view> names;
  for (const Command& c : commands) {
    const std::string_view name = command_op_name(c);
    // A linear search keeps the names in the order of first use, and the list stays short because
    // each name enters once.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < names.size() && i < kSummaryNames; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  // Counts the names beyond the limit, not the commands: eight different operations give six names
  // and ", 2 more".
  if (names.size() > kSummaryNames) out += fmt::format(", {} more", names.size() - kSummaryNames);
  return out;
}

}  // namespace tw::core
