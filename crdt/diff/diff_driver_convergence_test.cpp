#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/container/richtext/richtext_state.h"
#include "crdt/diff/diff_driver.h"
#include "crdt/diff/diff_test_history.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/typing_authors_for_test.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/oplog/exported_changes_for_test.h"
#include "crdt/state/list_state.h"

namespace vorn {
namespace {

using diff_test::RandomHistory;

// A list and a text as the document state would hold them, moved by calculated diffs.
struct Views {
  Views(ContainerIdx list, ContainerIdx text) : list_idx(list), text_idx(text), list(list) {}

  // Applies the calculation's diffs of the two containers; any other container is a failure.
  void apply(DiffCalculator::Calculation calc) {
    for (InternalContainerDiff& d : calc.diffs) {
      ASSERT_TRUE(d.diff.has_value());
      if (d.idx == list_idx) {
        list.apply_diff(std::get<ListDiff>(std::get<InternalDiff>(std::move(*d.diff))));
      } else if (d.idx == text_idx) {
        const RichtextDeltaRope& delta = std::get<TextInternalDiff>(*d.diff).delta;
        ASSERT_TRUE(text.check_diff(delta).has_value());
        text.apply_diff(delta);
      } else {
        ADD_FAILURE() << "a diff for " << d.idx.debug_text();
      }
    }
  }

  ContainerIdx list_idx, text_idx;
  ListState list;
  RichtextState text;
};

TEST(DiffDriverConvergence, ListAndTextDiffsTurnEachVersionIntoTheOtherInEveryInsertionOrder) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RandomHistory r(seed);
    r.run(30);
    const VersionVector all = r.all();

    // The same history taken in by two more logs, the changes arriving shuffled: each waits
    // for its dependencies, so each log inserts them in another causal order.
    std::mt19937 rng(seed * 104729);
    std::vector<std::unique_ptr<OpLog>> others;
    for (int n = 0; n < 2; ++n) {
      auto log = std::make_unique<OpLog>();
      std::vector<Change> changes = exported_changes(r.h.log(), *log);
      std::shuffle(changes.begin(), changes.end(), rng);
      ASSERT_TRUE(log->import_changes(std::move(changes), log->arena()).has_value());
      ASSERT_TRUE(log->dag().vv() == all);
      others.push_back(std::move(log));
    }

    // Each log keeps one calculator across all its checkouts, as a document does.
    std::vector<OpLog*> logs{&r.h.log(), others[0].get(), others[1].get()};
    std::vector<std::unique_ptr<DiffCalculator>> kept;
    for (std::size_t i = 0; i < logs.size(); ++i)
      kept.push_back(std::make_unique<DiffCalculator>(DiffCalculator::RetainMode::Keep));
    for (int trial = 0; trial < 12; ++trial) {
      const VersionVector& from = r.versions[rng() % r.versions.size()];
      const VersionVector& to = r.versions[rng() % r.versions.size()];
      const std::vector<VornValue> list_from = r.list_at(from), list_to = r.list_at(to);
      const std::string text_from = r.text_at(from), text_to = r.text_at(to);
      for (std::size_t l = 0; l < logs.size(); ++l) {
        OpLog* log = logs[l];
        const auto list = log->arena().id_to_idx(ContainerID::root("l", {ContainerKind::List}));
        const auto text = log->arena().id_to_idx(ContainerID::root("t", {ContainerKind::Text}));
        ASSERT_TRUE(list && text);
        auto heads = [&](const VersionVector& v) { return *log->dag().vv_to_frontiers(v); };
        for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
          Views views(*list, *text);
          DiffCalculator first(DiffCalculator::RetainMode::Once);
          auto start = first.calc_diff(*log, VersionVector{}, Frontiers(), from, heads(from));
          ASSERT_TRUE(start.has_value()) << start.error().debug_text();
          views.apply(std::move(*start));
          ASSERT_EQ(views.list.values(), list_from) << "seed " << seed << " trial " << trial;
          ASSERT_EQ(views.text.to_string(), text_from) << "seed " << seed << " trial " << trial;

          DiffCalculator once(DiffCalculator::RetainMode::Once);
          DiffCalculator& calc = retain == DiffCalculator::RetainMode::Once ? once : *kept[l];
          auto step = calc.calc_diff(*log, from, heads(from), to, heads(to));
          ASSERT_TRUE(step.has_value()) << step.error().debug_text();
          views.apply(std::move(*step));
          EXPECT_EQ(views.list.values(), list_to) << "seed " << seed << " trial " << trial;
          EXPECT_EQ(views.text.to_string(), text_to) << "seed " << seed << " trial " << trial;
        }
      }
    }
  }
}

// A forward step whose new changes touch only the text is answered from the tracker the log
// keeps, without the replay; the same steps on a twin log whose kept trackers are dropped
// before each step take the replay. Both must give the same diff: the same modes and a delta
// that turns the text at the start into the text at the end.
TEST(DiffDriverConvergence, ForwardTextStepsGiveOneDiffWithOrWithoutTheKeptTracker) {
  for (unsigned seed = 4; seed <= 7; ++seed) {
    RandomHistory r(seed);
    r.run(40);
    auto twin = std::make_unique<OpLog>();
    ASSERT_TRUE(twin->import_changes(exported_changes(r.h.log(), *twin), twin->arena()).has_value());
    std::mt19937 rng(seed);
    int text_only_steps = 0;
    for (int trial = 0; trial < 40; ++trial) {
      VersionVector from = r.versions[rng() % r.versions.size()];
      VersionVector to = from;
      to.merge(r.versions[rng() % r.versions.size()]);
      if (!(to.partial_cmp(from) == std::partial_ordering::greater)) continue;
      const std::string text_from = r.text_at(from), text_to = r.text_at(to);
      std::vector<std::string> texts;
      std::vector<std::vector<DiffMode>> modes;
      for (OpLog* log : {&r.h.log(), twin.get()}) {
        std::vector<DiffMode>& seen = modes.emplace_back();
        const auto list = log->arena().id_to_idx(ContainerID::root("l", {ContainerKind::List}));
        const auto text = log->arena().id_to_idx(ContainerID::root("t", {ContainerKind::Text}));
        ASSERT_TRUE(list && text);
        auto heads = [&](const VersionVector& v) { return *log->dag().vv_to_frontiers(v); };
        auto touched = log->containers_touched_between(from, to);
        ASSERT_TRUE(touched.has_value());
        if (log == twin.get()) {
          if (touched->size() == 1 && touched->contains(*text)) ++text_only_steps;
        }
        Views views(*list, *text);
        DiffCalculator first(DiffCalculator::RetainMode::Once);
        auto start = first.calc_diff(*log, VersionVector{}, Frontiers(), from, heads(from));
        ASSERT_TRUE(start.has_value()) << start.error().debug_text();
        views.apply(std::move(*start));
        ASSERT_EQ(views.text.to_string(), text_from);
        if (log == twin.get()) log->drop_kept_replays();
        DiffCalculator step(DiffCalculator::RetainMode::Once);
        auto diff = step.calc_diff(*log, from, heads(from), to, heads(to));
        ASSERT_TRUE(diff.has_value()) << diff.error().debug_text();
        seen.push_back(diff->mode);
        for (const InternalContainerDiff& d : diff->diffs) seen.push_back(d.diff_mode);
        views.apply(std::move(*diff));
        texts.push_back(views.text.to_string());
      }
      EXPECT_EQ(texts[0], text_to) << "seed " << seed << " trial " << trial;
      EXPECT_EQ(texts[1], text_to) << "seed " << seed << " trial " << trial;
      EXPECT_EQ(modes[0], modes[1]) << "seed " << seed << " trial " << trial;
    }
    EXPECT_GT(text_only_steps, 0) << "seed " << seed << ": no step touched the text alone";
  }
}

// Loading a whole history of several authors typing at once into a new document. Such a history
// is mostly runs of typing, one letter per change, each going on where its author's last insert
// ended, between the other authors' changes: the text's calculation places those inserts from
// the last one instead of searching for each. The loaded document must show what the authors'
// own documents, which took the changes one blob at a time, showed: at the end and at every
// version an author stood at.
// A version an author stood at, with the text it showed there.
struct SeenVersion {
  Frontiers at;
  std::string text;
};

TEST(TypingLoad, AWholeHistoryLoadedAnewShowsWhatTheAuthorsSaw) {
  // How often an author takes in the others' blobs: typing runs of different lengths between.
  for (unsigned every : {2u, 5u, 12u}) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("every " + std::to_string(every) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed * 100 + every);
      constexpr int kAuthors = 3;
      std::vector<TypingAuthor> authors;
      ASSERT_NO_FATAL_FAILURE(add_typing_authors(authors, kAuthors));
      std::vector<std::vector<std::uint8_t>> blobs;
      std::vector<SeenVersion> seen;
      for (int step = 0; step < 420; ++step) {
        TypingAuthor& me = authors[rng() % kAuthors];
        const int who = static_cast<int>(&me - authors.data());
        if (rng() % every == 0) {
          // Some of the blobs this author lacks, in any order: early ones wait inside the import.
          for (std::size_t b = 0; b < blobs.size(); ++b) {
            if (me.seen[b] || rng() % 3 == 0) continue;
            ASSERT_TRUE(me.doc.import_update_blob(blobs[b]));
            me.seen[b] = true;
          }
          continue;
        }
        TextHandler text = *TextHandler::root(me.doc, "t");
        const std::uint64_t len = *text.len_unicode();
        me.cursor = std::min(me.cursor, len);
        const unsigned kind = rng() % 16;
        if (kind < 2 && me.cursor > 0) {
          ASSERT_TRUE(text.remove(me.cursor - 1, 1));  // backspace
          --me.cursor;
        } else {
          if (kind == 2) me.cursor = rng() % (len + 1);  // the author clicks elsewhere
          const std::string typed(kind == 3 ? 2 : 1, static_cast<char>('a' + who * 8 + static_cast<int>(rng() % 8)));
          ASSERT_TRUE(text.insert(me.cursor, typed));
          me.cursor += typed.size();
        }
        me.sent.clear();
        ASSERT_TRUE(me.doc.commit());
        ASSERT_FALSE(me.sent.empty());
        blobs.push_back(std::move(me.sent));
        for (TypingAuthor& a : authors) a.seen.push_back(&a == &me);
        if (step % 7 == 0) seen.push_back(SeenVersion{me.doc.oplog_frontiers(), typed_text_of(me.doc)});
      }
      for (TypingAuthor& a : authors) {
        for (std::size_t b = 0; b < blobs.size(); ++b) {
          if (!a.seen[b]) {
            ASSERT_TRUE(a.doc.import_update_blob(blobs[b]));
          }
        }
      }
      const std::string end = typed_text_of(authors[0].doc);
      for (TypingAuthor& a : authors) ASSERT_EQ(typed_text_of(a.doc), end);

      for (TypingAuthor& a : authors) {
        auto whole = a.doc.export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
        ASSERT_TRUE(whole.has_value());
        auto fresh = VornDoc::create();
        ASSERT_TRUE(fresh.has_value());
        ASSERT_TRUE(fresh->import_update_blob(*whole));
        EXPECT_EQ(typed_text_of(*fresh), end);
        EXPECT_EQ(fresh->oplog_vv(), a.doc.oplog_vv());
        for (const SeenVersion& s : seen) {
          ASSERT_TRUE(fresh->checkout(s.at));
          EXPECT_EQ(typed_text_of(*fresh), s.text);
        }
        ASSERT_TRUE(fresh->attach());
        EXPECT_EQ(typed_text_of(*fresh), end);
      }
    }
  }
}

}  // namespace
}  // namespace vorn
