/*
 * Runs the collection commands as JSON batches against a seeded database and checks the stored
 * rows, the refusal texts and the log. Tests seed rows directly, apply a batch as the person or as
 * another actor, then read the rows back. Refusal tests compare a dump of the database from before
 * and after, so a partial write fails them as well as a wrong message. The last test also takes
 * global collection and tag commands through undo.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/collection_cases_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core {
namespace {

using case_test::CollectionCaseTest;
using case_test::collection_row;
using case_test::entry_row;
using case_test::expect_refusal;
using case_test::Refusal;
using case_test::tag_row;
using schema::ActorKind;

// These actors stand for the callers that the guards treat differently. Ai is let through for the
// instructions outside an automation, Folder is refused there, and Import passes the protected
// checks.
const Actor kCollectionCasesAi = Actor::make(ActorKind::Ai, "claude", "dev-1");
const Actor kMcp = Actor::make(ActorKind::Mcp, "client", "dev-1");
const Actor kFolder = Actor::make(ActorKind::Folder, "", "dev-1");
const Actor kImport = Actor::make(ActorKind::Import, "", "dev-1");

class CollectionCasesTest : public CollectionCaseTest {};

// The name keeps its outer spaces, because only the blank test trims it. The other expectations
// cover what a create fills in for fields that were not sent.
TEST_F(CollectionCasesTest, CreateStoresThePayloadAsSentAndFillsTheDefaults) {
  seed_tag(tag_row("t1", "Red", 1'700'000'000'500));  // a tag in the Trash still counts
  auto out = apply_ok({R"({"op":"createCollection","id":"c1","name":" Books ","tags":["t1"]})"});
  auto c = collection("c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, " Books ");
  EXPECT_EQ(c->settings, CollectionSettings{});
  EXPECT_EQ(c->tags, std::vector<std::string>{"t1"});
  EXPECT_EQ(c->ai, AiAccess::Any);
  EXPECT_FALSE(c->hidden);
  EXPECT_EQ(c->folder, CollectionFolder::In);
  // The first key given out when no collection is stored yet.
  EXPECT_EQ(c->order_key, "a0");
  // The person sends no times, so both fall back to the one time of the write.
  EXPECT_EQ(c->created_at, c->updated_at);
  EXPECT_FALSE(c->deleted_at);
  EXPECT_EQ(one<std::string>(fmt::format("SELECT collection_id FROM log WHERE group_id = '{}'", out.group)), "c1");
}

// A new collection goes after the largest key of all collections, those in the Trash too.
TEST_F(CollectionCasesTest, OrderKeyComesAfterTheLargestKey) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, bool>> seeded;  // key, in the Trash
    std::string command;
    std::string want;
  };
  // Each expected key follows the largest seeded one: "a9" steps to "aA", while "az" is extended
  // to "az0", which sorts after it as the longer string. In the Trash case "b5" belongs to a
  // trashed row and still leads to "b6". A sent key is stored untouched, even when it sorts before
  // the existing ones.
  const std::vector<Case> cases = {
      {"first ever", {}, R"({"op":"createCollection","id":"new","name":"N"})", "a0"},
      {"after a9", {{"a9", false}}, R"({"op":"createCollection","id":"new","name":"N"})", "aA"},
      {"after az", {{"az", false}, {"a5", false}}, R"({"op":"createCollection","id":"new","name":"N"})", "az0"},
      {"trashed largest counts", {{"a0", false}, {"b5", true}}, R"({"op":"createCollection","id":"new","name":"N"})",
       "b6"},
      {"sent key kept", {{"b5", false}}, R"({"op":"createCollection","id":"new","name":"N","orderKey":"a"})", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case creates the id "new", so the row left by the case before must go; otherwise the
    // create would be refused because the id exists.
    exec("DELETE FROM collection");
    int i = 0;
    for (const auto& [key, trashed] : c.seeded) {
      auto row = collection_row("s" + std::to_string(i++), "S");
      row.order_key = key;
      if (trashed) row.deleted_at = 1'700'000'000'001;
      seed_collection(row);
    }
    apply_ok({c.command});
    auto made = collection("new");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->order_key, c.want);
  }
}

TEST_F(CollectionCasesTest, TwoCreatesInOneBatchGetIncreasingKeys) {
  // The second create must see the row written by the first, although both are in one batch. If it
  // did not, both would get "a0".
  apply_ok({R"({"op":"createCollection","id":"c1","name":"A"})", R"({"op":"createCollection","id":"c2","name":"B"})"});
  EXPECT_EQ(collection("c1")->order_key, "a0");
  EXPECT_EQ(collection("c2")->order_key, "a1");
}

// Each case breaks one rule and expects the code, message and fix that go with it. The texts are
// compared in full, so a change of wording in the guards has to be made here too.
TEST_F(CollectionCasesTest, RefusalsCarryTheirCodeAndTexts) {
  // A trashed row serves two cases: its id still blocks a create, and an update of it is refused
  // until it is restored.
  auto trashed = collection_row("gone", "Old");
  trashed.deleted_at = 1'700'000'000'001;
  seed_collection(trashed);
  seed_collection(collection_row("c1", "Books"));
  struct Case {
    std::string label;
    Actor actor;
    std::string command;
    Refusal want;
  };
  const Refusal version2{ErrorCode::Invalid, "The collection settings has version 2; only version 1 exists.",
                         "Set \"version\": 1."};
  // The refusals for protected settings name the kind of actor, so the same guard gives "ai",
  // "mcp" or "folder" in its message. The folder case shows that a Folder actor does not get the
  // leave an AI has to write instructions.
  const std::vector<Case> cases = {
      {"times from the person",
       actor_,
       R"({"op":"createCollection","id":"n","name":"N","createdAt":5})",
       {ErrorCode::NotAllowed, "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
        "Leave them out; the engine sets the times."}},
      {"id of a trashed collection",
       actor_,
       R"({"op":"createCollection","id":"gone","name":"N"})",
       {ErrorCode::AlreadyExists, "A collection with id gone exists already.",
        "Make a new id (UUIDv7) for a new item, or use the update command."}},
      {"blank name",
       actor_,
       R"({"op":"createCollection","id":"n","name":" \t "})",
       {ErrorCode::Invalid, "A collection needs a name.", "Send a non-empty name."}},
      {"settings version", actor_, R"({"op":"createCollection","id":"n","name":"N","settings":{"version":2}})",
       version2},
      {"banner version",
       actor_,
       R"({"op":"createCollection","id":"n","name":"N","banner":{"version":3}})",
       {ErrorCode::Invalid, "The banner has version 3; only version 1 exists.", "Set \"version\": 1."}},
      {"unknown tag", actor_, R"({"op":"createCollection","id":"n","name":"N","tags":["t9"]})",
       case_test::not_found("tag", "t9")},
      {"AI tightens the AI choice",
       kCollectionCasesAi,
       R"({"op":"createCollection","id":"n","name":"N","ai":"none"})",
       {ErrorCode::Refused, "The AI choice is a protected setting; ai cannot change it.",
        "Leave The AI choice out of the change. The person changes it in the app."}},
      {"AI hides",
       kCollectionCasesAi,
       R"({"op":"createCollection","id":"n","name":"N","hidden":true})",
       {ErrorCode::Refused, "Hidden is a protected setting; ai cannot change it.",
        "Leave Hidden out of the change. The person changes it in the app."}},
      {"MCP moves out of the folder",
       kMcp,
       R"({"op":"createCollection","id":"n","name":"N","folder":"out"})",
       {ErrorCode::Refused, "The folder choice is a protected setting; mcp cannot change it.",
        "Leave The folder choice out of the change. The person changes it in the app."}},
      {"folder writes instructions",
       kFolder,
       R"({"op":"createCollection","id":"n","name":"N","settings":{"version":1,"aiInstructions":"Be brief"}})",
       {ErrorCode::Refused, "The AI instructions is a protected setting; folder cannot change it.",
        "Leave The AI instructions out of the change. The person changes it in the app."}},
      {"update of a missing collection", actor_, R"({"op":"updateCollection","id":"c9","name":"N"})",
       case_test::not_found("collection", "c9")},
      {"update in the Trash",
       actor_,
       R"({"op":"updateCollection","id":"gone","name":"N"})",
       {ErrorCode::InTrash, "Collection \"Old\" is in the Trash.", "Restore it first."}},
      {"update to a blank name",
       actor_,
       R"({"op":"updateCollection","id":"c1","name":""})",
       {ErrorCode::Invalid, "A collection needs a name.", "Send a non-empty name."}},
      {"update settings version", actor_, R"({"op":"updateCollection","id":"c1","settings":{"version":2}})", version2},
      {"update banner version",
       actor_,
       R"({"op":"updateCollection","id":"c1","banner":{"version":0}})",
       {ErrorCode::Invalid, "The banner has version 0; only version 1 exists.", "Set \"version\": 1."}},
      {"update with an unknown tag", actor_, R"({"op":"updateCollection","id":"c1","tags":["t9"]})",
       case_test::not_found("tag", "t9")},
      {"folder loosens Hidden",
       kFolder,
       R"({"op":"updateCollection","id":"c1","hidden":true})",
       {ErrorCode::Refused, "Hidden is a protected setting; folder cannot change it.",
        "Leave Hidden out of the change. The person changes it in the app."}},
      {"delete of a missing collection", actor_, R"({"op":"deleteCollection","id":"c9"})",
       case_test::not_found("collection", "c9")},
      {"restore of a missing collection", actor_, R"({"op":"restoreCollection","id":"c9"})",
       case_test::not_found("collection", "c9")},
  };
  // One snapshot serves all cases, because each refusal must leave the database exactly as it was.
  // A case that wrote something would fail its own comparison and also those after it.
  const std::string before = dump();
  for (const auto& c : cases) {
    expect_refusal(apply_error_as(c.actor, {c.command}), c.want, c.label);
    EXPECT_EQ(dump(), before) << c.label;
  }
}

// Values equal to the defaults (on a create) or to the stored ones (on an update) are no change
// of a protected choice, so an AI may send them.
TEST_F(CollectionCasesTest, SendingTheCurrentChoiceNeedsNoProtectedCheck) {
  // All three protected fields are sent with their default values, so a create has nothing to
  // check and the AI passes.
  auto r = apply_as(kCollectionCasesAi,
                    {R"({"op":"createCollection","id":"c1","name":"N","ai":"any","hidden":false,"folder":"in"})"});
  ASSERT_TRUE(r) << r.error().text();
  // A collection whose stored choice is Ask me first, which the person has let this AI reach:
  // the privacy gate passes, so only the protected check could refuse.
  auto asking = collection_row("c2", "H");
  asking.ai = AiAccess::Ask;
  seed_collection(asking);
  exec(R"(INSERT INTO setting (key, json, hlc, updated_at)
          VALUES ('Privacy/approvals', '{"grants":[{"target":"c2","kind":"ai","answer":"always"}]}', 'h', 0))");
  // The choice sent equals the stored "ask", so the protected check is skipped and the rename goes
  // through.
  r = apply_as(kCollectionCasesAi, {R"({"op":"updateCollection","id":"c2","ai":"ask","name":"Renamed"})"});
  ASSERT_TRUE(r) << r.error().text();
  // The new name proves that the update was written and not merely accepted.
  EXPECT_EQ(collection("c2")->name, "Renamed");
  // Another choice on the same collection is a change, and the AI may not make it.
  auto e = apply_error_as(kCollectionCasesAi, {R"({"op":"updateCollection","id":"c2","ai":"any"})"});
  expect_refusal(e,
                 {ErrorCode::Refused, "The AI choice is a protected setting; ai cannot change it.",
                  "Leave The AI choice out of the change. The person changes it in the app."},
                 "another choice");
  // The refused command must leave the stored choice in place.
  EXPECT_EQ(collection("c2")->ai, AiAccess::Ask);
}

TEST_F(CollectionCasesTest, APersonWhoseBatchIsNotSignedCannotChangeAProtectedChoice) {
  // The stored device key is what makes a signature necessary for the person's protected changes.
  // Without this step the same kind of change passes, as the folder choice does in
  // UpdateAppliesEachFieldAsSent. A failed ASSERT inside the lambda leaves only the lambda, not
  // the test.
  seed([](Connection& c) { ASSERT_TRUE(meta_set(c, "device_key:", "stored key")); });
  seed_collection(collection_row("c1", "Books"));
  // The batch comes from the person, so the refusal is about the missing signature and not about
  // the kind of actor.
  auto e = apply_error({R"({"op":"updateCollection","id":"c1","ai":"none"})"});
  EXPECT_EQ(e.message, "The AI choice is a change only you can make, and this change is not signed by this device.");
  EXPECT_EQ(e.fix, "Make the change in the Tarnwick app on this computer.");
  // Other fields need no signature.
  apply_ok({R"({"op":"updateCollection","id":"c1","name":"Renamed"})"});
}

TEST_F(CollectionCasesTest, AnAiMayChangeInstructionsButNotAnAutomation) {
  seed_collection(collection_row("c1", "Books"));
  // An AI outside an automation only has a permission key noted, and with no security setting
  // stored here the batch goes through.
  auto r = apply_as(kCollectionCasesAi,
                    {R"({"op":"updateCollection","id":"c1","settings":{"version":1,"aiInstructions":"Short"}})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(collection("c1")->settings.ai_instructions, "Short");
  // The same text with other white space is no change.
  r = apply_as(kFolder, {R"({"op":"updateCollection","id":"c1","settings":{"version":1,"aiInstructions":" Short\n"}})"});
  ASSERT_TRUE(r) << r.error().text();

  // The scope lasts to the end of the test, so the command below runs as part of an automation. It
  // is refused even though the person sends it, because the automation is checked before the
  // actor.
  InAutomationScope automation;
  auto e = apply_error({R"({"op":"updateCollection","id":"c1","settings":{"version":1,"aiInstructions":"Long"}})"});
  expect_refusal(e,
                 {ErrorCode::Refused, "The AI instructions is a protected setting; an automation cannot change it.",
                  "Leave The AI instructions out of the automation. The person changes it in the app."},
                 "automation");
}

TEST_F(CollectionCasesTest, UpdateAppliesEachFieldAsSent) {
  seed_tag(tag_row("t1", "Red"));
  // Each field starts with a value of its own, so that clearing, keeping and replacing can be told
  // apart afterwards.
  auto row = collection_row("c1", "Books");
  row.icon = "📚";
  row.description = "Mine";
  // No tag row exists for t0. That does no harm, since only the list sent with a command is
  // checked against the tag table, not the stored one.
  row.tags = {"t0"};
  row.settings.ai_instructions = "Old";
  seed_collection(row);

  // The two raw strings join into one JSON object; the comma at the end of the first belongs to
  // that object. The banner, the name and the description are left out on purpose, as absent
  // fields must not change.
  apply_ok({R"({"op":"updateCollection","id":"c1","icon":null,"tags":["t1"],"settings":{"version":1,"tree":true},)"
            R"("orderKey":"b","folder":"database"})"});
  auto c = collection("c1");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->icon);                   // null clears
  EXPECT_EQ(c->description, "Mine");       // absent keeps
  EXPECT_EQ(c->tags, std::vector<std::string>{"t1"});
  EXPECT_TRUE(c->settings.tree);
  EXPECT_FALSE(c->settings.ai_instructions);  // the document is replaced whole
  EXPECT_EQ(c->order_key, "b");
  EXPECT_EQ(c->folder, CollectionFolder::Database);
  // Compared with the seeded row, since the exact time of the write is not fixed by the test.
  EXPECT_GT(c->updated_at, row.updated_at);
}

TEST_F(CollectionCasesTest, AnUpdateThatChangesNothingStillMovesTheTime) {
  seed_collection(collection_row("c1", "Books"));
  // The name sent is the one already stored, so the new update time is the only difference.
  auto out = apply_ok({R"({"op":"updateCollection","id":"c1","name":"Books"})"});
  // The bound is the update time that seeded rows carry.
  EXPECT_GT(collection("c1")->updated_at, 1'700'000'000'000);
  // The row is written and counted even though no sent field differs from the stored one.
  EXPECT_EQ(rows_written(out.group), 1);
}

TEST_F(CollectionCasesTest, TheImporterOverwritesAnExistingCollection) {
  // The old row differs from the defaults in its key, times, instructions and hidden flag, so each
  // expectation below can show whether a value was kept or reset.
  auto old = collection_row("c1", "Old");
  old.order_key = "b1";
  old.created_at = 1'600'000'000'000;
  old.deleted_at = 1'650'000'000'000;
  old.settings.ai_instructions = "Stored";
  old.hidden = true;
  seed_collection(old);

  // Only the id and name are sent. The row is built anew from the payload and the defaults, and
  // only the creation time and the order key fall back to the stored row.
  auto r = apply_as(kImport, {R"({"op":"createCollection","id":"c1","name":"New"})"});
  ASSERT_TRUE(r) << r.error().text();
  auto c = collection("c1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "New");
  EXPECT_EQ(c->created_at, 1'600'000'000'000);  // kept
  EXPECT_EQ(c->order_key, "b1");                // kept
  EXPECT_FALSE(c->deleted_at);                  // out of the Trash
  EXPECT_EQ(c->settings, CollectionSettings{});  // the default document
  // A stored choice goes back to its default without a protected check, since the payload does not
  // send the field at all.
  EXPECT_FALSE(c->hidden);
  // Neither time was sent, so the time of the write is used, which is later than any seeded time.
  EXPECT_GT(c->updated_at, 1'650'000'000'000);

  // With createdAt sent and updatedAt left out, the update time takes the 1000 of createdAt
  // instead of the time of the write. The deletedAt of 3000 puts the new collection straight into
  // the Trash, which the update further down relies on.
  r = apply_as(kImport, {R"({"op":"createCollection","id":"c2","name":"N","createdAt":1000,"deletedAt":3000})"});
  ASSERT_TRUE(r) << r.error().text();
  c = collection("c2");
  EXPECT_EQ(c->created_at, 1000);
  EXPECT_EQ(c->updated_at, 1000);
  EXPECT_EQ(c->deleted_at, 3000);

  // The importer may also change a collection in the Trash.
  r = apply_as(kImport, {R"({"op":"updateCollection","id":"c2","name":"M"})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(collection("c2")->name, "M");
}

TEST_F(CollectionCasesTest, DeleteAndRestoreChangeTheCollectionRowOnly) {
  seed_collection(collection_row("c1", "Books"));
  seed_entry(entry_row("e1", "c1", "One"));
  auto out = apply_ok({R"({"op":"deleteCollection","id":"c1"})"});
  auto c = collection("c1");
  ASSERT_TRUE(c->deleted_at);
  // One write time fills both fields, so they must match exactly.
  EXPECT_EQ(*c->deleted_at, c->updated_at);
  // The entry carries no mark of its own when its collection is in the Trash, so a restore has
  // nothing to undo on it.
  EXPECT_FALSE(entry("e1")->deleted_at);
  // The count shows that only the collection row was written, not the entry.
  EXPECT_EQ(rows_written(out.group), 1);
  EXPECT_EQ(one<std::string>(fmt::format("SELECT collection_id FROM log WHERE group_id = '{}'", out.group)), "c1");

  apply_ok({R"({"op":"restoreCollection","id":"c1"})"});
  EXPECT_FALSE(collection("c1")->deleted_at);
}

// Asking for the state a collection is already in writes nothing; the other command of the batch
// is what the batch writes.
TEST_F(CollectionCasesTest, AskingForTheCurrentStateWritesNothing) {
  auto trashed = collection_row("gone", "Old");
  trashed.deleted_at = 1'700'000'000'001;
  seed_collection(trashed);
  seed_collection(collection_row("live", "Live"));
  seed_tag(tag_row("t1", "Red"));
  const std::string before = dump();
  // The tag update makes the batch write something, so the count of one below shows that the two
  // collection commands added nothing.
  auto out = apply_ok({R"({"op":"deleteCollection","id":"gone"})", R"({"op":"restoreCollection","id":"live"})",
                       R"({"op":"updateTag","id":"t1","color":"red"})"});
  EXPECT_EQ(rows_written(out.group), 1);
  // Comparing the whole row also covers its times: a second delete must not move deleted_at or
  // updated_at forward.
  EXPECT_EQ(collection("gone"), std::optional<CollectionRow>(trashed));
  EXPECT_EQ(collection("live")->updated_at, 1'700'000'000'000);
  EXPECT_NE(dump(), before);  // only the tag moved
}

// Moving a collection to the Trash or back reaches all its entries: a caller held to the privacy
// gate must be able to read every one, those already in the Trash too.
TEST_F(CollectionCasesTest, AGatedCallerMustReadEveryEntryOfTheCollection) {
  seed_collection(collection_row("c1", "Books"));
  // The entry is both closed to AI and in the Trash. The other entry of c1 is open, so the refusal
  // can only come from this one, which proves that trashed entries are read as well.
  auto closed = entry_row("e2", "c1", "Secret");
  closed.ai = AiAccess::None;
  closed.deleted_at = 1'700'000'000'001;
  seed_entry(entry_row("e1", "c1", "Open"));
  seed_entry(closed);
  auto trashed = collection_row("c2", "Old");
  trashed.deleted_at = 1'700'000'000'001;
  seed_collection(trashed);
  // For the locked browser the obstacle is the hidden flag, not the AI choice, so the restore case
  // needs an entry of its own.
  auto hidden = entry_row("e3", "c2", "Hidden");
  hidden.hidden = true;
  seed_entry(hidden);

  // This actor is a person, not an AI, but not_unlocked alone is enough to send it through the
  // check of the entries.
  Actor locked_browser = Actor::user("dev-1");
  locked_browser.not_unlocked = true;
  struct Case {
    std::string label;
    Actor actor;
    std::string command;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"AI delete", kCollectionCasesAi, R"({"op":"deleteCollection","id":"c1"})",
       "Moving this collection to the Trash also reaches entries you cannot read. "},
      {"MCP delete", kMcp, R"({"op":"deleteCollection","id":"c1"})",
       "Moving this collection to the Trash also reaches entries you cannot read. "},
      {"locked browser restore", locked_browser, R"({"op":"restoreCollection","id":"c2"})",
       "Restoring this collection also reaches entries you cannot read. "},
  };
  const std::string before = dump();
  for (const auto& c : cases) {
    auto e = apply_error_as(c.actor, {c.command});
    // Either code is accepted, since the point here is which entries are reached and not how the
    // gate words its answer.
    EXPECT_TRUE(e.code == ErrorCode::Refused || e.code == ErrorCode::NeedsApproval) << c.label << ": " << e.text();
    // Only the start is fixed by the move itself. The start also shows that the refusal came from
    // the check of the entries and not from the access check on the collection.
    EXPECT_TRUE(e.message.starts_with(c.prefix)) << c.label << ": " << e.message;
    EXPECT_EQ(e.fix, "Leave this to the person in the app, or change only entries you can read.") << c.label;
    EXPECT_EQ(dump(), before) << c.label;
  }
  // The person (unlocked) is never stopped by the entries.
  apply_ok({R"({"op":"deleteCollection","id":"c1"})", R"({"op":"restoreCollection","id":"c2"})"});
  EXPECT_TRUE(collection("c1")->deleted_at);
  EXPECT_FALSE(collection("c2")->deleted_at);
}

TEST_F(CollectionCasesTest, AnAutomationNeedsThePersonsLeaveToTrashACollection) {
  seed_collection(collection_row("c1", "Books"));
  {
    // The inner block ends the scope, so the refusal is tested under an automation and the setting
    // below is stored outside one. No security setting exists yet, and that alone must lead to a
    // refusal.
    InAutomationScope automation;
    auto e = apply_error({R"({"op":"deleteCollection","id":"c1"})"});
    EXPECT_EQ(e.code, ErrorCode::Refused) << e.text();
    EXPECT_EQ(e.message, "AI is not allowed to move collections to the Trash; this automation cannot move \"Books\".");
    EXPECT_EQ(e.fix,
              "The person can allow it in the app: Settings → Security → AI permissions → \"Move collections to the "
              "Trash\" (open it: tarnwick://settings/security/ai/group/trash_collections). Until then, tell the "
              "person which collection to delete; they do it in the app (the collection's ••• → Delete).");
    // A fatal check, because the next line reads through the optional.
    ASSERT_TRUE(e.permission);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(*e.permission, (PermissionAsk{"group:trash_collections", "Move collections to the Trash",
                                            "Settings → Security → AI permissions",
                                            "tarnwick://settings/security/ai/group/trash_collections"}));
    EXPECT_FALSE(collection("c1")->deleted_at);
  }
  // The permission sits under ai, permissions, groups and the name of the group. Nothing else
  // changes between the refused command and the one that passes.
  exec(R"(INSERT INTO setting (key, json, hlc, updated_at)
          VALUES ('security', '{"ai":{"permissions":{"groups":{"trash_collections":"allow"}}}}', 'h', 0))");
  // A second scope is needed, since the first ended with its block. Without it the delete would
  // pass even with no setting stored.
  InAutomationScope automation;
  apply_ok({R"({"op":"deleteCollection","id":"c1"})"});
  EXPECT_TRUE(collection("c1")->deleted_at);
}

// Each command of the family, taken back by the undo of its group, leaves the three tables as
// they were.
TEST_F(CollectionCasesTest, UndoOfTheGroupTakesEachCommandBack) {
  // Wipes the three tables and fills them again, so every command meets the same rows whatever the
  // one before it did. Each table gets one live row and one in the Trash, which gives both the
  // delete and the restore commands something to act on.
  auto seed_all = [&] {
    exec("DELETE FROM collection; DELETE FROM global_collection; DELETE FROM tag;");
    auto c1 = collection_row("c1", "Books");
    c1.tags = {"t1", "t2"};
    seed_collection(c1);
    auto c2 = collection_row("c2", "Old");
    c2.deleted_at = 1'700'000'000'001;
    c2.tags = {"t1"};
    seed_collection(c2);
    auto g1 = case_test::global_row("g1", "All");
    g1.tags = {"t1"};
    seed_global(g1);
    auto g2 = case_test::global_row("g2", "Gone");
    g2.deleted_at = 1'700'000'000'001;
    seed_global(g2);
    seed_tag(tag_row("t1", "Red"));
    // The third argument puts the tag in the Trash, ready for the restoreTag command.
    seed_tag(tag_row("t2", "Blue", 1'700'000'000'001));
  };
  // Create, update, delete and restore for each of the three tables. Each one changes something in
  // the seeded rows: the restores aim at c2, g2 and t2, the rows that start in the Trash.
  const std::vector<std::string> commands = {
      R"({"op":"createCollection","id":"c3","name":"New","tags":["t1"]})",
      R"({"op":"updateCollection","id":"c1","name":"Renamed","icon":"x","tags":[],"folder":"out"})",
      R"({"op":"deleteCollection","id":"c1"})",
      R"({"op":"restoreCollection","id":"c2"})",
      R"({"op":"createGlobalCollection","id":"g3","name":"New"})",
      R"({"op":"updateGlobalCollection","id":"g1","name":"Renamed","description":"d","tags":["t2"]})",
      R"({"op":"deleteGlobalCollection","id":"g1"})",
      R"({"op":"restoreGlobalCollection","id":"g2"})",
      R"({"op":"createTag","id":"t3","name":"Green"})",
      R"({"op":"updateTag","id":"t1","name":"Crimson","color":"red"})",
      R"({"op":"deleteTag","id":"t1"})",
      R"({"op":"restoreTag","id":"t2"})",
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    seed_all();
    // Taken after the seeding and before the command, this is the state that the undo must bring
    // back.
    const std::string before = dump(UpdateTimes::Left);
    auto out = apply_ok({command});
    // A command that changed nothing would make the comparison after the undo pass without proving
    // anything.
    ASSERT_NE(dump(UpdateTimes::Left), before);
    // Must be read after the command and before the undo, as these are the times that the undo is
    // expected to keep.
    const auto times = update_times();
    undo_ok(out.group);
    // The dump and the update times are checked apart: the content has to return to what it was
    // before the command, while the times are held against those read after it.
    EXPECT_EQ(dump(UpdateTimes::Left), before);
    expect_update_times_kept(times);
  }
}

}  // namespace
}  // namespace tw::core
