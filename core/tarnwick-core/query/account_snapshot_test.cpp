// The whole-account snapshot: everything for the person, what restricted readers are spared.
#include "core/tarnwick-core/query/account_snapshot.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/query/account_counts.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;

class AccountSnapshotTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})",
              R"({"op":"createProperty","id":"rel","collectionId":"c1","name":"Link","kind":"relation"})",
              R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Open"})",
              R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Secret"})",
              R"({"op":"addMember","entryId":"e1","propertyId":"rel","kind":"relation","memberId":"e2"})"});
    apply_ok({R"({"op":"updateEntry","id":"e2","hidden":true})"});
    exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('privacy/x', '1', 'h', 1), ('theme', '2', 'h', 1))");
    seed_chat("chat1", std::nullopt, true);
  }
  void seed_chat(std::string id, std::optional<std::string> agent, bool incognito) {
    ChatRow chat;
    chat.id = std::move(id);
    chat.agent_entry_id = std::move(agent);
    chat.incognito = incognito;
    chat.hlc = "h";
    chat.created_at = chat.updated_at = 1;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, Side::Main, chat)); });
  }
  // The person in a browser that has not been unlocked.
  static Actor not_unlocked_caller() {
    Actor browser = user_caller();
    browser.not_unlocked = true;
    return browser;
  }
  AccountSnapshot snapshot(const Actor& caller) {
    auto s = host_snapshot(engine(), caller);
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : AccountSnapshot{};
  }
};

TEST_F(AccountSnapshotTest, ThePersonGetsEverything) {
  const AccountSnapshot s = snapshot(user_caller());
  EXPECT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.value_members.size(), 1u);
  EXPECT_EQ(s.settings.size(), 2u);
  EXPECT_EQ(s.chats.size(), 1u);
  EXPECT_EQ(s.schema_version, 1);
  EXPECT_EQ(s.device_id, "dev-1");
  // The last write touched a Hidden entry, whose line lies in the locked file.
  auto seq = engine().read_max_log_seq();
  ASSERT_TRUE(seq);
  EXPECT_EQ(s.seq, *seq);
  auto locked_max = engine().read([](Connection& c) -> Result<int64_t> {
    auto st = prepare_sql(c, "SELECT coalesce(max(seq), 0) FROM locked.log");
    if (!st) return fail(EngineError::make(ErrorCode::Internal, st.error().text, ""));
    auto v = query_row(*st, Params{}, column<int64_t>(0));
    if (!v) return fail(EngineError::make(ErrorCode::Internal, v.error().text, ""));
    return *v;
  });
  ASSERT_TRUE(locked_max) << locked_max.error().text();
  EXPECT_EQ(*locked_max, s.seq);
}

TEST_F(AccountSnapshotTest, AnAiIsSparedHiddenRowsProtectedSettingsAndIncognitoChats) {
  const AccountSnapshot ai = snapshot(ai_caller());
  ASSERT_EQ(ai.entries.size(), 1u);
  EXPECT_EQ(ai.entries[0].id, "e1");
  EXPECT_TRUE(ai.value_members.empty());  // the relation to the Hidden entry goes too
  ASSERT_EQ(ai.settings.size(), 1u);
  EXPECT_EQ(ai.settings[0].key, "theme");
  EXPECT_TRUE(ai.chats.empty());
  const AccountSnapshot locked = snapshot(not_unlocked_caller());
  EXPECT_EQ(locked.entries.size(), 1u);
  EXPECT_EQ(locked.settings.size(), 2u);
  EXPECT_EQ(locked.chats.size(), 1u);
  InAutomationScope automation;
  EXPECT_EQ(snapshot(user_caller()).settings.size(), 1u);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// A property closed to AI stays in an AI's snapshot as a stub (its name, its configuration back
// to the defaults) with none of its values; an attachment comes along only when a row the
// caller keeps still uses it.
TEST_F(AccountSnapshotTest, ClosedPropertiesBecomeStubsAndAttachmentsFollowTheRowsKept) {
  PropertyRow closed = property_row("shut", "c1", "Scans", PropertyKind::Media);
  closed.config.unit = "pages";
  closed.config.no_ai = true;
  seed_property(closed);
  seed_property(property_row("files", "c1", "Files", PropertyKind::Media));
  seed_member("e1", "shut", "file", "a-closed");
  seed_member("e1", "files", "file", "a-open");
  seed_member("e2", "files", "file", "a-hidden");
  for (const char* id : {"a-closed", "a-open", "a-hidden", "a-unused"}) {
    AttachmentRow a;
    a.id = id;
    a.path = fmt::format("2024-06/{}.pdf", id);
    a.name = fmt::format("{}.pdf", id);
    a.mime = "application/pdf";
    a.hlc = "h";
    seed([&](Connection& c) { ASSERT_TRUE(store_attachment_row(c, Side::Main, a)); });
  }
  struct Case {
    const char* name;
    Actor caller;
    bool in_automation;
    bool stub;
    std::vector<std::string> attachments;
  };
  const std::vector<Case> cases = {
      {"an AI", ai_caller(), false, true, {"a-open"}},
      {"an automation the person did not make", user_caller(), true, true, {"a-open"}},
      {"a person not unlocked", not_unlocked_caller(), false, false, {"a-closed", "a-open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InAutomationScope automation(c.in_automation);
    const AccountSnapshot s = snapshot(c.caller);
    const PropertyRow* shut = nullptr;
    for (const PropertyRow& p : s.properties) {
      if (p.id == "shut") shut = &p;
    }
    ASSERT_NE(shut, nullptr);
    EXPECT_EQ(shut->name, "Scans");
    EXPECT_TRUE(shut->config.no_ai);
    EXPECT_EQ(shut->config.unit.has_value(), !c.stub);
    const bool has_closed_member = std::any_of(s.value_members.begin(), s.value_members.end(),
                                               [](const ValueMemberRow& m) { return m.property_id == "shut"; });
    EXPECT_EQ(has_closed_member, !c.stub);
    std::vector<std::string> ids;
    for (const AttachmentRow& a : s.attachments) ids.push_back(a.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.attachments);
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// The counts are those of the snapshot's lists for every kind of reader: a collection kept only
// for an open entry, an Ask me first collection the person let the AI reach, entries following
// their collection's choice, and chats that go with the entry of their agent.
TEST_F(AccountSnapshotTest, CountsMatchTheSnapshotForEveryReader) {
  apply_ok({R"({"op":"createCollection","id":"c2","name":"Shut","ai":"none"})",
            R"({"op":"createEntry","id":"e3","collectionId":"c2","title":"Let out"})",
            R"({"op":"createEntry","id":"e4","collectionId":"c2","title":"Kept in"})",
            R"({"op":"createCollection","id":"c3","name":"Asked","ai":"ask"})",
            R"({"op":"createEntry","id":"e5","collectionId":"c3","title":"Granted"})",
            R"({"op":"createCollection","id":"c4","name":"Closed","ai":"none"})"});
  apply_ok({R"({"op":"updateEntry","id":"e3","ai":"any"})"});
  exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at)
          VALUES ('Privacy/approvals', '{"grants":[{"target":"c3","kind":"ai","answer":"always"}]}', 'h', 1))");
  for (const auto& [id, agent] : {std::pair{"chat2", "e2"}, std::pair{"chat3", "e3"}, std::pair{"chat4", "e4"}}) {
    seed_chat(id, agent, false);
  }
  struct Case {
    const char* name;
    Actor caller;
    bool in_automation;
    AccountCounts expected;
  };
  const std::vector<Case> cases = {
      {"the person", user_caller(), false, {4, 5, 4}},
      {"an AI", ai_caller(), false, {3, 3, 1}},
      {"the command line", Actor::make(schema::ActorKind::Twk, "twk", "dev-1"), false, {2, 2, 1}},
      {"a person not unlocked", not_unlocked_caller(), false, {2, 2, 2}},
      {"an automation the person did not make", user_caller(), true, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InAutomationScope automation(c.in_automation);
    auto counts = host_account_counts(engine(), c.caller);
    ASSERT_TRUE(counts) << counts.error().text();
    const AccountSnapshot s = snapshot(c.caller);
    EXPECT_EQ(counts->collections, static_cast<int64_t>(s.collections.size()));
    EXPECT_EQ(counts->entries, static_cast<int64_t>(s.entries.size()));
    EXPECT_EQ(counts->chats, static_cast<int64_t>(s.chats.size()));
    EXPECT_EQ(counts->collections, c.expected.collections);
    EXPECT_EQ(counts->entries, c.expected.entries);
    EXPECT_EQ(counts->chats, c.expected.chats);
  }
}

// The counts come from SQL by kind of entry; the snapshot decides row by row. Over entries of
// every AI choice of their own and of their collection's, Hidden ones, trashed ones and those in
// a trashed collection, grants naming one entry or one collection, and chats whose agents are
// kept, refused, trashed or missing, both agree for every kind of reader.
TEST_F(AccountSnapshotTest, CountsByKindMatchTheSnapshotOverAVariedAccount) {
  const auto apply_texts = [&](const std::vector<std::string>& texts) {
    std::vector<Command> commands;
    for (const std::string& t : texts) commands.push_back(case_test::command_of(t));
    auto r = apply_commands(engine(), actor_, std::nullopt, std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  };
  std::vector<std::string> ops;
  const char* choices[] = {"any", "ask", "local", "none"};
  for (int c = 0; c < 4; ++c) {
    ops.push_back(fmt::format(R"({{"op":"createCollection","id":"k{0}","name":"Kind {0}","ai":"{1}"}})", c, choices[c]));
    for (int e = 0; e < 10; ++e) {
      ops.push_back(fmt::format(R"({{"op":"createEntry","id":"k{}-{}","collectionId":"k{}","title":"T"}})", c, e, c));
    }
  }
  ops.push_back(R"({"op":"createCollection","id":"veiled","name":"Veiled","hidden":true})");
  ops.push_back(R"({"op":"createEntry","id":"v-1","collectionId":"veiled","title":"T"})");
  ops.push_back(R"({"op":"createCollection","id":"binned","name":"Binned"})");
  ops.push_back(R"({"op":"createEntry","id":"b-1","collectionId":"binned","title":"T"})");
  apply_texts(ops);
  std::vector<std::string> changes;
  for (int c = 0; c < 4; ++c) {
    // Each collection holds entries of every own choice, one of them Hidden as well.
    for (int e = 0; e < 4; ++e) {
      changes.push_back(fmt::format(R"({{"op":"updateEntry","id":"k{}-{}","ai":"{}"}})", c, e, choices[e]));
    }
    changes.push_back(fmt::format(R"({{"op":"updateEntry","id":"k{}-5","hidden":true}})", c));
    changes.push_back(fmt::format(R"({{"op":"updateEntry","id":"k{}-6","ai":"ask","hidden":true}})", c));
  }
  changes.push_back(R"({"op":"deleteEntry","id":"k0-7"})");
  changes.push_back(R"({"op":"deleteEntry","id":"k1-1"})");
  changes.push_back(R"({"op":"deleteCollection","id":"binned"})");
  apply_texts(changes);
  // One Ask me first entry and one Ask me first collection are granted, another entry refused.
  exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('Privacy/approvals',
          '{"grants":[{"target":"k0-1","kind":"ai","answer":"always"},{"target":"k1","kind":"ai","answer":"always"},
                      {"target":"k2-1","kind":"ai","answer":"no","until":99999999999999}]}', 'h', 1))");
  const std::pair<const char*, const char*> agents[] = {
      {"a-open", "k0-0"}, {"a-open-2", "k0-0"}, {"a-granted", "k0-1"}, {"a-refused", "k2-1"},
      {"a-hidden", "k0-5"}, {"a-trashed", "k0-7"}, {"a-missing", "nowhere"}, {"a-shut", "k3-9"}};
  for (const auto& [id, agent] : agents) seed_chat(id, std::string(agent), false);
  seed_chat("a-incognito", std::string("k0-0"), true);
  seed_chat("plain", std::nullopt, false);

  const std::pair<const char*, Actor> readers[] = {{"an AI", ai_caller()},
                                                   {"the command line", Actor::make(schema::ActorKind::Twk, "twk", "dev-1")},
                                                   {"a person not unlocked", not_unlocked_caller()}};
  for (bool in_automation : {false, true}) {
    for (const auto& [name, caller] : readers) {
      SCOPED_TRACE(fmt::format("{}{}", name, in_automation ? " in an automation" : ""));
      InAutomationScope automation(in_automation);
      auto counts = host_account_counts(engine(), caller);
      ASSERT_TRUE(counts) << counts.error().text();
      const AccountSnapshot s = snapshot(caller);
      EXPECT_EQ(counts->collections, static_cast<int64_t>(s.collections.size()));
      EXPECT_EQ(counts->entries, static_cast<int64_t>(s.entries.size()));
      EXPECT_EQ(counts->chats, static_cast<int64_t>(s.chats.size()));
    }
  }
  // The fixture reaches what it means to: for an AI, the granted entry and collection count.
  auto ai = host_account_counts(engine(), ai_caller());
  ASSERT_TRUE(ai);
  const AccountSnapshot s = snapshot(ai_caller());
  const auto has_entry = [&](std::string_view id) {
    return std::any_of(s.entries.begin(), s.entries.end(), [&](const EntryRow& e) { return e.id == id; });
  };
  EXPECT_TRUE(has_entry("k0-1"));
  EXPECT_FALSE(has_entry("k2-1"));
  EXPECT_TRUE(has_entry("k1-9"));
  EXPECT_GT(ai->chats, 1);
}

TEST_F(AccountSnapshotTest, AnUnreadableEntryChoiceFailsTheCountsAsItFailsTheSnapshot) {
  // A choice this program does not know, as a damaged file or a newer writer may hold it.
  exec("PRAGMA ignore_check_constraints = ON; UPDATE main.entry SET ai = 'sometimes' WHERE id = 'e1'; "
       "PRAGMA ignore_check_constraints = OFF");
  auto counts = host_account_counts(engine(), ai_caller());
  ASSERT_FALSE(counts);
  auto s = host_snapshot(engine(), ai_caller());
  ASSERT_FALSE(s);
  EXPECT_EQ(counts.error().text(), s.error().text());
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

class ReadAccountInTransaction : public row_test::RowStoreTest {
 protected:
  const Actor person = Actor::make(schema::ActorKind::User, "app", "dev-1");
};

TEST_F(ReadAccountInTransaction, ReadsAndEndsItsTransaction) {
  auto s = read_account_in_transaction(conn_, "dev-1", person);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->device_id, "dev-1");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ReadAccountInTransaction, AFailedReadStillEndsTheTransaction) {
  exec("DROP TABLE main.tag");
  auto s = read_account_in_transaction(conn_, "dev-1", person);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::Storage);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ReadAccountInTransaction, TheCountsEndTheirTransactionAlsoOnFailure) {
  auto n = count_account_in_transaction(conn_, person);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n->entries, 0);
  EXPECT_FALSE(conn_.in_transaction());
  exec("DROP TABLE main.chat");
  n = count_account_in_transaction(conn_, person);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().code, ErrorCode::Storage);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ReadAccountInTransaction, AnOpenTransactionIsAnErrorAndNothingIsRead) {
  exec("BEGIN");
  exec("DROP TABLE main.tag");  // a read would fail differently; the begin fails first
  auto s = read_account_in_transaction(conn_, "dev-1", person);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::Storage);
  EXPECT_NE(s.error().text().find("within a transaction"), std::string::npos) << s.error().text();
  EXPECT_TRUE(conn_.in_transaction());  // the caller's own transaction is left to the caller
  exec("ROLLBACK");
}

}  // namespace
}  // namespace tw::core
