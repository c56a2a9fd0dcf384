#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "crdt/container/richtext/richtext_state.h"
#include "crdt/diff/diff_driver.h"
#include "crdt/diff/diff_test_history.h"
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

}  // namespace
}  // namespace vorn
