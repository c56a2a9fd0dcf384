// The whole-account snapshot: everything for the person, what restricted readers are spared.
#include "core/tarnwick-core/query/account_snapshot.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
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
    ChatRow chat;
    chat.id = "chat1";
    chat.incognito = true;
    chat.hlc = "h";
    chat.created_at = chat.updated_at = 1;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, Side::Main, chat)); });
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
  Actor browser = user_caller();
  browser.not_unlocked = true;
  const AccountSnapshot locked = snapshot(browser);
  EXPECT_EQ(locked.entries.size(), 1u);
  EXPECT_EQ(locked.settings.size(), 2u);
  EXPECT_EQ(locked.chats.size(), 1u);
  InAutomationScope automation;
  EXPECT_EQ(snapshot(user_caller()).settings.size(), 1u);
}

}  // namespace
}  // namespace tw::core
