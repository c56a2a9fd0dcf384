// The privacy gate and its two per-thread cells: the automation flag and the approval grants of
// the running outermost operation.
#include "core/tarnwick-core/privacy/privacy_gate.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json/value.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/privacy/json_numbers.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {

namespace {

using schema::ActorKind;

// A scope opened on one thread does not show on another, so automation work handed to a different
// thread needs its own InAutomationScope there.
thread_local bool t_in_automation = false;

constexpr std::string_view kGrantsKey = "Privacy/approvals";

std::string item_label(const GateItem& item) {
  if (item.entry) return fmt::format("Entry {} in \"{}\"", item.entry->id, item.collection.name);
  return fmt::format("Collection \"{}\" ({})", item.collection.name, item.collection.id);
}

EngineError refusal(std::string message, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::string(fix));
}

// The entry's own id when the item is an entry whose own choice is ask, else the collection's.
bool targets_entry(const GateItem& item) { return item.entry && item.entry->ai == AiAccess::Ask; }

// The key a stored grant must carry to serve this caller. Without a pairing there is none, and
// grant_matches then accepts only grants without an aiKey.
std::optional<std::string> paired_key(const Actor& caller) {
  if ((caller.kind == ActorKind::Twk || caller.kind == ActorKind::Mcp) && caller.paired)
    return "paired:" + caller.paired->id;
  return std::nullopt;
}

// Picks the target by the same targets_entry rule as check_ai_access, so that a grant stored for
// this target is the one looked up on the next try.
ApprovalAsk approval_ask(const Actor& caller, const GateItem& item) {
  ApprovalAsk ask;
  ask.program = caller.program;
  ask.actor_kind = caller.kind;
  const bool own = targets_entry(item);
  ask.target = own ? item.entry->id : item.collection.id;
  ask.collection_id = item.collection.id;
  ask.collection_name = item.collection.name;
  if (own) ask.entry_id = item.entry->id;
  ask.ai_key = caller.ai_key();
  if (caller.paired) ask.ai_name = caller.paired->name;
  return ask;
}


// An end time only as a JSON integer within the signed 64-bit range: a number written with a
// fraction or an exponent (1.5e12) is no end at all, as the app that writes grants means it.
std::optional<int64_t> integer_i64(const json::Value* v) {
  // The kind is tested first because whole_i64 alone would accept 1.5e12. An unsigned
  // 18446744073709551615 passes this test but is then dropped there as out of range.
  if (!v || (v->kind() != json::Value::Kind::Int && v->kind() != json::Value::Kind::UInt)) return std::nullopt;
  return whole_i64(v);
}

// Gives a pointer to the text held inside obj, or null when the member is absent or not text, so
// it must not be kept longer than obj.
const std::string* gate_text_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

// The order matters: the hidden flag is judged before the AI choice, so no grant can open a hidden
// item, and grants are looked up only for Ask.
Result<void> check_ai_access(const Actor& caller, AiAccess choice, bool hidden, const GateItem& item) {
  const bool ai = acts_for_ai(caller);
  if (!ai && !t_in_automation) {
    // An open item passes before the lock is looked at, so a browser not yet unlocked still
    // reaches it.
    if (choice == AiAccess::Any && !hidden) return {};
    if (caller.not_unlocked)
      return fail(refusal("This touches a locked or Hidden item, and this browser has not been unlocked.",
                          "Unlock in Settings → Devices (Windows Hello or your computer password), then try again."));
    return {};
  }
  if (hidden)
    return fail(refusal(fmt::format("{} is Hidden, so AI and outside tools cannot read or change it.", item_label(item)),
                        "Leave it out. Only the person can unhide it, in the app."));
  switch (choice) {
    case AiAccess::Any: return {};
    case AiAccess::Ask: {
      // Only the automation flag brings a non-AI caller this far. It gets a plain refusal with no
      // ApprovalAsk attached, and no grant is looked up for it.
      if (!ai)
        return fail(refusal(
            fmt::format("{} has the AI choice Ask me first, and an automation you did not make cannot ask for it.",
                        item_label(item)),
            "Leave it out, or switch the automation off and on yourself in More → Automations to make it yours."));
      // An entry that merely follows its collection is judged by the collection's grant: entry E1
      // in collection C1 looks for C1, and a grant for E1 does not help.
      const std::string& target = targets_entry(item) ? item.entry->id : item.collection.id;
      switch (has_approval_grant(caller, target)) {
        case GrantState::Granted: return {};
        case GrantState::Denied:
          return fail(refusal(fmt::format("{} has the AI choice Ask me first, and the person said no to {} in the app.",
                                          item_label(item), caller.program),
                              "Leave it out and go on without it. Do not ask again in this task."));
        case GrantState::Unasked:
          return fail(EngineError::make(ErrorCode::NeedsApproval,
                                        fmt::format("{} has the AI choice Ask me first: it needs your OK in the app.",
                                                    item_label(item)),
                                        "The app shows the person an Approve card. Wait for the answer, or go on "
                                        "without it.")
                          .with_approval(approval_ask(caller, item)));
      }
      // The three states return above; another value would drop to the last refusal, which keeps
      // the gate closed.
      break;
    }
    case AiAccess::Local:
      return fail(refusal(
          fmt::format("{} has the AI choice Only my local AI, and no local model is set up.", item_label(item)),
          "Leave it out, or ask the person to change its AI choice in the app."));
    case AiAccess::None: break;
  }
  return fail(refusal(
      fmt::format("{} has the AI choice No AI, so AI and outside tools cannot read or change it.", item_label(item)),
      "Leave it out. Only the person can change its AI choice, in the app."));
}

Result<void> check_entry_access(const Actor& caller, const EntryRow& entry, const CollectionRow& collection) {
  // The entry's own choice replaces the collection's, so an Any entry in a None collection is open
  // to AI. Hidden works the other way: an entry cannot undo its collection's flag.
  return check_ai_access(caller, entry.ai.value_or(collection.ai), entry.hidden || collection.hidden,
                         GateItem{collection, &entry});
}

Result<void> check_collection_access(const Actor& caller, const CollectionRow& collection) {
  return check_ai_access(caller, collection.ai, collection.hidden, GateItem{collection, nullptr});
}

bool may_read_entry(const Actor& caller, const EntryRow& entry, const CollectionRow& collection) {
  return check_entry_access(caller, entry, collection).has_value();
}

bool may_read_collection(const Actor& caller, const CollectionRow& collection) {
  return check_collection_access(caller, collection).has_value();
}

Result<void> check_entry_access_in_automation(const Actor& caller, const EntryRow& entry,
                                              const CollectionRow& collection) {
  // Must be a named local so the flag stays set until the check has returned; an unnamed temporary
  // would restore it before the check ran.
  InAutomationScope scope(true);
  return check_entry_access(caller, entry, collection);
}

bool grant_matches(const ApprovalGrant& grant, std::string_view target, const Actor& caller,
                   const std::optional<std::string>& key) {
  // A grant with no kind, or with a kind name that was not recognised, matches nobody. The star
  // below widens the program but not the kind.
  if (grant.target != target || !grant.kind || *grant.kind != caller.kind) return false;
  if (grant.program != "*" && grant.program != caller.program) return false;
  return grant.ai_key == key;  // both absent, or both present and equal
}

GrantState has_approval_grant(const Actor& caller, std::string_view target) {
  const std::optional<std::string> key = paired_key(caller);
  const auto& grants = thread_grants();
  if (!grants) return GrantState::Unasked;
  bool matched = false;
  for (const ApprovalGrant& g : *grants) {
    if (!grant_matches(g, target, caller, key)) continue;
    // One no outweighs a yes wherever it stands in the list, so a yes is only noted and the loop
    // runs on: always then no, and no then always, both give Denied.
    if (!g.said_yes) return GrantState::Denied;
    matched = true;
  }
  return matched ? GrantState::Granted : GrantState::Unasked;
}

bool turn_approved(const Actor& caller, std::string_view message_id) {
  return has_approval_grant(caller, "turn:" + std::string(message_id)) == GrantState::Granted;
}

std::optional<ApprovalGrant> read_approval_grant(const json::Value& element, int64_t now_ms) {
  if (!element.is_object()) return std::nullopt;
  const std::string* target = gate_text_member(element, "target");
  if (!target) return std::nullopt;
  ApprovalGrant grant;
  grant.target = *target;
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the one-character assignment for an overlapping copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Set before the lookup below, so an absent or non-text program leaves the star in place.
  grant.program = "*";
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  if (const std::string* p = gate_text_member(element, "program")) grant.program = *p;
  if (const std::string* k = gate_text_member(element, "aiKey")) grant.ai_key = *k;
  const std::string* answer = gate_text_member(element, "answer");
  // Only the exact text no is a denial. A missing or unknown answer reads as a yes, but then needs
  // an end time still ahead.
  grant.said_yes = !(answer && *answer == "no");
  if (const std::string* k = gate_text_member(element, "kind")) grant.kind = schema::actor_kind_from_name(*k);
  const std::optional<int64_t> until = integer_i64(element.find("until"));
  // Only "always" may last without an end; any other answer without one is already over.
  const bool always = answer && *answer == "always";
  // A missing end becomes 0, which is long past for a present-day clock. An end equal to the load
  // time is over too: until 1700000000000 at now 1700000000000 drops the grant.
  const bool expired = always ? (until && *until <= now_ms) : until.value_or(0) <= now_ms;
  if (expired) return std::nullopt;
  return grant;
}

std::vector<ApprovalGrant> approval_grants_from_setting(const json::Value& doc, int64_t now_ms) {
  std::vector<ApprovalGrant> out;
  const json::Value* grants = doc.find("grants");
  if (!grants || !grants->is_array()) return out;
  for (const json::Value& g : grants->as_array()) {
    if (auto grant = read_approval_grant(g, now_ms)) out.push_back(std::move(*grant));
  }
  return out;
}

Result<void> with_approval_grants_at(Connection& conn, const Actor& caller, int64_t now_ms,
                                     const std::function<Result<void>()>& work) {
  // A nested operation runs under the grants already loaded, even if the stored setting has
  // changed since; it neither reloads nor clears them.
  if (!acts_for_ai(caller) || thread_grants()) return work();
  std::vector<ApprovalGrant> grants;
  // A read error or a missing row leaves the list empty, so Ask items come back as NeedsApproval
  // instead of the whole operation failing.
  if (auto row = read_setting_row(conn, kGrantsKey); row && *row) grants = approval_grants_from_setting((*row)->json, now_ms);
  set_thread_grants(std::move(grants));
  // Emptied however the work ends, so no grant outlives its operation.
  struct Clear {
    // Only the call that filled the cell gets here, so a nested operation never empties the outer
    // one's grants.
    ~Clear() { clear_thread_grants(); }
  } clear;
  return work();
}

Result<void> with_approval_grants(Connection& conn, const Actor& caller, const std::function<Result<void>()>& work) {
  // The clock is read once, at load time; a grant that runs out while the work is running stays
  // usable until the operation ends.
  return with_approval_grants_at(conn, caller, platform::wall_clock_ms(), work);
}

bool in_automation() { return t_in_automation; }

// Each scope remembers the value it found, so nested scopes must end in reverse order of creation,
// as locals do.
InAutomationScope::InAutomationScope(bool on) : before_(t_in_automation) { t_in_automation = on; }
InAutomationScope::~InAutomationScope() { t_in_automation = before_; }

}  // namespace tw::core
