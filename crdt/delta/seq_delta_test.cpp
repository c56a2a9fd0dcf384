/*
 * Checks which item list SeqDelta::push leaves behind, by turning the delta into one line of text
 * and comparing it with the text each case expects. A case is a list of pushes, applied in order
 * to a fresh delta, so no case depends on another. The text gives a run's ids and range bounds but
 * not its values or its list, so a wrong merge shows up as a missing item or a wider range.
 */
#include "crdt/delta/seq_delta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// "r5", "d2", "v" (lone value), "-" (no payload), "run:p/c/l[s,e)" (a range; "run:p/c/l=" for a
// single value).
std::string describe(const SeqDelta& d) {
  std::string out;
  for (const SeqDeltaItem& i : d.items()) {
    // The space goes in front of every item but the first, so an empty delta gives an empty string
    // and no text ends in a space.
    if (!out.empty()) out += ' ';
    if (auto* r = std::get_if<SeqDeltaItem::Retain>(&i.item)) {
      out += "r" + std::to_string(r->retain);
    } else if (auto* x = std::get_if<SeqDeltaItem::Delete>(&i.item)) {
      out += "d" + std::to_string(x->del);
    } else {
      // Retain and Delete are ruled out by now, so std::get finds the one alternative left and
      // cannot throw.
      const auto& ins = std::get<SeqDeltaItem::Insert>(i.item).insert;
      if (std::holds_alternative<VornValue>(ins)) {
        out += "v";
      } else if (std::holds_alternative<std::monostate>(ins)) {
        out += "-";
      } else {
        const SeqRun& run = std::get<SeqRun>(ins);
        // The order is peer, counter, Lamport, which differs from the order in which IdFull is
        // built below.
        out += "run:" + std::to_string(run.id.peer) + "/" + std::to_string(run.id.counter) + "/" +
               std::to_string(run.id.lamport);
        if (auto* rg = std::get_if<SeqRun::Range>(&run.values)) {
          out += "[" + std::to_string(rg->start) + "," + std::to_string(rg->end) + ")";
        } else {
          out += "=";
        }
      }
    }
  }
  return out;
}

TEST(SeqDeltaPush, NeighboursMergeAndInsertsGoBeforeATrailingDelete) {
  const VornListValue shared(std::vector<VornValue>(10, VornValue::from_i64(1)));
  // The two lists hold equal values on purpose: the case with another list's range stays apart
  // only when push asks whether the list is the same one, not whether the contents match.
  const VornListValue other(std::vector<VornValue>(10, VornValue::from_i64(1)));
  auto range = [](VornListValue list, PeerID p, Counter c, Lamport l, std::uint32_t s, std::uint32_t e) {
    // IdFull takes the Lamport before the counter while this helper takes the counter first:
    // range(shared, 1, 10, 20, 0, 3) is peer 1, counter 10, Lamport 20, values [0,3).
    return SeqDeltaItem::run(SeqRun{IdFull{p, l, c}, SeqRun::Range{std::move(list), s, e}});
  };
  struct Case {
    const char* name;
    std::vector<SeqDeltaItem> pushes;
    std::string want;
  };
  // A run at counter 10, Lamport 20 over [0,3) has length 3, so its continuation must start at
  // counter 13, Lamport 23 and index 3 of the same list. The four cases that keep runs apart after
  // "continuing runs become one" each break just one of these conditions.
  const std::vector<Case> cases = {
      {"retains add up", {SeqDeltaItem::retain(2), SeqDeltaItem::retain(3)}, "r5"},
      {"deletes add up", {SeqDeltaItem::remove(1), SeqDeltaItem::remove(4)}, "d5"},
      {"an insert after a lone delete goes first", {SeqDeltaItem::remove(1), range(shared, 1, 0, 0, 0, 2)},
       "run:1/0/0[0,2) d1"},
      {"an insert after retain and delete goes between them",
       {SeqDeltaItem::retain(1), SeqDeltaItem::remove(2), range(shared, 1, 0, 0, 0, 2)}, "r1 run:1/0/0[0,2) d2"},
      {"continuing runs become one", {range(shared, 1, 10, 20, 0, 3), range(shared, 1, 13, 23, 3, 5)},
       "run:1/10/20[0,5)"},
      {"a Lamport gap keeps runs apart", {range(shared, 1, 10, 20, 0, 3), range(shared, 1, 13, 24, 3, 5)},
       "run:1/10/20[0,3) run:1/13/24[3,5)"},
      {"another peer keeps runs apart", {range(shared, 1, 10, 20, 0, 3), range(shared, 2, 13, 23, 3, 5)},
       "run:1/10/20[0,3) run:2/13/23[3,5)"},
      {"ranges that do not touch stay apart", {range(shared, 1, 10, 20, 0, 3), range(shared, 1, 13, 23, 4, 6)},
       "run:1/10/20[0,3) run:1/13/23[4,6)"},
      {"ranges of another list stay apart", {range(shared, 1, 10, 20, 0, 3), range(other, 1, 13, 23, 3, 5)},
       "run:1/10/20[0,3) run:1/13/23[3,5)"},
      {"an insert passing a delete merges into the run before it",
       {range(shared, 1, 10, 20, 0, 3), SeqDeltaItem::remove(2), range(shared, 1, 13, 23, 3, 4)},
       "run:1/10/20[0,4) d2"},
      {"a lone value after a run never merges", {range(shared, 1, 10, 20, 0, 3), SeqDeltaItem::value(VornValue())},
       "run:1/10/20[0,3) v"},
      {"a lone value passes a trailing delete", {SeqDeltaItem::retain(1), SeqDeltaItem::remove(1),
                                                 SeqDeltaItem::value(VornValue())}, "r1 v d1"},
      {"a payload-free insert stays after a delete", {SeqDeltaItem::remove(1), SeqDeltaItem::bare_insert()}, "d1 -"},
      {"a single-value run never merges",
       {SeqDeltaItem::run(SeqRun{IdFull{1, 20, 10}, VornValue()}), SeqDeltaItem::run(SeqRun{IdFull{1, 21, 11}, VornValue()})},
       "run:1/10/20= run:1/11/21="},
      {"only one trailing delete is looked past",
       {range(shared, 1, 0, 0, 0, 1), SeqDeltaItem::remove(1), SeqDeltaItem::retain(1), SeqDeltaItem::remove(1),
        range(shared, 1, 1, 1, 1, 2)},
       "run:1/0/0[0,1) d1 r1 run:1/1/1[1,2) d1"},
  };
  for (const Case& c : cases) {
    SeqDelta d;
    // In the last case the final run is placed before the trailing d1, where its neighbour is r1.
    // It therefore never meets run 1/0/0, although its ids and range would continue it.
    for (const SeqDeltaItem& i : c.pushes) d.push(i);
    EXPECT_EQ(describe(d), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorn
