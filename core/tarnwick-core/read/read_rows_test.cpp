// Loading read rows: what each selection loads in full and what only as a row, documents only
// when wanted, redaction for AI callers, the values by position, and the row source's privacy
// rules over the loaded rows.
#include "core/tarnwick-core/read/read_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/trends.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/entry_readout.h"
#include "core/tarnwick-core/read/id_lists.h"
#include "core/tarnwick-core/read/row_steps.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"

namespace tw::core {
namespace {

using namespace read_test;

std::vector<std::string> ids_of(const std::vector<const pure::ReadEntry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) out.push_back(e->row.id);
  return out;
}

// A number `count` in `count_property` and a link to a1 in `link_property`, stored in the file
// the entry lives in.
void store_count_and_link(Connection& c, std::string_view id, std::string_view count_property, double count,
                          std::string_view link_property) {
  ValueRow v;
  v.entry_id = id;
  v.property_id = count_property;
  v.num = count;
  v.hlc = "h";
  ASSERT_TRUE(store_value_row(c, v));
  ValueMemberRow m;
  m.entry_id = id;
  m.property_id = link_property;
  m.kind = MemberKind::Relation;
  m.member_id = "a1";
  m.order_key = "a0";
  m.hlc = "h";
  ASSERT_TRUE(store_value_member_row(c, m));
}

class ReadRowsTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_bookshelf();
  }
};

TEST_F(ReadRowsTest, SelectionByCollectionsLoadsEntriesChildrenAndReferencedRows) {
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller());
  ASSERT_TRUE(rows.loaded_ids);
  EXPECT_EQ(rows.collections.size(), 3u);
  EXPECT_EQ(rows.property_map.size(), 5u);
  // The entry and its child in another collection, in full; the grandchild not at all.
  EXPECT_TRUE(rows.is_loaded_in_full("b1"));
  EXPECT_TRUE(rows.is_loaded_in_full("ch1"));
  ASSERT_NE(rows.loaded_entry("ch1"), nullptr);
  ASSERT_NE(rows.loaded_entry("ch1")->value("n2"), nullptr);
  EXPECT_EQ(rows.loaded_entry("g1"), nullptr);
  // The parent and the relation target (no formula in c1): rows only.
  ASSERT_NE(rows.loaded_entry("p0"), nullptr);
  EXPECT_FALSE(rows.is_loaded_in_full("p0"));
  EXPECT_EQ(rows.loaded_entry("p0")->value("n3"), nullptr);
  ASSERT_NE(rows.loaded_entry("a1"), nullptr);
  EXPECT_EQ(rows.loaded_entry("a1")->value("n3"), nullptr);
  // No formula collection and no documents asked for: no document read.
  EXPECT_EQ(rows.loaded_entry("b1")->document("d1"), nullptr);
  EXPECT_EQ(rows.children_index.at("b1"), std::vector<std::string>{"ch1"});
  const pure::ValueData* pages = rows.loaded_entry("b1")->value("n1");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->num, 412);
}

TEST_F(ReadRowsTest, DocumentsWhenAskedFor) {
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller(), true);
  ASSERT_NE(rows.loaded_entry("b1")->document("d1"), nullptr);
  EXPECT_EQ(*rows.loaded_entry("b1")->document("d1"), "# Dune");
}

TEST_F(ReadRowsTest, AFormulaCollectionLoadsItsRelationTargetsInFullAndItsDocuments) {
  seed_property(formula_property("f1", "c1", "values.n1 * 2"));
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller());
  EXPECT_TRUE(rows.formula_collections.contains("c1"));
  ASSERT_NE(rows.loaded_entry("a1"), nullptr);
  EXPECT_TRUE(rows.is_loaded_in_full("a1"));
  ASSERT_NE(rows.loaded_entry("a1")->value("n3"), nullptr);
  ASSERT_NE(rows.loaded_entry("b1")->document("d1"), nullptr);
}

TEST_F(ReadRowsTest, AnEmptyCollectionListLoadsTablesButNoEntry) {
  ReadRows rows = load(RowSelection::collections({}), user_caller());
  EXPECT_TRUE(rows.entries.empty());
  EXPECT_EQ(rows.collections.size(), 3u);
  EXPECT_EQ(rows.property_map.size(), 5u);
}

TEST_F(ReadRowsTest, SelectionByEntriesLoadsEveryRowButOnlyTheGivenInFull) {
  EntryRow trashed = entry_row("ch2", "c2", "Two", "b1");
  trashed.deleted_at = 5;
  seed_entry(trashed);
  seed_number("ch2", "n2", 7);
  ReadRows rows = load(RowSelection::entries({"b1"}), user_caller());
  EXPECT_EQ(rows.entries.size(), 6u);
  EXPECT_TRUE(rows.is_loaded_in_full("ch1"));
  EXPECT_FALSE(rows.is_loaded_in_full("ch2"));
  EXPECT_EQ(rows.loaded_entry("ch2")->value("n2"), nullptr);
  EXPECT_EQ(rows.loaded_entry("g1")->value("n2"), nullptr);
  // The Trash keeps a child out of its parent's list.
  EXPECT_EQ(rows.children_index.at("b1"), std::vector<std::string>{"ch1"});
}

TEST_F(ReadRowsTest, SelectionAroundEntriesLoadsTheirNeighbourhoodAndReadsThemOutAsEveryRowWould) {
  seed_entry(entry_row("b2", "c1", "Emma"));  // beside b1 in its collection, linked to nothing
  seed_number("b2", "n1", 300);
  ReadRows rows = load(RowSelection::around_entries({"b1"}), user_caller(), true);
  ASSERT_TRUE(rows.loaded_ids);
  EXPECT_EQ(rows.collections.size(), 3u);
  // The entry and its child in full, with the entry's members and document.
  EXPECT_TRUE(rows.is_loaded_in_full("b1"));
  EXPECT_TRUE(rows.is_loaded_in_full("ch1"));
  ASSERT_NE(rows.loaded_entry("ch1")->value("n2"), nullptr);
  ASSERT_EQ(rows.loaded_entry("b1")->member_list("r1")->size(), 1u);
  ASSERT_NE(rows.loaded_entry("b1")->document("d1"), nullptr);
  // The parent and the relation target as rows; nothing unrelated, not even of its collection.
  ASSERT_NE(rows.loaded_entry("p0"), nullptr);
  EXPECT_FALSE(rows.is_loaded_in_full("p0"));
  ASSERT_NE(rows.loaded_entry("a1"), nullptr);
  EXPECT_EQ(rows.loaded_entry("a1")->value("n3"), nullptr);
  EXPECT_EQ(rows.loaded_entry("g1"), nullptr);
  EXPECT_EQ(rows.loaded_entry("b2"), nullptr);
  // A read-out from these rows is the one from every entry row, for the person and for an AI.
  ReadRows every = load(RowSelection::entries({"b1"}), user_caller(), true);
  const pure::TimeContext clock{0, pure::TimeZone::utc()};
  for (const Actor& reader : {user_caller(), ai_caller()}) {
    for (const bool detail : {false, true}) {
      EXPECT_EQ(read_entry(rows, *rows.loaded_entry("b1"), detail, clock, reader),
                read_entry(every, *every.loaded_entry("b1"), detail, clock, reader));
    }
  }
  EXPECT_TRUE(load(RowSelection::around_entries({"nobody"}), user_caller()).entries.empty());
}

// Lists of entry ids short enough to be read one id at a time and long enough to be read in
// chunks, with ids given twice, over entries of both files (hidden ones live in locked.sqlite,
// some with a child in the other file): every entry, child, member and value comes once, on its
// entry.
TEST_F(ReadRowsTest, ListsOfEveryLengthLoadEachRowOnce) {
  constexpr size_t kMany = 70;
  seed_collection(collection_row("c9", "Many"));
  seed_property(property_row("n9", "c9", "Count", PropertyKind::Number));
  seed_property(property_row("r9", "c9", "Link", PropertyKind::Relation));
  std::vector<std::string> many;
  size_t in_locked = 0;
  seed([&](Connection& c) {
    for (size_t i = 0; i < kMany; ++i) {
      const std::string id = fmt::format("m{:03}", i);
      many.push_back(id);
      EntryRow own = entry_row(id, "c9", "Many");
      own.hidden = i % 3 == 0;
      EntryRow kid = entry_row("k" + id, "c9", "Kid", id);
      kid.hidden = i % 2 == 0;
      for (const EntryRow& row : {own, kid}) {
        auto locked = store_entry_row(c, row, "{}");
        ASSERT_TRUE(locked);
        EXPECT_EQ(*locked, row.hidden) << row.id;
        in_locked += *locked ? 1 : 0;
      }
      store_count_and_link(c, id, "n9", static_cast<double>(i), "r9");
    }
  });
  ASSERT_GT(in_locked, 0u);
  struct Case {
    const char* what;
    size_t distinct;
    size_t repeated;  // how many of them are given a second time, at the end
  };
  const std::vector<Case> cases = {
      {"one", 1, 0},         {"one given twice", 1, 1},          {"a few, some twice", 5, 3},
      {"at the limit", kOneByOneIds, 0}, {"at the limit with repeats", kOneByOneIds - 4, 4},
      {"past the limit", kOneByOneIds + 1, 0}, {"past the limit with repeats", kMany, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(c.distinct));
    for (size_t i = 0; i < c.repeated; ++i) ids.push_back(ids[i]);
    const std::vector<std::string_view> views = id_views(ids);
    std::vector<std::string> want(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(c.distinct));
    std::vector<std::string> want_kids;
    for (const std::string& id : want) want_kids.push_back("k" + id);
    const auto ids_of_rows = [](const auto& rows, auto id) {
      std::vector<std::string> out;
      for (const auto& r : rows) out.push_back(id(r));
      std::sort(out.begin(), out.end());
      return out;
    };
    auto got = engine().read([&](Connection& conn) -> Result<bool> {
      auto own = load_entries_where(conn, EntryColumn::Id, views);
      if (!own) return std::unexpected(own.error());
      EXPECT_EQ(ids_of_rows(*own, [](const EntryRow& r) { return r.id; }), want);
      auto kids = load_entries_where(conn, EntryColumn::ParentId, views);
      if (!kids) return std::unexpected(kids.error());
      EXPECT_EQ(ids_of_rows(*kids, [](const EntryRow& r) { return r.id; }), want_kids);
      auto members = load_members_of(conn, views);
      if (!members) return std::unexpected(members.error());
      EXPECT_EQ(ids_of_rows(*members, [](const ValueMemberRow& m) { return m.entry_id; }), want);
      return true;
    });
    ASSERT_TRUE(got) << got.error().text();
    ReadRows rows = load(RowSelection::around_entries(ids), user_caller());
    for (size_t i = 0; i < c.distinct; ++i) {
      const LoadedEntry* e = rows.loaded_entry(many[i]);
      ASSERT_NE(e, nullptr) << many[i];
      ASSERT_NE(e->value("n9"), nullptr) << many[i];
      EXPECT_EQ(e->value("n9")->num, static_cast<double>(i));
      ASSERT_NE(e->member_list("r9"), nullptr) << many[i];
      EXPECT_EQ(e->member_list("r9")->size(), 1u) << many[i];
      EXPECT_TRUE(rows.is_loaded_in_full("k" + many[i]));
    }
    if (c.distinct < kMany) {
      EXPECT_EQ(rows.loaded_entry(many[c.distinct]), nullptr) << "not asked for";
    }
  }
}

// The children of a short list, as a file's count of sub-entries grows past the point where its
// parents are read first (in main, then in the locked file too): at every step they are exactly
// the rows, in the order, of looking up every id in both files (main first), trashed children
// and children in the other file than their parent included, for lists with repeats, with
// entries that have no children, and with ids of no entry.
TEST_F(ReadRowsTest, ChildrenOfAShortListAreThoseOfEveryLookup) {
  seed_collection(collection_row("c8", "Parents"));
  int next = 0;
  // `count` children of `parent`, in the locked file when `locked`, the first one trashed.
  const auto add_children = [&](std::string_view parent, size_t count, bool locked) {
    seed([&](Connection& c) {
      for (size_t i = 0; i < count; ++i) {
        EntryRow kid = entry_row(fmt::format("kid{:04}", next++), "c8", "Kid", std::string(parent));
        kid.hidden = locked;
        if (i == 0) kid.deleted_at = 5;
        auto in_locked = store_entry_row(c, kid, "{}");
        ASSERT_TRUE(in_locked);
        ASSERT_EQ(*in_locked, locked);
      }
    });
  };
  seed([&](Connection& c) {
    for (const char* id : {"q1", "q2", "q3", "q4"}) ASSERT_TRUE(store_entry_row(c, entry_row(id, "c8", id), "{}"));
    EntryRow hidden = entry_row("q5", "c8", "q5");
    hidden.hidden = true;
    ASSERT_TRUE(store_entry_row(c, hidden, "{}"));
  });
  const std::vector<std::string> list = {"q1", "q2", "nobody", "q5", "b1", "q1", "q3", "ch1", "q4", "q2"};
  const std::vector<std::string_view> views = id_views(list);
  const auto every_lookup = [&](Connection& c) {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const std::string& id : list) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      for (std::string_view schema : entry_schemas(c)) {
        const Param p[] = {Param(id)};
        auto r = each_row(c, fmt::format("SELECT id FROM {}.entry WHERE parent_id = ?1", schema), p,
                          [&](const Row& row) -> SqlResult<void> {
                            auto kid = row.get<std::string>(0);
                            if (!kid) return std::unexpected(std::move(kid.error()));
                            out.push_back(std::move(*kid));
                            return {};
                          });
        EXPECT_TRUE(r) << r.error().text();
      }
    }
    return out;
  };
  struct Step {
    const char* what;
    std::string parent;
    size_t count;
    bool locked;
  };
  // The bookshelf already holds three sub-entries in main (b1 on its shelf, ch1 in b1, g1 in ch1).
  const std::vector<Step> steps = {
      {"no new children", "q1", 0, false},
      {"a few in main", "q1", 3, false},
      {"a parent whose one child is trashed", "q4", 1, false},
      {"a few in the locked file, under a parent in main", "q2", 2, true},
      {"under the hidden entry", "q5", 2, true},
      {"main at the limit", "q3", 57, false},
      {"main past the limit", "q4", 1, false},
      {"the locked file at the limit", "q5", 60, true},
      {"the locked file past it too", "q2", 1, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    add_children(step.parent, step.count, step.locked);
    auto got = engine().read([&](Connection& c) -> Result<bool> {
      auto kids = load_entries_where(c, EntryColumn::ParentId, views);
      if (!kids) return std::unexpected(kids.error());
      std::vector<std::string> ids;
      for (const EntryRow& r : *kids) ids.push_back(r.id);
      EXPECT_EQ(ids, every_lookup(c));
      EXPECT_FALSE(ids.empty());
      return true;
    });
    ASSERT_TRUE(got) << got.error().text();
  }
  auto counts = engine().read([](Connection& c) -> Result<std::vector<int64_t>> {
    std::vector<int64_t> out;
    for (std::string_view schema : {"main", "locked"}) {
      auto r = each_row(c, fmt::format("SELECT count(*) FROM {}.entry WHERE parent_id IS NOT NULL", schema), {},
                        [&](const Row& row) -> SqlResult<void> {
                          auto n = row.get<int64_t>(0);
                          if (!n) return std::unexpected(std::move(n.error()));
                          out.push_back(*n);
                          return {};
                        });
      if (!r) return std::unexpected(std::move(r.error()));
    }
    return out;
  });
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (std::vector<int64_t>{65, 65})) << "both files end past the limit";
}

// Values and members of a short list, as the locked file's value and member tables grow past the
// point where their keys are read first: at every step each entry of the list (in either file, or
// none) has exactly the values and members its file holds.
TEST_F(ReadRowsTest, ValuesAndMembersOfAShortListAreThoseTheFilesHold) {
  seed_collection(collection_row("c7", "Hidden"));
  seed_property(property_row("n7", "c7", "Count", PropertyKind::Number));
  seed_property(property_row("r7", "c7", "Link", PropertyKind::Relation));
  int next = 0;
  std::vector<std::string> hidden;
  // `count` hidden entries, each with one value and one member in the locked file.
  const auto add_hidden = [&](size_t count) {
    seed([&](Connection& c) {
      for (size_t i = 0; i < count; ++i) {
        const std::string id = fmt::format("h{:03}", next++);
        EntryRow row = entry_row(id, "c7", "Hidden");
        row.hidden = true;
        auto in_locked = store_entry_row(c, row, "{}");
        ASSERT_TRUE(in_locked && *in_locked);
        store_count_and_link(c, id, "n7", static_cast<double>(next), "r7");
        hidden.push_back(id);
      }
    });
  };
  struct Step {
    const char* what;
    size_t add;
  };
  const std::vector<Step> steps = {{"none in the locked file", 0}, {"one", 1}, {"at the limit", 63},
                                   {"past the limit", 1}, {"well past it", 10}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    add_hidden(step.add);
    // The first and the newest hidden entries, entries of main with and without values, and an id
    // of no entry, one of them twice.
    std::vector<std::string> list = {"b1", "nobody", "a1", "b1", "p0"};
    if (!hidden.empty()) {
      list.push_back(hidden.front());
      list.push_back(hidden.back());
    }
    auto members = engine().read([&](Connection& c) { return load_members_of(c, id_views(list)); });
    ASSERT_TRUE(members) << members.error().text();
    std::vector<std::string> got;
    for (const ValueMemberRow& m : *members) got.push_back(m.entry_id + " " + m.member_id);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {"b1 a1"};
    if (!hidden.empty()) want.push_back(hidden.front() + " a1");
    if (hidden.size() > 1) want.push_back(hidden.back() + " a1");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    ReadRows rows = load(RowSelection::around_entries(list), user_caller());
    const LoadedEntry* dune = rows.loaded_entry("b1");
    ASSERT_NE(dune, nullptr);
    ASSERT_NE(dune->value("n1"), nullptr);
    EXPECT_EQ(dune->value("n1")->num, 412);
    for (const std::string& id : {hidden.empty() ? std::string() : hidden.front(),
                                  hidden.empty() ? std::string() : hidden.back()}) {
      if (id.empty()) continue;
      const LoadedEntry* e = rows.loaded_entry(id);
      ASSERT_NE(e, nullptr) << id;
      ASSERT_NE(e->value("n7"), nullptr) << id;
      ASSERT_NE(e->member_list("r7"), nullptr) << id;
      EXPECT_EQ(e->member_list("r7")->size(), 1u) << id;
    }
  }
}

// The names of the attachments are read from both files: rows of main, of the locked file, and
// an id held by both (the locked file's row is the one kept, as the joined view gave it).
TEST_F(ReadRowsTest, AttachmentNamesComeFromBothFiles) {
  const auto put = [&](std::string_view schema, std::string_view id, std::string_view name) {
    seed([&](Connection& c) {
      ASSERT_TRUE(c.execute_batch(fmt::format(
          "INSERT INTO {}.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
          "VALUES ('{}', '{}/{}', '{}', 'application/octet-stream', 1, '', 'h', 1, 1)",
          schema, id, schema, id, name)));
    });
  };
  put("main", "f1", "plan.pdf");
  put("locked", "f2", "diary.txt");
  put("main", "f3", "old.png");
  put("locked", "f3", "new.png");
  auto names = engine().read([](Connection& c) { return load_attachment_names(c); });
  ASSERT_TRUE(names) << names.error().text();
  struct Want {
    const char* id;
    const char* name;
    const char* path;
  };
  const Want wants[] = {{"f1", "plan.pdf", "main/f1"}, {"f2", "diary.txt", "locked/f2"}, {"f3", "new.png", "locked/f3"}};
  ASSERT_EQ(names->size(), std::size(wants));
  for (const Want& w : wants) {
    auto it = names->find(w.id);
    ASSERT_NE(it, names->end()) << w.id;
    EXPECT_EQ(it->second.name, w.name) << w.id;
    EXPECT_EQ(it->second.path, w.path) << w.id;
  }
  // The same answer as the joined view gives, on this connection.
  auto from_view = engine().read([](Connection& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    auto r = each_row(c, "SELECT id || ' ' || name FROM attachment", {}, [&](const Row& row) -> SqlResult<void> {
      auto t = row.get<std::string>(0);
      if (!t) return std::unexpected(std::move(t.error()));
      out.push_back(std::move(*t));
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  });
  ASSERT_TRUE(from_view) << from_view.error().text();
  EXPECT_EQ(*from_view, (std::vector<std::string>{"f1 plan.pdf", "f3 old.png", "f2 diary.txt", "f3 new.png"}));
}

TEST_F(ReadRowsTest, SelectionOfAllLoadsEverythingInFull) {
  ReadRows rows = load(RowSelection::all(), user_caller());
  EXPECT_FALSE(rows.loaded_ids);
  EXPECT_EQ(rows.entries.size(), 5u);
  ASSERT_NE(rows.loaded_entry("g1")->value("n2"), nullptr);
  ASSERT_EQ(rows.loaded_entry("b1")->member_list("r1")->size(), 1u);
}

TEST_F(ReadRowsTest, ClosedPropertiesAreRedactedForAiCallersOnly) {
  PropertyRow secret = property_row("s1", "c1", "Secret", PropertyKind::Text);
  secret.config.no_ai = true;
  seed_property(secret);
  seed_text("b1", "s1", "hush");
  ReadRows person = load(RowSelection::collections({"c1"}), user_caller());
  EXPECT_NE(person.loaded_entry("b1")->value("s1"), nullptr);
  EXPECT_FALSE(person.reader);
  ReadRows ai = load(RowSelection::collections({"c1"}), ai_caller());
  EXPECT_EQ(ai.loaded_entry("b1")->value("s1"), nullptr);
  EXPECT_NE(ai.loaded_entry("b1")->value("n1"), nullptr);
  ASSERT_TRUE(ai.reader);
  EXPECT_TRUE(ai.ai);
  // An automation the person did not make reads as an AI.
  InAutomationScope automation;
  ReadRows automated = load(RowSelection::collections({"c1"}), user_caller());
  EXPECT_EQ(automated.loaded_entry("b1")->value("s1"), nullptr);
  EXPECT_TRUE(automated.reader);
  // The row source leaves the closed property out of the collection's list for them.
  std::vector<std::string> listed;
  for (const auto* p : automated.properties("c1")) listed.push_back(p->row.id);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "s1"), listed.end());
}

TEST_F(ReadRowsTest, ValuesByPositionAgreeWithValuesById) {
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller());
  const LoadedEntry* b1 = rows.loaded_entry("b1");
  const pure::ReadProperty* pages = rows.property("n1");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->layout, b1->layout);
  EXPECT_EQ(b1->value(*pages), b1->value("n1"));
  // A property of another collection is found by id, never by a borrowed position.
  const pure::ReadProperty* words = rows.property("n2");
  EXPECT_EQ(b1->value(*words), nullptr);
  EXPECT_NE(rows.loaded_entry("ch1")->value(*words), nullptr);
}

// Values are stored entry by entry as the rows arrive: with many entries of several values each,
// loaded whole or read again for some entries, every value lands on its own entry and property.
TEST_F(ReadRowsTest, EveryValueLandsOnItsOwnEntryAndProperty) {
  seed_property(property_row("n4", "c1", "Year", PropertyKind::Number));
  seed_property(property_row("n5", "c1", "Copies", PropertyKind::Number));
  for (int i = 0; i < 40; ++i) {
    const std::string id = fmt::format("x{:02}", i);
    seed_entry(entry_row(id, "c1", fmt::format("Book {}", i)));
    seed_number(id, "n1", 100 + i);
    if (i % 3 != 0) seed_number(id, "n4", 1900 + i);
    if (i % 4 != 0) seed_number(id, "n5", i * 7);
  }
  const auto check = [](const ReadRows& rows, int i) {
    const std::string id = fmt::format("x{:02}", i);
    const LoadedEntry* e = rows.loaded_entry(id);
    ASSERT_NE(e, nullptr) << id;
    ASSERT_NE(e->value("n1"), nullptr) << id;
    EXPECT_EQ(e->value("n1")->num, 100 + i) << id;
    if (i % 3 != 0) {
      ASSERT_NE(e->value("n4"), nullptr) << id;
      EXPECT_EQ(e->value("n4")->num, 1900 + i) << id;
    } else {
      EXPECT_EQ(e->value("n4"), nullptr) << id;
    }
    if (i % 4 != 0) {
      ASSERT_NE(e->value("n5"), nullptr) << id;
      EXPECT_EQ(e->value("n5")->num, i * 7) << id;
    } else {
      EXPECT_EQ(e->value("n5"), nullptr) << id;
    }
    EXPECT_EQ(e->value("n3"), nullptr) << id;
  };
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller());
  for (int i = 0; i < 40; ++i) check(rows, i);
  ASSERT_NE(rows.loaded_entry("b1")->value("n1"), nullptr);
  EXPECT_EQ(rows.loaded_entry("b1")->value("n1")->num, 412);

  IdSet again = {"x03", "x17", "b1"};
  auto refreshed = engine().read([&](Connection& c) { return refresh_entry_details(c, rows, again); });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  for (int i = 0; i < 40; ++i) check(rows, i);
  EXPECT_EQ(rows.loaded_entry("b1")->value("n1")->num, 412);
}

// Values and members are attached to their entries as the statements give them: entry by entry
// in id order within each file, the locked file's after main's, with entries that have none
// between them. However the entries are selected, and after some are read again, every entry
// holds its own value and its own members, each list by order key then member id.
TEST_F(ReadRowsTest, EveryMemberLandsOnItsOwnEntryInItsOrder) {
  seed_property(property_row("t1", "c1", "Shelves", PropertyKind::Tags));
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    const std::string id = fmt::format("y{:02}", i);
    ids.push_back(id);
    EntryRow row = entry_row(id, "c1", fmt::format("Book {}", i));
    row.hidden = i % 3 == 1;  // in the locked file
    seed_entry(row);
    if (i % 4 != 2) seed_number(id, "n1", 10 + i);
    if (i % 5 == 0) continue;
    // Stored in neither their order nor their ids' order; two share an order key.
    seed_member(id, "t1", "tag", fmt::format("s{}-a", i), "a3");
    seed_member(id, "t1", "tag", fmt::format("s{}-c", i), "a1");
    if (i % 2 == 0) seed_member(id, "t1", "tag", fmt::format("s{}-b", i), "a3");
  }
  const auto check = [&](const ReadRows& rows, std::string_view what) {
    for (int i = 0; i < 30; ++i) {
      const std::string& id = ids[static_cast<size_t>(i)];
      SCOPED_TRACE(fmt::format("{}, {}", what, id));
      if (!rows.is_loaded_in_full(id)) continue;
      const LoadedEntry* e = rows.loaded_entry(id);
      ASSERT_NE(e, nullptr);
      if (i % 4 != 2) {
        ASSERT_NE(e->value("n1"), nullptr);
        EXPECT_EQ(e->value("n1")->num, 10 + i);
      } else {
        EXPECT_EQ(e->value("n1"), nullptr);
      }
      std::vector<std::string> want;
      if (i % 5 != 0) {
        want.push_back(fmt::format("s{}-c", i));
        want.push_back(fmt::format("s{}-a", i));
        if (i % 2 == 0) want.push_back(fmt::format("s{}-b", i));
      }
      const std::vector<std::string>* got = e->member_list("t1");
      EXPECT_EQ(got ? *got : std::vector<std::string>(), want);
    }
  };
  const std::vector<std::string> some = {"y29", "y01", "y10", "y11", "y04"};
  struct Case {
    const char* what;
    RowSelection selection;
  };
  const std::vector<Case> cases = {{"the collection", RowSelection::collections({"c1"})},
                                   {"every entry", RowSelection::all()},
                                   {"some entries", RowSelection::entries(some)},
                                   {"around some entries", RowSelection::around_entries(some)},
                                   {"around every entry", RowSelection::around_entries(ids)}};
  for (const Case& c : cases) {
    ReadRows rows = load(c.selection, user_caller());
    for (const std::string& id : some) EXPECT_TRUE(rows.is_loaded_in_full(id)) << c.what << ", " << id;
    check(rows, c.what);
  }
  ReadRows rows = load(RowSelection::collections({"c1"}), user_caller());
  const IdSet again = {"y00", "y07", "y13", "y22"};
  auto refreshed = engine().read([&](Connection& c) { return refresh_entry_details(c, rows, again); });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  check(rows, "read again");
}

TEST_F(ReadRowsTest, RowSourceHoldsBackWhatAnAiMayNotRead) {
  EntryRow hidden = entry_row("ch3", "c2", "Hidden one", "b1");
  hidden.hidden = true;
  seed_entry(hidden);
  CollectionRow none = collection_row("c4", "Closed");
  none.ai = AiAccess::None;
  seed_collection(none);
  seed_property(property_row("n4", "c4", "Size", PropertyKind::Number));
  ReadRows rows = load(RowSelection::collections({"c1"}), ai_caller());
  EXPECT_EQ(ids_of(rows.children("b1")), std::vector<std::string>{"ch1"});
  EXPECT_EQ(rows.entry("ch3"), nullptr);
  EXPECT_NE(rows.entry("ch1"), nullptr);
  EXPECT_TRUE(rows.properties("c4").empty());
  EXPECT_FALSE(rows.collection_name("c4"));
  EXPECT_EQ(rows.collection_name("c1"), "Books");
  ReadRows person = load(RowSelection::collections({"c1"}), user_caller());
  EXPECT_EQ(ids_of(person.children("b1")), (std::vector<std::string>{"ch1", "ch3"}));
  EXPECT_EQ(ids_of(person.children_in("b1", "c2")).size(), 2u);
}

// The columns hold every entry and every number cell, whatever the reader may see: an AI reading
// a collection with a hidden entry and a property closed to AI gets from them the same answers as
// from the entries' records, and the hidden entry never counts.
TEST_F(ReadRowsTest, AnAiGetsTheSameAnswersWithColumnsAsWithout) {
  PropertyRow secret = property_row("s1", "c1", "Secret", PropertyKind::Number);
  secret.config.no_ai = true;
  seed_property(secret);
  constexpr int64_t kDay = 86'400'000;
  const int64_t start = 1'699'920'000'000;  // midnight UTC of b1's day
  for (int i = 0; i < 6; ++i) {
    EntryRow e = entry_row(fmt::format("x{}", i), "c1", "Book");
    e.order_key = fmt::format("a{}", i);
    e.date_start = start + i * kDay;
    EntryRow copy = e;
    seed_entry(std::move(copy));
    seed_number(e.id, "n1", 10 * (i + 1));
    seed_number(e.id, "s1", 1000);
  }
  // In the middle of entry order and of the days, so that a read of whole columns would take it.
  EntryRow hidden = entry_row("h1", "c1", "Hidden one");
  hidden.order_key = "a2m";
  hidden.date_start = start + 2 * kDay;
  hidden.hidden = true;
  seed_entry(hidden);
  seed_number("h1", "n1", 5000);
  seed_number("h1", "s1", 5000);

  ReadRows rows = load(RowSelection::collections({"c1"}), ai_caller());
  const pure::EntryColumns* columns = rows.entry_columns("c1");
  ASSERT_NE(columns, nullptr);
  // The entries the AI may read, as the views gather them: in column order.
  std::vector<const pure::ReadEntry*> seen;
  for (const pure::ReadEntry* e : columns->entries()) {
    if (rows.entry(e->row.id) != nullptr) seen.push_back(e);
  }
  ASSERT_EQ(seen.size(), 7u);  // b1 and x0..x5

  const pure::TimeContext context{.now_ms = start + 10 * kDay, .zone = pure::TimeZone::utc()};
  const pure::DateRange days{start, start + 6 * kDay};
  struct Answers {
    std::vector<pure::AggValue> values;
    std::vector<std::vector<pure::TrendPoint>> trends;
  };
  const auto answers = [&] {
    Answers out;
    for (const std::string_view key : {"n1", "s1"}) {
      for (const pure::AggKind kind : {pure::AggKind::Sum, pure::AggKind::CountValues, pure::AggKind::Max}) {
        out.values.push_back(pure::aggregate_range(seen, key, kind, std::nullopt, rows, context));
        out.values.push_back(pure::aggregate_range(seen, key, kind, days, rows, context));
        out.trends.push_back(pure::compute_trend(seen, key, kind, pure::TrendUnit::Day, days, rows, context).points);
      }
    }
    return out;
  };
  const Answers with = answers();
  rows.drop_columns();
  ASSERT_EQ(rows.entry_columns("c1"), nullptr);
  const Answers without = answers();
  EXPECT_EQ(with.values, without.values);
  EXPECT_EQ(with.trends, without.trends);

  // n1 over everything: 412 + 10 + 20 + ... + 60, never the hidden 5000.
  EXPECT_EQ(with.values[0].value, 622);
  ASSERT_EQ(with.trends[0].size(), 6u);
  EXPECT_EQ(with.trends[0][2].value, 30);
  EXPECT_EQ(with.trends[0][2].count, 1u);
  // The closed property gives the AI no numbers at all.
  // The closed property gives the AI no numbers at all: no sum, no values counted, no maximum.
  ASSERT_EQ(with.values.size(), 12u);
  for (size_t i = 6; i < with.values.size(); ++i) {
    EXPECT_EQ(with.values[i].value, i == 8 || i == 9 ? std::optional<double>(0) : std::nullopt) << i;
  }
  // Every answer counts the seven entries the AI may see, in the days or not.
  for (const pure::AggValue& v : with.values) EXPECT_EQ(v.count, 7u);
}

TEST_F(ReadRowsTest, GlobalScopeFieldsStandForTheirProperties) {
  ReadRows rows = load(RowSelection::collections({"c1", "c2"}), user_caller());
  rows.global_scope = GlobalScope{{ScopeField{"gf", {"missing", "n1", "n2"}}}};
  ASSERT_NE(rows.property("gf"), nullptr);
  EXPECT_EQ(rows.property("gf")->row.id, "n1");
  EXPECT_EQ(rows.property_in("gf", "c2")->row.id, "n2");
  EXPECT_EQ(rows.property_in("gf", "c3"), nullptr);
  EXPECT_EQ(rows.property("n2")->row.id, "n2");
}

TEST_F(ReadRowsTest, EntryOrderPutsEntriesWithoutAKeyFirst) {
  EntryRow a = entry_row("x", "c1", "");
  a.order_key.reset();
  EntryRow b = entry_row("y", "c1", "");
  b.order_key = "a0";
  EntryRow c = entry_row("z", "c1", "");
  c.order_key = "a0";
  c.date_start -= 1;
  EXPECT_TRUE(entry_order_less(a, b));
  EXPECT_TRUE(entry_order_less(c, b));
  EXPECT_FALSE(entry_order_less(b, b));
}

}  // namespace
}  // namespace tw::core
