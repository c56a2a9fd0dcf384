// A document removed once and made again, then sent whole (a resend after its collection's place
// is set, a snapshot another device heals from): the device that holds the removal takes the new
// text instead of treating it as the body the removal ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/heal.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/tarnwick-core/sync/snapshot_make.h"

namespace tw::core::sync_test {
namespace {

using namespace tw::core::sync;

constexpr const char* kRemadeBodyTurnsText = R"({"op":"updateProperty","id":"p2","kind":"text"})";
constexpr const char* kRemadeBodyTurnsDocument = R"({"op":"updateProperty","id":"p2","kind":"document"})";
constexpr const char* kRemadeBodyWrittenAgain =
    R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"written again"}})";

constexpr const char* kRemadeBodyIncarnation =
    "SELECT inc FROM main.sync_doc WHERE entry_id = 'e1' AND property_id = 'p2'";
constexpr const char* kRemadeBodyRemovalClock =
    "SELECT hlc FROM main.sync_tomb WHERE tbl = 'document' AND key = 'e1:p2'";

class RemadeDocumentsTest : public SyncAccountTest {
 protected:
  // A and B hold entry "Dune" whose body B has seen removed: A wrote it, turned its property
  // into text (the body ends, its words move into a value) and both devices took that in.
  void body_removed_on_both() {
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    ASSERT_NO_FATAL_FAILURE(apply_on(
        "dev-a",
        {R"({"op":"createCollection","id":"c1","name":"Books"})",
         R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
         R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})",
         R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"first body"}})"}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {kRemadeBodyTurnsText}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    ASSERT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.sync_tomb WHERE tbl = 'document'"), "1\n");
    ASSERT_EQ(rows("dev-b", "SELECT markdown FROM main.document"), "");
  }
  std::string body_of(std::string_view id) {
    return rows(id, "SELECT markdown FROM main.document WHERE entry_id = 'e1' AND property_id = 'p2'");
  }
};

TEST_F(RemadeDocumentsTest, ABodyMadeAgainAndResentWholeReachesTheDeviceHoldingItsRemoval) {
  struct Case {
    const char* name;
    bool move_first;        // the collection's place is set before the body is made again
    bool push_before_move;  // A's lines of the new body go out before the collection is resent
  };
  const std::vector<Case> cases = {{"made again, then resent in the same push", false, false},
                                   {"resent after the body went out", false, true},
                                   {"resent, then made again before the push", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    order_.clear();
    box_ = tw::testing::FakeBox(std::string(kAccountBase));
    std::filesystem::remove_all(sandbox_.dir() / "devices");
    ASSERT_NO_FATAL_FAILURE(body_removed_on_both());
    const auto set_place = [&] {
      auto placed =
          engine("dev-a").set_item_place(Actor::user("dev-a"), SyncItemKind::Collection, "c1", SyncPlace::Cloud);
      ASSERT_TRUE(placed) << placed.error().text();
    };
    if (c.move_first) {
      ASSERT_NO_FATAL_FAILURE(set_place());
    }
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {kRemadeBodyTurnsDocument, kRemadeBodyWrittenAgain}));
    if (c.push_before_move) {
      ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    }
    if (!c.move_first) {
      ASSERT_NO_FATAL_FAILURE(set_place());
    }
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    ASSERT_EQ(body_of("dev-a"), "written again\n");
    EXPECT_EQ(body_of("dev-b"), body_of("dev-a"));
    EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
    // Both hold the new body under the incarnation the removal's clock names.
    EXPECT_EQ(rows("dev-a", kRemadeBodyIncarnation), rows("dev-a", kRemadeBodyRemovalClock));
    EXPECT_EQ(rows("dev-b", kRemadeBodyIncarnation), rows("dev-a", kRemadeBodyIncarnation));
    // Later edits of the new body still land.
    ASSERT_NO_FATAL_FAILURE(apply_on(
        "dev-a",
        {R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"and edited"}})"}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    EXPECT_EQ(body_of("dev-b"), "and edited\n");
  }
}

TEST_F(RemadeDocumentsTest, ABodyMadeAgainReachesADeviceHealingFromTheSnapshot) {
  ASSERT_NO_FATAL_FAILURE(body_removed_on_both());
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {kRemadeBodyTurnsDocument, kRemadeBodyWrittenAgain}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kHalted, "snapshotRequired"));
  auto made = engine("dev-a").sync_make_snapshot(signer("dev-a"));
  ASSERT_TRUE(made) << made.error().text();
  auto healed = engine("dev-b").adopt_snapshot(*made);
  ASSERT_TRUE(healed) << healed.error().text();
  ASSERT_EQ(body_of("dev-a"), "written again\n");
  EXPECT_EQ(body_of("dev-b"), body_of("dev-a"));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(rows("dev-b", kRemadeBodyIncarnation), rows("dev-a", kRemadeBodyIncarnation));
}

}  // namespace
}  // namespace tw::core::sync_test
