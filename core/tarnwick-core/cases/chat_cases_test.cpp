/*
 * Runs the chat and chat-message commands against a seeded test database and calls the two choice
 * checks directly. Rows are stored past the commands with a fixed old time. A batch is then
 * applied as a chosen caller, and the stored row, the refusal's code, message and fix, or the
 * state after an undo is compared with what is expected. Most tests are tables of cases run in a
 * loop; some of them share their rows between cases, so the order of those tables matters.
 * Expected privacy refusals are taken from the gate itself, not spelled out here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

using case_test::CaseTest;
using schema::ActorKind;

// In milliseconds, the unit of wall_clock_ms, and far behind a current clock. A row that still
// shows this value was not stamped by a command, and a stamped one cannot equal it by chance.
constexpr int64_t kChatCasesOld = 1'600'000'000'000;

// A live, open chat with no model, effort or mode. Tests set further fields on the returned row
// before they seed it. Without an agent the privacy checks have no entry to look at.
ChatRow chat_row(std::string id, std::optional<std::string> agent = std::nullopt) {
  ChatRow r;
  r.id = std::move(id);
  r.title = "Old title";
  r.agent_entry_id = std::move(agent);
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = kChatCasesOld;
  return r;
}

// The role and meta are not set here, so they stay at the row type's defaults.
ChatMessageRow message_row(std::string id, std::string chat_id) {
  ChatMessageRow r;
  r.id = std::move(id);
  r.chat_id = std::move(chat_id);
  r.parts = {TextPart{"hello"}};
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = kChatCasesOld;
  return r;
}

// Adds to the shared case fixture the ways to seed and read back chats and messages, plus the
// callers whose rights differ: the importer, an AI and a person with the not-unlocked mark.
class ChatCases : public CaseTest {
 protected:
  // The row goes straight to storage, so a test can start from states a person's command would
  // refuse, such as a chosen created time. A failed ASSERT leaves just the lambda, not the test
  // that called this.
  void seed_chat(const ChatRow& row, Side side = Side::Main) {
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, side, row)); });
  }
  void seed_message(const ChatMessageRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_message_row(c, Side::Main, row)); });
  }
  // The updatedAt of the chats that `where` picks, by id.
  std::string chat_times(std::string_view where = "1") {
    // The condition is pasted into the SQL as it stands, so pass SQL text; the default 1 is true
    // for each row. The inner ORDER BY fixes the order of the array, which lets two results be
    // compared as plain strings.
    return one<std::string>(fmt::format(
        "SELECT coalesce(json_group_array(json_array(id, updated_at)), '') FROM (SELECT * FROM chat WHERE {} "
        "ORDER BY id)",
        where));
  }
  // Gives none both for a missing row and for a failed read, but the failed read also fails the
  // test. Callers that go on to use the row should assert it first.
  std::optional<ChatRow> chat(std::string_view id) {
    auto v = engine().read([&](Connection& c) { return read_chat_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  std::optional<ChatMessageRow> message(std::string_view id) {
    auto v = engine().read([&](Connection& c) { return read_chat_message_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  // Every chat and message as stored, clocks left out (an undo stamps its own). Without `updated_at` the
  // chats' updatedAt is left out too: an undo that puts a chat back keeps the time the command stored.
  std::string chats_and_messages(bool updated_at = true) {
    // Leaving out the time puts NULL in its place, so the arrays keep their length, but the two
    // forms still differ as text: compare a snapshot only with one taken with the same argument.
    // Both queries sort by id, which makes equal contents give equal strings.
    return one<std::string>(fmt::format(
               "SELECT coalesce(json_group_array(json_array(id, title, agent_entry_id, incognito, summary, "
               "continued_from, created_at, {}, closed_at, deleted_at, model, effort, mode)), '') "
               "FROM (SELECT * FROM chat ORDER BY id)",
               updated_at ? "updated_at" : "NULL")) +
           one<std::string>(
               "SELECT coalesce(json_group_array(json_array(id, chat_id, role, parts_json, meta_json, created_at, "
               "deleted_at)), '') FROM (SELECT * FROM chat_message ORDER BY id)");
  }
  // An agent entry "agent" in collection "agents", which an AI may not reach and which is hidden.
  void seed_closed_agent() {
    // Two separate bars are set on one collection, as the tests need a refusal for an AI and one
    // for a locked browser from the same agent.
    CollectionRow agents = case_test::collection_row("agents", "Agents");
    agents.ai = AiAccess::None;
    agents.hidden = true;
    seed_collection(agents);
    seed_entry(case_test::entry_row("agent", "agents", "Planner"));
  }
  // The refusal the privacy gate gives `caller` for the seeded agent.
  EngineError gate_refusal(const Actor& caller) {
    // Asking the gate for its own error keeps the tests in step with its wording; what they prove
    // is that a command passes that refusal on unchanged. Call seed_closed_agent first. The
    // missing-row case uses EXPECT and a return because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    auto agent = entry("agent");
    auto agents = collection("agents");
    EXPECT_TRUE(agent && agents);
    if (!agent || !agents) return {};
    auto r = check_entry_access(caller, *agent, *agents);
    EXPECT_FALSE(r) << "the gate was expected to refuse";
    return r ? EngineError{} : r.error();
  }

  const Actor importer_ = Actor::make(ActorKind::Import, "import", "dev-1");
  const Actor ai_ = Actor::make(ActorKind::Ai, "claude", "dev-1");
  // The person's own kind of actor, set apart just by the mark, so a different result from actor_
  // comes from the mark and not from the kind.
  Actor locked_browser() const {
    Actor a = Actor::user("dev-1");
    a.not_unlocked = true;
    return a;
  }
};

// All three are EXPECTs, so one run shows each part that differs. The full error text is printed
// when the code is wrong, since that usually means another check answered first.
void chat_cases_expect_error(const EngineError& e, ErrorCode code, std::string_view message, std::string_view fix) {
  EXPECT_EQ(e.code, code) << e.text();
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.fix, fix);
}

TEST_F(ChatCases, CreateChatStoresThePayloadWithTheWriteTimeAndNoChoices) {
  // Taken before the command, so the stored time has a lower bound without a fake clock.
  const int64_t before = platform::wall_clock_ms();
  apply_ok({R"({"op":"createChat","id":"c1","title":"Plans","agentEntryId":"gone","incognito":true,)"
            R"("summary":"s","continuedFrom":"c0"})"});
  auto c = chat("c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Plans");
  EXPECT_EQ(c->agent_entry_id, "gone");  // no such entry: a soft reference
  EXPECT_TRUE(c->incognito);
  EXPECT_EQ(c->summary, "s");
  EXPECT_EQ(c->continued_from, "c0");
  EXPECT_GE(c->created_at, before);
  // One write time fills both fields; two clock readings could differ by a millisecond.
  EXPECT_EQ(c->updated_at, c->created_at);
  EXPECT_EQ(c->closed_at, std::nullopt);
  EXPECT_EQ(c->deleted_at, std::nullopt);
  EXPECT_EQ(c->model, std::nullopt);
  EXPECT_EQ(c->mode, std::nullopt);
}

TEST_F(ChatCases, ImporterTimesAndRecreation) {
  // This chat already has all three choices, so the re-creation below can show that a payload
  // without them does not wipe them.
  ChatRow stored = chat_row("c1");
  stored.model = "openai/gpt-6.1";
  stored.effort = "high";
  stored.mode = schema::AiMode::Plan;
  seed_chat(stored);

  struct Case {
    const char* name;
    std::string command;
    int64_t created, updated;
    std::optional<int64_t> closed, deleted;
  };
  // With createdAt 5 alone, updatedAt follows it and becomes 5 too. The re-creation sends
  // updatedAt 9 and no created time, so c1 ends with its old created time of 1600000000000 and an
  // updated time of 9: the importer's times are stored as sent, even when updated lies before
  // created.
  const Case cases[] = {
      {"created alone gives both times", R"({"op":"createChat","id":"c2","createdAt":5})", 5, 5, {}, {}},
      {"every time as sent", R"({"op":"createChat","id":"c3","createdAt":5,"updatedAt":6,"closedAt":7,"deletedAt":8})",
       5, 6, 7, 8},
      {"re-creation keeps the stored created time",
       R"({"op":"createChat","id":"c1","title":"New","updatedAt":9})",
       kChatCasesOld,
       9,
       {},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = apply_as(importer_, {k.command});
    ASSERT_TRUE(r) << r.error().text();
  }
  // Pairs each id with its case by position, so a case added or moved above needs this list
  // changed as well. The rows are read after all the commands have run, which also shows that a
  // later create left the earlier chats alone.
  const std::pair<const char*, const Case*> made[] = {{"c2", &cases[0]}, {"c3", &cases[1]}, {"c1", &cases[2]}};
  for (auto [id, k] : made) {
    SCOPED_TRACE(k->name);
    auto c = chat(id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->created_at, k->created);
    EXPECT_EQ(c->updated_at, k->updated);
    EXPECT_EQ(c->closed_at, k->closed);
    EXPECT_EQ(c->deleted_at, k->deleted);
  }
  // The importer's re-creation takes the payload's fields and keeps the person's choices.
  auto again = chat("c1");
  EXPECT_EQ(again->title, "New");
  EXPECT_EQ(again->model, "openai/gpt-6.1");
  EXPECT_EQ(again->effort, "high");
  EXPECT_EQ(again->mode, schema::AiMode::Plan);
  // A new chat of the importer has no choices.
  EXPECT_EQ(chat("c2")->model, std::nullopt);
}

// Each case sends a single command that must be refused with an exact code, message and fix. Where
// a command breaks two rules, the expected error also fixes which check comes first.
TEST_F(ChatCases, Refusals) {
  seed_closed_agent();
  seed_chat(chat_row("c1"));
  seed_chat(chat_row("agentchat", "agent"));
  ChatRow trashed_agent_chat = chat_row("trashed", "agent");
  // Put in the Trash so that the restore in the table has something to do; the other chat of this
  // agent is live for the delete.
  trashed_agent_chat.deleted_at = kChatCasesOld;
  seed_chat(trashed_agent_chat);
  seed_message(message_row("m1", "c1"));

  // The same text answers whichever of the four times was sent, on chats and on messages alike.
  constexpr std::string_view kTimes = "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.";
  constexpr std::string_view kTimesFix = "Leave them out; the engine sets the times.";
  constexpr std::string_view kNewId = "Make a new id (UUIDv7) for a new item, or use the update command.";
  const EngineError no_chat = EngineError::not_found("chat", "nochat");
  // Both refusals are read from the seeded rows, so this has to come after seed_closed_agent.
  const EngineError browser_gate = gate_refusal(locked_browser());
  const EngineError ai_gate = gate_refusal(ai_);
  const std::string model_fix =
      R"(Pass a model id such as "openai/gpt-6.1" (model) or "medium" (effort), or null to clear it.)";

  struct Case {
    const char* name;
    Actor actor;
    std::string command;
    ErrorCode code;
    std::string message, fix;
  };
  // Order shows in two cases. A deletedAt on the existing id c1 gives the time refusal, not
  // alreadyExists. A locked browser that re-uses agentchat gets the gate's refusal, so it is not
  // told that the id is in use. A mode of null counts as a change of mode, so it is refused to an
  // AI-side caller like a value. A model of 201 characters is one over its limit of 200 and is
  // quoted cut to 60; an effort of 33 is one over 32 but under 60, so it is quoted whole.
  const Case cases[] = {
      {"createdAt on a create", actor_, R"({"op":"createChat","id":"c9","createdAt":1})", ErrorCode::NotAllowed,
       std::string(kTimes), std::string(kTimesFix)},
      {"updatedAt on a create", actor_, R"({"op":"createChat","id":"c9","updatedAt":1})", ErrorCode::NotAllowed,
       std::string(kTimes), std::string(kTimesFix)},
      {"closedAt on a create", ai_, R"({"op":"createChat","id":"c9","closedAt":1})", ErrorCode::NotAllowed,
       std::string(kTimes), std::string(kTimesFix)},
      {"deletedAt on a create, before the id check", actor_, R"({"op":"createChat","id":"c1","deletedAt":1})",
       ErrorCode::NotAllowed, std::string(kTimes), std::string(kTimesFix)},
      {"createdAt on a message", actor_,
       R"({"op":"appendMessage","id":"m9","chatId":"c1","role":"user","parts":[],"createdAt":1})",
       ErrorCode::NotAllowed, std::string(kTimes), std::string(kTimesFix)},
      {"chat id in use", actor_, R"({"op":"createChat","id":"c1"})", ErrorCode::AlreadyExists,
       "A chat with id c1 exists already.", std::string(kNewId)},
      {"message id in use", actor_, R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[]})",
       ErrorCode::AlreadyExists, "A chat message with id m1 exists already.", std::string(kNewId)},
      {"update of a missing chat", actor_, R"({"op":"updateChat","id":"nochat","title":"x"})", no_chat.code,
       no_chat.message, no_chat.fix},
      {"message to a missing chat", actor_, R"({"op":"appendMessage","id":"m9","chatId":"nochat","role":"user","parts":[]})",
       no_chat.code, no_chat.message, no_chat.fix},
      {"delete of a missing chat", actor_, R"({"op":"deleteChat","id":"nochat"})", no_chat.code, no_chat.message,
       no_chat.fix},
      {"restore of a missing chat", actor_, R"({"op":"restoreChat","id":"nochat"})", no_chat.code, no_chat.message,
       no_chat.fix},
      {"locked browser creates a chat of a closed agent", locked_browser(),
       R"({"op":"createChat","id":"c9","agentEntryId":"agent"})", browser_gate.code, browser_gate.message,
       browser_gate.fix},
      {"locked browser re-uses the id of a closed agent's chat", locked_browser(),
       R"({"op":"createChat","id":"agentchat"})", browser_gate.code, browser_gate.message, browser_gate.fix},
      {"locked browser updates a closed agent's chat", locked_browser(),
       R"({"op":"updateChat","id":"agentchat","title":"x"})", browser_gate.code, browser_gate.message,
       browser_gate.fix},
      {"locked browser writes to a closed agent's chat", locked_browser(),
       R"({"op":"appendMessage","id":"m9","chatId":"agentchat","role":"user","parts":[]})", browser_gate.code,
       browser_gate.message, browser_gate.fix},
      {"AI deletes a closed agent's chat", ai_, R"({"op":"deleteChat","id":"agentchat"})", ai_gate.code,
       ai_gate.message, ai_gate.fix},
      {"AI restores a closed agent's chat", ai_, R"({"op":"restoreChat","id":"trashed"})", ai_gate.code,
       ai_gate.message, ai_gate.fix},
      {"AI changes the model", ai_, R"({"op":"updateChat","id":"c1","model":"x"})", ErrorCode::Refused,
       "A chat's model, effort and mode are the person's choice; ai cannot change them.",
       "Leave them out. The person changes them in the app, under the chat box (the gear: Model, Effort, Mode)."},
      {"AI clears only the mode", Actor::make(ActorKind::Mcp, "desk", "dev-1"),
       R"({"op":"updateChat","id":"c1","mode":null})", ErrorCode::Refused,
       "A chat's model, effort and mode are the person's choice; mcp cannot change them.",
       "Leave them out. The person changes them in the app, under the chat box (the gear: Model, Effort, Mode)."},
      {"model too long", actor_, fmt::format(R"({{"op":"updateChat","id":"c1","model":"{}"}})", std::string(201, 'm')),
       ErrorCode::Invalid,
       fmt::format(R"(The chat's model "{}" is not a plain name of at most 200 characters.)", std::string(60, 'm')),
       model_fix},
      {"model with a line break", actor_, R"({"op":"updateChat","id":"c1","model":" a\nb "})", ErrorCode::Invalid,
       // The message shows the line break escaped, never raw.
       "The chat's model \"a\\nb\" is not a plain name of at most 200 characters.", model_fix},
      {"effort too long", actor_, fmt::format(R"({{"op":"updateChat","id":"c1","effort":"{}"}})", std::string(33, 'e')),
       ErrorCode::Invalid,
       fmt::format(R"(The chat's effort "{}" is not a plain name of at most 32 characters.)", std::string(33, 'e')),
       R"(Pass a effort id such as "openai/gpt-6.1" (model) or "medium" (effort), or null to clear it.)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    chat_cases_expect_error(apply_error_as(k.actor, {k.command}), k.code, k.message, k.fix);
  }
  // Nothing of the refused batches stayed.
  EXPECT_EQ(count("chat"), 3);
  // The one message seeded above; the m9 that several cases tried to write is not there.
  EXPECT_EQ(count("chat_message"), 1);
}

// The agent is the same one whose gate refuses this AI a delete and a restore in Refusals. Here a
// title change and a new message go through in one batch, so adding the AI check to those two
// commands would break this.
TEST_F(ChatCases, AnAiIsCheckedAgainstTheAgentOnlyOnDeleteAndRestore) {
  seed_closed_agent();
  seed_chat(chat_row("agentchat", "agent"));
  auto r = apply_as(ai_, {R"({"op":"updateChat","id":"agentchat","title":"New"})",
                          R"({"op":"appendMessage","id":"m1","chatId":"agentchat","role":"assistant","parts":[]})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(chat("agentchat")->title, "New");
  EXPECT_TRUE(message("m1"));
}

TEST_F(ChatCases, UpdateChatFields) {
  ChatRow closed = chat_row("closed");
  // An arbitrary time unlike any other in the test, so a second close that stamped its own time
  // would show.
  closed.closed_at = 1234;
  seed_chat(closed);
  ChatRow open = chat_row("open");
  open.model = "old-model";
  open.effort = "low";
  open.mode = schema::AiMode::Auto;
  open.summary = "old summary";
  seed_chat(open);

  struct Case {
    const char* name;
    std::string command;
    std::string id;
    // Changes a copy of the row read before the command into the row wanted after it. An empty
    // function therefore says that no field but the time and the clock may move.
    std::function<void(ChatRow&)> expect;  // what changes besides updatedAt
  };
  // The cases share two rows and each starts from what the one before left, so their order counts:
  // the closed chat must be closed again before it is opened. The limit applies after trimming: a
  // model of 200 characters between two blanks is 202 long as sent and is still accepted. A null
  // clears a field, while a field left out stays; the case with mode null alone proves this, as
  // model and effort must survive it.
  const Case cases[] = {
      {"closing a closed chat keeps its first close time", R"({"op":"updateChat","id":"closed","closed":true})",
       "closed", [](ChatRow&) {}},
      {"opening an open chat moves only its time", R"({"op":"updateChat","id":"open","closed":false})", "open",
       [](ChatRow&) {}},
      {"opening a closed chat", R"({"op":"updateChat","id":"closed","closed":false})", "closed",
       [](ChatRow& r) { r.closed_at = std::nullopt; }},
      {"title set, summary cleared", R"({"op":"updateChat","id":"open","title":"T","summary":null})", "open",
       [](ChatRow& r) {
         r.title = "T";
         r.summary = std::nullopt;
       }},
      {"a blank model clears it, effort trimmed", R"({"op":"updateChat","id":"open","model":"  ","effort":" medium\t"})",
       "open",
       [](ChatRow& r) {
         r.model = std::nullopt;
         r.effort = "medium";
       }},
      {"model at its limit, effort null", fmt::format(R"({{"op":"updateChat","id":"open","model":" {} ","effort":null}})",
                                                      std::string(200, 'x')),
       "open",
       [](ChatRow& r) {
         r.model = std::string(200, 'x');
         r.effort = std::nullopt;
       }},
      {"effort at its limit", fmt::format(R"({{"op":"updateChat","id":"open","effort":"{}"}})", std::string(32, 'e')),
       "open", [](ChatRow& r) { r.effort = std::string(32, 'e'); }},
      {"mode null alone", R"({"op":"updateChat","id":"open","mode":null})", "open",
       [](ChatRow& r) { r.mode = std::nullopt; }},
      {"mode set", R"({"op":"updateChat","id":"open","mode":"read_only"})", "open",
       [](ChatRow& r) { r.mode = schema::AiMode::ReadOnly; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto before = chat(k.id);
    ASSERT_TRUE(before);
    const int64_t start = platform::wall_clock_ms();
    apply_ok({k.command});
    auto after = chat(k.id);
    ASSERT_TRUE(after);
    EXPECT_GE(after->updated_at, start);
    // Comparing the whole row catches a field that changed without being asked to. The time and
    // the clock cannot be known ahead, so they are copied from the result; the time was already
    // checked against the start.
    ChatRow want = *before;
    k.expect(want);
    want.updated_at = after->updated_at;
    want.hlc = after->hlc;
    EXPECT_EQ(*after, want);
  }
}

TEST_F(ChatCases, ClosingAnOpenChatUsesTheWriteTime) {
  seed_chat(chat_row("c1"));
  apply_ok({R"({"op":"updateChat","id":"c1","closed":true})"});
  auto c = chat("c1");
  // The close and the update share one write time. The next check makes sure that this is a new
  // time and not the seeded one.
  EXPECT_EQ(c->closed_at, c->updated_at);
  EXPECT_NE(c->updated_at, kChatCasesOld);
}

// The same three fields are refused to an AI in Refusals, so this pins the importer's exemption
// through the whole command and not just in the check.
TEST_F(ChatCases, TheImporterMayChangeTheChoices) {
  seed_chat(chat_row("c1"));
  auto r = apply_as(importer_, {R"({"op":"updateChat","id":"c1","model":"m","effort":"e","mode":"plan"})"});
  ASSERT_TRUE(r) << r.error().text();
  auto c = chat("c1");
  EXPECT_EQ(c->model, "m");
  EXPECT_EQ(c->effort, "e");
  EXPECT_EQ(c->mode, schema::AiMode::Plan);
}

// Calls the check without a database, which allows signature states and an automation flag to be
// combined freely with each kind of caller.
TEST(ChatSettingsChange, WhoMayChangeAChatsChoices) {
  constexpr std::string_view kFix =
      "Leave them out. The person changes them in the app, under the chat box (the gear: Model, Effort, Mode).";
  struct Case {
    const char* name;
    ActorKind kind;
    bool automation;
    BatchSignatureState signature;
    // None means the change is allowed.
    std::optional<std::pair<ErrorCode, std::string>> refusal;
    const char* fix = nullptr;  // none: the fix that sends the choices back to the person's app
  };
  // For the person, just the unsigned state is refused; both signed and not checked pass, and the
  // refusal has its own message and fix. A running automation outweighs everything else: it
  // refuses the importer, who is otherwise let through, and a person whose batch is signed. Its
  // message says "an automation", while a refusal by kind names the kind, so the automation kind
  // without the flag reads "automation".
  const Case cases[] = {
      {"person", ActorKind::User, false, BatchSignatureState::NotChecked, std::nullopt},
      {"person, signed", ActorKind::User, false, BatchSignatureState::Signed, std::nullopt},
      {"person, not signed", ActorKind::User, false, BatchSignatureState::Unsigned,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode is a change only you can make, and this change is not "
                             "signed by this device.")},
       "Make the change in the Tarnwick app on this computer."},
      {"importer", ActorKind::Import, false, BatchSignatureState::NotChecked, std::nullopt},
      {"importer in an automation", ActorKind::Import, true, BatchSignatureState::NotChecked,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode are the person's choice; an automation cannot change them.")}},
      {"person in an automation", ActorKind::User, true, BatchSignatureState::Signed,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode are the person's choice; an automation cannot change them.")}},
      {"twk", ActorKind::Twk, false, BatchSignatureState::NotChecked,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode are the person's choice; twk cannot change them.")}},
      {"folder", ActorKind::Folder, false, BatchSignatureState::NotChecked,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode are the person's choice; folder cannot change them.")}},
      {"automation", ActorKind::Automation, false, BatchSignatureState::NotChecked,
       std::pair{ErrorCode::Refused,
                 std::string("A chat's model, effort and mode are the person's choice; automation cannot change them.")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The check has no parameter for the signature; the state reaches it through this object. It
    // must be a named variable so that it lives until the end of this round of the loop, past the
    // call below.
    BatchSignatureScope scope(k.signature);
    auto r = check_chat_settings_change(Actor::make(k.kind, "p", "dev-1"), k.automation);
    if (!k.refusal) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, k.refusal->first);
    EXPECT_EQ(r.error().message, k.refusal->second);
    // A case without a fix of its own expects the common one, which is why the table leaves that
    // member out in most rows.
    EXPECT_EQ(r.error().fix, k.fix ? std::string_view(k.fix) : kFix);
  }
}

TEST(ChatChoiceText, TrimsAndLimits) {
  struct Case {
    std::optional<std::string> text;
    size_t limit;
    // Two levels with two meanings: an empty outer value means the text is refused, while a filled
    // outer one holding an empty inner one means it is accepted and stored as no choice. In the
    // table a bare nullopt gives the first and an empty optional string the second.
    std::optional<std::optional<std::string>> stored;  // none: refused
  };
  // The limit counts characters after trimming, not bytes: the text with an accented letter has
  // five characters and passes at 5, while "hello!" has six and fails. White space at the ends is
  // trimmed before the control check, so a tab there does no harm, but a tab between letters is
  // refused. Blank text ends as no choice, the same as none.
  const Case cases[] = {
      {std::nullopt, 5, std::optional<std::string>()},
      {"", 5, std::optional<std::string>()},
      {"\u00a0 \u2003", 5, std::optional<std::string>()},       // Unicode white space only
      {"\u2003h\u00e9llo\u00a0", 5, std::optional<std::string>("h\u00e9llo")},  // five characters, seven bytes
      {"hello!", 5, std::nullopt},
      {"a\u0085b", 5, std::nullopt},  // a C1 control character
      {"a\x7f", 5, std::nullopt},
      {"a\tb", 5, std::nullopt},      // white space inside is still a control character
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text.value_or("<null>"));
    auto r = check_chat_choice_text(k.text, "model", k.limit);
    if (k.stored) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *k.stored);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    }
  }
}

// The 70 characters exceed the limit of 32 and take 140 bytes. The quoted part must hold 60
// characters, which is 120 bytes; a cut at 60 bytes would leave just 30 of them, and a cut at an
// odd byte would split one.
TEST(ChatChoiceText, TheRejectedTextIsCutAtSixtyWholeCharacters) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "\u00e9";  // two bytes each
  auto r = check_chat_choice_text(text, "effort", 32);
  ASSERT_FALSE(r);
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\u00e9";
  EXPECT_EQ(r.error().message,
            fmt::format("The chat's effort \"{}\" is not a plain name of at most 32 characters.", sixty));
}

// Covers both ways a message arrives: from the person, stamped with the write time and moving the
// chat, and from the importer, with its own time and no effect on the chat.
TEST_F(ChatCases, AppendMessage) {
  ChatRow closed = chat_row("c1");
  closed.closed_at = kChatCasesOld;
  closed.deleted_at = kChatCasesOld;
  seed_chat(closed);

  // A closed chat in the Trash still takes messages; the person's message moves the chat's time.
  const int64_t start = platform::wall_clock_ms();
  apply_ok({R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"assistant",)"
            R"("parts":[{"type":"text","text":"hi"}],"meta":{"model":"x"}})"});
  auto m = message("m1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->chat_id, "c1");
  EXPECT_EQ(m->role, MessageRole::Assistant);
  // Asserted, not expected, because the next check reads the first part and would run off an empty
  // list.
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0], MessagePart(TextPart{"hi"}));
  ASSERT_TRUE(m->meta);
  EXPECT_EQ(m->meta->model, "x");
  EXPECT_GE(m->created_at, start);
  EXPECT_EQ(m->deleted_at, std::nullopt);
  // The chat's time and the message's are the same write time, so the equality is exact.
  EXPECT_EQ(chat("c1")->updated_at, m->created_at);

  // The importer's messages carry their own time and leave the chat alone, also when re-sent.
  const int64_t chat_time = chat("c1")->updated_at;
  // The second command sends m1 again with another role and time. For the person that id would be
  // refused as in use; for the importer the stored message is replaced.
  for (const char* text : {R"({"op":"appendMessage","id":"m2","chatId":"c1","role":"user","parts":[],"createdAt":7})",
                           R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[],"createdAt":8})"}) {
    auto r = apply_as(importer_, {text});
    ASSERT_TRUE(r) << r.error().text();
  }
  EXPECT_EQ(message("m2")->created_at, 7);
  EXPECT_EQ(message("m1")->created_at, 8);
  // The role was assistant before, so this shows that the whole message was rewritten and not just
  // its time.
  EXPECT_EQ(message("m1")->role, MessageRole::User);
  EXPECT_EQ(chat("c1")->updated_at, chat_time);
}

// Deleting and restoring are both repeatable: a second run succeeds, reports no changed row and
// leaves the stored row equal in all its fields, times and clock included.
TEST_F(ChatCases, DeleteAndRestoreChat) {
  seed_chat(chat_row("c1"));
  seed_message(message_row("m1", "c1"));
  apply_ok({R"({"op":"deleteChat","id":"c1"})"});
  auto c = chat("c1");
  ASSERT_TRUE(c->deleted_at);
  // The Trash time and the updated time come from one write, so they match exactly.
  EXPECT_EQ(c->updated_at, *c->deleted_at);
  EXPECT_EQ(message("m1")->deleted_at, std::nullopt);  // the messages stay as they are

  // Already in the target state: the command succeeds, alone too, and changes no row.
  auto again = apply_ok({R"({"op":"deleteChat","id":"c1"})"});
  // An empty list of rows in the notice shows that the repeat wrote nothing, which a comparison of
  // contents alone could miss if the same values were stored again.
  EXPECT_TRUE(again.notice.rows.empty());
  EXPECT_EQ(chat("c1"), c);

  apply_ok({R"({"op":"restoreChat","id":"c1"})"});
  const auto restored = chat("c1");
  EXPECT_EQ(restored->deleted_at, std::nullopt);
  auto live = apply_ok({R"({"op":"restoreChat","id":"c1"})"});
  EXPECT_TRUE(live.notice.rows.empty());
  EXPECT_EQ(chat("c1"), restored);
}

// A chat's restore is stopped when its agent entry is itself in the Trash. An agent that is live
// in a trashed collection does not stop it, nor does an id with no entry behind it, since the
// agent id is a soft reference.
TEST_F(ChatCases, RestoreChatAndItsAgent) {
  CollectionRow agents = case_test::collection_row("agents", "Agents");
  seed_collection(agents);
  CollectionRow gone = case_test::collection_row("gone", "Gone");
  gone.deleted_at = kChatCasesOld;
  seed_collection(gone);
  EntryRow trashed = case_test::entry_row("trashed-agent", "agents", "Planner");
  trashed.deleted_at = kChatCasesOld;
  seed_entry(trashed);
  seed_entry(case_test::entry_row("agent-in-gone", "gone", "Writer"));
  const std::pair<const char*, const char*> chats[] = {
      {"c1", "trashed-agent"}, {"c2", "agent-in-gone"}, {"c3", "no-such-entry"}};
  for (auto [id, agent] : chats) {
    ChatRow r = chat_row(id, agent);
    r.deleted_at = kChatCasesOld;
    seed_chat(r);
  }
  chat_cases_expect_error(
      apply_error({R"({"op":"restoreChat","id":"c1"})"}), ErrorCode::InTrash,
      R"(The agent "Planner" (trashed-agent) of chat c1 is in the Trash.)",
      "Restore the agent first (restoreEntry); the chats that went to the Trash with it come back too.");
  // Both go in one batch, so a refusal of either would fail the call.
  apply_ok({R"({"op":"restoreChat","id":"c2"})", R"({"op":"restoreChat","id":"c3"})"});
  EXPECT_EQ(chat("c2")->deleted_at, std::nullopt);
  EXPECT_EQ(chat("c3")->deleted_at, std::nullopt);
  // The refused chat keeps the Trash time it was seeded with, so the refusal changed nothing on
  // its row.
  EXPECT_EQ(chat("c1")->deleted_at, kChatCasesOld);
}

// SQLite looks up an unqualified name in the temp schema before main, so with a temp object called
// chat the plain queries of the helpers go through that object. The checks below therefore write
// main. and locked. in full to tell the two files apart. Without the temp object there is no
// locked side to test, and the test is skipped.
TEST_F(ChatCases, AChatInTheLockedFileIsChangedThere) {
  if (count("sqlite_temp_master WHERE name = 'chat'") == 0) GTEST_SKIP() << "locked.sqlite is not attached";
  seed_chat(chat_row("c1"), Side::Locked);
  const std::string before = chats_and_messages(false);
  // Neither command says which file to use. The chat is found by its id, and the new message has
  // to follow its chat into the locked file.
  auto outcome = apply_ok({R"({"op":"updateChat","id":"c1","title":"New"})",
                           R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[]})"});
  EXPECT_EQ(one<std::string>("SELECT title FROM locked.chat WHERE id = 'c1'"), "New");
  EXPECT_EQ(count("locked.chat_message WHERE chat_id = 'c1'"), 1);
  // Nothing may land in the main file, where the content of a locked chat would be stored outside
  // the locked one.
  EXPECT_EQ(count("main.chat"), 0);
  EXPECT_EQ(count("main.chat_message"), 0);
  // Read after the commands and before the undo, because the time that has to survive is the one
  // they stored, not the seeded one.
  const std::string times = chat_times();
  undo_ok(outcome.group);
  // The undo puts the title back in the locked file and drops the message there; the chat keeps the
  // updatedAt the command stored.
  EXPECT_EQ(chats_and_messages(false), before);
  EXPECT_EQ(chat_times(), times);
  EXPECT_EQ(count("locked.chat"), 1);
  EXPECT_EQ(count("locked.chat_message"), 0);
  EXPECT_EQ(count("main.chat"), 0);
}

// For each command the rows after the undo must equal the rows before it, except for times and
// clocks. The command must first have changed something, or the undo would prove nothing.
TEST_F(ChatCases, EachCommandIsTakenBackByTheUndoOfItsGroup) {
  struct Case {
    const char* name;
    std::string command;
    // None stands for the fixture's usual actor_.
    std::optional<Actor> actor;
    bool only_time = false;  // the command changed nothing but a time, which an undo never takes back
  };
  // The importer's create runs over an existing chat, so its undo has to bring back the old row,
  // with its title and created time, and not just delete the new one. An update that names no
  // field still moves the chat's time, which makes it the one case marked as changing only a time.
  const Case cases[] = {
      {"createChat", R"({"op":"createChat","id":"new","title":"T","agentEntryId":"a"})", {}},
      {"createChat by the importer over a chat", R"({"op":"createChat","id":"live","title":"T","createdAt":3})",
       Actor::make(ActorKind::Import, "import", "dev-1")},
      {"updateChat", R"({"op":"updateChat","id":"live","title":"T","closed":true,"model":"m","mode":"plan"})", {}},
      {"updateChat that changes only the time", R"({"op":"updateChat","id":"live"})", {}, true},
      {"appendMessage", R"({"op":"appendMessage","id":"m9","chatId":"live","role":"user","parts":[]})", {}},
      {"deleteChat", R"({"op":"deleteChat","id":"live"})", {}},
      {"restoreChat", R"({"op":"restoreChat","id":"trashed"})", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears what the last case left, so each case starts from the same live chat, trashed chat
    // and message.
    exec("DELETE FROM main.chat_message; DELETE FROM main.chat;");
    seed_chat(chat_row("live"));
    ChatRow trashed = chat_row("trashed");
    trashed.deleted_at = kChatCasesOld;
    seed_chat(trashed);
    seed_message(message_row("m1", "live"));
    const std::string before = chats_and_messages(false);
    // Two snapshots for two questions. The one with times shows that the command did something,
    // which for the time-only update is visible nowhere else; the one without is what the undo has
    // to match.
    const std::string before_with_times = chats_and_messages();
    auto r = apply_as(k.actor.value_or(actor_), {k.command});
    ASSERT_TRUE(r) << r.error().text();
    const std::string after = chats_and_messages();
    EXPECT_NE(after, before_with_times);
    // Leaves out the chat that createChat adds. The undo removes it, so its time would be in the
    // list before the undo and gone after it.
    constexpr std::string_view kSeeded = "id IN ('live', 'trashed')";
    const std::string times = chat_times(kSeeded);
    if (k.only_time) {
      // The undo logs its line and puts nothing back: the time stays.
      auto undone = undo(r->group);
      ASSERT_TRUE(undone) << undone.error().text();
      EXPECT_NE(undone->first_seq, 0);
      EXPECT_TRUE(undone->notice.rows.empty());
      EXPECT_EQ(chats_and_messages(), after);
      // The checks below are for an undo that puts rows back, and this one has none to put back.
      continue;
    }
    undo_ok(r->group);
    EXPECT_EQ(chats_and_messages(false), before);
    // A chat that is put back keeps the updatedAt its command stored.
    EXPECT_EQ(chat_times(kSeeded), times);
  }
}

}  // namespace
}  // namespace tw::core
