/*
 * Sends commands through execute_checked_command against a small stored collection and pins which
 * pass, which are refused and in what words. One stub replaces every real case: it applies the row
 * changes queued in pending_, so a test chooses the rows a command leaves behind separately from
 * its JSON. The helper run() sets the caller's kind and starts a new command each time, while the
 * Writer and its transaction stay the same for the whole test. Rows put by an earlier run, even a
 * refused one, are therefore still there for the next, and several tests reset or rely on them.
 */
#include "core/tarnwick-core/write/command_checks.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core {
namespace {

using schema::ActorKind;
using write_test::command_of;

// Agents in collection C; the two agent hooks refuse and remember what they were asked.
class CheckServices : public WriteServices {
 public:
  // When set, refusals speak of "an automation" although the actor's kind is still User.
  bool automation_running() const override { return automation; }
  // With no id set there is no agents collection, so tests that leave `agents` empty never reach
  // the two hooks below.
  Result<std::optional<CollectionRow>> find_agents_collection(Connection& conn) override {
    if (!agents) return std::optional<CollectionRow>();
    return read_collection_row(conn, *agents);
  }
  // Notes the question before failing, and its message differs from the entry hook's, so a test
  // can tell which of the two was asked.
  Result<void> check_agents_collection_change(const Actor&, const CollectionRow&, std::string_view what) override {
    asked.emplace_back(what);
    return fail(EngineError::make(ErrorCode::Refused, "agents collection", "fix"));
  }
  // Keeps the property name exactly as it was handed over, spaces included, which lets a test see
  // that it was not trimmed.
  Result<void> check_agent_entry_change(const Actor&, const EntryRow& e, std::string_view name) override {
    asked.push_back(e.id + "/" + std::string(name));
    return fail(EngineError::make(ErrorCode::Refused, "agent entry", "fix"));
  }
  bool automation = false;
  std::optional<std::string> agents;
  std::vector<std::string> asked;
};

class CommandChecksTest : public write_test::WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    // Every case applies the changes the test set up, whatever its command.
    for (auto& c : cases_.cases) {
      // The stub reads pending_ when it runs, not when it is installed, so a test may fill it at
      // any time before run().
      c = [this](OpenWrite& w, uint32_t, const Command&) -> Result<void> {
        // Counted before anything is applied: a count of 0 proves that a check ended the command
        // ahead of its case.
        ++ran_;
        // Each change is copied because applying it moves it away; pending_ must stay whole for
        // tests that run the same changes several times.
        for (RowChange change : pending_) {
          if (auto r = apply_row_changes(w.writer, std::move(change)); !r) return r;
        }
        return {};
      };
    }
    start();
  }

  // Each call is a command of its own with a fresh OpenWrite, so an entry created by one run is no
  // longer new to the next. The JSON feeds the checks only; what gets written comes from pending_.
  Result<void> run(std::string_view command_json, schema::ActorKind kind = ActorKind::Ai) {
    actor_.kind = kind;
    w().next_command();
    OpenWrite write(w(), services_, cases_);
    return execute_checked_command(write, 0, command_of(command_json));
  }
  void expect_refused(const Result<void>& r, std::string_view message) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, message);
  }

  // A missing row fails the test but does not stop it; the empty row returned keeps the caller
  // from reading an absent value.
  PropertyRow property(std::string_view id) {
    auto p = read_property_row(conn_, id);
    EXPECT_TRUE(p && *p);
    return p && *p ? **p : PropertyRow{};
  }
  // Writes past the Writer, so the config counts as stored before the command rather than as a
  // change made by it. The text goes into the SQL as it is and must hold no single quote.
  void store_config(std::string_view id, std::string_view config) {
    exec(fmt::format("UPDATE property SET config_json = '{}' WHERE id = '{}'", config, id));
  }
  ValueRow value(std::string_view entry, std::string_view prop, std::string text) {
    ValueRow v;
    v.entry_id = entry;
    v.property_id = prop;
    v.text = std::move(text);
    v.hlc = "h";
    return v;
  }

  CheckServices services_;
  CommandCases cases_;
  std::vector<RowChange> pending_;
  int ran_ = 0;
};

constexpr std::string_view kFieldFix =
    "Send only the keys this app knows; a field a newer app stored may be kept, unchanged, but not added or changed.";

TEST_F(CommandChecksTest, UnknownFieldsOfNewDocumentsAreRefusedBeforeTheCase) {
  // Both documents carry an unknown field; the settings are checked first, so `zzz` is reported
  // and `qq` is not.
  auto r = run(R"({"op":"createCollection","id":"C2","name":"X","settings":{"version":1,"zzz":1},"banner":{"qq":2}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_EQ(r.error().message, "The collection settings does not fit: unknown field `zzz`.");
  EXPECT_EQ(r.error().fix, kFieldFix);
  EXPECT_EQ(ran_, 0);

  // An empty message marks a command that must pass. That is the null banner, which removes the
  // document and so brings no field to check.
  struct Case {
    std::string_view command;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"op":"createCollection","id":"C2","name":"X","banner":{"qq":2}})",
       "The banner does not fit: unknown field `qq`."},
      {R"({"op":"createProperty","id":"P3","collectionId":"C","name":"N","kind":"text","config":{"version":1,"x":[1]}})",
       "The property config does not fit: unknown field `x`."},
      {R"({"op":"createEntry","id":"E2","collectionId":"C","banner":{"y":true}})",
       "The banner does not fit: unknown field `y`."},
      {R"({"op":"createGlobalCollection","id":"G","name":"G","settings":{"version":1,"members":{"mode":"all"},"w":1}})",
       "The global collection settings does not fit: unknown field `w`."},
      {R"({"op":"updateEntry","id":"E","banner":null})", ""},
      {R"({"op":"updateEntry","id":"E","banner":{"y":1}})", "The banner does not fit: unknown field `y`."},
  };
  for (const Case& c : cases) {
    auto out = run(c.command);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a success.
      EXPECT_TRUE(out) << c.command << ": " << out.error().text();
    } else {
      ASSERT_FALSE(out) << c.command;
      EXPECT_EQ(out.error().message, c.message) << c.command;
    }
  }
}

TEST_F(CommandChecksTest, PersonAndImporterSkipTheFieldCheckUnlessSetup) {
  constexpr std::string_view kCreate = R"({"op":"createCollection","id":"C2","name":"X","settings":{"version":1,"zzz":1}})";
  EXPECT_TRUE(run(kCreate, ActorKind::User));
  EXPECT_TRUE(run(kCreate, ActorKind::Import));
  // The word alone does not make a setup batch; it has to follow a colon, as in "onboarding:setup"
  // below. Then even the person and the importer lose their exemption.
  w().origin = "setup";
  EXPECT_TRUE(run(kCreate, ActorKind::User)) << "no colon, no setup";
  w().origin = "onboarding:setup";
  EXPECT_FALSE(run(kCreate, ActorKind::User));
  EXPECT_FALSE(run(kCreate, ActorKind::Import));
}

TEST_F(CommandChecksTest, StoredUnknownFieldMayStayOrGoButNotChange) {
  exec(R"(UPDATE collection SET settings_json = '{"version":1,"zzz":1}' WHERE id = 'C')");
  // pending_ is empty, so the stored settings keep `zzz` at 1 through all four runs and each is
  // compared with that same document.
  EXPECT_TRUE(run(R"({"op":"updateCollection","id":"C","settings":{"version":1,"zzz":1}})"));
  EXPECT_TRUE(run(R"({"op":"updateCollection","id":"C","settings":{"version":1}})"));
  expect_refused(run(R"({"op":"updateCollection","id":"C","settings":{"version":1,"zzz":2}})"),
                 "The collection settings does not fit: unknown field `zzz`.");
  // 1 and 1.0 are equal as numbers but not as stored JSON, so this counts as a change of the
  // unknown field.
  expect_refused(run(R"({"op":"updateCollection","id":"C","settings":{"version":1,"zzz":1.0}})"),
                 "The collection settings does not fit: unknown field `zzz`.");
}

TEST_F(CommandChecksTest, ClosedPropertyChangesByAiAreRefusedWithThePermissionAsk) {
  store_config("P", R"({"version":1,"noAi":true})");
  PropertyRow renamed = property("P");
  renamed.name = "Renamed";
  pending_ = {put_property_change(renamed)};
  auto r = run(R"({"op":"updateProperty","id":"P","name":"Renamed"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  // The message uses the name from after the case, "Renamed", since the check runs once the change
  // is applied.
  EXPECT_EQ(r.error().message, "The property \"Renamed\" of \"Notes\" is closed to AI, so ai cannot change it.");
  EXPECT_EQ(r.error().fix,
            "Leave it out. Only the person opens it to AI: the property's settings, \"AI may read and change this "
            "property\" (open the collection: tarnwick://collections/C).");
  ASSERT_TRUE(r.error().permission);
  EXPECT_EQ(*r.error().permission, (PermissionAsk{"property-ai:P", "AI may read and change \"Renamed\"",
                                                  "The property's settings in \"Notes\"", "tarnwick://collections/C"}));

  // The refused rename is still in the transaction. Putting the name back leaves the order key as
  // the only difference the next run makes.
  exec("UPDATE property SET name = 'Body', order_key = 'a0' WHERE id = 'P'");
  PropertyRow reordered = property("P");
  reordered.order_key = "z9";
  pending_ = {put_property_change(reordered)};
  EXPECT_TRUE(run(R"({"op":"updateProperty","id":"P","orderKey":"z9"})")) << "the order key does not count";
}

TEST_F(CommandChecksTest, OpeningOrClosingIsThePersonsChoice) {
  PropertyRow closed = property("P");
  closed.config.no_ai = true;
  pending_ = {put_property_change(closed)};
  // Each run closes P; a refused run leaves that in the transaction, so P opens again first.
  auto close_as = [&](ActorKind kind) {
    // The row in pending_ was read once and stays closed, so after this reset every run makes the
    // same step from open to closed.
    store_config("P", R"({"version":1})");
    return run(R"({"op":"updateProperty","id":"P","name":"Body"})", kind);
  };

  expect_refused(close_as(ActorKind::Mcp),
                 "Whether AI may read and change the property \"Body\" of \"Notes\" is the person's choice; mcp cannot "
                 "change it.");
  expect_refused(close_as(ActorKind::Folder),
                 "Whether AI may read and change the property \"Body\" of \"Notes\" is the person's choice; folder "
                 "cannot change it.");
  EXPECT_TRUE(close_as(ActorKind::Import));
  {
    // The person passes this check only with a signed batch. The scope object sets the state until
    // the end of its block, hence the braces around each half.
    BatchSignatureScope unsigned_batch(BatchSignatureState::Unsigned);
    expect_refused(close_as(ActorKind::User),
                   "Whether AI may read and change a property is a change only you can make, and this change is not "
                   "signed by this device.");
  }
  {
    BatchSignatureScope signed_batch(BatchSignatureState::Signed);
    EXPECT_TRUE(close_as(ActorKind::User));
  }
  // A running automation outweighs the actor's kind: the person's own kind is refused here, and
  // the message names the automation.
  services_.automation = true;
  expect_refused(close_as(ActorKind::User),
                 "Whether AI may read and change the property \"Body\" of \"Notes\" is the person's choice; an "
                 "automation cannot change it.");
}

TEST_F(CommandChecksTest, SubEntriesPropertyCannotBeClosedEvenByThePerson) {
  // The kind changes before the row is read, so the only difference the command makes is the
  // closing itself.
  exec("UPDATE property SET kind = 'children' WHERE id = 'P'");
  PropertyRow closed = property("P");
  closed.config.no_ai = true;
  pending_ = {put_property_change(closed)};
  auto r = run(R"({"op":"updateProperty","id":"P"})", ActorKind::User);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_EQ(r.error().message, "\"Body\" is a Sub-entries property, which cannot be closed to AI.");
  EXPECT_EQ(r.error().fix, "Its sub-entries are entries: set their AI access on them or on their collection.");
}

TEST_F(CommandChecksTest, ClosedValuesMayBeFilledOnlyOnEntriesTheCommandCreates) {
  store_config("P", R"({"version":1,"noAi":true})");
  pending_ = {put_value_change(value("E", "P", "secret"))};
  expect_refused(run(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"secret"}})"),
                 "The property \"Body\" of \"Notes\" is closed to AI, so ai cannot change it.");
  EXPECT_TRUE(run(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"secret"}})", ActorKind::User));

  EntryRow fresh = entry();
  fresh.id = "E2";
  pending_ = {put_entry_change(fresh), put_value_change(value("E2", "P", "secret"))};
  EXPECT_TRUE(run(R"({"op":"createEntry","id":"E2","collectionId":"C"})"));
  // E2 was created by the command before, in the same write. The exemption lasts for the creating
  // command only, so this value is refused.
  pending_ = {put_value_change(value("E2", "P", "other"))};
  EXPECT_FALSE(run(R"({"op":"setValue","entryId":"E2","propertyId":"P","value":{"text":"other"}})"));
}

TEST_F(CommandChecksTest, AgentsModelIsGuardedForAiCallers) {
  services_.agents = "C";
  // P does not have the fixed id, so it is recognised by its name alone, trimmed and in any case:
  // " model " counts as Model.
  exec("UPDATE property SET name = ' model ' WHERE id = 'P'");
  exec("INSERT INTO value (entry_id, property_id, text, hlc) VALUES ('E', 'P', 'gpt', 'h')");
  pending_ = {put_value_change(value("E", "P", "  gpt "))};
  EXPECT_TRUE(run(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"  gpt "}})"))
      << "the same model up to white space";
  pending_ = {put_value_change(value("E", "P", "other"))};
  expect_refused(run(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"other"}})"), "agent entry");
  EXPECT_EQ(services_.asked.back(), "E/ model ");
  EXPECT_TRUE(run(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"x"}})", ActorKind::User))
      << "the person is not guarded";

  PropertyRow renamed = property("P");
  // The new name no longer matches Model, so the check has to judge by the name before the change;
  // otherwise a rename would take the property out of the guard.
  renamed.name = "Modell";
  pending_ = {put_property_change(renamed)};
  expect_refused(run(R"({"op":"updateProperty","id":"P","name":"Modell"})"), "agents collection");
  EXPECT_EQ(services_.asked.back(), "the name of the property \" model \" (now \"Modell\")");
}

TEST(ModelOrEffortProperty, ByIdOrName) {
  struct Case {
    std::string id, name;
    bool expected;
  };
  // The id decides alone, whatever the name, even an empty one. A name must match whole after
  // trimming: " MODEL\t" does, "Models" does not.
  const Case cases[] = {{"4e3ea970-aa18-800f-8c70-7160cc05153a", "Anything", true},
                        {"d23c2863-f60b-864c-9b23-506e5ad86a0c", "", true},
                        {"x", " MODEL\t", true},
                        {"x", "Effort", true},
                        {"x", "Models", false}};
  for (const Case& c : cases) {
    PropertyRow p;
    p.id = c.id;
    p.name = c.name;
    EXPECT_EQ(is_model_or_effort_property(p), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw::core
