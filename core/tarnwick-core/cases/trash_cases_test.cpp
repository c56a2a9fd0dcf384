// deleteEntry, restoreEntry and moveEntry through the write path: what goes to the Trash and
// comes back together (by its one deletedAt), the chats that follow an agent, the refusals with
// their exact texts, and the undo of each command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;

constexpr int64_t kEarlier = 1'650'000'000'000;  // a Trash time before any write of a test
// The fix text shared by the refusals for sub-entries the caller cannot read, whichever command
// and actor caused them.
constexpr std::string_view kReachFix = "Leave this to the person in the app, or change only entries you can read.";

Actor ai_actor() { return Actor::make(schema::ActorKind::Ai, "claude", "dev-1"); }
// The importer differs from a user in one rule tested here: it may move an entry under a parent
// that is in the Trash.
Actor trash_cases_importer() { return Actor::make(schema::ActorKind::Import, "importer", "dev-1"); }
// A user actor that carries the not-unlocked mark. The gate refuses it Hidden entries, while the
// same user without the mark passes.
Actor locked_browser() {
  Actor a = Actor::user("dev-1");
  a.not_unlocked = true;
  return a;
}

// Collection c1 "Notes" with the tree
//   p "Plan"
//     a "Alpha"
//       a1 "Alpha one"
//     b "Beta"        (in the Trash since kEarlier)
//       b1 "Beta one" (live)
//   x "Other"        (top level)
class TrashCasesTest : public case_test::CaseTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, since the seeding below needs the store it prepares.
    CaseTest::SetUp();
    seed_collection(collection_row("c1", "Notes"));
    seed_entry(entry_row("p", "c1", "Plan"));
    seed_entry(entry_row("a", "c1", "Alpha", "p"));
    seed_entry(entry_row("a1", "c1", "Alpha one", "a"));
    // b is in the Trash under a live parent and has a live child. That shape shows whether a walk
    // down from p stops at b or goes on to b1.
    EntryRow b = entry_row("b", "c1", "Beta", "p");
    b.deleted_at = kEarlier;
    seed_entry(b);
    seed_entry(entry_row("b1", "c1", "Beta one", "b"));
    seed_entry(entry_row("x", "c1", "Other"));
  }

  // Stores a chat row directly, without a command, so a test can give it an incognito flag or an
  // old Trash time at will.
  void seed_chat(std::string id, std::string agent, bool incognito = false,
                 std::optional<int64_t> deleted_at = std::nullopt) {
    ChatRow c;
    c.id = std::move(id);
    // Reads c.id, not id, because the line above has already moved the parameter's text away.
    c.title = "chat " + c.id;
    c.agent_entry_id = std::move(agent);
    c.incognito = incognito;
    c.hlc = "0000000000001-0000-dev-1";
    // A fixed time before the writes of a test, so a chat that a command touched can be told by
    // its later updated_at.
    c.created_at = c.updated_at = 1'700'000'000'000;
    c.deleted_at = deleted_at;
    seed([&](Connection& conn) { ASSERT_TRUE(store_chat_row(conn, Side::Main, c)); });
  }

  // The Trash time of an entry, or none when it is live. A missing entry gives none as well, so
  // the expectation inside makes the test fail instead of passing it off as live.
  std::optional<int64_t> trashed(std::string_view id) {
    auto e = entry(id);
    EXPECT_TRUE(e) << id;
    return e ? e->deleted_at : std::nullopt;
  }
  // Goes to the table for the one column; a NULL there, meaning a live chat, comes back as none.
  std::optional<int64_t> chat_trashed(std::string_view id) {
    return one<std::optional<int64_t>>(fmt::format("SELECT deleted_at FROM chat WHERE id = '{}'", id));
  }
  // Every entry and chat row without its clocks, for before-and-after comparisons. Without
  // `with_times` the rows leave out updatedAt too: an undo writes rows back with times of its own.
  std::string snapshot(bool with_times = true) {
    // The fragment fills both {0} places, so entries and chats gain or lose the time together.
    // Without times, entry a reads "a,p,Alpha,a0,-": id, parent, title, order key, Trash time.
    const std::string_view time = with_times ? "|| ',' || updated_at " : "";
    // The ifnull calls are needed because joining a NULL makes the whole text NULL, and
    // group_concat would then drop that row from the snapshot unseen. ORDER BY 1 makes two
    // snapshots comparable.
    return one<std::optional<std::string>>(
               fmt::format("SELECT group_concat(r, '|') FROM (SELECT id || ',' || ifnull(parent_id, '-') || ',' || "
                           "title || ',' || ifnull(order_key, '-') {0}|| ',' || ifnull(deleted_at, '-') AS r FROM "
                           "entry UNION ALL SELECT id || ',' || ifnull(agent_entry_id, '-') {0}|| ',' || "
                           "ifnull(deleted_at, '-') FROM chat ORDER BY 1)",
                           time))
        .value_or("");
  }
  // "id,updatedAt" of every chat.
  std::string chat_times() {
    // group_concat gives NULL when there are no chats, hence the optional and the fallback to an
    // empty text.
    return one<std::optional<std::string>>(
               "SELECT group_concat(r, '|') FROM (SELECT id || ',' || updated_at AS r FROM chat ORDER BY 1)")
        .value_or("");
  }
  // The refusal the privacy gate gives `actor` for the stored entry.
  EngineError gate_refusal(const Actor& actor, std::string_view id) {
    // Asks the gate itself, so tests compare a command's refusal with the gate's own code and
    // texts and hold no copy of them. Call it while the entry has the privacy settings the command
    // will meet.
    auto e = entry(id);
    auto c = collection(e ? e->collection_id : "");
    EXPECT_TRUE(e && c);
    // The expectation above does not end the function, so this return keeps a missing row from
    // being dereferenced.
    if (!e || !c) return {};
    auto r = check_entry_access(actor, *e, *c);
    EXPECT_FALSE(r) << "the gate was expected to refuse " << id;
    // When the gate lets the actor in there is no error to read, so an empty one is returned and
    // the test has already failed.
    return r ? EngineError{} : r.error();
  }
};

TEST_F(TrashCasesTest, DeleteTrashesTheLiveSubtreeAtOneTimeAndRestoreBringsBackExactlyThat) {
  auto del = apply_ok({R"({"op":"deleteEntry","id":"p"})"});
  const auto t = trashed("p");
  ASSERT_TRUE(t);
  // The two times must differ for the rest to mean anything: a restore tells b from the others by
  // its time alone.
  EXPECT_GT(*t, kEarlier);
  EXPECT_EQ(trashed("a"), t);
  EXPECT_EQ(trashed("a1"), t);
  EXPECT_EQ(entry("a1")->updated_at, *t);
  EXPECT_EQ(trashed("b"), kEarlier) << "a sub-entry trashed earlier keeps its own time";
  // The walk does not enter b, so b1 stays live although two of its ancestors are now in the
  // Trash.
  EXPECT_EQ(trashed("b1"), std::nullopt) << "nothing below a sub-entry already in the Trash changes";
  EXPECT_EQ(trashed("x"), std::nullopt);
  EXPECT_EQ(entry("a")->parent_id, "p");
  // Three entries changed, yet there is one line, and it names the entry the command was given.
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}' AND collection_id = 'c1' AND entry_id = 'p'", del.group)), 1);

  // p, a and a1 carry the same time and return together; b holds kEarlier, does not match and
  // stays.
  apply_ok({R"({"op":"restoreEntry","id":"p"})"});
  for (const char* id : {"p", "a", "a1", "b1", "x"}) EXPECT_EQ(trashed(id), std::nullopt) << id;
  EXPECT_EQ(trashed("b"), kEarlier) << "restoring the parent does not bring back what was trashed before";
  EXPECT_EQ(entry("a")->parent_id, "p");
  EXPECT_EQ(entry("b")->parent_id, "p");
}

TEST_F(TrashCasesTest, RestoreStopsBelowASubEntryWithAnotherTimeAtAnyDepth) {
  // p, a and a1 went together; a2 under a1 went earlier, a3 under a2 with p's time (stored by
  // another device): the walk does not go into a2, so a3 stays.
  const int64_t t = 1'690'000'000'000;
  // Set by SQL to get a known time, which a3 below can then share. A real delete would stamp the
  // write's own time.
  exec(fmt::format("UPDATE main.entry SET deleted_at = {} WHERE id IN ('p', 'a', 'a1')", t));
  EntryRow a2 = entry_row("a2", "c1", "Alpha two", "a1");
  a2.deleted_at = kEarlier;
  seed_entry(a2);
  EntryRow a3 = entry_row("a3", "c1", "Alpha three", "a2");
  // a3 has the matching time but sits behind a2, which does not match. Picking rows by time alone,
  // without walking the tree, would wrongly restore it.
  a3.deleted_at = t;
  seed_entry(a3);

  apply_ok({R"({"op":"restoreEntry","id":"p"})"});
  for (const char* id : {"p", "a", "a1"}) EXPECT_EQ(trashed(id), std::nullopt) << id;
  EXPECT_EQ(trashed("a2"), kEarlier);
  EXPECT_EQ(trashed("a3"), t);
  EXPECT_EQ(trashed("b"), kEarlier);
}

TEST_F(TrashCasesTest, DeleteWithoutChildrenMovesEveryDirectSubEntryToTheTopLevel) {
  apply_ok({R"({"op":"deleteEntry","id":"p","withChildren":false})"});
  const auto t = trashed("p");
  ASSERT_TRUE(t);
  EXPECT_EQ(entry("a")->parent_id, std::nullopt);
  EXPECT_EQ(trashed("a"), std::nullopt);
  // Losing its parent is a change of a's row, so it takes the command's time, the same value that
  // p holds as its Trash time.
  EXPECT_EQ(entry("a")->updated_at, *t);
  EXPECT_EQ(entry("b")->parent_id, std::nullopt) << "a direct sub-entry in the Trash goes to the top level too";
  EXPECT_EQ(trashed("b"), kEarlier) << "and stays in the Trash with its own time";
  // b's row is rewritten for its parent only: updated_at moves on while deleted_at stays at
  // kEarlier.
  EXPECT_EQ(entry("b")->updated_at, *t);
  EXPECT_EQ(entry("a1")->parent_id, "a") << "deeper entries keep their parent";
  EXPECT_EQ(trashed("a1"), std::nullopt);
}

TEST_F(TrashCasesTest, AgentChatsFollowTheirEntryExceptIncognitoOnesAndOnesTrashedBefore) {
  // One chat for each outcome: on the entry itself, on a sub-entry, incognito, in the Trash since
  // earlier, and on an entry outside the subtree.
  seed_chat("ch-p", "p");
  seed_chat("ch-a1", "a1");
  seed_chat("ch-secret", "p", /*incognito=*/true);
  seed_chat("ch-old", "p", false, kEarlier);
  seed_chat("ch-x", "x");

  apply_ok({R"({"op":"deleteEntry","id":"p"})"});
  const auto t = trashed("p");
  EXPECT_EQ(chat_trashed("ch-p"), t);
  EXPECT_EQ(chat_trashed("ch-a1"), t);
  EXPECT_EQ(chat_trashed("ch-secret"), std::nullopt);
  EXPECT_EQ(chat_trashed("ch-old"), kEarlier);
  EXPECT_EQ(chat_trashed("ch-x"), std::nullopt);
  // A chat that follows its agent is stamped with one value in both deleted_at and updated_at.
  EXPECT_EQ(one<int64_t>("SELECT updated_at FROM chat WHERE id = 'ch-p'"), *t);

  // A chat trashed at the agent's time but incognito stays where it is on restore.
  exec(fmt::format("UPDATE main.chat SET deleted_at = {} WHERE id = 'ch-secret'", *t));
  apply_ok({R"({"op":"restoreEntry","id":"p"})"});
  EXPECT_EQ(chat_trashed("ch-p"), std::nullopt);
  EXPECT_EQ(chat_trashed("ch-a1"), std::nullopt);
  EXPECT_EQ(chat_trashed("ch-old"), kEarlier);
  EXPECT_EQ(chat_trashed("ch-secret"), t);
}

TEST_F(TrashCasesTest, ATrashCommandThatHasNothingToDoSucceedsAloneWithOnlyItsLine) {
  // Each kind gets one live and one trashed item, so that each command can ask for the state its
  // target is already in.
  PropertyRow live = case_test::property_row("pr-live", "c1", "Status", PropertyKind::Text);
  seed_property(live);
  PropertyRow gone = case_test::property_row("pr-gone", "c1", "Old", PropertyKind::Text);
  gone.order_key = "a1";
  gone.deleted_at = kEarlier;
  seed_property(gone);
  seed_chat("ch-live", "x");
  seed_chat("ch-gone", "x", false, kEarlier);
  // The snapshot covers entries and chats only, so the property rows are added behind a separator.
  const auto data = [&] {
    return snapshot() + "#" +
           one<std::optional<std::string>>("SELECT group_concat(id || ',' || updated_at || ',' || "
                                           "ifnull(deleted_at, '-'), '|') FROM (SELECT * FROM property ORDER BY id)")
               .value_or("");
  };
  struct Case {
    std::string_view command;
    // None means the line's collection is not checked, not that the line must name none.
    std::optional<std::string_view> collection;  // the collection the line names
  };
  const Case cases[] = {
      {R"({"op":"deleteEntry","id":"b"})", "c1"},
      {R"({"op":"restoreEntry","id":"x"})", "c1"},
      {R"({"op":"deleteProperty","id":"pr-gone"})", std::nullopt},
      {R"({"op":"restoreProperty","id":"pr-live"})", std::nullopt},
      {R"({"op":"deleteChat","id":"ch-gone"})", std::nullopt},
      {R"({"op":"restoreChat","id":"ch-live"})", std::nullopt},
  };
  // Serves all six commands and their undos, since none of them may change a row or a time.
  const std::string before = data();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = apply({c.command});
    ASSERT_TRUE(out) << out.error().text();
    // Equal first and last sequence numbers mean the batch wrote a single log line; the next check
    // rules out zero, which would also be equal.
    EXPECT_EQ(out->first_seq, out->last_seq) << "one line";
    EXPECT_NE(out->first_seq, 0);
    EXPECT_TRUE(out->notice.rows.empty());
    // The line exists but lists no row changes.
    EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}' AND op_json LIKE '%\"rows\":[]%'", out->group)), 1);
    if (c.collection) {
      // The collection is recorded before the check for nothing to do, which is why even an empty
      // delete or restore names it.
      EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}' AND collection_id = '{}'", out->group, *c.collection)),
                1);
    }
    EXPECT_EQ(data(), before);

    // Its undo follows the same rule: one line, taking back nothing.
    auto undone = undo(out->group);
    ASSERT_TRUE(undone) << undone.error().text();
    EXPECT_EQ(undone->first_seq, undone->last_seq);
    EXPECT_TRUE(undone->notice.rows.empty());
    EXPECT_EQ(data(), before);
  }
}

TEST_F(TrashCasesTest, RestoredEntryWhoseParentIsGoneBecomesTopLevelWithANotice) {
  // No entry with the id "gone" is ever seeded, so the parent link points at nothing.
  EntryRow o = entry_row("o", "c1", "Orphan", "gone");
  o.deleted_at = kEarlier;
  seed_entry(o);
  EntryRow k = entry_row("k", "c1", "Kept", "b");  // its parent b is in the Trash
  // One millisecond after b's time, so k counts as trashed on its own and not together with its
  // parent.
  k.deleted_at = kEarlier + 1;
  seed_entry(k);

  // The move comes first to push the restore of o to place 1 in the batch. The problem reported
  // below must carry that index, and with the restore in front a wrong 0 would go unnoticed.
  auto out = apply_ok({R"({"op":"moveEntry","id":"x"})", R"({"op":"restoreEntry","id":"o"})",
                       R"({"op":"restoreEntry","id":"k"})"});
  EXPECT_EQ(entry("o")->parent_id, std::nullopt);
  EXPECT_EQ(trashed("o"), std::nullopt);
  EXPECT_EQ(entry("k")->parent_id, "b") << "a parent in the Trash is kept";
  EXPECT_EQ(trashed("k"), std::nullopt);
  // Only o is reported: k's parent is in the Trash but still exists, so its link is kept.
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0], (WriteProblem{"orphanToTopLevel", "The parent of entry o is gone; the entry is now top level.",
                                           "Pick a new parent with moveEntry if you want one.", "o", 1u}));
}

TEST_F(TrashCasesTest, StoredParentLoopsEndTheWalks) {
  // l1 under l2 and l2 under l1, neither reachable from the rest.
  seed_entry(entry_row("l1", "c1", "Loop one", "l2"));
  seed_entry(entry_row("l2", "c1", "Loop two", "l1"));
  apply_ok({R"({"op":"deleteEntry","id":"l1"})"});
  const auto t = trashed("l1");
  ASSERT_TRUE(t);
  // Both entries get the same time, which is what lets the restore bring l2 back along with l1.
  EXPECT_EQ(trashed("l2"), t);
  apply_ok({R"({"op":"restoreEntry","id":"l1"})"});
  EXPECT_EQ(trashed("l1"), std::nullopt);
  EXPECT_EQ(trashed("l2"), std::nullopt);
  // A move under an entry of the loop: the walk up from the parent ends, and the move passes.
  apply_ok({R"({"op":"moveEntry","id":"x","parentId":"l1"})"});
  EXPECT_EQ(entry("x")->parent_id, "l1");
}

TEST_F(TrashCasesTest, RestoreRefusesAnEntryWhoseCollectionIsInTheTrashForEveryCaller) {
  // The entry has to be in the Trash too: a restore of a live entry returns as success before it
  // looks at the collection.
  exec("UPDATE main.entry SET deleted_at = 1690000000000 WHERE id = 'p'");
  exec("UPDATE main.collection SET deleted_at = 1690000000000 WHERE id = 'c1'");
  const std::string before = snapshot();
  // The importer gets no exception here, unlike in a move, where it may use a parent that is in
  // the Trash.
  for (const Actor& actor : {Actor::user("dev-1"), trash_cases_importer()}) {
    const EngineError e = apply_error_as(actor, {R"({"op":"restoreEntry","id":"p"})"});
    EXPECT_EQ(e.code, ErrorCode::InTrash) << actor_kind_name(actor.kind);
    EXPECT_EQ(e.message, "Entry p is in collection \"Notes\", which is in the Trash.");
    EXPECT_EQ(e.fix, "Restore the collection first (restoreCollection).");
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TrashCasesTest, SubEntriesTheCallerCannotReadStopTheCommandBeforeAnyWrite) {
  // a is Hidden: the delete with or without children and the restore all reach it.
  exec("UPDATE main.entry SET hidden = 1 WHERE id = 'a'");
  // The two actors are asked separately, because the gate may answer each in its own words. Both
  // refusals are about a, although the commands name p.
  const EngineError ai_on_a = gate_refusal(ai_actor(), "a");
  const EngineError browser_on_a = gate_refusal(locked_browser(), "a");

  struct Case {
    const char* name;
    Actor actor;
    const char* command;
    bool trash_first;  // p, a and a1 in the Trash together before the command
    // The start of the expected message, naming what the command was doing when it reached the
    // unreadable entry.
    std::string label;
    EngineError refusal;
  };
  // The delete without children is refused as well: it would trash only p, but it has to rewrite
  // a, a direct sub-entry, to clear its parent.
  const std::vector<Case> cases = {
      {"ai, with children", ai_actor(), R"({"op":"deleteEntry","id":"p"})", false,
       "Moving entry p to the Trash with its children", ai_on_a},
      {"ai, without children", ai_actor(), R"({"op":"deleteEntry","id":"p","withChildren":false})", false,
       "Moving entry p to the Trash", ai_on_a},
      {"browser not unlocked, with children", locked_browser(), R"({"op":"deleteEntry","id":"p"})", false,
       "Moving entry p to the Trash with its children", browser_on_a},
      {"ai, restore", ai_actor(), R"({"op":"restoreEntry","id":"p"})", true, "Restoring entry p with its children",
       ai_on_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trash_first) exec("UPDATE main.entry SET deleted_at = 1690000000000 WHERE id IN ('p', 'a', 'a1')");
    // Taken after the set-up above, so the comparison sees only what the refused command did.
    const std::string before = snapshot();
    const EngineError e = apply_error_as(c.actor, {c.command});
    EXPECT_EQ(e.code, c.refusal.code);
    // The message joins the label, a fixed middle part and the gate's own message for a, in that
    // order.
    EXPECT_EQ(e.message, fmt::format("{} also reaches entries you cannot read. {}", c.label, c.refusal.message));
    EXPECT_EQ(e.fix, kReachFix);
    // The refusal offers no approval or permission to ask for, so both must be unset.
    EXPECT_FALSE(e.approval);
    EXPECT_FALSE(e.permission);
    EXPECT_EQ(snapshot(), before);
    // Makes the three entries live again. The delete after the loop would otherwise find p in the
    // Trash, do nothing, and still pass its check.
    if (c.trash_first) exec("UPDATE main.entry SET deleted_at = NULL WHERE id IN ('p', 'a', 'a1')");
  }

  // The person without the mark is never stopped by what the change reaches.
  apply_ok({R"({"op":"deleteEntry","id":"p"})"});
  // a1 lies below the Hidden entry a, so its Trash time shows that the walk passed through a.
  EXPECT_TRUE(trashed("a1"));
}

TEST_F(TrashCasesTest, TheGateOnTheEntryItselfStillApplies) {
  exec("UPDATE main.entry SET ai = 'none' WHERE id = 'x'");
  const EngineError refusal = gate_refusal(ai_actor(), "x");
  // x is live, so its restore would have nothing to do; that it is refused shows access is checked
  // before the case for nothing to do.
  for (const char* command : {R"({"op":"deleteEntry","id":"x"})", R"({"op":"restoreEntry","id":"x"})",
                              R"({"op":"moveEntry","id":"x","parentId":"p"})"}) {
    const EngineError e = apply_error_as(ai_actor(), {command});
    EXPECT_EQ(e.code, refusal.code) << command;
    // The gate's message arrives as it is, without the words about reaching other entries, since x
    // is the entry named by the command.
    EXPECT_EQ(e.message, refusal.message) << command;
    EXPECT_EQ(e.fix, refusal.fix) << command;
  }
}

TEST_F(TrashCasesTest, MissingEntriesAreNotFound) {
  // The move leaves out its parent, so the missing id can only be that of the entry itself.
  for (const char* command : {R"({"op":"deleteEntry","id":"zz"})", R"({"op":"restoreEntry","id":"zz"})",
                              R"({"op":"moveEntry","id":"zz"})"}) {
    const EngineError e = apply_error({command});
    EXPECT_EQ(e.code, ErrorCode::NotFound) << command;
    EXPECT_EQ(e.message, "No entry with id zz.") << command;
    EXPECT_EQ(e.fix, "Use an id from a list or search result; check the entry is not purged.") << command;
  }
}

TEST_F(TrashCasesTest, AHostileIdIsQuotedCappedAndEscaped) {
  // Escaped as JSON text, the id reaches the command reader as raw NUL and escape bytes.
  struct Case {
    std::string id_json;
    std::string shown;
  };
  // The first id is 1,048,576 letters long and is shown as its first 100 followed by an ellipsis.
  // In the second, the NUL, escape and newline characters come out as visible escapes while the
  // printable ones stay as they are.
  const Case cases[] = {
      {std::string(1 << 20, 'z'), std::string(100, 'z') + "\u2026"},
      {R"(a\u0000b\u001b[2J\nc)", R"(a\0b\u{1b}[2J\nc)"},
  };
  for (const Case& c : cases) {
    // id_json is put between the quotes unchanged, so it must already be valid inside a JSON
    // string.
    const std::string command = R"({"op":"deleteEntry","id":")" + c.id_json + R"("})";
    const EngineError e = apply_error({command});
    EXPECT_EQ(e.code, ErrorCode::NotFound);
    EXPECT_EQ(e.message, "No entry with id " + c.shown + ".");
  }
}

TEST_F(TrashCasesTest, MoveEntryRefusals) {
  // Deepens the chain to p, a, a1, a2, so the check for a parent inside the entry has to climb
  // three steps to find p.
  seed_entry(entry_row("a2", "c1", "Alpha two", "a1"));
  EntryRow bin = entry_row("t", "c1", "Bin");
  bin.deleted_at = kEarlier;
  seed_entry(bin);
  // Closes x to the AI only after it was seeded live, for the last case; the other cases do not
  // use x.
  exec("UPDATE main.entry SET ai = 'none' WHERE id = 'x'");
  const EngineError closed_parent = gate_refusal(ai_actor(), "x");
  const std::string inside_fix = "Pick a parent that is not inside this entry, or make it top level (parentId null).";

  struct Case {
    const char* command;
    Actor actor;
    ErrorCode code;
    std::string message;
    std::string fix;
  };
  // The three RuleBroken cases try p under itself, under a direct child and under a2 at the
  // bottom. The case that moves t shows that the moved entry must be live too, not just the new
  // parent.
  const std::vector<Case> cases = {
      {R"({"op":"moveEntry","id":"p","parentId":"nope"})", Actor::user("dev-1"), ErrorCode::NotFound,
       "No entry with id nope.", "Use an id from a list or search result; check the entry is not purged."},
      {R"({"op":"moveEntry","id":"a","parentId":"t"})", Actor::user("dev-1"), ErrorCode::InTrash,
       "The new parent \"Bin\" (t) is in the Trash.", "Restore it first, or pick another parent."},
      {R"({"op":"moveEntry","id":"p","parentId":"p"})", Actor::user("dev-1"), ErrorCode::RuleBroken,
       "Entry p cannot sit inside p: that is itself or one of its own children.", inside_fix},
      {R"({"op":"moveEntry","id":"p","parentId":"a"})", Actor::user("dev-1"), ErrorCode::RuleBroken,
       "Entry p cannot sit inside a: that is itself or one of its own children.", inside_fix},
      {R"({"op":"moveEntry","id":"p","parentId":"a2"})", Actor::user("dev-1"), ErrorCode::RuleBroken,
       "Entry p cannot sit inside a2: that is itself or one of its own children.", inside_fix},
      {R"({"op":"moveEntry","id":"t","parentId":"p"})", Actor::user("dev-1"), ErrorCode::InTrash,
       "Entry \"Bin\" (t) is in the Trash.", "Restore it first (restoreEntry)."},
      {R"({"op":"moveEntry","id":"a","parentId":"x"})", ai_actor(), closed_parent.code, closed_parent.message,
       closed_parent.fix},
  };
  // One snapshot is enough, because each case is refused and hands the tree on unchanged.
  const std::string before = snapshot();
  for (const Case& c : cases) {
    const EngineError e = apply_error_as(c.actor, {c.command});
    EXPECT_EQ(e.code, c.code) << c.command;
    EXPECT_EQ(e.message, c.message) << c.command;
    EXPECT_EQ(e.fix, c.fix) << c.command;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TrashCasesTest, MoveEntryPlacesTheEntry) {
  seed_collection(collection_row("c2", "Elsewhere"));
  // Lives in another collection, to show that a parent need not share the collection of the moved
  // entry.
  seed_entry(entry_row("y", "c2", "Far"));
  EntryRow bin = entry_row("t", "c1", "Bin");
  bin.deleted_at = kEarlier;
  seed_entry(bin);

  struct Case {
    const char* name;
    Actor actor;
    const char* command;
    const char* id;
    std::optional<std::string> parent;
    std::optional<std::string> order_key;
  };
  // The cases run in order on one store and build on each other. A key that is not sent is kept,
  // so x still has "zz~ !" in the last case, set by the case before it.
  const std::vector<Case> cases = {
      {"parent left out goes to the top level", Actor::user("dev-1"), R"({"op":"moveEntry","id":"a"})", "a",
       std::nullopt, "a0"},
      {"null parent goes to the top level", Actor::user("dev-1"), R"({"op":"moveEntry","id":"a1","parentId":null})",
       "a1", std::nullopt, "a0"},
      {"under a sibling", Actor::user("dev-1"), R"({"op":"moveEntry","id":"a","parentId":"x"})", "a", "x", "a0"},
      {"under an entry of another collection", Actor::user("dev-1"), R"({"op":"moveEntry","id":"x","parentId":"y"})",
       "x", "y", "a0"},
      {"order key stored as sent", Actor::user("dev-1"),
       R"({"op":"moveEntry","id":"x","parentId":"y","orderKey":"zz~ !"})", "x", "y", "zz~ !"},
      {"the importer may pick a parent in the Trash", trash_cases_importer(),
       R"({"op":"moveEntry","id":"x","parentId":"t"})", "x", "t", "zz~ !"},
  };
  for (const Case& c : cases) {
    auto r = apply_as(c.actor, {c.command});
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    auto e = entry(c.id);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->parent_id, c.parent) << c.name;
    EXPECT_EQ(e->order_key, c.order_key) << c.name;
    // Later than the seeded time, which shows that the row was written even where the order key
    // stayed the same.
    EXPECT_GT(e->updated_at, 1'700'000'000'000) << c.name;
  }
}

TEST_F(TrashCasesTest, MoveUnderTheSameParentStillWritesTheRow) {
  // p is already a's parent, so the new time is the only change to the row, and it alone must be
  // enough to get the row written and logged.
  auto out = apply_ok({R"({"op":"moveEntry","id":"a","parentId":"p"})"});
  EXPECT_EQ(entry("a")->parent_id, "p");
  EXPECT_GT(entry("a")->updated_at, 1'700'000'000'000);
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}' AND op_json LIKE '%\"table\":\"entry\"%'", out.group)), 1);
}

TEST_F(TrashCasesTest, UndoOfEachCommandBringsBackTheRowsAsBefore) {
  seed_chat("ch-p", "p");
  seed_chat("ch-old", "p", false, kEarlier);
  struct Case {
    const char* name;
    const char* setup;  // SQL run before the command, or ""
    const char* command;
    const char* entry;  // the entry the command names
  };
  // Each undo puts the tree back, so the next case starts from the same rows. The restore case
  // comes last, because its set-up leaves entries in the Trash that the others need live.
  const std::vector<Case> cases = {
      {"delete with children", "", R"({"op":"deleteEntry","id":"p"})", "p"},
      {"delete without children", "", R"({"op":"deleteEntry","id":"p","withChildren":false})", "p"},
      {"move with an order key", "", R"({"op":"moveEntry","id":"a1","parentId":"x","orderKey":"b5"})", "a1"},
      {"move to the top level", "", R"({"op":"moveEntry","id":"a"})", "a"},
      {"restore", "UPDATE main.entry SET deleted_at = 1690000000000 WHERE id IN ('p', 'a', 'a1');"
                  "UPDATE main.chat SET deleted_at = 1690000000000 WHERE id = 'ch-p';",
       R"({"op":"restoreEntry","id":"p"})", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.setup) exec(c.setup);
    // Compared without times, since the undo brings back the content of the rows but not their old
    // updated_at.
    const std::string before = snapshot(false);
    auto out = apply_ok({c.command});
    // Makes sure the command changed something; otherwise the match after the undo would prove
    // nothing.
    EXPECT_NE(snapshot(false), before);
    // Read between the command and its undo, because a chat that is put back must still show the
    // command's time.
    const std::string chats_after = chat_times();
    const int64_t moved_at = entry(c.entry)->updated_at;
    undo_ok(out.group);
    EXPECT_EQ(snapshot(false), before);
    // An entry put back takes the undo's time; a chat put back keeps the command's.
    EXPECT_GE(entry(c.entry)->updated_at, moved_at);
    EXPECT_EQ(chat_times(), chats_after);
  }
}

}  // namespace
}  // namespace tw::core
