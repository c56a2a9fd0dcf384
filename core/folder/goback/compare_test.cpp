/*
 * Checks the comparison on small snapshots built in memory, with no engine behind them. Both sides
 * start from the same base account, one or both are edited, and the resulting plan is checked by
 * its command names, its counts and, where it matters, the fields of single commands. A table
 * covers the cases where names and counts are enough; separate tests look into fields, order, tag
 * options, automation settings and the actor's note. Rows are edited by index, so the order in the
 * base account is part of what the tests rely on.
 */
#include "core/folder/goback/compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;

// All six numbers have one type, so a swapped pair still compiles. The order is that of the fields
// in GoBackCounts.
GoBackCounts go_back_counts(uint64_t collections, uint64_t properties, uint64_t entries_back, uint64_t entries_changed,
                            uint64_t settings, uint64_t tags) {
  GoBackCounts c;
  c.collections = collections;
  c.properties = properties;
  c.entries_back = entries_back;
  c.entries_changed = entries_changed;
  c.settings = settings;
  c.tags = tags;
  return c;
}

// Keeps the plan's order, so comparing the result checks the sequence of the commands as well as
// which ones there are.
std::vector<std::string> go_back_ops(const GoBackPlan& plan) {
  std::vector<std::string> ops;
  for (const auto& c : plan.commands) ops.emplace_back(core::command_op_name(c));
  return ops;
}

// Throws when the index is past the end or the command there is of another type, so the tests
// assert the list of names before calling it. The reference points into the plan, which must
// outlive it.
template <class T>
const T& go_back_nth(const GoBackPlan& plan, size_t index) {
  return std::get<T>(static_cast<const core::CommandBase&>(plan.commands.at(index)));
}

// A small account both sides start from: one collection with a text, a tags and a relation
// property, two entries (the second under the first), a tag and a setting.
core::AccountSnapshot go_back_base() {
  // The tests lean on positions here: entries[0] is e1 and entries[1] its child e2, properties[0]
  // is the text property, and the only value, tag member and document all belong to e1.
  core::AccountSnapshot s;
  s.tags = {tag_row("t1", "Red")};
  s.collections = {collection_row("c1", "Work")};
  s.properties = {property_row("p-text", "c1"), property_row("p-tags", "c1", core::PropertyKind::Tags),
                  property_row("p-rel", "c1", core::PropertyKind::Relation),
                  property_row("p-doc", "c1", core::PropertyKind::Document)};
  s.entries = {entry_row("e1", "c1", "Plan"), entry_row("e2", "c1", "Step", std::string("e1"))};
  s.values = {value_row("e1", "p-text", "one")};
  s.value_members = {member_row("e1", "p-tags", core::MemberKind::Tag, "t1")};
  s.documents = {document_row("e1", "p-doc", "# Plan")};
  core::SettingRow setting = setting_row("ui/theme");
  setting.json = json::Value("dark");
  s.settings = {setting};
  return s;
}

// One row of the table: how the two sides come to differ, and the exact plan expected from it.
struct GoBackCase {
  const char* name;
  // Gets both sides as fresh copies of the base account and may change either one.
  std::function<void(core::AccountSnapshot& current, core::AccountSnapshot& backup)> edit;
  // Handed to the comparison as the chosen collection; empty means the whole account.
  std::optional<std::string> collection;
  // The complete list in order, so an empty list means the plan must hold no command at all.
  std::vector<std::string> ops;
  GoBackCounts counts;
};

TEST(GoBackCompare, PlansOnlyWhatTheBackupHadAndCountsIt) {
  const std::vector<GoBackCase> cases = {
      {"identical accounts", [](auto&, auto&) {}, std::nullopt, {}, {}},
      {"tag renamed since",
       [](auto& cur, auto&) { cur.tags[0].name = "Blue"; },
       std::nullopt,
       {"updateTag"},
       go_back_counts(0, 0, 0, 0, 0, 1)},
      {"tag renamed, one collection chosen", [](auto& cur, auto&) { cur.tags[0].name = "Blue"; }, "c1", {}, {}},
      {"tag trashed, one collection chosen",
       [](auto& cur, auto&) { cur.tags[0].deleted_at = 5; },
       "c1",
       {"restoreTag"},
       go_back_counts(0, 0, 0, 0, 0, 1)},
      {"tag gone for good",
       [](auto& cur, auto&) { cur.tags.clear(); },
       std::nullopt,
       {"createTag"},
       go_back_counts(0, 0, 0, 0, 0, 1)},
      {"collection trashed, otherwise the same",
       [](auto& cur, auto&) { cur.collections[0].deleted_at = 5; },
       std::nullopt,
       {"restoreCollection"},
       go_back_counts(1, 0, 0, 0, 0, 0)},
      {"collection trashed and renamed",
       [](auto& cur, auto&) {
         // Two commands for one collection count once. The restore comes before the update.
         cur.collections[0].deleted_at = 5;
         cur.collections[0].name = "Old";
       },
       std::nullopt,
       {"restoreCollection", "updateCollection"},
       go_back_counts(1, 0, 0, 0, 0, 0)},
      {"property renamed and trashed",
       [](auto& cur, auto&) {
         // As with collections, the property is restored first, then updated, and counted once.
         cur.properties[0].name = "Q";
         cur.properties[0].deleted_at = 5;
       },
       std::nullopt,
       {"restoreProperty", "updateProperty"},
       go_back_counts(0, 1, 0, 0, 0, 0)},
      {"property kind changed: only the name, no value",
       [](auto& cur, auto&) {
         // The kind, the name and a config flag all differ, yet only one updateProperty is
         // expected. The missing value "one" is not sent either, as it belonged to the text kind
         // and the property is now a number.
         cur.properties[0].kind = core::PropertyKind::Number;
         cur.properties[0].name = "Amount";
         cur.properties[0].config.no_ai = true;
         cur.values.clear();
       },
       std::nullopt,
       {"updateProperty"},
       go_back_counts(0, 1, 0, 0, 0, 0)},
      {"entry retitled and moved to another collection",
       [](auto& cur, auto& back) {
         // The collection exists on both sides, so only e1 differs. It takes two commands, the
         // move first and then the title, but counts as one changed entry.
         cur.collections.push_back(collection_row("c2", "Home"));
         back.collections.push_back(collection_row("c2", "Home"));
         cur.entries[0].collection_id = "c2";
         cur.entries[0].title = "Renamed";
       },
       std::nullopt,
       {"moveToCollection", "updateEntry"},
       go_back_counts(0, 0, 0, 1, 0, 0)},
      {"parent deleted for good, child moved to the top",
       [](auto& cur, auto&) {
         // After the erase, entries[0] is e2, which now loses its parent. The plan makes e1 again,
         // moves e2 back under it, and then fills e1 with its value, tag and document. So e1
         // counts as back and e2 as changed.
         cur.entries.erase(cur.entries.begin());
         cur.entries[0].parent_id.reset();
         cur.values.clear();
         cur.value_members.clear();
         cur.documents.clear();
       },
       std::nullopt,
       {"createEntry", "moveEntry", "setValue", "addMember", "editDocument"},
       go_back_counts(0, 0, 1, 1, 0, 0)},
      {"child deleted for good under a parent that stays",
       [](auto& cur, auto&) { cur.entries.pop_back(); },
       std::nullopt,
       {"createEntry", "moveEntry"},
       go_back_counts(0, 0, 1, 0, 0, 0)},
      {"entry trashed and its value changed: counted once, as back",
       [](auto& cur, auto&) {
         // The entry is both restored and given its old value. Since it already counts as back,
         // the changed count stays at 0.
         cur.entries[0].deleted_at = 5;
         cur.values[0].text = "two";
       },
       std::nullopt,
       {"restoreEntry", "setValue"},
       go_back_counts(0, 0, 1, 0, 0, 0)},
      {"entry made since stays, value set since on an empty property stays",
       [](auto& cur, auto&) {
         // Neither row has a counterpart in the backup: e9 is a new entry, and e2 had no value for
         // this property. A plan that only adds and changes has nothing to do for them.
         cur.entries.push_back(entry_row("e9", "c1", "New"));
         cur.values.push_back(value_row("e2", "p-text", "later"));
       },
       std::nullopt,
       {},
       {}},
      {"member removed since comes back; one added since stays",
       [](auto& cur, auto&) {
         // The tag t1 is replaced by t2. Only the addMember for t1 is planned; t2 stays on the
         // entry because nothing is removed, and e1 counts as changed.
         cur.value_members = {member_row("e1", "p-tags", core::MemberKind::Tag, "t2")};
         cur.tags.push_back(tag_row("t2", "Green"));
       },
       std::nullopt,
       {"addMember"},
       go_back_counts(0, 0, 0, 1, 0, 0)},
      {"relation to an entry gone on both sides is skipped",
       [](auto& cur, auto& back) {
         // No entry with this id is in either snapshot, so the relation would point at nothing.
         back.value_members.push_back(member_row("e1", "p-rel", core::MemberKind::Relation, "gone"));
         (void)cur;
       },
       std::nullopt,
       {},
       {}},
      {"relation to a live entry comes back",
       [](auto&, auto& back) {
         // Here e2 is live on both sides, so the missing relation can be added.
         back.value_members.push_back(member_row("e1", "p-rel", core::MemberKind::Relation, "e2"));
       },
       std::nullopt,
       {"addMember"},
       go_back_counts(0, 0, 0, 1, 0, 0)},
      {"document edited since",
       [](auto& cur, auto&) { cur.documents[0].markdown = "# Later"; },
       std::nullopt,
       {"editDocument"},
       go_back_counts(0, 0, 0, 1, 0, 0)},
      {"setting changed since",
       [](auto& cur, auto&) { cur.settings[0].json = json::Value("light"); },
       std::nullopt,
       {"setSetting"},
       go_back_counts(0, 0, 0, 0, 1, 0)},
      {"setting changed since, one collection chosen",
       [](auto& cur, auto&) { cur.settings[0].json = json::Value("light"); },
       "c1",
       {},
       {}},
      {"a number read back as another number kind is no change",
       [](auto& cur, auto& back) {
         // The same number held once as an unsigned integer and once as a floating-point value
         // must compare equal, or every go-back would set the setting again.
         back.settings[0].json = json::Value(uint64_t{3});
         cur.settings[0].json = json::Value(3.0);
       },
       std::nullopt,
       {},
       {}},
      {"entries of another collection are not touched when one is chosen",
       [](auto& cur, auto& back) {
         // The backup's e5 is missing from the live side, which would normally call for a
         // createEntry, but it lies in c2 while c1 is chosen.
         cur.collections.push_back(collection_row("c2", "Home"));
         back.collections.push_back(collection_row("c2", "Home"));
         back.entries.push_back(entry_row("e5", "c2", "Far"));
       },
       "c1",
       {},
       {}},
      {"entries whose collection is in the Trash on both sides stay gone",
       [](auto& cur, auto& back) {
         // The backup gets a copy of the trashed row, so both sides hold c2 in the Trash. The
         // entry e5 is live in the backup but has no live collection to return to.
         cur.collections.push_back(collection_row("c2", "Home"));
         cur.collections.back().deleted_at = 5;
         back.collections.push_back(cur.collections.back());
         back.entries.push_back(entry_row("e5", "c2", "Far"));
       },
       std::nullopt,
       {},
       {}},
      {"values of a computed property are never sent",
       [](auto& cur, auto& back) {
         // The formula property is the same on both sides and only the backup has a value for it,
         // so a plan that treated it like a stored value would send a setValue.
         back.properties.push_back(property_row("p-f", "c1", core::PropertyKind::Formula));
         cur.properties.push_back(back.properties.back());
         back.values.push_back(value_row("e1", "p-f", "3"));
       },
       std::nullopt,
       {},
       {}},
  };
  // Both checks are EXPECTs, so a failing case shows its names and its counts together and the
  // remaining cases still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::AccountSnapshot current = go_back_base();
    core::AccountSnapshot backup = go_back_base();
    c.edit(current, backup);
    const GoBackPlan plan = go_back_compare(current, backup, c.collection);
    EXPECT_EQ(go_back_ops(plan), c.ops);
    EXPECT_EQ(plan.counts, c.counts);
  }
}

TEST(GoBackCompare, FieldsThatOnlyOneSideHasAreClearedOrSet) {
  // Looks at the difference between a field that is absent, which leaves the live value alone, one
  // that is cleared, and one that is set.
  core::AccountSnapshot current = go_back_base();
  core::AccountSnapshot backup = go_back_base();
  backup.collections[0].icon = "📁";                    // removed since: set back
  current.collections[0].description = "added since";  // added since: cleared
  current.entries[0].date_end = 99;                    // any date part differs: the whole date is sent
  current.tags[0].color = "red";
  const GoBackPlan plan = go_back_compare(current, backup, std::nullopt);
  // Tags come before collections, and collections before entries.
  ASSERT_EQ(go_back_ops(plan), (std::vector<std::string>{"updateTag", "updateCollection", "updateEntry"}));

  const auto& tag = go_back_nth<core::UpdateTag>(plan, 0);
  // The name is equal on both sides, so it is left out, while the color that only the live tag has
  // is cleared.
  EXPECT_FALSE(tag.name);
  EXPECT_TRUE(tag.color.is_cleared());
  const auto& coll = go_back_nth<core::UpdateCollection>(plan, 1);
  ASSERT_TRUE(coll.icon.is_set());
  EXPECT_EQ(coll.icon.value(), "📁");
  EXPECT_TRUE(coll.description.is_cleared());
  // The banner differs on neither side, so it must be absent and not cleared.
  EXPECT_TRUE(coll.banner.is_absent());
  EXPECT_FALSE(coll.name || coll.settings || coll.tags || coll.order_key);
  const auto& entry = go_back_nth<core::UpdateEntry>(plan, 2);
  ASSERT_TRUE(entry.date);
  // The start is 0 on both sides and only the end of 99 was added. Sending the date whole, without
  // an end, is what takes the 99 away.
  EXPECT_EQ(*entry.date, (core::EntryDate{0, std::nullopt, std::nullopt, false}));
  EXPECT_FALSE(entry.title);
  EXPECT_TRUE(entry.order_key.is_absent());
}

TEST(GoBackCompare, TagOptionsKeepTheBackupsThenThoseAddedSince) {
  core::AccountSnapshot current = go_back_base();
  core::AccountSnapshot backup = go_back_base();
  // Both options share the order key a1 and are listed as b, a, so the result shows whether the
  // tie is broken by id or by row order.
  backup.property_tags = {property_tag_row("p-tags", "b", "a1"), property_tag_row("p-tags", "a", "a1")};
  // The live side has lost a, kept b and gained c. The backup's a and b come first, then c, and b
  // appears once although both sides have it.
  current.property_tags = {property_tag_row("p-tags", "c", "a2"), property_tag_row("p-tags", "b", "a1")};
  const GoBackPlan plan = go_back_compare(current, backup, std::nullopt);
  ASSERT_EQ(go_back_ops(plan), std::vector<std::string>{"updateProperty"});
  const auto& update = go_back_nth<core::UpdateProperty>(plan, 0);
  // Equal order keys go by tag id: a before b.
  EXPECT_EQ(update.tag_options, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(update.name || update.config || update.kind || update.order_key);
}

TEST(GoBackCompare, MadeAgainEntriesComeAtTheTopFirstAndMoveAfterEveryCreate) {
  core::AccountSnapshot current = go_back_base();
  core::AccountSnapshot backup = go_back_base();
  // Listed child first: its parent is made after it in the same batch.
  std::swap(backup.entries[0], backup.entries[1]);
  // With every entry gone from the live side, both have to be created again, along with all that
  // hung on e1.
  current.entries.clear();
  current.values.clear();
  current.value_members.clear();
  current.documents.clear();
  const GoBackPlan plan = go_back_compare(current, backup, std::nullopt);
  ASSERT_EQ(go_back_ops(plan), (std::vector<std::string>{"createEntry", "createEntry", "moveEntry", "setValue",
                                                         "addMember", "editDocument"}));
  // The plan follows the backup's row order, so e2 is created while e1 does not exist yet. It
  // therefore carries no parent, and the move at index 2 sets it once both are there.
  const auto& child = go_back_nth<core::CreateEntry>(plan, 0);
  EXPECT_EQ(child.id, "e2");
  EXPECT_FALSE(child.parent_id);
  EXPECT_EQ(child.skip_default_children, true);
  EXPECT_FALSE(child.created_at || child.updated_at || child.deleted_at);
  const auto& move = go_back_nth<core::MoveEntry>(plan, 2);
  EXPECT_EQ(move.id, "e2");
  EXPECT_EQ(move.parent_id, std::optional<std::string>("e1"));
  EXPECT_FALSE(move.order_key);
  // The move of e2 does not count it a second time: both entries are back and none is changed.
  EXPECT_EQ(plan.counts.entries_back, 2u);
  EXPECT_EQ(plan.counts.entries_changed, 0u);
}

TEST(GoBackCompare, AutomationSettingsStayForCallersOtherThanThePerson) {
  core::AccountSnapshot current = go_back_base();
  core::AccountSnapshot backup = go_back_base();
  // The first three have "automations" as their whole first segment, whatever the case.
  // "automationsx/a" only begins with that word, and "ui/automations" has it in the second
  // segment, so these two are ordinary settings.
  for (const char* key : {"automations/daily", "Automations", "AUTOMATIONS/x/y", "automationsx/a", "ui/automations"}) {
    core::SettingRow row = setting_row(key);
    row.json = json::Value(true);
    backup.settings.push_back(row);
  }
  struct Caller {
    schema::ActorKind kind;
    uint64_t settings_left;
  };
  // The person and the importer keep all 5 settings; for the other two kinds 3 are dropped and 2
  // are left.
  for (const Caller& caller : {Caller{schema::ActorKind::User, 5}, Caller{schema::ActorKind::Import, 5},
                               Caller{schema::ActorKind::Twk, 2}, Caller{schema::ActorKind::Ai, 2}}) {
    SCOPED_TRACE(std::string(core::actor_kind_name(caller.kind)));
    // Made anew for each caller, because dropping settings changes the plan in place.
    GoBackPlan plan = go_back_compare(current, backup, std::nullopt);
    // The five added keys are missing from the live side and are all to be set. The theme is equal
    // on both sides and adds nothing.
    ASSERT_EQ(plan.counts.settings, 5u);
    drop_automation_settings(plan, core::Actor::make(caller.kind, "twk", "dev"));
    EXPECT_EQ(plan.counts.settings, caller.settings_left);
    std::vector<std::string> keys;
    for (const auto& c : plan.commands)
      keys.push_back(std::get<core::SetSetting>(static_cast<const core::CommandBase&>(c)).key);
    if (caller.settings_left == 2) {
      // The two that are left keep their order from the plan.
      EXPECT_EQ(keys, (std::vector<std::string>{"automationsx/a", "ui/automations"}));
    }
    // Ties the count to the commands: lowering one without the other would fail here.
    EXPECT_EQ(keys.size(), caller.settings_left);
  }
}

// Covers the two small helpers around a go-back: whether the backup has the chosen collection, and
// the note put on the writes.
TEST(GoBackCompare, TheCollectionCheckAndTheActorsNote) {
  core::AccountSnapshot backup = go_back_base();
  backup.collections.push_back(collection_row("c-trashed"));
  // A collection in the backup's Trash still counts as being in the backup.
  backup.collections.back().deleted_at = 3;
  EXPECT_TRUE(backup_has_collection(backup, "c1"));
  EXPECT_TRUE(backup_has_collection(backup, "c-trashed"));
  EXPECT_FALSE(backup_has_collection(backup, "c-later"));

  core::Actor bare = core::Actor::make(schema::ActorKind::Twk, "twk", "dev");
  // This caller has no reason, so one has to be made to hold the note.
  EXPECT_EQ(go_back_actor(bare, "hourly-1.sqlite").reason->note, "go back in time to hourly-1.sqlite");
  // Here a reason exists already. Its old note is replaced, while the chat id and the kind of
  // actor stay as they were.
  core::Reason reason;
  reason.chat_id = "chat";
  reason.note = "old";
  core::Actor with = core::Actor::make(schema::ActorKind::User, "", "dev").with_reason(reason);
  const core::Actor made = go_back_actor(with, "daily-2.sqlite");
  EXPECT_EQ(made.reason->chat_id, "chat");
  EXPECT_EQ(made.reason->note, "go back in time to daily-2.sqlite");
  EXPECT_EQ(made.kind, with.kind);
}

}  // namespace
}  // namespace tw::folder
