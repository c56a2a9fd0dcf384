/*
 * Checks the exact wording of `batch_summary` against a small seeded database. Each case parses
 * JSON commands into a batch and summarises it inside a read, so the commands are described but
 * not applied. The cases cover merging, the order of the sentences, fallback names and the cut
 * after three sentences.
 */
#include "core/tarnwick-core/privacy/batch_summary.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;

// Two entries in Journal and one in Books let a batch stay within one collection or span two,
// which decides whether a change sentence names the collection.
class BatchSummaryTest : public case_test::CaseTest {
 public:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(collection_row("c1", "Journal"));
    seed_collection(collection_row("c2", "Books"));
    seed_entry(entry_row("a", "c1", "A"));
    seed_entry(entry_row("b", "c1", "B"));
    seed_entry(entry_row("x", "c2", "X"));
  }
};

TEST_F(BatchSummaryTest, SentencesInTheirOrder) {
  // `set_a` and `set_a2` change different properties of the same entry, so together they must
  // count as one changed entry.
  const std::string_view set_a = R"({"op":"setValue","entryId":"a","propertyId":"p","value":{"num":1}})";
  const std::string_view set_a2 = R"({"op":"setValue","entryId":"a","propertyId":"q","value":{"num":2}})";
  const std::string_view update_b = R"({"op":"updateEntry","id":"b","title":"B2"})";
  const std::string_view update_x = R"({"op":"updateEntry","id":"x","title":"X2"})";
  const std::string_view delete_a = R"({"op":"deleteEntry","id":"a"})";
  const std::string_view update_property = R"({"op":"updateProperty","id":"p","name":"n"})";
  struct Case {
    std::vector<std::string_view> batch;
    std::string want;
  };
  // The collection "gone" is not seeded and so falls back to "a collection". The last case yields
  // five sentences: added, changed, trashed, properties and tags. Three are shown and two are
  // counted.
  const std::vector<Case> cases = {
      {{}, "Undo an earlier change"},
      {{R"({"op":"createEntry","id":"n1","collectionId":"c1"})", R"({"op":"createEntry","id":"n2","collectionId":"c1"})",
        R"({"op":"createEntry","id":"n3","collectionId":"gone"})"},
       "Add 2 entries to Journal; Add 1 entry to a collection"},
      {{set_a, set_a2, update_b}, "Change 2 entries in Journal"},
      {{set_a, update_x}, "Change 2 entries"},
      {{delete_a, delete_a}, "Move 2 entries to the Trash"},
      {{update_property, update_property, update_property}, "Change a collection's properties"},
      {{R"({"op":"setSetting","key":"AUTOMATIONS/x","json":{"version":1}})"}, "Change the setting AUTOMATIONS/x"},
      {{R"({"op":"setSetting","key":"automations/daily","json":null})"}, "Delete the automation daily"},
      {{R"({"op":"patchSetting","key":"brief","set":{}})"}, "Change the Extra notes every AI reads"},
      {{R"({"op":"createEntry","id":"n1","collectionId":"c1"})", set_a, delete_a, update_property,
        R"({"op":"createTag","id":"t","name":"t"})"},
       "Add 1 entry to Journal; Change 1 entry in Journal; Move 1 entry to the Trash; and 2 more"},
  };
  for (const Case& c : cases) {
    std::vector<Command> batch;
    for (auto t : c.batch) batch.push_back(case_test::command_of(t));
    // The summary is wrapped in a `Result` because the read callback returns one; `batch_summary`
    // itself reports no failure.
    auto v = engine().read([&](Connection& conn) -> Result<std::string> { return batch_summary(conn, batch); });
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.want);
  }
}

}  // namespace
}  // namespace tw::core
