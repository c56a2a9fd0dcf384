/*
 * Calls move_entries_to_collection on a seeded account to which the fixture adds a Log collection
 * with one entry, whose Km is 3. One test moves entries with a property map, one moves an entry
 * whose values find no place, and one checks the refusals. The first two pass the state from
 * before the call to expect_undo_restores, so the undo is tested along with the move.
 */
#include "core/tools/write/move_entries_tool.h"

#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

// Fixed ids, so the tests can name the rows without reading them back.
constexpr std::string_view kLog = "01890000-0000-7000-8000-000000000601";
constexpr std::string_view kKm = "01890000-0000-7000-8000-000000000602";
constexpr std::string_view kLogged = "01890000-0000-7000-8000-000000000603";

class MoveEntriesToolTest : public ShapeToolsTest {
 protected:
  // The four commands run in this order because each refers to rows made before it: the property
  // and the entry need the collection, and the value needs both of them.
  void SetUp() override {
    ShapeToolsTest::SetUp();
    // A second collection whose "Km" holds what Runs calls Distance.
    ASSERT_TRUE(apply(
        {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Log"}})", kLog),
         fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Km","kind":"number"}})", kKm,
                     kLog),
         fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Logged"}})", kLogged, kLog),
         fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":3}}}})", kLogged, kKm)}));
  }
};

// The list names two entries in four mentions, so the count must be 2 and not 4. The map says "km"
// and "distance" where the properties are Km and Distance, so the lookup has to ignore case.
TEST_F(MoveEntriesToolTest, MovesByMapCountingEachEntryOnce) {
  const AccountState before = state();
  auto answer = call(
      "move_entries_to_collection",
      fmt::format(R"({{"entries":["{0}","{1}","{0}","{0}"],"collection":"Runs","property_map":{{"km":"distance"}}}})",
                  kLogged, kIdea));
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(answer->find("moved_count")->as_uint(), 2u);
  EXPECT_EQ(answer->find("collection")->as_string(), "Runs");
  EXPECT_EQ(answer->find("collection_id")->as_string(), kRuns);
  EXPECT_EQ(answer->find("values_left_behind")->as_uint(), 0u);
  // With nothing left behind there is no "problems" member at all, not an empty list.
  EXPECT_EQ(answer->find("problems"), nullptr);
  const AccountState after = state();
  for (const auto& e : after.s.entries) {
    if (e.id == kLogged || e.id == kIdea) {
      EXPECT_EQ(e.collection_id, kRuns) << e.title;
    }
  }
  bool carried = false;
  for (const auto& v : after.s.values) carried |= v.entry_id == kLogged && v.property_id == kDistance;
  EXPECT_TRUE(carried) << "Km reached Distance through the map";
  expect_undo_restores(answer, before);
}

TEST_F(MoveEntriesToolTest, ValuesWithoutATargetAreCountedAsLeftBehind) {
  const AccountState before = state();
  auto answer =
      call("move_entries_to_collection", fmt::format(R"({{"entries":["{}"],"collection":"Books"}})", kMorningRun));
  ASSERT_TRUE(answer) << answer_text(answer);
  // At least one and not an exact number, so the test holds if Morning run is seeded with more
  // values.
  EXPECT_GE(answer->find("values_left_behind")->as_uint(), 1u);
  ASSERT_NE(answer->find("problems"), nullptr);
  expect_undo_restores(answer, before);
}

TEST_F(MoveEntriesToolTest, RefusalsWriteNothing) {
  EXPECT_EQ(refused("move_entries_to_collection", R"({"entries":[],"collection":"Runs"})"),
            "invalid: No entries to move. | Pass entries: a list of entry ids from query_entries.");
  // The value 5 is refused for being no text before the key Km is looked up.
  EXPECT_EQ(refused("move_entries_to_collection",
                    fmt::format(R"({{"entries":["{}"],"collection":"Runs","property_map":{{"Km":5}}}})", kLogged)),
            "invalid: property_map[Km] must be a property name or id. | Map names to names: {\"Km\": \"Distance\"}.");
  // Logged comes from Log, for which the fixture makes Km but no Pace, so it is the key's lookup
  // that fails.
  EXPECT_NE(
      refused("move_entries_to_collection",
              fmt::format(R"({{"entries":["{}"],"collection":"Runs","property_map":{{"Pace":"Distance"}}}})", kLogged))
          .find("notFound"),
      std::string::npos);
  // Two things are wrong here, the global collection and the 5 in the map. The target is checked
  // first, so its refusal is the one expected.
  EXPECT_NE(refused("move_entries_to_collection",
                    fmt::format(R"({{"entries":["{}"],"collection":"Everything","property_map":{{"Km":5}}}})", kLogged))
                .find("global collection"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::tools::test_support
