// The planner's batch against real engines: a plan must apply through the one write path as one
// batch, bring the folder's rows in, and leave nothing to plan on a second pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/folder/restore/planner.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

// Holds two engines: from_ plays the account rebuilt from the folder, into_ the account being
// restored into. A test fills from_ with write, asks plan_into for the difference and applies the
// batch to into_. Reading both back then shows what the batch did.
class RestorePlanEngineTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests dereference from_ and
  // into_ without checking them.
  void SetUp() override {
    auto from = core::Engine::open_at({dir_ / "from", std::string("dev-from")});
    ASSERT_TRUE(from) << from.error().text();
    from_.emplace(std::move(*from));
    auto into = core::Engine::open_at({dir_ / "into", std::string("dev-into")});
    ASSERT_TRUE(into) << into.error().text();
    into_.emplace(std::move(*into));
  }

  static core::Actor person(const char* device) { return core::Actor::user(device); }

  // Parses the whole list before applying anything, so one bad text leaves the engine as it was.
  // The texts then go in as a single batch, in list order. A failed ASSERT returns from this
  // helper alone; the calling test runs on.
  void write(core::Engine& engine, const core::Actor& actor, std::vector<std::string_view> texts) {
    std::vector<core::Command> batch;
    for (std::string_view text : texts) {
      auto c = core::command_from_text(text);
      ASSERT_TRUE(c) << text << ": " << c.error().text();
      batch.push_back(std::move(*c));
    }
    auto r = core::apply_commands(engine, actor, std::nullopt, std::move(batch));
    ASSERT_TRUE(r) << r.error().text();
  }

  // Uses EXPECT because ASSERT needs a function that returns void. A failed read is reported and
  // gives an empty snapshot.
  core::AccountSnapshot read(core::Engine& engine, const core::Actor& actor) {
    auto s = core::host_snapshot(engine, actor);
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : core::AccountSnapshot{};
  }

  // Reads both engines afresh at each call, so a second call plans against what the first batch
  // wrote. The actor's kind goes on to the planner, which decides by it whether creates carry
  // times.
  RestorePlan plan_into(const core::Actor& actor) {
    return plan_restore_commands(read(*into_, actor), read(*from_, person("dev-from")), {}, actor.kind);
  }

  static std::string plan_text(const RestorePlan& plan) { return core::commands_to_json(plan.commands); }

  // The folder's account: a child listed before its parent's creation order would allow, values,
  // members, a document, a closed chat with messages and a setting.
  void fill_folder_account() {
    // The order matters: a command may name only what earlier ones made. The child is created
    // before its parent and attached by a later moveEntry, and the chat is closed after both
    // messages.
    write(*from_, person("dev-from"),
          {R"({"op":"createTag","id":"t1","name":"Red"})",
           R"({"op":"createCollection","id":"c1","name":"Books"})",
           R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Notes","kind":"text"})",
           R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Genre","kind":"tags"})",
           R"({"op":"createProperty","id":"p3","collectionId":"c1","name":"Body","kind":"document"})",
           R"({"op":"createProperty","id":"p4","collectionId":"c1","name":"See","kind":"relation"})",
           R"({"op":"createEntry","id":"child","collectionId":"c1","title":"Child"})",
           R"({"op":"createEntry","id":"parent","collectionId":"c1","title":"Parent"})",
           R"({"op":"moveEntry","id":"child","parentId":"parent"})",
           R"({"op":"setValue","entryId":"child","propertyId":"p1","value":{"text":"good"}})",
           R"({"op":"addMember","entryId":"child","propertyId":"p2","kind":"tag","memberId":"t1"})",
           R"({"op":"addMember","entryId":"parent","propertyId":"p4","kind":"relation","memberId":"child"})",
           R"({"op":"editDocument","entryId":"parent","propertyId":"p3","edit":{"type":"replaceMarkdown","markdown":"# Plot"}})",
           R"({"op":"setSetting","key":"sidebar","json":{"version":1,"open":true}})",
           R"({"op":"createChat","id":"ch1","title":"Talk","agentEntryId":"parent"})",
           R"({"op":"appendMessage","id":"m1","chatId":"ch1","role":"user","parts":[]})",
           R"({"op":"appendMessage","id":"m2","chatId":"ch1","role":"assistant","parts":[]})",
           R"({"op":"updateChat","id":"ch1","closed":true})"});
  }

  // Members are destroyed in reverse order, so the engines go before the environment variable is
  // put back and the directory object is destroyed. xdg_ also reads dir_ in its initializer, so
  // dir_ has to stay first.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<core::Engine> from_;
  std::optional<core::Engine> into_;
};

class RestorePlanCallerTest : public RestorePlanEngineTest, public ::testing::WithParamInterface<schema::ActorKind> {};

TEST_P(RestorePlanCallerTest, APlanIntoAnEmptyAccountAppliesAsOneBatchAndLeavesNothingToPlan) {
  fill_folder_account();
  const core::Actor actor = core::Actor::make(GetParam(), GetParam() == schema::ActorKind::User ? "" : "twk", "dev-into");
  RestorePlan plan = plan_into(actor);
  ASSERT_FALSE(plan.commands.empty());
  // Moves the commands out, so plan.commands must not be read after this call.
  auto applied = core::apply_commands(*into_, actor, std::string("restore"), std::move(plan.commands));
  ASSERT_TRUE(applied) << applied.error().text();

  const core::AccountSnapshot into = read(*into_, actor);
  const core::AccountSnapshot from = read(*from_, person("dev-from"));
  // Folds id, parent and title into one string, such as "child<parent>Child" or "parent<->Parent".
  // Sorting keeps the comparison independent of the order in which the engines return rows, and a
  // lost parent link shows up as a different string.
  auto titles_and_parents = [](const core::AccountSnapshot& a) {
    std::vector<std::string> out;
    for (const core::EntryRow& e : a.entries) out.push_back(e.id + "<" + e.parent_id.value_or("-") + ">" + e.title);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles_and_parents(into), titles_and_parents(from));
  ASSERT_EQ(into.documents.size(), 1u);
  EXPECT_EQ(into.documents[0].markdown, "# Plot");
  EXPECT_EQ(into.value_members.size(), from.value_members.size());
  EXPECT_EQ(into.chat_messages.size(), 2u);
  ASSERT_EQ(into.chats.size(), 1u);
  EXPECT_TRUE(into.chats[0].closed_at.has_value());

  // Planning again after the apply must find no difference. Equal counts also mean kept_newer is
  // 0, so the batch left no row that differs and is merely held back by its clock.
  const RestorePlan again = plan_into(actor);
  EXPECT_TRUE(again.commands.empty()) << plan_text(again);
  EXPECT_EQ(again.counts, RestoreCounts{});
}

// The person, the command line and the importer each get a batch the write path takes.
INSTANTIATE_TEST_SUITE_P(Callers, RestorePlanCallerTest,
                         ::testing::Values(schema::ActorKind::User, schema::ActorKind::Twk, schema::ActorKind::Import));

TEST_F(RestorePlanEngineTest, ChangesMadeHereAfterTheRestoreAreKept) {
  fill_folder_account();
  const core::Actor actor = person("dev-into");
  RestorePlan plan = plan_into(actor);
  ASSERT_TRUE(core::apply_commands(*into_, actor, std::string("restore"), std::move(plan.commands)));
  // These edits follow the restore, so their rows carry later clocks and count as changed since
  // they were made. Without that second condition the folder would win despite its older clocks.
  write(*into_, actor,
        {R"({"op":"updateEntry","id":"child","title":"Mine now"})",
         R"({"op":"setValue","entryId":"child","propertyId":"p1","value":{"text":"mine"}})",
         R"({"op":"deleteEntry","id":"parent","withChildren":false})"});

  const RestorePlan again = plan_into(actor);
  EXPECT_TRUE(again.commands.empty()) << plan_text(again);
  // The title, the value and the Trash here are all newer than the folder's rows.
  EXPECT_EQ(again.counts.kept_newer, 3u) << plan_text(again);
}

}  // namespace
}  // namespace tw::folder
