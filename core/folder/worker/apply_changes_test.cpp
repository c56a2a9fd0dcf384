/*
 * Checks how folder batches reach the engine and come back into the worker's model, with a real
 * engine and real commits. The merge tests share one order: the app writes a base text,
 * rebuild_model makes that the worker's last look, the app writes again without the worker taking
 * it in, and apply_as_folder then brings the file's text. The model's seq marks the last look, so
 * a write that the worker had already taken in would not count as a change made meanwhile. The
 * later tests feed log lines to the worker by hand to check the recent list and its bound.
 */
#include "core/folder/worker/apply_changes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <optional>
#include <variant>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/model/folder_model.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

constexpr std::string_view kApplyDevice = "dev-apply";
constexpr std::string_view kApplyBooks = "01890000-0000-7000-8000-00000000a001";
constexpr std::string_view kApplyNotes = "01890000-0000-7000-8000-00000000a101";  // document property
constexpr std::string_view kApplyDune = "01890000-0000-7000-8000-00000000a201";
constexpr std::string_view kApplyEmma = "01890000-0000-7000-8000-00000000a202";

// A text that does not parse fails the test without stopping it, and an empty command is returned
// so the caller can still build its batch.
core::Command apply_test_command(std::string_view text) {
  auto c = core::command_from_text(text);
  EXPECT_TRUE(c.has_value()) << text;
  return c ? std::move(*c) : core::Command{};
}

// Replaces the whole text of the entry's one document property. The folder's side and the app's
// side both use it, so the two differ only in the actor that applies it.
core::Command replace_document(std::string_view entry_id, std::string_view markdown) {
  return core::Command{core::EditDocument{std::string(entry_id), std::string(kApplyNotes),
                                          core::DocEdit{core::ReplaceMarkdown{std::string(markdown)}}}};
}

// The doubled braces are fmt's escape for the braces of the JSON. The title is inserted as it is,
// so it must not hold quotes or backslashes.
core::Command retitle(std::string_view entry_id, std::string_view title) {
  return apply_test_command(fmt::format(R"({{"op":"updateEntry","id":"{}","title":"{}"}})", entry_id, title));
}

// A real engine with one collection, one document property and two entries, and a folder worker
// whose model was built from it and which listens to the change feed, as the thread's set-up
// leaves it.
class ApplyChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::Engine::open_at({dir_ / "data", std::string(kApplyDevice)});
    ASSERT_TRUE(opened) << opened.error().text();
    engine_.emplace(std::move(*opened));
    // The order matters: the property and the entries name the collection, so it is created first.
    std::vector<core::Command> seed = {
        apply_test_command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kApplyBooks)),
        apply_test_command(fmt::format(
            R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Notes","kind":"document"}})",
            kApplyNotes, kApplyBooks)),
        apply_test_command(
            fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", kApplyDune, kApplyBooks)),
        apply_test_command(
            fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Emma"}})", kApplyEmma, kApplyBooks)),
    };
    ASSERT_TRUE(app_writes(std::move(seed)));
    worker_.engine = &*engine_;
    worker_.actor = core::Actor::make(schema::ActorKind::Folder, "folder", std::string(kApplyDevice));
    // The model is built before the listener is added, so the seed lines are covered by the
    // snapshot and the inbox starts empty.
    rebuild_model();
    listen_for_log_lines(worker_);
  }

  // Ends the subscription while the engine still exists; the worker holds only a plain pointer to
  // it.
  void TearDown() override { stop_listening_for_log_lines(worker_); }

  // The worker's last look: its model is what the data holds now, nothing waiting.
  void rebuild_model() {
    auto snapshot = core::host_snapshot(*engine_, core::Actor::user(std::string(kApplyDevice)));
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    worker_.model = build_folder_model(std::move(*snapshot));
    // What is dropped here is already in the snapshot. There is no inbox yet on the first call
    // from SetUp. The recent list is not cleared, which does no harm: merges look only at texts
    // with a seq past the model's.
    if (worker_.log_inbox) worker_.log_inbox->take_all();
  }

  // A write of the person in the app, which the worker has not taken in yet.
  bool app_writes(std::vector<core::Command> commands) {
    // The commit puts a line into the worker's inbox through the listener, but the model stays
    // behind until the worker takes it in. The tests use that gap as the app's change made
    // meanwhile.
    auto r = core::apply_commands(*engine_, core::Actor::user(std::string(kApplyDevice)), std::nullopt,
                                  std::move(commands));
    EXPECT_TRUE(r) << r.error().text();
    return r.has_value();
  }

  // Reads from the engine and not from the worker's model, so a test can compare the two. The
  // texts in angle brackets stand for a missing snapshot or document and let a failed comparison
  // say which it was.
  std::string stored_document(std::string_view entry_id) {
    auto snapshot = core::host_snapshot(*engine_, core::Actor::user(std::string(kApplyDevice)));
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    if (!snapshot) return "<no snapshot>";
    for (const core::DocumentRow& d : snapshot->documents) {
      if (d.entry_id == entry_id && d.property_id == kApplyNotes) return d.markdown;
    }
    return "<no document>";
  }

  std::vector<core::LogRow> log_lines_after(int64_t seq) { return test_support::log_lines_after(*engine_, seq); }

  // Members are destroyed in reverse order: the worker, the engine, the environment variable, then
  // the directory. The directory must stay first, since the variable's value and the engine's data
  // path are both made from it.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<core::Engine> engine_;
  FolderWorker worker_;
};

TEST_F(ApplyChangesTest, EveryBatchIsOneUndoGroupOfTheFolderActorLabelledWithItsCause) {
  const int64_t before = worker_.model.seq;
  auto r = apply_as_folder(worker_, "Books/Dune.md", {retitle(kApplyDune, "Dune Messiah"), replace_document(kApplyDune, "spice")});
  ASSERT_TRUE(r) << r.error().text();

  const std::vector<core::LogRow> lines = log_lines_after(before);
  // Two commands give two log lines, and both must carry the one group id that the outcome
  // reports; the undo below relies on that.
  ASSERT_EQ(lines.size(), 2u);
  core::Reason only_file;
  only_file.file = "Books/Dune.md";
  for (const core::LogRow& line : lines) {
    EXPECT_EQ(line.group_id, r->group);
    EXPECT_EQ(line.actor_kind, schema::ActorKind::Folder);
    EXPECT_EQ(line.actor_name, "Books/Dune.md");
    EXPECT_EQ(line.reason, only_file);
  }
  // The model took the batch in before the call returned.
  EXPECT_EQ(worker_.model.seq, r->last_seq);
  EXPECT_EQ(worker_.model.entries.at(std::string(kApplyDune)).title, "Dune Messiah");
  EXPECT_TRUE(worker_.copy_due);

  // One undo takes back the whole batch.
  auto undone = core::undo_write(*engine_, core::Actor::user(std::string(kApplyDevice)), r->group);
  ASSERT_TRUE(undone) << undone.error().text();
  take_in_messages(worker_);
  EXPECT_EQ(worker_.model.entries.at(std::string(kApplyDune)).title, "Dune");
  EXPECT_EQ(stored_document(kApplyDune), "<no document>");
  // Either the entry has no documents left in the model or its map lacks this property; both count
  // as undone.
  EXPECT_FALSE(worker_.model.documents.contains(std::string(kApplyDune)) &&
               worker_.model.documents.at(std::string(kApplyDune)).contains(std::string(kApplyNotes)));
}

TEST_F(ApplyChangesTest, ADocumentTheAppChangedMeanwhileIsMergedInASecondBatch) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> app;  // what the app wrote after the worker's last look
    std::string_view file;
    std::string_view stored;
    size_t batches;
    size_t conflicts;  // what the merge leaves to the app, for the caller to keep the file's aside
  };
  const std::string_view base = "a b c";
  // In the first case the first batch writes "a b C", the merge with the app's "a B c" gives "a B
  // C", and since that differs from what was written a second batch follows. In the second the
  // app's X wins over the file's Y, with one conflict. In the last two no second batch is due: the
  // app's text equals the base, or the merge equals what the batch wrote.
  const Case cases[] = {
      {"both sides changed different words", "a B c", "a b C", "a B C", 2, 0},
      {"both sides changed the same word", "a X c", "a Y c", "a X c", 2, 1},
      {"nobody else touched it", std::nullopt, "a b C", "a b C", 1, 0},
      {"the app wrote the base text again", "a b c", "a b C", "a b C", 1, 0},
      {"the app already wrote what the file holds", "a b C", "a b C", "a b C", 1, 0},
  };
  std::string_view entry = kApplyDune;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches before each case, so the first one uses Emma and neighbouring cases never share a
    // document. When an entry comes round again, rebuild_model has moved the last look past its
    // older texts.
    entry = entry == kApplyDune ? kApplyEmma : kApplyDune;
    ASSERT_TRUE(app_writes({replace_document(entry, base)}));
    rebuild_model();
    if (c.app) {
      ASSERT_TRUE(app_writes({replace_document(entry, *c.app)}));
    }

    // Taken while the app's second write is still waiting, so the lines read after this seq
    // include the app's own. That is why the loop below skips lines that are not the folder's.
    const int64_t before = worker_.model.seq;
    // A value that no case expects, so the check also proves that the call sets the count to 0
    // when nothing was merged.
    size_t conflicts = 99;
    auto r = apply_as_folder(worker_, "Books/Dune.md", {replace_document(entry, c.file)},
                             {DocumentEdit{std::string(entry), std::string(kApplyNotes), std::string(base),
                                           std::string(c.file)}},
                             &conflicts);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(conflicts, c.conflicts);
    EXPECT_EQ(stored_document(entry), c.stored);
    EXPECT_EQ(worker_.model.documents.at(std::string(entry)).at(std::string(kApplyNotes)).markdown, c.stored);

    std::set<std::string> folder_groups;
    for (const core::LogRow& line : log_lines_after(before)) {
      if (line.actor_kind != schema::ActorKind::Folder) continue;
      EXPECT_EQ(line.actor_name, "Books/Dune.md");
      ASSERT_TRUE(line.reason && line.reason->file);
      EXPECT_EQ(*line.reason->file, "Books/Dune.md");
      folder_groups.insert(line.group_id);
    }
    EXPECT_EQ(folder_groups.size(), c.batches);
    // The answer is the first batch's, whatever followed it.
    EXPECT_TRUE(folder_groups.contains(r->group));
  }
}

TEST_F(ApplyChangesTest, AnEditOfAnotherProgramOnTheSameDataIsMergedToo) {
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "a b c")}));
  rebuild_model();
  // Another program's engine on the same data: its commit reaches this process only through the
  // log, taken in when the folder batch begins.
  auto other = core::Engine::open_at({dir_ / "data", std::string("dev-other")});
  ASSERT_TRUE(other) << other.error().text();
  auto w = core::apply_commands(*other, core::Actor::user("dev-other"), std::nullopt,
                                {replace_document(kApplyDune, "a B c")});
  ASSERT_TRUE(w) << w.error().text();

  // The worker has taken nothing in since rebuild_model, so the other engine's line lies after its
  // last look and before this batch. It counts as the app's side: base "a b c", other "a B c" and
  // file "a b C" merge to "a B C".
  auto r = apply_as_folder(worker_, "Books/Dune.md", {replace_document(kApplyDune, "a b C")},
                           {DocumentEdit{std::string(kApplyDune), std::string(kApplyNotes), "a b c", "a b C"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(stored_document(kApplyDune), "a B C");
}

// An app writer that answers each folder batch at once with an edit of its own to the document,
// so that every merge batch meets a writer that raced it. `words` says what it appends each time.
struct RacingAppWriter {
  core::Engine* engine = nullptr;
  std::string entry_id;
  std::vector<std::string> words;
  size_t next = 0;
  std::string seen;  // the document as the last folder batch left it

  // Runs as a listener, so it commits from inside the feed's delivery of a folder batch. Its own
  // commit comes back here with a user actor and is turned away by the first check, which stops it
  // from answering itself.
  void on_change(const core::LogChange& change) {
    if (change.actor.kind != schema::ActorKind::Folder || next >= words.size()) return;
    for (const core::RowChange& row : change.rows) {
      const auto* doc = std::get_if<core::TableChange<core::DocumentRow>>(&row);
      if (doc && doc->row && doc->row->entry_id == entry_id) seen = doc->row->markdown;
    }
    // Builds on the text the folder batch just wrote, so the new word is a change on top of that
    // batch. The index moves on before the commit, so no word is used twice.
    const std::string text = seen + " " + words[next++];
    auto r = core::apply_commands(*engine, core::Actor::user(std::string(kApplyDevice)), std::nullopt,
                                  {replace_document(entry_id, text)});
    EXPECT_TRUE(r) << r.error().text();
  }
};

TEST_F(ApplyChangesTest, AnAppEditRacingAMergeBatchIsMergedToo) {
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "a b c")}));
  rebuild_model();
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "a B c")}));
  RacingAppWriter racer{&*engine_, std::string(kApplyDune), {"d"}, 0, ""};
  const uint64_t id = core::host_subscribe(*engine_, [&racer](const core::LogChange& c) { racer.on_change(c); });

  // The first batch writes "a b C" and the racer answers "a b C d". The first merge knows only "a
  // B c" and writes "a B C", which overwrites the "d". The next merge takes "a b C" as its base,
  // finds the racer's text after the first batch, and gives "a B C d". The racer has one word
  // only, so the loop ends there.
  auto r = apply_as_folder(worker_, "Books/Dune.md", {replace_document(kApplyDune, "a b C")},
                           {DocumentEdit{std::string(kApplyDune), std::string(kApplyNotes), "a b c", "a b C"}});
  core::host_unsubscribe(*engine_, id);
  ASSERT_TRUE(r) << r.error().text();
  // The app wrote "a b C d" right after the first batch; the merge batch keeps its "d".
  EXPECT_EQ(stored_document(kApplyDune), "a B C d");
}

TEST_F(ApplyChangesTest, MergeBatchesStopAfterTheFourthFollowUp) {
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "a b c")}));
  rebuild_model();
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "a B c")}));
  // More words than the call can use up: each folder batch takes one, so a merge is still due when
  // the limit is reached, and the limit is what ends the loop.
  RacingAppWriter racer{&*engine_, std::string(kApplyDune), {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"}, 0, ""};
  const uint64_t id = core::host_subscribe(*engine_, [&racer](const core::LogChange& c) { racer.on_change(c); });

  const int64_t before = worker_.model.seq;
  auto r = apply_as_folder(worker_, "Books/Dune.md", {replace_document(kApplyDune, "a b C")},
                           {DocumentEdit{std::string(kApplyDune), std::string(kApplyNotes), "a b c", "a b C"}});
  core::host_unsubscribe(*engine_, id);
  ASSERT_TRUE(r) << r.error().text();
  std::set<std::string> folder_groups;
  for (const core::LogRow& line : log_lines_after(before)) {
    if (line.actor_kind == schema::ActorKind::Folder) folder_groups.insert(line.group_id);
  }
  // The first batch and four follow-ups, each with a group of its own.
  EXPECT_EQ(folder_groups.size(), 5u);
}

TEST_F(ApplyChangesTest, EveryWaitingLogLineIsTakenInBeforeTheApplyReturns) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(app_writes({retitle(kApplyEmma, fmt::format("Emma {}", i))}));
  // All the lines wait because nothing in the loop takes them in; the model is 200 changes behind
  // when the folder batch begins.
  ASSERT_EQ(worker_.log_inbox->size(), 200u);

  auto r = apply_as_folder(worker_, "Books/Dune.md", {retitle(kApplyDune, "Dune II")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(worker_.log_inbox->size(), 0u);
  // The waiting lines come before the batch's own line and are taken in arrival order, so the
  // model ends at the batch's last seq with the last of the 200 titles.
  EXPECT_EQ(worker_.model.seq, r->last_seq);
  EXPECT_EQ(worker_.model.entries.at(std::string(kApplyEmma)).title, "Emma 199");
  EXPECT_EQ(worker_.model.entries.at(std::string(kApplyDune)).title, "Dune II");
}

TEST_F(ApplyChangesTest, ARefusedBatchComesBackAsAnErrorAndChangesNothing) {
  // A full copy, so the comparison below would notice a change anywhere in the model and not just
  // in the title.
  const FolderModel model_before = worker_.model;
  const int64_t before = worker_.model.seq;
  const std::string missing = "01890000-0000-7000-8000-00000000afff";
  auto r = apply_as_folder(worker_, "Books/Dune.md", {retitle(kApplyDune, "Half"), retitle(missing, "Nobody")},
                           {DocumentEdit{std::string(kApplyDune), std::string(kApplyNotes), "", "x"}});
  ASSERT_FALSE(r);
  // The index counts from 0, so 1 is the entry that does not exist. The valid retitle before it
  // must not remain either.
  EXPECT_EQ(r.error().command_index, std::optional<uint32_t>(1));
  EXPECT_TRUE(log_lines_after(before).empty());
  // Would bring in any line the refused batch had sent to the inbox, so the comparison covers the
  // feed as well as the call.
  take_in_messages(worker_);
  EXPECT_TRUE(worker_.model == model_before);
  EXPECT_EQ(worker_.model.entries.at(std::string(kApplyDune)).title, "Dune");
}

TEST_F(ApplyChangesTest, TheRecentListKeepsTheNewestHalfPastItsBound) {
  // One real document write gives the line's shape; 4,097 lines of it, each a later seq, reach
  // the worker the way the feed hands them over (thousands of real commits would only be slow).
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "text")}));
  // Taken out by hand and never applied, so the model is still behind this line. The first copy
  // below reuses its seq and is accepted as new.
  std::deque<core::LogChange> waiting = worker_.log_inbox->take_all();
  ASSERT_EQ(waiting.size(), 1u);
  const core::LogChange shape = waiting.front();
  for (int i = 0; i < 4097; ++i) {
    core::LogChange line = shape;
    // Each line must be later than the one before, or the model would count it as covered and the
    // recent list would not grow.
    line.first_seq = line.last_seq = shape.last_seq + i;
    for (core::RowChange& row : line.rows) {
      if (auto* doc = std::get_if<core::TableChange<core::DocumentRow>>(&row); doc && doc->row) {
        doc->row->markdown = fmt::format("text {}", i);
      }
    }
    worker_.log_inbox->push(std::move(line));
  }
  take_in_messages(worker_);
  ASSERT_EQ(worker_.recent_documents.size(), 2048u);
  // The list holds texts 0 to 4095 without a cut. Text 4096 makes 4097 records, one over the
  // bound, and only the newest 2048 stay: 4097 - 2048 = 2049 is the first one left.
  EXPECT_EQ(worker_.recent_documents.front().markdown, "text 2049");
  EXPECT_EQ(worker_.recent_documents.back().markdown, "text 4096");
  EXPECT_EQ(worker_.recent_documents.back().seq, shape.last_seq + 4096);
  EXPECT_EQ(worker_.recent_documents.back().key, fmt::format("{}:{}", kApplyDune, kApplyNotes));
  EXPECT_EQ(worker_.model.documents.at(std::string(kApplyDune)).at(std::string(kApplyNotes)).markdown, "text 4096");
}

TEST(FolderRecentDocuments, HoldUpToTheBoundThenDropAllButTheNewestHalf) {
  std::deque<RecentDocument> recent;
  for (int i = 0; i < 4096; ++i) note_recent_document(recent, RecentDocument{"k", "t", i});
  // Exactly at the bound nothing is dropped; only the record that goes past it causes the cut.
  // Cutting to half means the next cut comes 2049 records later and not with each new one.
  EXPECT_EQ(recent.size(), 4096u);
  note_recent_document(recent, RecentDocument{"k", "t", 4096});
  ASSERT_EQ(recent.size(), 2048u);
  EXPECT_EQ(recent.front().seq, 2049);
  EXPECT_EQ(recent.back().seq, 4096);
}

TEST_F(ApplyChangesTest, ALineTheModelCoversIsSkippedAndLeavesNoRecentText) {
  ASSERT_TRUE(app_writes({replace_document(kApplyDune, "once")}));
  std::deque<core::LogChange> waiting = worker_.log_inbox->take_all();
  ASSERT_EQ(waiting.size(), 1u);
  // The flag is cleared before each call, so its value afterwards can only come from that call.
  worker_.copy_due = false;
  EXPECT_TRUE(take_in_log_line(worker_, waiting.front()));
  EXPECT_TRUE(worker_.copy_due);
  ASSERT_EQ(worker_.recent_documents.size(), 1u);
  EXPECT_EQ(worker_.recent_documents.back().seq, waiting.front().last_seq);

  worker_.copy_due = false;
  // The same line a second time: the model's seq already covers it, so no database copy becomes
  // due and its text is not listed twice.
  EXPECT_FALSE(take_in_log_line(worker_, waiting.front()));
  EXPECT_FALSE(worker_.copy_due);
  EXPECT_EQ(worker_.recent_documents.size(), 1u);
}

}  // namespace
}  // namespace tw::folder
