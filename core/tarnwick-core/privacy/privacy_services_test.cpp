// The privacy rules as every engine installs them, through the write path and the host reads:
// pairing keys, Connected AIs, the permission groups with their texts, always-read content and
// skill bookkeeping, and an AI's undo.
#include "core/tarnwick-core/privacy/privacy_services.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "core/platform/clock.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using case_test::batch_of;
using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// The key is "twk_" and 43 letters. The pairing test builds its unknown key to the same length, so
// the two differ in content and not in shape.
constexpr std::string_view kToken = "twk_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
constexpr std::string_view kPairedId = "0123456789ab";

// EVP_Digest reports the digest length through n, and only that many bytes of the larger buffer
// are meaningful: 32 for SHA-256, which gives 64 characters. The 02 width keeps leading zeros, so
// a byte of 10 becomes "0a".
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d.data(), &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// A reason is attached only when a tool is named. A test that goes on to change the reason, such
// as the one setting a tool call id, therefore has to pass a tool.
Actor program_caller(ActorKind kind, std::string program, std::optional<std::string> tool = std::nullopt) {
  Actor a = Actor::make(kind, std::move(program), "dev-1");
  if (tool) {
    Reason r;
    r.tool = std::move(tool);
    a = std::move(a).with_reason(std::move(r));
  }
  return a;
}

class PrivacyServicesTest : public case_test::CaseTest {
 public:
  // These tests are about the services that the engine installs by itself, so the fixture asks to
  // keep them.
  bool keeps_installed_services() const override { return true; }
  void SetUp() override {
    CaseTest::SetUp();
    // The id is the default of create_entries and the name shows up in the expected summaries,
    // such as "Add 5 entries to Journal".
    seed_collection(collection_row("c-journal", "Journal"));
  }

  // The value is pasted in unquoted, so it must be complete JSON, and the key must need no
  // escaping. A failing ASSERT leaves only this helper; the calling test records the failure and
  // carries on.
  void set_setting(std::string_view key, std::string_view json) {
    auto r = apply({fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json)});
    ASSERT_TRUE(r) << r.error().text();
  }
  // Writes the whole security document, so a test passes all the permissions it wants at once.
  // Passing {"groups":{"undo":"ask"}} stores
  // {"version":1,"ai":{"permissions":{"groups":{"undo":"ask"}}}}.
  void set_security(std::string_view permissions) {
    set_setting("security", fmt::format(R"({{"version":1,"ai":{{"permissions":{}}}}})", permissions));
  }
  // The setting holds the hash of the key and not the key, so a caller is recognised by hashing
  // what it presents.
  void pair_ai() {
    set_setting(fmt::format("Privacy/paired/{}", kPairedId),
                fmt::format(R"({{"version":1,"id":"{}","name":"Claude","hash":"{}","createdAt":1}})", kPairedId,
                            sha256_hex(kToken)));
  }
  // Calls the hook directly, which shows the resolved caller itself; a read or write would show
  // only whether it was let in.
  Result<Actor> resolve(const Actor& caller) { return engine().write_services().read_ai_pairing(engine(), caller); }
  // The body does nothing and succeeds, so a failure can only come from the checks around the
  // read.
  Result<void> read_as(const Actor& caller) {
    return run_host_read(engine(), caller, {}, [](Connection&, const Actor&) -> Result<void> { return {}; });
  }
  // The ids start at n0 on each call. Two batches from this helper would collide in one test,
  // unless the first was refused and left nothing behind.
  std::vector<std::string> create_entries(int n, std::string_view collection = "c-journal") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(fmt::format(R"({{"op":"createEntry","id":"n{}","collectionId":"{}","title":"t{}"}})", i,
                                collection, i));
    }
    return out;
  }
  // All the texts go into one batch, so they are checked together and one refusal takes back the
  // lot.
  Result<ApplyOutcome> apply_texts(const Actor& actor, const std::vector<std::string>& texts) {
    std::vector<Command> commands;
    for (const auto& t : texts) commands.push_back(case_test::command_of(t));
    return apply_commands(engine(), actor, std::nullopt, std::move(commands));
  }
  int64_t log_lines() { return count("log"); }
  // What twk files when the group "entries" asks first, with the line `what`.
  static std::string entries_question(std::string_view what) {
    // The line is pasted into the JSON as it stands, so it must hold no quotes or backslashes. The
    // other fields are fixed, which leaves its length as the one thing the cases vary.
    return fmt::format(R"({{"kind":"permission","version":1,"program":"twk","actorKind":"twk","aiKey":"twk",)"
                       R"("tool":"log_entry","toolLabel":"Add an entry","group":"entries",)"
                       R"("groupLabel":"Add and change entries","permissionKind":"group","permissionId":"entries",)"
                       R"("target":"group:entries","what":"{}","at":5}})",
                       what);
  }
  // The caller's first use, which writes its Connected AIs record, so that later line counts see
  // only what a batch leaves.
  void note_first_use(const Actor& caller) {
    ASSERT_TRUE(run_host_read(engine(), caller, {true}, [](Connection&, const Actor&) -> Result<void> { return {}; }));
  }
};

// ---- pairing ----

TEST_F(PrivacyServicesTest, BadPairingKeysAreRefusedAndNeverNamed) {
  pair_ai();
  // Right in prefix and length, but no setting holds its hash.
  const std::string unknown = "twk_" + std::string(43, 'Z');
  // Three ways to be wrong: no key shape at all, a well-shaped key nobody paired, and the paired
  // key with one letter too many. All three must give the same answer, so the refusal does not
  // tell which part was wrong.
  for (std::string token : {std::string("not-a-key"), unknown, std::string(kToken) + "x"}) {
    SCOPED_TRACE(token);
    Actor caller = program_caller(ActorKind::Mcp, "My Agent");
    caller.token = token;
    auto resolved = resolve(caller);
    // The resolved actor is reduced to a plain result, so that the direct call and the host read
    // can share the loop below. A wrongly accepted key becomes a success here and fails the first
    // ASSERT.
    const Result<void> refused = resolved ? Result<void>() : Result<void>(fail(resolved.error()));
    for (const Result<void>& r : {refused, read_as(caller)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Refused);
      EXPECT_EQ(r.error().message,
                "This key does not work any more. Pair this AI again in Settings → Security → AI permissions.");
      EXPECT_EQ(r.error().fix, "Stop and tell the person. They pair this AI again in Settings → Security → AI "
                               "permissions.");
      ASSERT_TRUE(r.error().permission);
      EXPECT_EQ(r.error().permission->id, "ai:unpaired");
      EXPECT_EQ(r.error().permission->label, "AIs without a key");
      EXPECT_EQ(r.error().permission->place, "Settings → Security → AI permissions → Connected AIs");
      EXPECT_EQ(r.error().debug().find(token), std::string::npos) << "the key never shows";
    }
  }
  // A refused key writes nothing: no Connected AIs record, no line.
  EXPECT_EQ(count("setting WHERE key LIKE 'Privacy/connected/%'"), 0);
}

TEST_F(PrivacyServicesTest, AValidKeyBecomesThePairedAiAndOnlyItsGrantsMatch) {
  pair_ai();
  Actor caller = program_caller(ActorKind::Mcp, "My Agent");
  caller.token = std::string(kToken);
  auto resolved = resolve(caller);
  ASSERT_TRUE(resolved) << resolved.error().text();
  ASSERT_TRUE(resolved->paired);
  EXPECT_EQ(resolved->paired->id, kPairedId);
  EXPECT_EQ(resolved->paired->name, "Claude");
  // Once paired, the caller is known by the pairing id. The program still calls itself "My Agent",
  // but neither its key nor the name "Claude", which comes from the stored pairing, depends on
  // that.
  EXPECT_EQ(resolved->ai_key(), "paired:0123456789ab");

  // A record arriving without a key is dropped; the caller is then the unpaired client.
  Actor claimed = program_caller(ActorKind::Mcp, "My Agent");
  claimed.paired = PairedAi{std::string(kPairedId), "Claude"};
  auto dropped = resolve(claimed);
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_FALSE(dropped->paired);
  EXPECT_EQ(dropped->ai_key(), "mcp:My Agent");

  // The grant is open to any program of the kind "mcp", so the aiKey is all that tells the two
  // callers apart.
  set_setting("Privacy/approvals",
              R"({"version":1,"grants":[{"target":"c-journal","kind":"mcp","program":"*","aiKey":"paired:0123456789ab",)"
              R"("answer":"always"}]})");
  // Both callers are asked inside the same grant scope. The second one is thus refused by the
  // comparison of keys and not because the grant was never loaded.
  auto states = engine().read([&](Connection& c) -> Result<std::pair<GrantState, GrantState>> {
    std::pair<GrantState, GrantState> out;
    auto r = with_approval_grants(c, *resolved, [&]() -> Result<void> {
      out.first = has_approval_grant(*resolved, "c-journal");
      out.second = has_approval_grant(*dropped, "c-journal");
      return {};
    });
    if (!r) return fail(std::move(r.error()));
    return out;
  });
  ASSERT_TRUE(states);
  EXPECT_EQ(states->first, GrantState::Granted);
  EXPECT_EQ(states->second, GrantState::Unasked) << "an unpaired caller never matches a paired grant";
}

// ---- Connected AIs ----

TEST_F(PrivacyServicesTest, TheFirstUseOfAnAiIsRecordedOnceAnHour) {
  const Actor agent = program_caller(ActorKind::Mcp, "My Agent");
  ASSERT_TRUE(run_host_read(engine(), agent, {true}, [](Connection&, const Actor&) -> Result<void> { return {}; }));
  const std::string key = "Privacy/connected/mcp-my-agent-7d20b162";
  EXPECT_EQ(one<std::string>(fmt::format("SELECT json_extract(json, '$.key') FROM setting WHERE key = '{}'", key)),
            "mcp:My Agent");
  EXPECT_EQ(one<std::string>(fmt::format("SELECT json_extract(json, '$.kind') || '|' || json_extract(json, "
                                         "'$.name') || '|' || json_extract(json, '$.version') FROM setting WHERE key "
                                         "= '{}'",
                                         key)),
            "mcp|My Agent|1");
  const int64_t lines = log_lines();
  // One line in the whole log: the record of the use. Seeding the collection in SetUp leaves none.
  EXPECT_EQ(lines, 1);
  ASSERT_TRUE(run_host_read(engine(), agent, {true}, [](Connection&, const Actor&) -> Result<void> { return {}; }));
  EXPECT_EQ(log_lines(), lines) << "a second use within the hour writes nothing";

  // The stored record decides across processes: within 3,599,999 ms nothing is due; at
  // 3,600,000 ms "lastUsed" moves and "firstSeen" stays.
  const int64_t last = one<int64_t>(fmt::format("SELECT json_extract(json, '$.lastUsed') FROM setting WHERE key = '{}'", key));
  // Takes the time as an argument, so the hour can pass without waiting. A failed read also
  // returns nullopt and would look like "not due", which is why the EXPECT reports it separately.
  auto due = [&](int64_t now) {
    auto v = engine().read([&](Connection& c) { return connected_record_command(c, agent, now); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  };
  EXPECT_FALSE(due(last + 3'599'999));
  auto later = due(last + 3'600'000);
  ASSERT_TRUE(later);
  const auto& set = std::get<SetSetting>(*later);
  EXPECT_EQ(set.json->find("lastUsed")->as_uint(), static_cast<uint64_t>(last + 3'600'000));
  // The record has been written once so far, so its stored "lastUsed" is also the moment of its
  // first use.
  EXPECT_EQ(set.json->find("firstSeen")->as_uint(), static_cast<uint64_t>(last));
}

TEST_F(PrivacyServicesTest, AnAiWritesOnlyItsOwnRecordInTheEnginesShape) {
  const Actor agent = program_caller(ActorKind::Mcp, "My Agent");
  const std::string own = "Privacy/connected/mcp-my-agent-7d20b162";
  const std::string good = R"({"firstSeen":1,"key":"mcp:My Agent","kind":"mcp","lastUsed":2,"name":"My Agent","version":1})";
  struct Case {
    std::string key;
    std::string json;
    std::string reason;  // empty: passes
  };
  // Another AI's record is a protected setting to the write path; the record guard alone says why.
  auto other = apply_texts(agent, {fmt::format(R"({{"op":"setSetting","key":"Privacy/connected/twk","json":{}}})", good)});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "Settings document \"Privacy/connected/twk\" is a protected setting; mcp cannot read or change it.");
  auto direct = check_connected_record_write(agent, "Privacy/connected/twk", nullptr);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message,
            "Settings document \"Privacy/connected/twk\": an AI may only write its own Connected AIs record.");

  // A JSON null stands for removing the setting, which gets a message of its own. The valid record
  // comes last, so the refused cases before it run while no such write has yet gone through.
  const std::vector<Case> cases = {
      {own, "null", "an AI may not remove its record."},
      {own, R"({"firstSeen":1,"key":"mcp:My Agent","lastUsed":2,"name":"My Agent","version":1,"extra":1})",
       "the record has the wrong shape."},
      {own, R"({"firstSeen":1.5,"key":"mcp:My Agent","lastUsed":2,"name":"My Agent","version":1})",
       "the record has the wrong shape."},
      {own, R"({"firstSeen":1,"key":"mcp:Other","lastUsed":2,"name":"My Agent","version":1})",
       "the record has the wrong shape."},
      {own, good, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.json);
    auto r = apply_texts(agent, {fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", c.key, c.json)});
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("Settings document \"{}\": {}", c.key, c.reason));
    EXPECT_EQ(r.error().fix, "Leave it out: the engine writes this record by itself.");
  }
}

// ---- permission groups ----

TEST_F(PrivacyServicesTest, ANeverGroupRefusesTheBatchAndLeavesNothing) {
  set_security(R"({"groups":{"entries":"never"}})");
  // Counted after the settings are written, so that only what the AI's batch leads to can show up
  // in the difference.
  const int64_t lines = log_lines();
  auto r = apply_texts(program_caller(ActorKind::Twk, "twk", "log_entry"), create_entries(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_EQ(r.error().message, "\"Add an entry\" is set to Never for twk, so it was not done.");
  EXPECT_TRUE(r.error().fix.ends_with("tarnwick://settings/security/ai/log_entry")) << r.error().fix;
  // The permissions are checked for the batch as a whole once its commands have run, so no single
  // command is named as the cause.
  EXPECT_FALSE(r.error().command_index);
  ASSERT_TRUE(r.error().permission);
  // The choice was made for the group, yet the refusal names the tool the caller was running,
  // which is also where the link in the fix leads.
  EXPECT_EQ(r.error().permission->id, "tool:log_entry");
  EXPECT_EQ(count("entry"), 0);
  // The use is recorded in a write of its own, so it stays when the batch is taken back.
  EXPECT_EQ(log_lines(), lines + 1) << "only the Connected AIs record of twk";
}

TEST_F(PrivacyServicesTest, AskFirstGivesTheQuestionWithTheBatchSummaryAndAGrantLetsItThrough) {
  set_security(R"({"groups":{"entries":"ask"}})");
  const Actor twk = program_caller(ActorKind::Twk, "twk", "log_entry");
  // Five commands lead to one question with one summary, not to five questions.
  auto r = apply_texts(twk, create_entries(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  EXPECT_EQ(r.error().message, "\"Add an entry\" is set to Ask first: it needs the person's OK in the app.");
  ASSERT_TRUE(r.error().approval);
  const ApprovalAsk& ask = *r.error().approval;
  EXPECT_EQ(ask.summary, "Add 5 entries to Journal");
  // The group is set to ask, but the question is put for the tool in use. A grant must name this
  // same target, as the one below does.
  EXPECT_EQ(ask.target, "tool:log_entry");
  EXPECT_EQ(ask.permission_kind, "tool");
  EXPECT_EQ(ask.group, "entries");
  EXPECT_EQ(ask.tool_label, "Add an entry");
  EXPECT_EQ(ask.ai_key, "twk");
  EXPECT_EQ(count("entry"), 0);

  set_setting("Privacy/approvals",
              R"({"version":1,"grants":[{"target":"tool:log_entry","kind":"twk","program":"twk","answer":"always"}]})");
  // The same five ids are free again because the batch that had to ask was rolled back. If it had
  // left rows behind, this second try would not end with exactly five entries.
  auto again = apply_texts(twk, create_entries(5));
  EXPECT_TRUE(again) << again.error().text();
  EXPECT_EQ(count("entry"), 5);
}

TEST_F(PrivacyServicesTest, TheToolStandsForItsGroupAndGroupsAreAskedFirstAndOneCallGrantCoversAll) {
  seed_entry(entry_row("e1", "c-journal", "One"));
  seed_entry(entry_row("e2", "c-journal", "Two"));
  // entries is Never, but the tool's own choice stands for its group.
  set_security(R"({"tools":{"update_entry":"ask"},"groups":{"entries":"never","trash":"ask"}})");
  Actor twk = program_caller(ActorKind::Twk, "twk", "update_entry");
  // Gives this call an identity, which the last grant of this test refers to. The reason exists
  // because program_caller was given a tool.
  twk.reason->tool_call_id = "call-1";
  // The two commands fall under different permissions: the change under entries, where the tool's
  // own "ask" replaces "never", and the deletion under trash. Both therefore have to ask.
  const std::vector<std::string> batch = {R"({"op":"updateEntry","id":"e1","title":"One!"})",
                                          R"({"op":"deleteEntry","id":"e2"})"};
  auto r = apply_texts(twk, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  ASSERT_TRUE(r.error().approval);
  EXPECT_EQ(r.error().approval->permission_id, "trash") << "a group before a tool of the same strictness";
  EXPECT_EQ(r.error().approval->summary, "Change 1 entry in Journal; Move 1 entry to the Trash");

  // With the trash group granted, its question is settled and the second one comes forward. The
  // batch still does not run, since each question needs its own answer.
  set_setting("Privacy/approvals",
              R"({"version":1,"grants":[{"target":"group:trash","kind":"twk","answer":"always"}]})");
  auto tool_asked = apply_texts(twk, batch);
  ASSERT_FALSE(tool_asked);
  EXPECT_EQ(tool_asked.error().approval->permission_id, "update_entry");

  // This document holds the call grant alone, so the trash grant from before no longer helps. The
  // one grant answers both questions, but only for the call with this id.
  set_setting("Privacy/approvals",
              R"({"version":1,"grants":[{"target":"call:call-1","kind":"twk","answer":"always"}]})");
  auto passed = apply_texts(twk, batch);
  EXPECT_TRUE(passed) << passed.error().text();
}

TEST_F(PrivacyServicesTest, ASwitchedOffAiCanNeitherReadNorChangeButItsRecordIsStillKept) {
  // The entries group is set to ask as well, which shows the order of the rules: the switched-off
  // AI gets a plain refusal and no question.
  set_security(R"({"groups":{"entries":"ask"},"ais":{"unpaired":{"allowed":false}}})");
  const Actor twk = program_caller(ActorKind::Twk, "twk");
  const std::string message =
      "The person turned off AIs without a key in Connected AIs, so it cannot read or change anything.";
  auto read = read_as(twk);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, message);
  ASSERT_TRUE(read.error().permission);
  EXPECT_EQ(read.error().permission->id, "ai:unpaired");
  EXPECT_EQ(read.error().permission->label, "AIs without a key are allowed");
  auto write = apply_texts(twk, create_entries(1));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, message);
  // Not even a question: the person switched it off, so there is nothing left to ask about.
  auto asked = apply_texts(
      twk, {fmt::format(R"({{"op":"setSetting","key":"Privacy/asks/q","json":{}}})", entries_question("May I?"))});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().message, message);
  EXPECT_EQ(count("setting WHERE key = 'Privacy/asks/q'"), 0);
  // The record was written although the batches around it were refused, so the person can still
  // see that this AI tried.
  EXPECT_EQ(count("setting WHERE key = 'Privacy/connected/twk'"), 1) << "the engine's own record still goes through";
  // The person is never checked.
  EXPECT_TRUE(read_as(Actor::user("dev-1")));
}

TEST_F(PrivacyServicesTest, TheChatModeClosesTheBatchAndARefusalLeavesNoLine) {
  // The default permissions allow adding entries, so the refusal below comes from the mode and not
  // from a permission group.
  Actor planner = program_caller(ActorKind::Twk, "twk", "log_entry");
  planner.mode = schema::AiMode::Plan;
  // The engine's own record of the use goes through in every mode.
  ASSERT_TRUE(run_host_read(engine(), planner, {true}, [](Connection&, const Actor&) -> Result<void> { return {}; }));
  EXPECT_EQ(count("setting WHERE key = 'Privacy/connected/twk'"), 1);
  // Taken after the use was recorded. The refused batch must then leave the count exactly as it
  // was, while the Never test above, which skips this step, expects one line more.
  const int64_t lines = log_lines();
  auto r = apply_texts(planner, create_entries(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_EQ(r.error().message, "twk runs in Plan mode: nothing changes until the person approves a plan.");
  EXPECT_FALSE(r.error().command_index);
  EXPECT_EQ(log_lines(), lines);
  EXPECT_EQ(count("entry"), 0);
}

// ---- setting guards and questions ----

TEST_F(PrivacyServicesTest, AnAisSettingsAreGuardedAndItsQuestionsSayWhatTheEngineAsks) {
  // The group is set to ask so that the question filed in the cases matches one that the engine
  // would really put to the person.
  set_security(R"({"groups":{"entries":"ask"}})");
  const Actor twk = program_caller(ActorKind::Twk, "twk", "log_entry");
  note_first_use(twk);
  struct Case {
    std::string key;
    std::string json;
    std::string message;  // empty: written
  };
  // The two questions differ by a single letter and mark the limit: a line of 300 characters is
  // stored and one of 301 is refused.
  const std::vector<Case> cases = {
      {"Privacy/paired/x", R"({"version":1,"id":"x","name":"Mine","hash":"00","createdAt":1})",
       "Settings document \"Privacy/paired/x\" holds a paired AI's key; only the person adds or removes it, in the "
       "app."},
      {"Privacy/asks/q300", entries_question(std::string(300, 'w')), ""},
      {"Privacy/asks/q301", entries_question(std::string(301, 'w')),
       "Settings document \"Privacy/asks/q301\": the question's line is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Counted anew in each round, because a case that passes adds a line of its own and would
    // upset the comparison for the next.
    const int64_t lines = log_lines();
    auto r = apply_texts(twk, {fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", c.key, c.json)});
    const int64_t rows = count(fmt::format("setting WHERE key = '{}'", c.key));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().text();
      EXPECT_EQ(rows, 1);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(log_lines(), lines);
  }
}

// ---- file links ----

TEST_F(PrivacyServicesTest, AnAiLinksOnlyFilesItMayReadOrHasJustAdded) {
  seed_property(property_row("p-files", "c-journal", "Files", PropertyKind::Media));
  seed_property(property_row("p-body", "c-journal", "Body", PropertyKind::Document));
  seed_entry(entry_row("mine", "c-journal", "Mine"));
  EntryRow secret = entry_row("secret", "c-journal", "Secret");
  // Hidden keeps the entry from the AI, and with it the file that only this entry holds.
  secret.hidden = true;
  seed_entry(secret);
  // The rows are stored straight through the connection, since the AI's write path is what the
  // test wants to examine and not how the file got there.
  seed([](Connection& c) {
    AttachmentRow file;
    file.id = "f-hidden";
    file.path = "2026-01/f-hidden.png";
    file.name = "pic.png";
    file.mime = "image/png";
    file.sha256 = std::string(64, 'a');
    file.hlc = "0000000000001-0000-dev-1";
    ASSERT_TRUE(store_attachment_row(c, Side::Main, file));
    // This membership is the only use of the file, so whether the AI may link it comes down to the
    // Hidden entry.
    ValueMemberRow held;
    held.entry_id = "secret";
    held.property_id = "p-files";
    held.kind = MemberKind::File;
    held.member_id = "f-hidden";
    held.order_key = "a0";
    held.hlc = file.hlc;
    ASSERT_TRUE(store_value_member_row(c, held));
  });
  const Actor mcp = program_caller(ActorKind::Mcp, "Claude");
  note_first_use(mcp);
  // The edited entry is open to the AI and the link sits in the middle of plain Markdown, so a
  // refusal can only be due to the file that the text points to.
  auto link = [](std::string_view id) {
    return fmt::format(R"({{"op":"editDocument","entryId":"mine","propertyId":"p-body",)"
                       R"("edit":{{"type":"replaceMarkdown","markdown":"see twk://attachment/{}"}}}})",
                       id);
  };
  // The digest of b's differs from the a's of the stored file, so the new file is not taken for a
  // copy of the hidden one.
  const std::string add_new = R"({"op":"addAttachment","id":"f-new","path":"2026-01/f-new.png","name":"p.png",)"
                              R"("mime":"image/png","size":1,"sha256":")" +
                              std::string(64, 'b') + R"("})";
  struct Case {
    std::string name;
    std::vector<std::string> batch;
    bool passes;
  };
  // The order of the cases matters, as they share one database: the refused case expects no
  // document at all, and the passing one then leaves the first. Inside the second batch the file
  // is added before it is linked, so its id is already noted when the link is checked.
  const std::vector<Case> cases = {
      {"a file only a Hidden entry uses", {link("f-hidden")}, false},
      {"a file added in the same batch", {add_new, link("f-new")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t lines = log_lines();
    auto r = apply_texts(mcp, c.batch);
    if (c.passes) {
      EXPECT_TRUE(r) << r.error().text();
      EXPECT_EQ(count("document WHERE entry_id = 'mine'"), 1);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "This links a file that you may not read here, so the change was not made.");
    EXPECT_EQ(count("document"), 0);
    EXPECT_EQ(log_lines(), lines);
  }
}

// ---- files already stored ----

// Whether a caller may see a stored file, as the Trash listing and the reuse of a stored file
// for a new one ask it: through the places that use the file, under the caller's grants.
TEST_F(PrivacyServicesTest, AStoredFileIsSeenThroughThePlacesThatUseIt) {
  CollectionRow asked = collection_row("c-asked", "Asked");
  asked.ai = AiAccess::Ask;
  seed_collection(asked);
  CollectionRow closed_off = collection_row("c-none", "No AI");
  closed_off.ai = AiAccess::None;
  // This closed collection names f-descs, which the open collection below names too. The pair
  // shows that one open description does not make up for a closed one.
  closed_off.description = "twk://attachment/f-descs";
  seed_collection(closed_off);
  CollectionRow described = collection_row("c-desc", "Described");
  // Of the three files named here, f-desc is described nowhere else, f-descs also in the closed
  // collection, and f-closed is in addition held by an entry.
  described.description = "see twk://attachment/f-desc and twk://attachment/f-descs and twk://attachment/f-closed";
  seed_collection(described);
  seed_property(property_row("p-files", "c-journal", "Files", PropertyKind::Media));
  PropertyRow closed = property_row("p-closed", "c-journal", "Private files", PropertyKind::Media);
  // Closes a single property to AI while its entry and collection stay open.
  closed.config.no_ai = true;
  seed_property(closed);
  seed_property(property_row("p-asked", "c-asked", "Files", PropertyKind::Media));
  seed_entry(entry_row("e-open", "c-journal", "Open"));
  EntryRow hidden = entry_row("e-hidden", "c-journal", "Hidden");
  hidden.hidden = true;
  seed_entry(hidden);
  seed_entry(entry_row("e-asked", "c-asked", "Asked"));

  // Runs on across all the files, so the order keys a0, a1, a2 and so on never repeat, even where
  // one property holds several files.
  int n = 0;
  // Stores a file and the entry properties that hold it. The digest is one character repeated 64
  // times, so two files given the same character count as the same content.
  auto file = [&](std::string id, std::vector<std::pair<std::string, std::string>> held_by, char digest) {
    seed([&](Connection& c) {
      AttachmentRow row;
      row.id = id;
      row.path = fmt::format("2026-01/{}.png", id);
      row.name = "pic.png";
      row.mime = "image/png";
      row.sha256 = std::string(64, digest);
      row.hlc = "0000000000001-0000-dev-1";
      ASSERT_TRUE(store_attachment_row(c, Side::Main, row));
      for (const auto& [entry, property] : held_by) {
        ValueMemberRow m;
        m.entry_id = entry;
        m.property_id = property;
        m.kind = MemberKind::File;
        m.member_id = id;
        m.order_key = fmt::format("a{}", n++);
        m.hlc = row.hlc;
        ASSERT_TRUE(store_value_member_row(c, m));
      }
    });
  };
  file("f-open", {{"e-open", "p-files"}}, '1');
  file("f-hidden", {{"e-hidden", "p-files"}}, '2');
  file("f-both", {{"e-open", "p-files"}, {"e-hidden", "p-files"}}, '3');
  file("f-closed", {{"e-open", "p-closed"}}, '4');
  file("f-desc", {}, '5');
  file("f-descs", {}, '6');
  file("f-unused", {}, '7');
  file("f-asked", {{"e-asked", "p-asked"}}, '8');
  file("f-copy", {{"e-open", "p-files"}}, '2');  // the same file as f-hidden

  const Actor ai = program_caller(ActorKind::Mcp, "Claude");
  const Actor person = Actor::user("dev-1");
  // The grants have to be in force while the question is asked, so the check runs inside the grant
  // scope. Its callback can only report success or failure, which is why the answer comes out
  // through a captured variable. An error counts as not seen and fails the test as well.
  auto sees = [&](const Actor& caller, std::string_view id) {
    auto r = engine().read([&](Connection& c) -> Result<bool> {
      bool out = false;
      auto done = with_approval_grants(c, caller, [&]() -> Result<void> {
        auto may = may_see_attachment_file(c, folder(), caller, id, std::nullopt, attachment_access());
        if (!may) return fail(std::move(may.error()));
        out = *may;
        return {};
      });
      if (!done) return fail(std::move(done.error()));
      return out;
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  };
  struct Case {
    std::string_view id;
    bool ai;
    std::string_view why;
  };
  // Entries and collections are weighed differently: one readable entry is enough for f-both,
  // while f-descs fails because one of its two collections is closed. The content counts too:
  // f-copy is held by an open entry, but shares its digest with f-hidden and is refused with it.
  const Case cases[] = {
      {"f-open", true, "an open entry holds it"},
      {"f-hidden", false, "only a Hidden entry holds it"},
      {"f-both", true, "one readable use is enough"},
      {"f-closed", false, "its only entry use is closed to AI, so the open description is not asked"},
      {"f-desc", true, "only an open collection describes it"},
      {"f-descs", false, "every describing collection must be open"},
      {"f-unused", false, "nothing uses it"},
      {"f-asked", false, "its entry asks first and nothing was granted"},
      {"f-copy", false, "another record of the same file is out of reach"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sees(ai, c.id), c.ai) << c.id << ": " << c.why;
    // The person sees all nine files, among them the one that nothing uses.
    EXPECT_TRUE(sees(person, c.id)) << c.id;
  }

  // The grant names the collection, not the file. It reaches f-asked in steps: the collection
  // opens its entry, and the entry holds the file.
  set_setting("Privacy/approvals",
              R"({"version":1,"grants":[{"target":"c-asked","kind":"mcp","program":"Claude","answer":"always"}]})");
  EXPECT_TRUE(sees(ai, "f-asked")) << "the caller's grant opens the entry that holds it";
}

// ---- always-read content and skill bookkeeping ----

TEST_F(PrivacyServicesTest, AddingAboutMeToMemoryAsksForWhatEveryAiReads) {
  seed_collection(collection_row("c-memory", "Memory"));
  // The title is written with spaces around it to show that they do not hide the special entry
  // from the check.
  auto r = apply_texts(program_caller(ActorKind::Ai, "agent"),
                       {R"({"op":"createEntry","id":"me","collectionId":"c-memory","title":"  About Me "})"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  ASSERT_TRUE(r.error().approval);
  // No security setting was written in this test, so asking first is what applies by default.
  EXPECT_EQ(r.error().approval->permission_id, "always_read");
  EXPECT_EQ(r.error().message, "\"What every AI always reads\" is set to Ask first: it needs the person's OK in the app.");
  // Another entry of Memory is the memory group's alone (Allow).
  auto other = apply_texts(program_caller(ActorKind::Ai, "agent"),
                           {R"({"op":"createEntry","id":"m2","collectionId":"c-memory","title":"Likes tea"})"});
  EXPECT_TRUE(other) << other.error().text();
}

class SkillBookkeepingTest : public PrivacyServicesTest {
 public:
  void SetUp() override {
    PrivacyServicesTest::SetUp();
    seed_collection(collection_row("c-skills", "Skills"));
    seed_property(property_row("p-uses", "c-skills", "Uses", PropertyKind::Number));
    seed_property(property_row("p-last", "c-skills", "Last used", PropertyKind::Date));
    // The skill starts with a count of 4, set just below, so 5 is one more use and any other
    // number is not.
    seed_entry(entry_row("s1", "c-skills", "Summarise"));
    auto r = apply({R"({"op":"setValue","entryId":"s1","propertyId":"p-uses","value":{"num":4}})"});
    ASSERT_TRUE(r) << r.error().text();
  }
  // Sends what counting a use consists of: the new count and the present time as the date of last
  // use, together in one batch.
  Result<ApplyOutcome> count_use(int uses) {
    return apply_texts(ai_, {fmt::format(R"({{"op":"setValue","entryId":"s1","propertyId":"p-uses","value":{{"num":{}}}}})",
                                         uses),
                             fmt::format(R"({{"op":"setValue","entryId":"s1","propertyId":"p-last","value":{{"dateStart":{}}}}})",
                                         platform::wall_clock_ms())});
  }
  Actor ai_ = program_caller(ActorKind::Twk, "twk");
};

TEST_F(SkillBookkeepingTest, CountingOneUsePassesUncheckedAnythingElseIsChecked) {
  // The group is closed completely, so a write that passes can only have been taken as the
  // counting of a use.
  set_security(R"({"groups":{"memory_skills":"never"}})");
  auto counted = count_use(5);
  EXPECT_TRUE(counted) << counted.error().text();
  // The count now stands at 5. Writing 7 moves it by two, which is no longer one use, so the batch
  // is held to the closed group.
  auto jumped = count_use(7);
  ASSERT_FALSE(jumped);
  EXPECT_EQ(jumped.error().message, "\"Memory and skills\" is set to Never for twk, so it was not done.");
}

TEST_F(SkillBookkeepingTest, ARenamedBuiltInCountIsFoundByItsFixedId) {
  const std::string uses_id(find_builtin_skill_property("Uses")->id);
  // The name is deliberately not "Uses", so the property can be found only by its id.
  seed_property(property_row(uses_id, "c-skills", "Times used", PropertyKind::Number));
  set_security(R"({"groups":{"memory_skills":"never"}})");
  // Hides the fixture's row counter of the same name inside this test. Unlike count_use it writes
  // the count alone, without the date.
  auto count = [&](std::string_view property, int uses) {
    return apply_texts(ai_, {fmt::format(R"({{"op":"setValue","entryId":"s1","propertyId":"{}","value":{{"num":{}}}}})",
                                         property, uses)});
  };
  // The built-in property wins over a later one the person named "Uses".
  auto counted = count(uses_id, 1);
  EXPECT_TRUE(counted) << counted.error().text();
  // This would be a step from 4 to 5 and pass if names decided. As the built-in property exists,
  // "Uses" is an ordinary property and the write falls under the closed group.
  EXPECT_FALSE(count("p-uses", 5));
}

TEST_F(SkillBookkeepingTest, ASwitchedOffAiCannotCountAUseEither) {
  set_security(R"({"ais":{"unpaired":{"allowed":false}}})");
  // The same step from 4 to 5 that passes under a closed group; the exception covers the
  // permission groups but not the switch for the AI itself.
  auto counted = count_use(5);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message,
            "The person turned off AIs without a key in Connected AIs, so it cannot read or change anything.");
}

// ---- undo ----

TEST_F(PrivacyServicesTest, AnAisUndoIsAskedAsUndoAndRunsOnceAllowed) {
  const Actor twk = program_caller(ActorKind::Twk, "twk");
  // Made before any permission is set, so that the entry exists and only its undoing meets the new
  // rule.
  auto made = apply_texts(twk, create_entries(1));
  ASSERT_TRUE(made) << made.error().text();
  set_security(R"({"groups":{"undo":"ask"}})");
  auto asked = undo_write(engine(), twk, made->group);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, ErrorCode::NeedsApproval);
  ASSERT_TRUE(asked.error().approval);
  // The question speaks of an earlier change in general, without naming the entry or what was done
  // to it.
  EXPECT_EQ(asked.error().approval->summary, "Undo an earlier change");
  EXPECT_EQ(asked.error().approval->permission_id, "undo");
  // The entry is still live, so the undo was taken back when it had to ask.
  EXPECT_EQ(count("entry WHERE deleted_at IS NULL"), 1);

  set_setting("Privacy/approvals", R"({"version":1,"grants":[{"target":"group:undo","kind":"twk","answer":"always"}]})");
  // The group id from the first write is still good: the attempt that had to ask did not use it
  // up.
  auto undone = undo_write(engine(), twk, made->group);
  ASSERT_TRUE(undone) << undone.error().text();
  // Counts live rows only, since an entry that was taken back may remain in the table with its
  // deletion time set.
  EXPECT_EQ(count("entry WHERE deleted_at IS NULL"), 0);
}

}  // namespace
}  // namespace tw::core
