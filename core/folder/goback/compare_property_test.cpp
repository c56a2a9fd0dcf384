// Going back after random edits, on a real engine: whatever the person did since the backup
// (short of changing a property's kind), the plan holds nothing that deletes, and once applied
// every backup entry in scope is live again with the backup's title, date, parent and contents,
// while nothing made or kept since is lost.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/folder/goback/compare.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

constexpr const char* kGoBackDevice = "dev-goback";

core::Actor go_back_person() { return core::Actor::user(kGoBackDevice); }

// Parses every text before anything is applied, so the texts go to the engine as one batch. A text
// that does not parse fails the test in either mode. A batch the engine refuses only makes this
// return false, unless must_pass is set.
bool go_back_apply_texts(core::Engine& engine, const std::vector<std::string>& texts, bool must_pass = false) {
  std::vector<core::Command> batch;
  for (const auto& text : texts) {
    auto c = core::command_from_text(text);
    EXPECT_TRUE(c) << text << ": " << c.error().text();
    if (!c) return false;
    batch.push_back(std::move(*c));
  }
  auto applied = core::apply_commands(engine, go_back_person(), std::nullopt, std::move(batch));
  if (must_pass) {
    EXPECT_TRUE(applied) << applied.error().text();
  }
  return applied.has_value();
}

// Two collections that share a property name (so a move between them carries the value), each
// with text, number, tags, relation and document properties; entries in a small tree.
std::vector<std::string> go_back_seed_account() {
  // The order matters within the batch: tags, collections and properties come before the entries
  // and values that name them, and E1 and E6 come before the entries placed under them.
  std::vector<std::string> t;
  for (int tag = 1; tag <= 3; ++tag)
    t.push_back(fmt::format(R"({{"op":"createTag","id":"T{}","name":"Tag {}"}})", tag, tag));
  for (const char* c : {"C1", "C2"}) {
    t.push_back(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Coll {}"}})", c, c));
    for (const auto& [p, kind] : std::vector<std::pair<std::string, std::string>>{
             {"text", "text"}, {"num", "number"}, {"tags", "tags"}, {"rel", "relation"}, {"doc", "document"}})
      t.push_back(fmt::format(R"({{"op":"createProperty","id":"{}-{}","collectionId":"{}","name":"{}","kind":"{}"}})",
                              c, p, c, p, kind));
  }
  for (int e = 1; e <= 8; ++e) {
    // E1 to E5 go into C1 and E6 to E8 into C2. E2 and E3 sit under E1, E7 sits under E6, and the
    // others are at the top.
    const std::string c = e <= 5 ? "C1" : "C2";
    const std::string parent = (e == 2 || e == 3) ? R"(,"parentId":"E1")" : (e == 7 ? R"(,"parentId":"E6")" : "");
    t.push_back(fmt::format(
        R"({{"op":"createEntry","id":"E{}","collectionId":"{}","title":"Entry {}","date":{{"start":{}}}{},"skipDefaultChildren":true}})",
        e, c, e, 1700000000000 + e, parent));
    t.push_back(
        fmt::format(R"({{"op":"setValue","entryId":"E{}","propertyId":"{}-text","value":{{"text":"v{}"}}}})", e, c, e));
    t.push_back(
        fmt::format(R"({{"op":"setValue","entryId":"E{}","propertyId":"{}-num","value":{{"num":{}}}}})", e, c, e * 10));
    // The tag is 1 + e % 3, so E1 gets T2, E2 gets T3, E3 gets T1, and then the round starts
    // again.
    t.push_back(
        fmt::format(R"({{"op":"addMember","entryId":"E{}","propertyId":"{}-tags","kind":"tag","memberId":"T{}"}})", e,
                    c, 1 + e % 3));
    t.push_back(fmt::format(
        R"({{"op":"editDocument","entryId":"E{}","propertyId":"{}-doc","edit":{{"type":"replaceMarkdown","markdown":"# Doc {}"}}}})",
        e, c, e));
  }
  // Both ends are in C1, and E5 exists by now because the loop above has made all eight entries.
  t.push_back(R"({"op":"addMember","entryId":"E4","propertyId":"C1-rel","kind":"relation","memberId":"E5"})");
  t.push_back(R"({"op":"setSetting","key":"theme","json":{"version":2,"mode":"dark"}})");
  return t;
}

// One random edit that changes no property's kind; some fail on the state they meet (a move
// under a trashed entry, say), which the property does not mind.
std::vector<std::string> go_back_random_edit(std::mt19937_64& rng, int& next_new) {
  // Gives a number from 0 to n - 1, so n must be at least 1. The standard library decides how the
  // generator's bits become that number, so one seed may give other edits on another platform.
  auto below = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  // These four draws happen for every edit, whether or not its case uses them. Only the seeded ids
  // E1 to E8 are picked, so entries made later as N1, N2 and so on are never edited directly.
  const std::string e = fmt::format("E{}", 1 + below(8));
  // May be the same entry as the first draw, so a move can name an entry as its own parent.
  const std::string other = fmt::format("E{}", 1 + below(8));
  const std::string c = below(2) == 0 ? "C1" : "C2";
  const std::string tag = fmt::format("T{}", 1 + below(3));
  // Draws 0 to 17 pick the cases by number, and 18 falls to the default, which makes a new entry.
  switch (below(19)) {
    case 0:
      return {fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Retitled {}"}})", e, below(1000))};
    case 1:
      // The seeded dates have a start and no end, so this edit changes both parts.
      return {fmt::format(R"({{"op":"updateEntry","id":"{}","date":{{"start":{},"end":{}}}}})", e, 5, 9)};
    case 2:
      return {fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", e)};
    case 3:
      // Delete and purge go in one batch. This is the edit that makes the plan create an entry
      // again instead of taking it out of the Trash.
      return {fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", e),
              fmt::format(R"({{"op":"purge","kind":"entry","id":"{}"}})", e)};
    case 4:
      return {fmt::format(R"({{"op":"moveEntry","id":"{}","parentId":"{}"}})", e, other)};
    case 5:
      return {fmt::format(R"({{"op":"moveEntry","id":"{}","parentId":null}})", e)};
    case 6:
      return {fmt::format(R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"}})", e, c)};
    case 7:
      // The collection is drawn apart from the entry, so the property may belong to a collection
      // the entry is not in.
      return {fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}-text","value":{{"text":"edited"}}}})", e,
                          c)};
    case 8:
      return {fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}-num","value":{{}}}})", e, c)};
    case 9:
      return {fmt::format(
          R"({{"op":"removeMember","entryId":"{}","propertyId":"{}-tags","kind":"tag","memberId":"{}"}})", e, c, tag)};
    case 10:
      return {fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}-tags","kind":"tag","memberId":"{}"}})",
                          e, c, tag)};
    case 11:
      return {fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}-doc","edit":{{"type":"replaceMarkdown","markdown":"later"}}}})",
          e, c)};
    case 12:
      return {fmt::format(R"({{"op":"updateTag","id":"{}","name":"Renamed {}"}})", tag, below(100))};
    case 13:
      return {fmt::format(R"({{"op":"deleteTag","id":"{}"}})", tag)};
    case 14:
      return {fmt::format(R"({{"op":"deleteCollection","id":"{}"}})", c)};
    case 15:
      // A renamed text property no longer has the name its twin in the other collection was seeded
      // with, so later moves between the two meet differing names.
      return {fmt::format(R"({{"op":"updateProperty","id":"{}-text","name":"Renamed"}})", c)};
    case 16:
      return {fmt::format(R"({{"op":"deleteProperty","id":"{}-num"}})", c)};
    case 17:
      // Neither mode is the seeded "dark", so when this edit goes through the theme differs from
      // the backup.
      return {fmt::format(R"({{"op":"setSetting","key":"theme","json":{{"version":2,"mode":"{}"}}}})",
                          below(2) == 0 ? "light" : "system")};
    default:
      // The counter goes up even when the engine refuses the command, so no new id is used twice
      // in a run.
      return {fmt::format(R"({{"op":"createEntry","id":"N{}","collectionId":"{}","title":"New"}})", ++next_new, c)};
  }
}

// Maps each id to a pointer into the given vector, which must outlive the map and stay unchanged
// while it is used. For a repeated id the first row stays.
template <class Row>
std::unordered_map<std::string, const Row*> go_back_rows_by_id(const std::vector<Row>& rows) {
  std::unordered_map<std::string, const Row*> out;
  for (const Row& r : rows) out.emplace(r.id, &r);
  return out;
}

// The ids used here hold no "|", so two different pairs cannot give the same key, such as
// "E1|C1-text".
std::string go_back_pair_key(const std::string& a, const std::string& b) { return a + "|" + b; }

// First collects the backup entries that must be back, then uses that set to pick the values,
// documents and tag members to check. It looks from the backup towards the result only, so extra
// values or members made since do not fail it. An ASSERT here ends this helper, not the test that
// called it.
void expect_backup_in_scope_is_back(const core::AccountSnapshot& backup, const core::AccountSnapshot& before,
                                    const core::AccountSnapshot& after, const std::optional<std::string>& chosen) {
  const auto after_entries = go_back_rows_by_id(after.entries);
  // A collection counts when it is live in the backup or was live just before the go-back. Entries
  // whose collection is live on neither side are not expected back.
  std::map<std::string, bool> live_collection;
  for (const auto* s : {&backup, &before})
    for (const auto& c : s->collections)
      if (!c.deleted_at) live_collection[c.id] = true;

  std::map<std::string, bool> in_scope;
  for (const auto& e : backup.entries) {
    if (e.deleted_at || (chosen && e.collection_id != *chosen) || !live_collection.contains(e.collection_id)) continue;
    in_scope[e.id] = true;
    SCOPED_TRACE(e.id);
    auto it = after_entries.find(e.id);
    // Has to stop here when the entry is missing, because the next line reads through the
    // iterator.
    ASSERT_NE(it, after_entries.end());
    const core::EntryRow& now = *it->second;
    EXPECT_FALSE(now.deleted_at);
    EXPECT_EQ(now.title, e.title);
    EXPECT_EQ(now.collection_id, e.collection_id);
    // An entry at the top in the backup must be at the top again. If E4 was moved under E1 since,
    // its parent has to be empty once more.
    EXPECT_EQ(now.parent_id, e.parent_id);
    EXPECT_EQ(now.date_start, e.date_start);
    EXPECT_EQ(now.date_end, e.date_end);
    EXPECT_EQ(now.all_day, e.all_day);
  }

  std::map<std::string, const core::ValueRow*> after_values;
  for (const auto& v : after.values) after_values[go_back_pair_key(v.entry_id, v.property_id)] = &v;
  for (const auto& v : backup.values) {
    if (!in_scope.contains(v.entry_id)) continue;
    SCOPED_TRACE(go_back_pair_key(v.entry_id, v.property_id));
    auto it = after_values.find(go_back_pair_key(v.entry_id, v.property_id));
    ASSERT_NE(it, after_values.end());
    // Compares the data held by the two rows, not the rows themselves.
    EXPECT_EQ(core::value_row_to_data(*it->second), core::value_row_to_data(v));
  }
  std::map<std::string, std::string> after_docs;
  for (const auto& d : after.documents) after_docs[go_back_pair_key(d.entry_id, d.property_id)] = d.markdown;
  for (const auto& d : backup.documents)
    if (in_scope.contains(d.entry_id)) {
      // A missing document reads as empty text through the map's operator[], so it fails against a
      // backup text such as "# Doc 1".
      EXPECT_EQ(after_docs[go_back_pair_key(d.entry_id, d.property_id)], d.markdown);
    }
  std::map<std::string, bool> after_members;
  for (const auto& m : after.value_members) after_members[core::value_member_key(m)] = true;
  // Only tag members are required here; relation members are passed over.
  for (const auto& m : backup.value_members)
    if (in_scope.contains(m.entry_id) && m.kind == core::MemberKind::Tag) {
      EXPECT_TRUE(after_members.contains(core::value_member_key(m))) << core::value_member_key(m);
    }

  // Only adds and changes: whatever was live before the go-back is live after it.
  for (const auto& e : before.entries) {
    // Goes through all entries that were live before, also those outside the chosen collection and
    // those made since. Entries in the Trash may stay there or come back.
    if (e.deleted_at) continue;
    auto it = after_entries.find(e.id);
    ASSERT_NE(it, after_entries.end()) << e.id;
    EXPECT_FALSE(it->second->deleted_at) << e.id;
  }
}

// Each seed runs the full round on its own engine: seed the account, take the backup snapshot,
// edit, compare, apply, check, compare again, and undo. The snapshots taken in between are what
// the checks compare.
TEST(GoBackCompareProperty, RandomEditsComeBackWithoutAnyDelete) {
  size_t commands_planned = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // The order of these locals matters at the end of each round: the engine goes first, then the
    // environment variable, and the directory holding the data last.
    tw::testing::TempDir dir;
    platform::ScopedEnvVar xdg{"XDG_DATA_HOME", (dir / "xdg").string()};
    auto engine = core::Engine::open_at({dir / "data", std::string(kGoBackDevice)});
    ASSERT_TRUE(engine) << engine.error().text();
    ASSERT_TRUE(go_back_apply_texts(*engine, go_back_seed_account(), true));
    auto backup = core::host_snapshot(*engine, go_back_person());
    ASSERT_TRUE(backup) << backup.error().text();

    std::mt19937_64 rng(seed);
    int next_new = 0;
    // Each edit is a batch of its own and its result is ignored, so a refused edit does not stop
    // the ones after it.
    for (int i = 0; i < 25; ++i) go_back_apply_texts(*engine, go_back_random_edit(rng, next_new));
    auto before = core::host_snapshot(*engine, go_back_person());
    ASSERT_TRUE(before) << before.error().text();

    // Every third run goes back in one collection only.
    const std::optional<std::string> chosen = seed % 3 == 0 ? std::optional<std::string>("C1") : std::nullopt;
    GoBackPlan plan = go_back_compare(*before, *backup, chosen);
    for (const auto& c : plan.commands) {
      const std::string_view op = core::command_op_name(c);
      // The prefix covers deleteEntry, deleteTag, deleteCollection and deleteProperty; the other
      // two removing commands are matched by their full names.
      EXPECT_FALSE(op.starts_with("delete") || op == "removeMember" || op == "purge") << op;
    }
    commands_planned += plan.commands.size();
    // Stays empty when the plan has no commands. Nothing is applied then, and the round ends
    // before the undo, but the result is still checked against the backup.
    std::optional<std::string> group;
    if (!plan.commands.empty()) {
      auto applied = core::apply_commands(*engine, go_back_actor(go_back_person(), "hourly-1.sqlite"), std::nullopt,
                                          plan.commands);
      ASSERT_TRUE(applied) << applied.error().text();
      group = applied->group;
    }
    auto after = core::host_snapshot(*engine, go_back_person());
    ASSERT_TRUE(after) << after.error().text();
    expect_backup_in_scope_is_back(*backup, *before, *after, chosen);
    // Going back again finds nothing left to do in scope.
    const GoBackPlan again = go_back_compare(*after, *backup, chosen);
    // The message, with its call to front(), is evaluated only when the check fails, and then
    // there is at least one command.
    EXPECT_EQ(again.commands.size(), 0u) << core::command_to_json(again.commands.front());

    // The whole step is one undo: taking it back leaves the entries and values as they were.
    if (!group) continue;
    auto undone = core::undo_write(*engine, go_back_person(), *group);
    ASSERT_TRUE(undone) << undone.error().text();
    auto back_again = core::host_snapshot(*engine, go_back_person());
    ASSERT_TRUE(back_again) << back_again.error().text();
    // Holds entries and values in one map. Entry ids have no "|" while value keys do, so they do
    // not collide. For the Trash it records only whether the entry is in it, not when it was put
    // there.
    auto entry_state = [](const core::AccountSnapshot& s) {
      std::map<std::string, std::string> out;
      for (const auto& e : s.entries)
        out[e.id] = fmt::format("{}|{}|{}|{}|{}", e.title, e.collection_id, e.parent_id.value_or("-"),
                                e.deleted_at.has_value(), e.date_start);
      for (const auto& v : s.values)
        out[go_back_pair_key(v.entry_id, v.property_id)] = core::value_data_to_json(core::value_row_to_data(v));
      return out;
    };
    EXPECT_EQ(entry_state(*back_again), entry_state(*before));
  }
  // The edits must give the plans work, or the property proves nothing.
  EXPECT_GT(commands_planned, 40u);
}

}  // namespace
}  // namespace tw::folder
