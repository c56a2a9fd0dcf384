/*
 * Runs the shared reads and checks of the command cases on seeded rows and compares their results
 * and refusals, down to the wording of the messages. Most tests seed their rows first, then go
 * through a table of cases, each named in a trace so that a failure tells which one broke. The
 * database reads go through on_writer, which gives them the connection of an open write. A second
 * fixture adds a tree of entries and a loop of parent links, shared by the walk down to
 * sub-entries and the walk up from a new parent. The date check needs no database and stands
 * outside the fixtures.
 */
#include "core/tarnwick-core/cases/case_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// Stands for the AI side: the gate holds this kind to Hidden marks and AI choices, which the plain
// user passes.
Actor case_reads_ai() { return Actor::make(ActorKind::Ai, "claude", "dev-1"); }
// The kind that the Trash checks let through.
Actor importer() { return Actor::make(ActorKind::Import, "import", "dev-1"); }
Actor user() { return Actor::user("dev-1"); }

// Adds to the case fixture a way onto the write connection and a field by field check of a
// refusal.
class CaseReadsTest : public case_test::CaseTest {
 protected:
  // Runs `f` on the write connection inside an open write that is then committed.
  template <class T, class F>
  Result<T> on_writer(F&& f) {
    // T appears only in the return type, so each call has to name it. An error that `f` returns
    // comes out as the result of the write, which lets the tests assert on refusals outside the
    // lambda. Checks that return Result<void> are wrapped by their callers to give a bool.
    return engine().write([&](Connection& c) -> Result<T> { return f(c); });
  }

  // Keeps the order of the rows, which the sub-entry test needs to compare positions.
  static std::vector<std::string> ids(const std::vector<EntryRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  void expect_error(const EngineError& e, ErrorCode code, std::string_view message, std::string_view fix) {
    EXPECT_EQ(e.code, code) << e.text();
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.fix, fix);
    // A refusal from these checks carries neither an approval nor a permission, even when its code
    // is NeedsApproval.
    EXPECT_FALSE(e.approval);
    EXPECT_FALSE(e.permission);
  }
};

TEST_F(CaseReadsTest, MaxOrderKeyCountsTrashedRowsAndEmptyScopeGivesFirstKey) {
  auto c1 = collection_row("C1", "One");
  c1.order_key = "a3";
  auto c2 = collection_row("C2", "Two");
  // The trashed row holds the larger key on purpose: counting live rows alone would find "a3" and
  // give "a4" instead of "a8". The properties below repeat this with "a1" live and "a4" trashed.
  c2.order_key = "a7";
  c2.deleted_at = 5;  // in the Trash, still counts
  seed_collection(c1);
  seed_collection(c2);
  auto p1 = property_row("P1", "C1", "A", PropertyKind::Text);
  p1.order_key = "a1";
  auto p2 = property_row("P2", "C1", "B", PropertyKind::Text);
  p2.order_key = "a4";
  p2.deleted_at = 5;
  seed_property(p1);
  seed_property(p2);
  struct Case {
    const char* sql;
    const char* param;
    std::optional<std::string> max;
    std::string next;
  };
  // The condition ?1 = ?1 uses up the one parameter the function binds without filtering a row. C2
  // has no properties, and nothing is seeded into the last two tables, so max() gives NULL there
  // and the next key is the first one, "a0".
  const std::vector<Case> cases = {
      {"SELECT max(order_key) FROM collection WHERE ?1 = ?1", "", "a7", "a8"},
      {"SELECT max(order_key) FROM property WHERE collection_id = ?1", "C1", "a4", "a5"},
      {"SELECT max(order_key) FROM property WHERE collection_id = ?1", "C2", std::nullopt, "a0"},
      {"SELECT max(order_key) FROM global_collection WHERE ?1 = ?1", "", std::nullopt, "a0"},
      {"SELECT max(order_key) FROM property_tag WHERE property_id = ?1", "P1", std::nullopt, "a0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto max = on_writer<std::optional<std::string>>([&](Connection& conn) { return query_max_order_key(conn, c.sql, c.param); });
    ASSERT_TRUE(max) << max.error().text();
    EXPECT_EQ(*max, c.max);
    // The same step that order_key_for_create ends with, so the pair is tested as it is used
    // there.
    EXPECT_EQ(order_key_after(*max ? std::optional<std::string_view>(**max) : std::nullopt), c.next);
  }
  // The table does not exist, so preparing the statement fails and the SQLite error has to arrive
  // as a Storage error.
  auto bad = on_writer<std::optional<std::string>>(
      [&](Connection& conn) { return query_max_order_key(conn, "SELECT max(order_key) FROM nowhere", ""); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Storage);
}

TEST_F(CaseReadsTest, LiveCollectionRefusesTheTrashExceptForTheImporter) {
  seed_collection(collection_row("C1", "Open"));
  auto trashed = collection_row("C2", "Old");
  trashed.deleted_at = 9;
  seed_collection(trashed);
  struct Case {
    const char* name;
    Actor actor;
    const char* id;
    std::optional<EngineError> error;
  };
  // The user and the AI get the same refusal for the Trash, which shows that the exception hangs
  // on the import kind alone. The missing collection is tried with an ordinary user.
  const std::vector<Case> cases = {
      {"live", user(), "C1", std::nullopt},
      {"missing", user(), "C9", EngineError::not_found("collection", "C9")},
      {"trashed for the user", user(), "C2",
       EngineError::make(ErrorCode::InTrash, "Collection \"Old\" (C2) is in the Trash.",
                         "Restore the collection first (restoreCollection), or use another collection.")},
      {"trashed for an AI", case_reads_ai(), "C2",
       EngineError::make(ErrorCode::InTrash, "Collection \"Old\" (C2) is in the Trash.",
                         "Restore the collection first (restoreCollection), or use another collection.")},
      {"trashed for the importer", importer(), "C2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = on_writer<CollectionRow>([&](Connection& conn) { return require_live_collection(conn, c.actor, c.id); });
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().text();
      // For the importer this is the trashed row itself, handed over like a live one.
      EXPECT_EQ(r->id, c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST_F(CaseReadsTest, LivePropertiesLeaveOutTheTrashInKeyOrder) {
  seed_collection(collection_row("C1", "One"));
  seed_collection(collection_row("C2", "Two"));
  // The keys run against the ids, so rows in id or insertion order would fail. P3 lies between the
  // two live keys but is in the Trash, and P4 has the lowest key of all but belongs to C2, so
  // dropping either condition changes the list. What remains is P2 at "a1", then P1 at "a5".
  const std::vector<std::tuple<const char*, const char*, const char*, bool>> props = {
      {"P1", "C1", "a5", false}, {"P2", "C1", "a1", false}, {"P3", "C1", "a3", true}, {"P4", "C2", "a0", false}};
  for (const auto& [id, coll, key, trashed] : props) {
    auto p = property_row(id, coll, id, PropertyKind::Text);
    p.order_key = key;
    if (trashed) p.deleted_at = 3;
    seed_property(p);
  }
  auto live = on_writer<std::vector<PropertyRow>>([&](Connection& conn) { return read_live_properties(conn, "C1"); });
  ASSERT_TRUE(live) << live.error().text();
  std::vector<std::string> got;
  for (const auto& p : *live) got.push_back(p.id);
  EXPECT_EQ(got, (std::vector<std::string>{"P2", "P1"}));
}

TEST_F(CaseReadsTest, LiveEntryChecksInOrder) {
  auto open = collection_row("C1", "Open");
  auto gone = collection_row("C2", "Gone");
  gone.deleted_at = 7;
  auto hidden = collection_row("C3", "Secret");
  // The mark is set on the collection and not on its entries, so the refusals of E5 and E6 show
  // that the gate looks at both rows.
  hidden.hidden = true;
  seed_collection(open);
  seed_collection(gone);
  seed_collection(hidden);
  seed_entry(entry_row("E1", "C1", "Live"));
  auto trashed = entry_row("E2", "C1", "Binned");
  trashed.deleted_at = 7;
  seed_entry(trashed);
  seed_entry(entry_row("E3", "C2", "In old"));
  // With both rows in the Trash either message could apply; the expected one names the entry.
  auto both = entry_row("E4", "C2", "Both");
  both.deleted_at = 7;
  seed_entry(both);
  seed_entry(entry_row("E5", "C3", "Private"));
  // Hidden and in the Trash at once. The gate has to answer first: the Trash message quotes the
  // entry's title, which an AI must not learn of a Hidden entry.
  auto trashed_hidden = entry_row("E6", "C3", "Private binned");
  trashed_hidden.deleted_at = 7;
  seed_entry(trashed_hidden);

  const EngineError entry_trash =
      EngineError::make(ErrorCode::InTrash, "Entry \"Binned\" (E2) is in the Trash.", "Restore it first (restoreEntry).");
  const EngineError coll_trash = EngineError::make(ErrorCode::InTrash, "Entry E3 is in collection \"Gone\", which is in the Trash.",
                                                   "Restore the collection first (restoreCollection).");
  const EngineError both_trash =
      EngineError::make(ErrorCode::InTrash, "Entry \"Both\" (E4) is in the Trash.", "Restore it first (restoreEntry).");
  const EngineError hidden_e5 = EngineError::make(
      ErrorCode::Refused, "Entry E5 in \"Secret\" is Hidden, so AI and outside tools cannot read or change it.",
      "Leave it out. Only the person can unhide it, in the app.");
  const EngineError hidden_e6 = EngineError::make(
      ErrorCode::Refused, "Entry E6 in \"Secret\" is Hidden, so AI and outside tools cannot read or change it.",
      "Leave it out. Only the person can unhide it, in the app.");
  // Two expectations for each case, as the functions differ only in the Trash checks: E2, E3 and
  // E4 load for the user but are refused as live entries, while gate refusals and missing rows are
  // the same for both.
  struct Case {
    const char* name;
    Actor actor;
    const char* id;
    std::optional<EngineError> live;    // read_live_entry
    std::optional<EngineError> loaded;  // load_entry_with_access
  };
  const std::vector<Case> cases = {
      {"live", user(), "E1", std::nullopt, std::nullopt},
      {"missing entry", user(), "E9", EngineError::not_found("entry", "E9"), EngineError::not_found("entry", "E9")},
      {"entry in the Trash", user(), "E2", entry_trash, std::nullopt},
      {"collection in the Trash", user(), "E3", coll_trash, std::nullopt},
      {"both in the Trash: the entry first", user(), "E4", both_trash, std::nullopt},
      {"importer passes the Trash", importer(), "E4", std::nullopt, std::nullopt},
      {"gate refuses an AI", case_reads_ai(), "E5", hidden_e5, hidden_e5},
      {"gate before the Trash", case_reads_ai(), "E6", hidden_e6, hidden_e6},
      {"user reaches hidden", user(), "E5", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the case once through each function, each in a write of its own.
    for (bool live : {true, false}) {
      auto r = on_writer<EntryWithCollection>([&](Connection& conn) {
        return live ? read_live_entry(conn, c.actor, c.id) : load_entry_with_access(conn, c.actor, c.id);
      });
      const auto& want = live ? c.live : c.loaded;
      if (!want) {
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->entry.id, c.id);
        // The collection handed back has to be the one the entry names.
        EXPECT_EQ(r->collection.id, r->entry.collection_id);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *want) << r.error().debug();
      }
    }
  }
}

TEST_F(CaseReadsTest, ReadableEntriesStopAiSideCallersAtTheFirstRefusal) {
  auto open = collection_row("C1", "Open");
  auto ask = collection_row("C2", "Asking");
  ask.ai = AiAccess::Ask;
  seed_collection(open);
  seed_collection(ask);
  auto none = entry_row("E2", "C1", "No");
  none.ai = AiAccess::None;
  // The order matters: E1 passes, E3 is refused through its collection's Ask choice, and E2 with
  // None comes after it. The messages below name E3, so a check that skipped on to E2 would fail.
  // The entries are never seeded, because the check takes them as given and reads just their
  // collections.
  const std::vector<EntryRow> entries = {entry_row("E1", "C1", "Fine"), entry_row("E3", "C2", "Ask"), none};
  // A person's actor with the mark set: the kind alone would let it return before any entry is
  // checked.
  Actor locked = user();
  locked.not_unlocked = true;
  const std::string fix = "Leave this to the person in the app, or change only entries you can read.";
  struct Case {
    const char* name;
    Actor actor;
    bool automation;
    std::optional<ErrorCode> code;
    std::string message;
  };
  // One list of entries gives four outcomes. Ask means NeedsApproval for the AI, but turns into
  // Refused inside the automation, where approval cannot be asked for. The label "Trashing X" has
  // to open each refusal.
  const std::vector<Case> cases = {
      {"user never stopped", user(), false, std::nullopt, ""},
      {"AI stopped at the first, keeping needsApproval", case_reads_ai(), false, ErrorCode::NeedsApproval,
       "Trashing X also reaches entries you cannot read. Entry E3 in \"Asking\" has the AI choice Ask me first: it "
       "needs your OK in the app."},
      {"not-unlocked mark counts as AI side", locked, false, ErrorCode::Refused,
       "Trashing X also reaches entries you cannot read. This touches a locked or Hidden item, and this browser has "
       "not been unlocked."},
      {"user inside an automation it did not make", user(), true, ErrorCode::Refused,
       "Trashing X also reaches entries you cannot read. Entry E3 in \"Asking\" has the AI choice Ask me first, and "
       "an automation you did not make cannot ask for it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the scope of one case ends before the next begins.
    InAutomationScope scope(c.automation);
    auto r = on_writer<bool>([&](Connection& conn) -> Result<bool> {
      auto checked = check_readable_entries(conn, c.actor, entries, "Trashing X");
      if (!checked) return fail(std::move(checked.error()));
      return true;
    });
    if (!c.code) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      expect_error(r.error(), *c.code, c.message, fix);
    }
  }
  // An entry of a missing collection.
  auto r = on_writer<bool>([&](Connection& conn) -> Result<bool> {
    // The caller has to be on the AI side here: a plain user outside an automation returns before
    // any collection is read, and the missing C8 would go unnoticed.
    auto checked = check_readable_entries(conn, case_reads_ai(), {entry_row("E8", "C8", "Lost")}, "X");
    if (!checked) return fail(std::move(checked.error()));
    return true;
  });
  ASSERT_FALSE(r);
  // This error comes back as it is, without the "also reaches entries" wording, since it is no
  // refusal by the gate.
  EXPECT_EQ(r.error(), EngineError::not_found("collection", "C8"));
}

class CaseReadsTreeTest : public CaseReadsTest {
 protected:
  // R ─ A ─ A1 ─ A11
  //   │    └ A2 (in the Trash)
  //   └ B
  // L1 and L2 are each other's parent; X stands alone in another collection.
  void SetUp() override {
    CaseReadsTest::SetUp();
    seed_collection(collection_row("C1", "One"));
    seed_collection(collection_row("C2", "Two"));
    seed_entry(entry_row("R", "C1", "Root"));
    seed_entry(entry_row("A", "C1", "A", "R"));
    seed_entry(entry_row("B", "C1", "B", "R"));
    seed_entry(entry_row("A1", "C1", "A1", "A"));
    // A trashed row inside the tree: the walk down leaves it to the filter, and the walk up counts
    // it as a parent like any other.
    auto a2 = entry_row("A2", "C1", "A2", "A");
    a2.deleted_at = 4;
    seed_entry(a2);
    seed_entry(entry_row("A11", "C1", "A11", "A1"));
    seed_entry(entry_row("L1", "C1", "L1"));
    seed_entry(entry_row("L2", "C1", "L2", "L1"));
    // L2 does not exist yet when L1 is seeded, so L1 starts at the top level and the loop is
    // closed afterwards by a direct update.
    exec("UPDATE main.entry SET parent_id = 'L2' WHERE id = 'L1'");
    seed_entry(entry_row("X", "C2", "Other"));
  }
};

TEST_F(CaseReadsTreeTest, SubEntriesComeAfterTheirParentAndLoopsEnd) {
  auto all = [](const EntryRow&) { return true; };
  auto live = [](const EntryRow& r) { return !r.deleted_at; };
  // Refuses A alone and would accept A1, A2 and A11. They still must not appear, because they can
  // be reached only through A.
  auto not_a = [](const EntryRow& r) { return r.id != "A"; };
  struct Case {
    const char* name;
    const char* root;
    std::function<bool(const EntryRow&)> filter;
    std::vector<std::string> want_set;
  };
  // The wanted ids are written in sorted order, "A11" before "A2", because the result is sorted
  // before it is compared.
  const std::vector<Case> cases = {
      {"whole tree", "R", all, {"A", "A1", "A11", "A2", "B"}},
      {"live only", "R", live, {"A", "A1", "A11", "B"}},
      {"a refused row is not walked into", "R", not_a, {"B"}},
      {"leaf", "A11", all, {}},
      {"loop of parent links", "L1", all, {"L2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = on_writer<std::vector<EntryRow>>([&](Connection& conn) { return collect_sub_entries(conn, c.root, c.filter); });
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> got = ids(*r);
    // Every row comes after its parent (the root standing before all).
    for (size_t i = 0; i < r->size(); ++i) {
      const auto& parent = (*r)[i].parent_id;
      ASSERT_TRUE(parent);
      // The root is not part of the result, so its direct children have no parent to look for.
      if (*parent == c.root) continue;
      auto at = std::find(got.begin(), got.end(), *parent);
      ASSERT_NE(at, got.end());
      // For A11 this means that A1 stands at a smaller index. The order among siblings is left
      // open, as the query does not sort them.
      EXPECT_LT(at - got.begin(), static_cast<std::ptrdiff_t>(i));
    }
    // Sorting has to wait until the positions are checked, since it destroys the order they rely
    // on.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want_set);
  }
}

TEST_F(CaseReadsTreeTest, ParentInsideTheEntryIsRefused) {
  struct Case {
    const char* entry;
    const char* parent;
    bool refused;
  };
  // R under A11 is the longest climb: A11, A1, A, then R itself. A1 under R passes, as moving an
  // entry closer to the root makes no loop, and A under X passes because only parent links are
  // followed, not collections. L1 under L2 is refused although both already sit in a loop: the
  // step up from L2 meets L1 before any id repeats.
  const std::vector<Case> cases = {
      {"A", "A", true},    {"A", "A1", true},  {"R", "A11", true}, {"A", "A2", true},  // trashed rows count
      {"A1", "R", false},  {"A", "B", false},  {"A", "X", false},  {"A", "Z9", false},  // missing parent passes
      {"A", "L1", false},                                                                 // walk up a loop ends
      {"L1", "L2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} under {}", c.entry, c.parent));
    auto r = on_writer<bool>([&](Connection& conn) -> Result<bool> {
      auto checked = check_parent_not_inside(conn, c.entry, c.parent);
      if (!checked) return fail(std::move(checked.error()));
      return true;
    });
    if (!c.refused) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    expect_error(r.error(), ErrorCode::RuleBroken,
                 fmt::format("Entry {} cannot sit inside {}: that is itself or one of its own children.", c.entry, c.parent),
                 "Pick a parent that is not inside this entry, or make it top level (parentId null).");
  }
}

TEST(CaseReadsDate, EntryDateCheck) {
  // Exactly 19,676 days of 86,400,000 ms after the epoch, so it is a UTC midnight and can serve as
  // the result expected of all-day dates.
  const int64_t day = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
  // 15:30 UTC on that day: 930 minutes, or 55,800,000 ms, after midnight.
  const int64_t afternoon = day + (15 * 60 + 30) * 60'000;
  struct Case {
    const char* name;
    EntryDate in;
    std::optional<EntryDate> out;
    std::string message;
  };
  // The first case keeps the zone but cuts to midnight UTC; midnight in Vilnius, two hours ahead
  // in November, would be `day` minus 7,200,000 ms. In the second, start and end each lose their
  // 15:30 and stay one day apart. A timed date keeps even a length of 1 ms. The last case is wrong
  // in both zone and range, and the zone has to be the one reported.
  const std::vector<Case> cases = {
      {"all-day moves to midnight", {afternoon, std::nullopt, "Europe/Vilnius", true}, EntryDate{day, std::nullopt, "Europe/Vilnius", true}, ""},
      {"all-day end too", {afternoon, afternoon + 86'400'000, std::nullopt, true}, EntryDate{day, day + 86'400'000, std::nullopt, true}, ""},
      {"timed date unchanged", {afternoon, afternoon + 1, "UTC", false}, EntryDate{afternoon, afternoon + 1, "UTC", false}, ""},
      {"end one minute before start", {afternoon, afternoon - 60'000, std::nullopt, false}, std::nullopt, "The end is before the start"},
      {"unknown zone", {afternoon, std::nullopt, "Mars/Olympus", false}, std::nullopt,
       "Unknown time zone \"Mars/Olympus\"; use an IANA name such as \"Europe/Vilnius\"."},
      {"zone checked before the range", {afternoon, afternoon - 60'000, "Nowhere", false}, std::nullopt,
       "Unknown time zone \"Nowhere\"; use an IANA name such as \"Europe/Vilnius\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_entry_date(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      // The error is a bare message here and not an EngineError, as the caller wraps it in its
      // own.
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace tw::core
