/*
 * Checks how a stored row and an incoming one are combined, first field by field through
 * merge_row_fields, then as whole rows through whole_row_put_wins. Each test is a table of cases
 * and a loop that feeds them to the function, with the case's `what` text attached to each check
 * so a failure names its case. Rows are written as JSON literals, parsed on the way in and turned
 * back into text for comparison. Clocks are plain strings, and several cases use equal ones to pin
 * down which side a tie favours.
 */
#include "core/tarnwick-core/sync/apply/field_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.h"
#include "core/json/write.h"

namespace tw::core::sync {
namespace {

// A literal that doesn't parse is reported with its text but doesn't end the test: EXPECT_TRUE
// lets it go on, and the default value returned here keeps the loop running through the remaining
// cases.
json::Value merge_test_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::string merge_test_text(const json::Value& v) { return json::to_json(v); }

// Each field is settled by its own clock. A field without one falls back to its row's "_created"
// clock, and the incoming value has to be strictly later to win. hlc and updatedAt are settled
// apart from this, each by the larger value.
TEST(MergeRowFields, PerFieldTheLaterClockWinsAndTiesKeepLocal) {
  // The number is padded to a fixed width and comes first, so as text c5 < c7 < c9, and the device
  // at the end could matter only between equal numbers.
  const std::string c5 = "000000000000005:00000000:dev-a";
  const std::string c7 = "000000000000007:00000000:dev-b";
  const std::string c9 = "000000000000009:00000000:dev-b";
  struct Case {
    const char* what;
    std::string local;
    FieldClocks local_clocks;
    std::string incoming;
    FieldClocks incoming_clocks;
    // When false, the loop compares nothing further, so such cases leave the two members below
    // empty.
    bool changed;
    std::string merged;         // the merged row when changed
    FieldClocks merged_clocks;  // the merged clocks when changed
  };
  // In the second case name has c7 against c9 and becomes "Theirs", while note has no clock on
  // either side, so c5 meets c5 and "n" stays. In the Trash case each side wins a field: deletedAt
  // comes in because c7 is later than the local creation c5, and name stays because the local c9
  // is later than c7.
  const Case cases[] = {
      {"equal field clocks keep the local value",
       R"({"hlc":"h1","id":"e1","name":"Mine"})",
       {{"_created", c5}, {"name", c7}},
       R"({"hlc":"h1","id":"e1","name":"Theirs"})",
       {{"_created", c5}, {"name", c7}},
       false,
       "",
       {}},
      {"a later clock replaces the field and its clock",
       R"({"hlc":"h1","id":"e1","name":"Mine","note":"n"})",
       {{"_created", c5}, {"name", c7}},
       R"({"hlc":"h2","id":"e1","name":"Theirs","note":"m"})",
       {{"_created", c5}, {"name", c9}},
       true,
       R"({"hlc":"h2","id":"e1","name":"Theirs","note":"n"})",
       {{"_created", c5}, {"name", c9}}},
      {"neither side has a clock for the field: equal creations keep local",
       R"({"hlc":"h1","name":"Mine"})",
       {{"_created", c5}},
       R"({"hlc":"h1","name":"Theirs"})",
       {{"_created", c5}},
       false,
       "",
       {}},
      {"a field only the incoming row carries, later than the local creation, is added",
       R"({"hlc":"h1","name":"Mine"})",
       {{"_created", c5}},
       R"({"hlc":"h1","name":"Mine","status":null})",
       {{"_created", c5}, {"status", c9}},
       true,
       R"({"hlc":"h1","name":"Mine","status":null})",
       {{"_created", c5}, {"status", c9}}},
      {"members only the local row has stay",
       R"({"hlc":"h1","keep":[1,2],"name":"Mine"})",
       {{"_created", c5}},
       R"({"hlc":"h1","name":"Theirs"})",
       {{"_created", c5}, {"name", c9}},
       true,
       R"({"hlc":"h1","keep":[1,2],"name":"Theirs"})",
       {{"_created", c5}, {"name", c9}}},
      {"the Trash state merges by its own clock",
       R"({"deletedAt":null,"hlc":"h1","name":"Mine"})",
       {{"_created", c5}, {"name", c9}},
       R"({"deletedAt":123,"hlc":"h1","name":"Theirs"})",
       {{"_created", c5}, {"deletedAt", c7}, {"name", c7}},
       true,
       R"({"deletedAt":123,"hlc":"h1","name":"Mine"})",
       {{"_created", c5}, {"deletedAt", c7}, {"name", c9}}},
      {"only a later hlc: the local values under the later clock",
       R"({"hlc":"h1","name":"Mine","updatedAt":10})",
       {{"_created", c5}},
       R"({"hlc":"h2","name":"Theirs","updatedAt":10})",
       {{"_created", c5}},
       true,
       R"({"hlc":"h2","name":"Mine","updatedAt":10})",
       {{"_created", c5}}},
      {"equal hlc and equal updatedAt: nothing to write",
       R"({"hlc":"h2","name":"Mine","updatedAt":10})",
       {{"_created", c5}},
       R"({"hlc":"h1","name":"Theirs","updatedAt":10})",
       {{"_created", c5}},
       false,
       "",
       {}},
      {"updatedAt missing on the incoming row keeps the local one",
       R"({"hlc":"h1","updatedAt":10})",
       {{"_created", c5}},
       R"({"hlc":"h2"})",
       {{"_created", c5}},
       true,
       R"({"hlc":"h2","updatedAt":10})",
       {{"_created", c5}}},
      {"updatedAt on both: the larger wins, also alone",
       R"({"hlc":"h1","updatedAt":10})",
       {{"_created", c5}},
       R"({"hlc":"h1","updatedAt":12})",
       {{"_created", c5}},
       true,
       R"({"hlc":"h1","updatedAt":12})",
       {{"_created", c5}}},
      {"updatedAt on neither side stays away",
       R"({"hlc":"h1"})",
       {{"_created", c5}},
       R"({"hlc":"h2"})",
       {{"_created", c5}},
       true,
       R"({"hlc":"h2"})",
       {{"_created", c5}}},
      {"id, createdAt, hlc and updatedAt never pass through the field loop",
       R"({"createdAt":1,"hlc":"h1","id":"e1","updatedAt":10})",
       {{"_created", c5}},
       R"({"createdAt":2,"hlc":"h0","id":"zz","updatedAt":9})",
       {{"_created", c5}, {"createdAt", c9}, {"hlc", c9}, {"id", c9}, {"updatedAt", c9}},
       false,
       "",
       {}},
      {"a local row that is no object",
       R"("text")",
       {},
       R"({"hlc":"h2","name":"Theirs"})",
       {{"name", c9}},
       false,
       "",
       {}},
      {"an incoming row that is no object", R"({"hlc":"h1"})", {}, R"([1])", {{"name", c9}}, false, "", {}},
  };
  for (const auto& c : cases) {
    // The local pair goes first. With the pairs swapped, a tie would keep the incoming value.
    FieldMerge m =
        merge_row_fields(merge_test_json(c.local), c.local_clocks, merge_test_json(c.incoming), c.incoming_clocks);
    EXPECT_EQ(m.changed, c.changed) << c.what;
    // The empty `merged` of an unchanged case is not valid JSON, so parsing it would add a false
    // failure. If only the result says unchanged, the check above has already reported it.
    if (!c.changed || !m.changed) continue;
    // The expected literal is parsed and written again, so both texts come from the same writer
    // and spacing in the literal can't cause a mismatch.
    EXPECT_EQ(merge_test_text(m.row), merge_test_text(merge_test_json(c.merged))) << c.what;
    // The clocks matter as much as the values: a field kept with the wrong clock would be decided
    // wrongly in the next merge.
    EXPECT_EQ(m.clocks, c.merged_clocks) << c.what;
  }
}

// moves_collection is expected only when the incoming collectionId wins its field and also differs
// from what the local row named; winning with the same id is no move.
TEST(MergeRowFields, AWonCollectionIdAsksForTheNewCollection) {
  const std::string c5 = "000000000000005:00000000:dev-a";
  const std::string c9 = "000000000000009:00000000:dev-b";
  struct Case {
    const char* what;
    std::string local;
    std::string incoming;
    // Only the incoming clocks vary. The loop gives each local row the single clock "_created" =
    // c5.
    FieldClocks incoming_clocks;
    bool moves;
  };
  // With collectionId at c9 against the local creation c5, "c2" replaces "c1" and the row moves.
  // Without that clock c5 meets c5, "c1" stays, and only the later hlc is taken.
  const Case cases[] = {
      {"the incoming collection wins over another one",
       R"({"collectionId":"c1","hlc":"h1"})",
       R"({"collectionId":"c2","hlc":"h2"})",
       {{"_created", c5}, {"collectionId", c9}},
       true},
      {"the incoming collection wins where the local row named none",
       R"({"hlc":"h1"})",
       R"({"collectionId":"c2","hlc":"h2"})",
       {{"_created", c5}, {"collectionId", c9}},
       true},
      {"a local collection that is no text counts as none",
       R"({"collectionId":7,"hlc":"h1"})",
       R"({"collectionId":"c2","hlc":"h2"})",
       {{"_created", c5}, {"collectionId", c9}},
       true},
      {"the local collection kept its field",
       R"({"collectionId":"c1","hlc":"h1"})",
       R"({"collectionId":"c2","hlc":"h2"})",
       {{"_created", c5}},
       false},
      {"both name the same collection",
       R"({"collectionId":"c1","hlc":"h1","name":"a"})",
       R"({"collectionId":"c1","hlc":"h2","name":"b"})",
       {{"_created", c5}, {"collectionId", c9}, {"name", c9}},
       false},
      {"no collection anywhere",
       R"({"hlc":"h1","name":"a"})",
       R"({"hlc":"h2","name":"b"})",
       {{"_created", c5}, {"name", c9}},
       false},
  };
  for (const auto& c : cases) {
    FieldMerge m =
        merge_row_fields(merge_test_json(c.local), {{"_created", c5}}, merge_test_json(c.incoming), c.incoming_clocks);
    // Each incoming row has hlc "h2" against "h1", so the merge reports a change even where the
    // collection stays.
    EXPECT_TRUE(m.changed) << c.what;
    EXPECT_EQ(m.moves_collection, c.moves) << c.what;
  }
}

// The two ties go opposite ways: an incoming clock equal to the tombstone's lets the row in, while
// one equal to the stored row's leaves the stored row in place.
TEST(WholeRowPutWins, TombstonesAndStoredRowsAgainstTheIncomingClock) {
  // h5 names another device than h4 and h6, yet the number decides first, so the order is h4 < h5
  // < h6.
  const std::string h4 = "000000000000004:00000000:dev-a";
  const std::string h5 = "000000000000005:00000000:dev-b";
  const std::string h6 = "000000000000006:00000000:dev-a";
  struct Case {
    const char* what;
    std::string table, key, incoming;
    // std::nullopt means there is no tombstone or no stored row. An empty `local` is different: a
    // row is stored but has no hlc, so an incoming row without one ties with it and loses.
    std::optional<std::string> tomb, local;
    bool wins;
  };
  const Case cases[] = {
      {"a new row", "value", "e1:p1", h5, std::nullopt, std::nullopt, true},
      {"a device setting is never taken", "setting", "Device/theme", h5, std::nullopt, std::nullopt, false},
      {"an account setting is", "setting", "Account/theme", h5, std::nullopt, std::nullopt, true},
      {"a tombstone equal to the incoming clock lets it back", "value", "e1:p1", h5, h5, std::nullopt, true},
      {"a tombstone just later stops it", "value", "e1:p1", h4, h5, std::nullopt, false},
      {"a tombstone earlier lets it", "value", "e1:p1", h6, h5, std::nullopt, true},
      {"a stored row with the same clock keeps its place", "chat", "c1", h5, std::nullopt, h5, false},
      {"a stored row with a later clock keeps its place", "chat", "c1", h4, std::nullopt, h5, false},
      {"a stored row with an earlier clock is replaced", "chat", "c1", h6, std::nullopt, h5, true},
      {"a row without hlc loses to a stored one", "attachment", "a1", "", std::nullopt, h4, false},
      {"a row without hlc and a stored one without hlc: the tie keeps local", "attachment", "a1", "", std::nullopt, "",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_row_put_wins(c.table, c.key, c.incoming, c.tomb, c.local), c.wins) << c.what;
  }
}

}  // namespace
}  // namespace tw::core::sync
