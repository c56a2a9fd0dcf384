// The privacy gate: whether one caller may read or change one collection or entry. Reading and
// changing get the same answer. AI callers (kinds ai, twk, mcp) are held to the item's AI choice
// and hidden flag; other callers only to the unlock state of their browser, unless an automation
// the person did not make runs on this thread (then everyone is held to the AI rules).
//
// The person's answers to Approve cards reach the gate as approval grants, loaded once per
// outermost operation of an AI caller into a per-thread cell (with_approval_grants).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::json {
class Value;
}

namespace tw::core {

// The item a refusal describes: a collection, or an entry with its collection.
struct GateItem {
  const CollectionRow& collection;
  const EntryRow* entry = nullptr;
};

enum class GrantState { Granted, Denied, Unasked };

// One element of the stored "grants" array as held in memory, or none when it has no text
// "target" or is no longer valid at `now_ms` (an answer other than "always" without a whole-number
// "until" counts as already over).
std::optional<ApprovalGrant> read_approval_grant(const json::Value& element, int64_t now_ms);
// Whether `grant` answers a request for `target` by `caller` carrying `key` ("paired:" and the
// caller's pairing for a paired AI, else none): same target, the caller's kind, its program or
// "*", and the same key or none on both sides.
bool grant_matches(const ApprovalGrant& grant, std::string_view target, const Actor& caller,
                   const std::optional<std::string>& key);

// The grants of a "Privacy/approvals" document that are still valid at `now_ms`, in stored
// order; anything malformed only leaves fewer grants.
std::vector<ApprovalGrant> approval_grants_from_setting(const json::Value& doc, int64_t now_ms);

// The gate: nothing when the caller may reach the item, else the refusal (refused, or
// needsApproval with its ApprovalAsk).
Result<void> check_ai_access(const Actor& caller, AiAccess choice, bool hidden, const GateItem& item);
// The entry's own choice (its collection's when it has none); hidden when either is hidden.
Result<void> check_entry_access(const Actor& caller, const EntryRow& entry, const CollectionRow& collection);
Result<void> check_collection_access(const Actor& caller, const CollectionRow& collection);
// The yes-or-no forms: any refusal, needsApproval included, is false.
bool may_read_entry(const Actor& caller, const EntryRow& entry, const CollectionRow& collection);
bool may_read_collection(const Actor& caller, const CollectionRow& collection);
// check_entry_access with the automation flag set for the one call.
Result<void> check_entry_access_in_automation(const Actor& caller, const EntryRow& entry,
                                              const CollectionRow& collection);

// This thread's answer for the caller and a grant target; unasked when no grants are loaded.
GrantState has_approval_grant(const Actor& caller, std::string_view target);
// Whether the person pressed Run the plan for the chat turn of `message_id` (a grant "turn:{id}").
bool turn_approved(const Actor& caller, std::string_view message_id);
// Runs `work` under the grants of "Privacy/approvals" (loaded for the outermost operation of an
// AI caller only, emptied when it ends).
Result<void> with_approval_grants(Connection& conn, const Actor& caller, const std::function<Result<void>()>& work);
// The same with the load time given (UTC ms), for callers that keep their own clock.
Result<void> with_approval_grants_at(Connection& conn, const Actor& caller, int64_t now_ms,
                                     const std::function<Result<void>()>& work);

// Whether an automation the person did not make runs on this thread.
bool in_automation();
// Sets the flag for its lifetime and restores the earlier value.
class InAutomationScope {
 public:
  explicit InAutomationScope(bool on = true);
  ~InAutomationScope();
  InAutomationScope(const InAutomationScope&) = delete;
  InAutomationScope& operator=(const InAutomationScope&) = delete;

 private:
  bool before_;
};

}  // namespace tw::core
