/*
 * Exercises the gate with callers and rows built in memory and compares codes, messages and advice
 * word for word. Where no grants are loaded, an AI caller at an Ask item ends in NeedsApproval.
 * Tests about grants first write the "Privacy/approvals" row, then ask inside an operation,
 * because the thread holds grants only while with_approval_grants_at runs. The setting has to be
 * stored before the operation starts, since it is read once at that point. Load times are passed
 * as plain numbers, so expiry results do not depend on the machine's clock.
 */
#include "core/tarnwick-core/privacy/privacy_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using schema::ActorKind;

// These texts are spelled out here and not shared with the gate, so a change of wording there must
// be made here too or the comparisons fail.
constexpr std::string_view kLockedMsg = "This touches a locked or Hidden item, and this browser has not been unlocked.";
constexpr std::string_view kPrivacyGateLockedFix =
    "Unlock in Settings → Devices (Windows Hello or your computer password), then try again.";
constexpr std::string_view kHiddenFix = "Leave it out. Only the person can unhide it, in the app.";
constexpr std::string_view kAskFix = "The app shows the person an Approve card. Wait for the answer, or go on without it.";
constexpr std::string_view kNoFix = "Leave it out and go on without it. Do not ask again in this task.";
constexpr std::string_view kAutoFix =
    "Leave it out, or switch the automation off and on yourself in More → Automations to make it yours.";
constexpr std::string_view kLocalFix = "Leave it out, or ask the person to change its AI choice in the app.";
constexpr std::string_view kNoneFix = "Leave it out. Only the person can change its AI choice, in the app.";

// The id C1 and the name Journal are what the expected labels and most stored grants below refer
// to; a test that needs another id changes the copy it gets.
CollectionRow collection(AiAccess ai, bool hidden = false) {
  CollectionRow c;
  c.id = "C1";
  c.name = "Journal";
  c.ai = ai;
  c.hidden = hidden;
  return c;
}

// An empty ai means the entry follows its collection, which is a different case from the entry
// making the same choice itself: the approval target differs.
EntryRow entry(std::optional<AiAccess> ai, bool hidden = false) {
  EntryRow e;
  e.id = "E1";
  e.collection_id = "C1";
  e.ai = ai;
  e.hidden = hidden;
  return e;
}

// Reports bad JSON as a test failure showing the text and returns a default value, because the
// ASSERT macros cannot be used in a function that returns something.
json::Value doc(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Used by the tests that store grants or touch the table; checks on rows held in memory use plain
// TEST.
class PrivacyGateTest : public row_test::RowStoreTest {
 protected:
  // Stores the whole document under the key the gate reads. Tests call it repeatedly and count on
  // the new document taking the place of the earlier one.
  void set_grants(std::string_view json) {
    SettingRow row;
    row.key = "Privacy/approvals";
    row.json = doc(json);
    row.hlc = "h";
    // A failed ASSERT leaves only this helper; the test that called it is marked failed but
    // carries on.
    ASSERT_TRUE(store_setting_row(conn_, row));
  }
  // The caller's answer inside an operation run under the stored grants at time `now`.
  template <class F>
  void under_grants(const Actor& caller, int64_t now, F&& f) {
    // Goes through the real loading path, so a caller that does not act for AI runs with nothing
    // loaded. What f returns is dropped, so checks inside it must report through their own macros.
    auto r = with_approval_grants_at(conn_, caller, now, [&]() -> Result<void> {
      f();
      return {};
    });
    // The work itself returns success, so a failure here would come from the loading around it.
    ASSERT_TRUE(r);
  }
};

// These callers are unpaired; a test that needs a pairing sets it on the copy.
Actor ai() { return Actor::make(ActorKind::Ai, "claude", "dev-1"); }
Actor mcp(std::string program) { return Actor::make(ActorKind::Mcp, std::move(program), "dev-1"); }
Actor of_kind(ActorKind k) { return Actor::make(k, "prog", "dev-1"); }

// One row of the refusal table: who asks, the state of the entry and its collection, and the exact
// outcome. The entry's two fields have no effect when on_entry is false.
struct GateCase {
  const char* name;
  Actor caller;
  std::optional<AiAccess> entry_ai;  // used when on_entry
  bool entry_hidden;
  AiAccess collection_ai;
  bool collection_hidden;
  bool on_entry;
  std::optional<ErrorCode> code;  // none: allowed
  std::string message;
  std::string_view fix;
};

// No grants are loaded here, so the table covers Ask only in its unanswered form; yes and no
// answers are tested further down.
TEST(PrivacyGate, RefusalTableForCallersAndItems) {
  Actor locked_user = Actor::user("dev-1");
  locked_user.not_unlocked = true;
  const std::string ent = "Entry E1 in \"Journal\"";
  const std::string col = "Collection \"Journal\" (C1)";
  // The rows set one rule against another: hidden wins over the choice, the entry's choice wins
  // over its collection's, and callers of non-AI kinds are stopped only when not unlocked. In
  // "entry any in none collection", Any replaces None and the AI gets in.
  const std::vector<GateCase> cases = {
      {"ai on open collection", ai(), {}, false, AiAccess::Any, false, false, {}, "", ""},
      {"ai on hidden collection",
       ai(),
       {},
       false,
       AiAccess::Any,
       true,
       false,
       ErrorCode::Refused,
       col + " is Hidden, so AI and outside tools cannot read or change it.",
       kHiddenFix},
      {"ai on hidden entry of open collection",
       ai(),
       {},
       true,
       AiAccess::Any,
       false,
       true,
       ErrorCode::Refused,
       ent + " is Hidden, so AI and outside tools cannot read or change it.",
       kHiddenFix},
      {"hidden collection hides its entries", ai(), AiAccess::Any, false, AiAccess::Any, true, true, ErrorCode::Refused,
       ent + " is Hidden, so AI and outside tools cannot read or change it.", kHiddenFix},
      {"hidden before the choice", ai(), AiAccess::None, true, AiAccess::Any, false, true, ErrorCode::Refused,
       ent + " is Hidden, so AI and outside tools cannot read or change it.", kHiddenFix},
      {"ai on local collection",
       ai(),
       {},
       false,
       AiAccess::Local,
       false,
       false,
       ErrorCode::Refused,
       col + " has the AI choice Only my local AI, and no local model is set up.",
       kLocalFix},
      {"twk on none collection",
       of_kind(ActorKind::Twk),
       {},
       false,
       AiAccess::None,
       false,
       false,
       ErrorCode::Refused,
       col + " has the AI choice No AI, so AI and outside tools cannot read or change it.",
       kNoneFix},
      {"entry any in none collection", ai(), AiAccess::Any, false, AiAccess::None, false, true, {}, "", ""},
      {"entry none in any collection", mcp("cursor"), AiAccess::None, false, AiAccess::Any, false, true,
       ErrorCode::Refused, ent + " has the AI choice No AI, so AI and outside tools cannot read or change it.",
       kNoneFix},
      {"entry follows its collection",
       ai(),
       {},
       false,
       AiAccess::Local,
       false,
       true,
       ErrorCode::Refused,
       ent + " has the AI choice Only my local AI, and no local model is set up.",
       kLocalFix},
      {"ask without grants",
       ai(),
       {},
       false,
       AiAccess::Ask,
       false,
       false,
       ErrorCode::NeedsApproval,
       col + " has the AI choice Ask me first: it needs your OK in the app.",
       kAskFix},
      {"user on hidden none entry", Actor::user("dev-1"), AiAccess::None, true, AiAccess::None, true, true, {}, "", ""},
      {"folder on ask collection", of_kind(ActorKind::Folder), {}, false, AiAccess::Ask, false, false, {}, "", ""},
      {"import on hidden collection", of_kind(ActorKind::Import), {}, false, AiAccess::Any, true, false, {}, "", ""},
      {"automation kind on none", of_kind(ActorKind::Automation), {}, false, AiAccess::None, false, false, {}, "", ""},
      {"locked user on open item", locked_user, {}, false, AiAccess::Any, false, true, {}, "", ""},
      {"locked user on hidden",
       locked_user,
       {},
       true,
       AiAccess::Any,
       false,
       true,
       ErrorCode::Refused,
       std::string(kLockedMsg),
       kPrivacyGateLockedFix},
      {"locked user on ask",
       locked_user,
       {},
       false,
       AiAccess::Ask,
       false,
       false,
       ErrorCode::Refused,
       std::string(kLockedMsg),
       kPrivacyGateLockedFix},
      {"locked user on entry local", locked_user, AiAccess::Local, false, AiAccess::Any, false, true,
       ErrorCode::Refused, std::string(kLockedMsg), kPrivacyGateLockedFix},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CollectionRow coll = collection(c.collection_ai, c.collection_hidden);
    const EntryRow ent_row = entry(c.entry_ai, c.entry_hidden);
    const Result<void> r =
        c.on_entry ? check_entry_access(c.caller, ent_row, coll) : check_collection_access(c.caller, coll);
    // The yes-or-no form is asked about the same item, so the two forms cannot drift apart;
    // NeedsApproval must read as false as well.
    const bool yes = c.on_entry ? may_read_entry(c.caller, ent_row, coll) : may_read_collection(c.caller, coll);
    EXPECT_EQ(yes, !c.code.has_value());
    // Allowed rows end here, because there is no error to look into.
    if (!c.code) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    // Has to be an ASSERT, as the lines below read error() and need a failed result. It ends the
    // whole test, so the remaining rows are not run after such a failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, *c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, c.fix);
    // The gate's refusals carry neither of these two, and a request for approval comes with
    // NeedsApproval alone.
    EXPECT_FALSE(r.error().command_index);
    EXPECT_FALSE(r.error().permission);
    EXPECT_EQ(r.error().approval.has_value(), *c.code == ErrorCode::NeedsApproval);
  }
}

// Tries 3 kinds, 4 choices and both hidden values, 24 combinations, first unlocked and then not.
// Unlocked callers pass all 24; the others pass 3, the Any and not hidden case of each kind.
TEST(PrivacyGate, NonAiCallersAreRefusedOnlyWhenLockedOnEveryKindOfItem) {
  for (ActorKind k : {ActorKind::User, ActorKind::Folder, ActorKind::Import}) {
    for (AiAccess choice : {AiAccess::Any, AiAccess::Ask, AiAccess::Local, AiAccess::None}) {
      for (bool hidden : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {} {}", schema::actor_kind_text(k), wire_name(choice), hidden));
        Actor caller = of_kind(k);
        EXPECT_TRUE(check_collection_access(caller, collection(choice, hidden)));
        // The gate looks at this flag and not at the kind, so Folder and Import callers are held
        // to it just as User is.
        caller.not_unlocked = true;
        const auto r = check_collection_access(caller, collection(choice, hidden));
        if (choice == AiAccess::Any && !hidden) {
          EXPECT_TRUE(r);
        } else {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().message, kLockedMsg);
        }
      }
    }
  }
}

// The message names entry E1 in both cases, but the request targets C1 when the entry merely
// follows its collection and E1 when the entry chose Ask itself.
TEST(PrivacyGate, ApprovalAskNamesTheEntryOnlyWhenItsOwnChoiceIsAsk) {
  Actor caller = mcp("cursor");
  // The pairing is what gives the expected request its key paired:0123456789ab and its ai_name.
  caller.paired = PairedAi{"0123456789ab", "Cursor at work"};
  struct Case {
    const char* name;
    std::optional<AiAccess> entry_ai;
    std::string target;
    std::optional<std::string> entry_id;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"entry follows ask collection", std::nullopt, "C1", std::nullopt, "Entry E1 in \"Journal\""},
      {"entry with its own ask", AiAccess::Ask, "E1", "E1", "Entry E1 in \"Journal\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_entry_access(caller, entry(c.entry_ai), collection(AiAccess::Ask));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
    EXPECT_EQ(r.error().message, c.label + " has the AI choice Ask me first: it needs your OK in the app.");
    ASSERT_TRUE(r.error().approval);
    ApprovalAsk want;
    want.program = "cursor";
    want.actor_kind = ActorKind::Mcp;
    want.target = c.target;
    want.collection_id = "C1";
    want.collection_name = "Journal";
    want.entry_id = c.entry_id;
    want.ai_key = "paired:0123456789ab";
    want.ai_name = "Cursor at work";
    // Compares the whole request, so a member filled in by mistake fails the test as surely as a
    // missing one.
    EXPECT_EQ(*r.error().approval, want) << r.error().approval->debug();
  }
  // An unpaired caller carries its own key and no name.
  const auto r = check_collection_access(ai(), collection(AiAccess::Ask));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().approval);
  // When grants are matched, an unpaired caller counts as having no key, so this value plays no
  // part there.
  EXPECT_EQ(r.error().approval->ai_key, "agent");
  EXPECT_EQ(r.error().approval->ai_name, std::nullopt);
  EXPECT_EQ(r.error().approval->target, "C1");
  EXPECT_EQ(r.error().approval->entry_id, std::nullopt);
}

TEST(PrivacyGate, AutomationFlagAppliesTheAiRulesToEveryCaller) {
  const Actor user = Actor::user("dev-1");
  // An unlocked user may normally reach an Ask item; the flag alone turns this into a refusal.
  const auto r = check_entry_access_in_automation(user, entry(std::nullopt), collection(AiAccess::Ask));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_EQ(r.error().message,
            "Entry E1 in \"Journal\" has the AI choice Ask me first, and an automation you did not make cannot ask "
            "for it.");
  EXPECT_EQ(r.error().fix, kAutoFix);
  EXPECT_FALSE(r.error().approval);
  EXPECT_FALSE(in_automation());  // restored after the one call
  {
    InAutomationScope on;
    EXPECT_TRUE(in_automation());
    // Under the flag a user is refused a hidden item and a None item while an Any item stays open:
    // the flag brings in the AI rules, not a general ban.
    EXPECT_FALSE(check_collection_access(user, collection(AiAccess::Any, true)));
    EXPECT_FALSE(check_collection_access(user, collection(AiAccess::None)));
    EXPECT_TRUE(check_collection_access(user, collection(AiAccess::Any)));
    {
      // Turning the flag off inside an outer scope gives the user the normal rules again, so None
      // passes until this block ends.
      InAutomationScope off(false);
      EXPECT_TRUE(check_collection_access(user, collection(AiAccess::None)));
    }
    EXPECT_TRUE(in_automation());
    // The one-call form leaves an outer flag set.
    (void)check_entry_access_in_automation(user, entry(std::nullopt), collection(AiAccess::Any));
    EXPECT_TRUE(in_automation());
  }
  EXPECT_FALSE(in_automation());
}

// One stored list of grants and the answer the caller must get from it for one target.
struct GrantCase {
  const char* name;
  Actor caller;
  std::string grants;  // the "grants" array
  std::string target;
  GrantState want;
};

// The callers here are of kinds Ai, Mcp and Twk, because an operation of another kind loads no
// grants and its case would read Unasked whatever was stored.
TEST_F(PrivacyGateTest, GrantMatching) {
  Actor paired = mcp("cursor");
  paired.paired = PairedAi{"0123456789ab", "Cursor"};
  // Same pairing id as above but another kind, to show that the pairing key is used for Twk as
  // well as Mcp.
  Actor paired_twk = Actor::make(ActorKind::Twk, "twk", "dev-1");
  paired_twk.paired = PairedAi{"0123456789ab", "Laptop"};
  // An always answer needs no until. The denials in the table do need one, 9000000000000000
  // against a load time of 1000, or they would be dropped at loading and the always beside them
  // would give Granted.
  const std::string yes = R"("answer":"always")";
  // The two cases holding both a yes and a no swap their order, and Denied wins each time. In the
  // last case the number 7, the object without a target and the numeric target are skipped, while
  // the good grant after them still counts.
  const std::vector<GrantCase> cases = {
      {"exact grant", ai(), R"([{"target":"C1","kind":"ai","program":"claude",)" + yes + "}]", "C1",
       GrantState::Granted},
      {"other target", ai(), R"([{"target":"C2","kind":"ai",)" + yes + "}]", "C1", GrantState::Unasked},
      {"program star for any program", mcp("zed"), R"([{"target":"C1","kind":"mcp","program":"*",)" + yes + "}]",
       "C1", GrantState::Granted},
      {"absent program is star", mcp("zed"), R"([{"target":"C1","kind":"mcp",)" + yes + "}]", "C1",
       GrantState::Granted},
      {"program case counts", mcp("Zed"), R"([{"target":"C1","kind":"mcp","program":"zed",)" + yes + "}]", "C1",
       GrantState::Unasked},
      {"star does not cross kinds", of_kind(ActorKind::Twk), R"([{"target":"C1","kind":"mcp",)" + yes + "}]", "C1",
       GrantState::Unasked},
      {"grant without kind opens nothing", ai(), R"([{"target":"C1","program":"*",)" + yes + "}]", "C1",
       GrantState::Unasked},
      {"grant with unknown kind opens nothing", ai(), R"([{"target":"C1","kind":"robot",)" + yes + "}]", "C1",
       GrantState::Unasked},
      {"always then no", ai(),
       R"([{"target":"C1","kind":"ai",)" + yes + R"(},{"target":"C1","kind":"ai","answer":"no","until":9000000000000000}])",
       "C1", GrantState::Denied},
      {"no then always", ai(),
       R"([{"target":"C1","kind":"ai","answer":"no","until":9000000000000000},{"target":"C1","kind":"ai",)" + yes +
           "}]",
       "C1", GrantState::Denied},
      {"paired client, grant without aiKey", paired, R"([{"target":"C1","kind":"mcp",)" + yes + "}]", "C1",
       GrantState::Unasked},
      {"paired client, other pairing", paired,
       R"([{"target":"C1","kind":"mcp","aiKey":"paired:ffffffffffff",)" + yes + "}]", "C1", GrantState::Unasked},
      {"paired client, its pairing", paired,
       R"([{"target":"C1","kind":"mcp","aiKey":"paired:0123456789ab",)" + yes + "}]", "C1", GrantState::Granted},
      {"paired twk, its pairing", paired_twk,
       R"([{"target":"C1","kind":"twk","aiKey":"paired:0123456789ab",)" + yes + "}]", "C1", GrantState::Granted},
      {"unpaired client, grant with aiKey", mcp("cursor"),
       R"([{"target":"C1","kind":"mcp","aiKey":"mcp:cursor",)" + yes + "}]", "C1", GrantState::Unasked},
      {"other target forms", ai(), R"([{"target":"chat:X","kind":"ai",)" + yes + "}]", "chat:X", GrantState::Granted},
      {"malformed grants are skipped", ai(),
       R"([7,{"kind":"ai"},{"target":5,"kind":"ai"},{"target":"C1","kind":"ai",)" + yes + "}]", "C1",
       GrantState::Granted},
  };
  for (const GrantCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_grants(R"({"grants":)" + c.grants + "}");
    // The question must be asked inside the operation, as the thread's grants are emptied when it
    // ends.
    under_grants(c.caller, 1000, [&] { EXPECT_EQ(has_approval_grant(c.caller, c.target), c.want); });
  }
}

// Tests reading and matching apart from the store and the thread's cell, which is why the key is
// passed by hand.
TEST(PrivacyGate, ReadApprovalGrantAndGrantMatches) {
  const int64_t now = 1'700'000'000'000;
  auto grant = read_approval_grant(doc(R"({"target":"T","kind":"mcp","answer":"always"})"), now);
  ASSERT_TRUE(grant);
  // Members left out take their defaults: the program becomes the star and the key stays empty.
  EXPECT_EQ(*grant, (ApprovalGrant{"T", "*", std::nullopt, true, ActorKind::Mcp}));
  // An object without a target and, next, a bare string in place of an object: neither gives a
  // grant.
  EXPECT_FALSE(read_approval_grant(doc(R"({"kind":"mcp","answer":"always"})"), now));
  EXPECT_FALSE(read_approval_grant(doc(R"("T")"), now));

  const std::optional<std::string> no_key;
  const std::optional<std::string> key = "paired:abc";
  EXPECT_TRUE(grant_matches(*grant, "T", mcp("Claude Code"), no_key));
  EXPECT_TRUE(grant_matches(*grant, "T", mcp("anything"), no_key));
  // The star covers the program name only; a caller with a key is not served by a grant without
  // one.
  EXPECT_FALSE(grant_matches(*grant, "T", mcp("Claude Code"), key));
  // Targets and program names are compared exactly, so a change of case is a miss.
  EXPECT_FALSE(grant_matches(*grant, "t", mcp("Claude Code"), no_key));
  ApprovalGrant named = *grant;
  named.program = "Claude Code";
  EXPECT_TRUE(grant_matches(named, "T", mcp("Claude Code"), no_key));
  EXPECT_FALSE(grant_matches(named, "T", mcp("claude code"), no_key));
  // With a key on the grant, the caller must bring the same one. Together with the check on the
  // unkeyed grant above, this covers a key missing on either side.
  named.ai_key = key;
  EXPECT_TRUE(grant_matches(named, "T", mcp("Claude Code"), key));
  EXPECT_FALSE(grant_matches(named, "T", mcp("Claude Code"), no_key));
}

TEST_F(PrivacyGateTest, GrantsOpenAskItemsAndNeverHiddenOnes) {
  // Both grants are still valid at the load time of 1000: the first has no end, and the second
  // ends at 5000.
  set_grants(
      R"({"grants":[{"target":"E1","kind":"ai","answer":"always"},{"target":"C2","kind":"ai","answer":"no","until":5000}]})");
  const Actor caller = ai();
  under_grants(caller, 1000, [&] {
    EXPECT_TRUE(check_entry_access(caller, entry(AiAccess::Ask), collection(AiAccess::Any)));
    // The yes for E1 is loaded and still does not help, because hidden is judged before any grant.
    const auto hidden = check_entry_access(caller, entry(AiAccess::Ask, true), collection(AiAccess::Any));
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, "Entry E1 in \"Journal\" is Hidden, so AI and outside tools cannot read or change it.");
    // An entry that follows its ask collection is judged by the collection's grant.
    EXPECT_FALSE(check_entry_access(caller, entry(std::nullopt), collection(AiAccess::Ask)));
    // A second collection that meets the stored no. Its name stays Journal, so only the id in the
    // expected label changes.
    CollectionRow c2 = collection(AiAccess::Ask);
    c2.id = "C2";
    const auto no = check_collection_access(caller, c2);
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().code, ErrorCode::Refused);
    EXPECT_EQ(no.error().message,
              "Collection \"Journal\" (C2) has the AI choice Ask me first, and the person said no to claude in the app.");
    EXPECT_EQ(no.error().fix, kNoFix);
  });
}

TEST(PrivacyGate, GrantExpiry) {
  struct Case {
    const char* name;
    std::string grant;  // members besides target and kind
    bool kept;
  };
  const int64_t now = 1'700'000'000'000;
  // An end counts only when strictly later than now: 1700000000001 is kept, 1700000000000 is not.
  // An end that cannot be used (a fraction, an exponent, text, or a number beyond the signed
  // 64-bit range) reads as missing, which keeps an always grant and drops a once or a no.
  const std::vector<Case> cases = {
      {"once without until is never used", R"("answer":"once")", false},
      {"no answer counts as once", R"("program":"*")", false},
      {"once before until", R"("answer":"once","until":1700000000001)", true},
      {"until equal to the load time has expired", R"("answer":"once","until":1700000000000)", false},
      {"always without until never expires", R"("answer":"always")", true},
      {"always with until passed", R"("answer":"always","until":1699999999999)", false},
      {"always with until at load time", R"("answer":"always","until":1700000000000)", false},
      {"always with fractional until keeps", R"("answer":"always","until":1.5)", true},
      {"once with fractional until is never used", R"("answer":"once","until":1700000000001.5)", false},
      {"always with until beyond 64 bits keeps", R"("answer":"always","until":18446744073709551615)", true},
      {"no with until beyond 64 bits is dropped", R"("answer":"no","until":9223372036854775808)", false},
      {"no before until", R"("answer":"no","until":1700000000001)", true},
      {"until as text counts as absent", R"("answer":"once","until":"1800000000000")", false},
      {"whole number written as a float is no end", R"("answer":"once","until":1.8e12)", false},
      {"always with until in exponent form keeps", R"("answer":"always","until":1.5e12)", true},
      {"once with until one minute ahead", R"("answer":"once","until":1700000060000)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Target and kind are the same throughout, so the number of grants left, 1 or 0, depends only
    // on the members under test.
    const auto grants =
        approval_grants_from_setting(doc(R"({"grants":[{"target":"C1","kind":"ai",)" + c.grant + "}]}"), now);
    EXPECT_EQ(grants.size(), c.kept ? 1u : 0u);
  }
  // Documents without a usable "grants" give nothing.
  for (std::string_view d : {R"({})", R"({"grants":{}})", R"([1])", R"(null)"})
    EXPECT_TRUE(approval_grants_from_setting(doc(d), now).empty()) << d;
  // The optional members are given values other than their defaults, so each must really have been
  // read from the document.
  const auto full = approval_grants_from_setting(
      doc(R"({"grants":[{"target":"E9","kind":"mcp","program":"zed","aiKey":"paired:abc","answer":"no","until":1800000000000}]})"),
      now);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0], (ApprovalGrant{"E9", "zed", "paired:abc", false, ActorKind::Mcp}));
}

TEST_F(PrivacyGateTest, OperationsLoadGrantsOnlyForOutermostAiCallers) {
  // The grant for kind user would match the user below if it were loaded, so the Unasked there
  // shows that no loading took place.
  set_grants(R"({"grants":[{"target":"C1","kind":"ai","answer":"always"},{"target":"C1","kind":"user","answer":"always"}]})");
  const Actor caller = ai();
  const Actor user = Actor::user("dev-1");
  EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Unasked);  // nothing loaded between operations
  // A user operation loads nothing.
  under_grants(user, 1000, [&] { EXPECT_EQ(has_approval_grant(user, "C1"), GrantState::Unasked); });
  under_grants(caller, 1000, [&] {
    EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Granted);
    // A nested operation keeps the outer grants, even after the setting changed...
    set_grants(R"({"grants":[]})");
    // Reloading here would find the empty list just stored and answer Unasked.
    under_grants(caller, 1000, [&] { EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Granted); });
    // ...and leaves them in place when it ends.
    EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Granted);
  });
  // The grant is stored again, yet the next answer is Unasked, since answers come from the
  // thread's cell and not from the table.
  set_grants(R"({"grants":[{"target":"C1","kind":"ai","answer":"always"}]})");
  EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Unasked);
  // A failing operation empties the cell too, and its error comes back unchanged.
  auto r = with_approval_grants_at(conn_, caller, 1000, [&]() -> Result<void> {
    // Confirms that the cell was filled before the failure; otherwise the Unasked at the end would
    // prove nothing.
    EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Granted);
    return fail(EngineError::make(ErrorCode::Invalid, "m", "f"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "m");
  EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Unasked);
}

TEST_F(PrivacyGateTest, MissingOrUnreadableSettingLeavesNoGrants) {
  const Actor caller = ai();
  // No row at all.
  under_grants(caller, 1000, [&] {
    // With nothing stored, an Ask item leads to a request for approval, not to an error about the
    // missing row.
    const auto r = check_collection_access(caller, collection(AiAccess::Ask));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  });
  // A read error (the table is gone) never fails the operation.
  exec("DROP TABLE setting");
  // under_grants itself asserts that the operation succeeded, which is where a passed-on read
  // error would show up.
  under_grants(caller, 1000, [&] { EXPECT_EQ(has_approval_grant(caller, "C1"), GrantState::Unasked); });
}

}  // namespace
}  // namespace tw::core
