// Devices of one account editing apart and meeting again through the in-memory box: every round
// is the cloud client's (push, then pull until the box has no more), every change goes through
// the engines' own write path, and in the end every device holds the same data with no edit lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"

namespace tw::core::sync {
namespace {

class ConvergenceTest : public sync_test::SyncAccountTest {
 protected:
  // A and B both hold collection "Books" with its text property and entry "Dune".
  void books_on_both() {
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Notes","kind":"text"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  }
  int64_t sync_log_lines(std::string_view id) {
    return std::stoll(rows(id, "SELECT CAST(count(*) AS TEXT) FROM main.log WHERE origin = 'sync'"));
  }
};

TEST_F(ConvergenceTest, ACollectionAndEntryArriveAsOneLogLinePerRemoteLineWithTheSendersActor) {
  ASSERT_NO_FATAL_FAILURE(books_on_both());
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
  // Each of A's lines changed something here, so each left exactly one log line of origin
  // "sync", written in the name of A's person on A.
  EXPECT_EQ(sync_log_lines("dev-b"), static_cast<int64_t>(box_.chain("dev-a").size()));
  EXPECT_EQ(rows("dev-b", "SELECT DISTINCT device_id || ' ' || actor_kind || ' ' || actor_name FROM main.log "
                          "WHERE origin = 'sync'"),
            rows("dev-a", "SELECT DISTINCT device_id || ' ' || actor_kind || ' ' || actor_name FROM main.log "
                          "WHERE origin IS NULL AND entry_id = 'e1'"));
  EXPECT_EQ(rows("dev-b", "SELECT DISTINCT device_id FROM main.log WHERE origin = 'sync'"), "dev-a\n");
  // A line that changes nothing here writes no log line: the same pull once more applies nothing.
  const int64_t before = sync_log_lines("dev-b");
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  EXPECT_EQ(sync_log_lines("dev-b"), before);
}

TEST_F(ConvergenceTest, ConcurrentEditsOfOneEntryEndAlikeOnBothDevices) {
  struct Case {
    const char* name;
    const char* on_a;
    const char* on_b;
    const char* expect;  // a row of data_of that both hold afterwards
    const char* gone;    // a row neither holds afterwards
  };
  const std::array<Case, 2> cases{{
      {"the same field takes the later clock", R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})",
       R"({"op":"updateEntry","id":"e1","title":"Children of Dune"})", "e e1 c1 Children of Dune -",
       "Dune Messiah"},
      {"different fields both stay", R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})",
       R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"text":"sand"}})", "v e1 p1 sand", "e e1 c1 Dune -"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    order_.clear();
    box_ = tw::testing::FakeBox(std::string(sync_test::kAccountBase));
    std::filesystem::remove_all(sandbox_.dir() / "devices");
    ASSERT_NO_FATAL_FAILURE(books_on_both());
    // A edits first, B later: B's clock is the later one.
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {c.on_a}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {c.on_b}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    const std::string a = data_of("dev-a");
    EXPECT_EQ(data_of("dev-b"), a);
    EXPECT_NE(a.find(c.expect), std::string::npos) << a;
    EXPECT_EQ(a.find(c.gone), std::string::npos) << a;
    // The winning title's clock is the one its writer gave it, on both devices.
    const char* title_clock = "SELECT COALESCE(json_extract(field_hlc_json, '$.title'), '-') FROM main.entry WHERE id = 'e1'";
    EXPECT_EQ(rows("dev-a", title_clock), rows("dev-b", title_clock));
    EXPECT_NE(rows("dev-a", title_clock), "-\n");
  }
}

TEST_F(ConvergenceTest, AnEditThatLosesToALaterLocalOneWritesNoLogLine) {
  ASSERT_NO_FATAL_FAILURE(books_on_both());
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Old"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"updateEntry","id":"e1","title":"New"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  const int64_t before = sync_log_lines("dev-b");
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  EXPECT_EQ(sync_log_lines("dev-b"), before);
  EXPECT_NE(data_of("dev-b").find("e e1 c1 New -"), std::string::npos);
}

TEST_F(ConvergenceTest, ConcurrentEditsOfOneDocumentMergeIntoBothCopies) {
  ASSERT_NO_FATAL_FAILURE(books_on_both());
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
                                             R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"alpha\n\nbeta"}})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  ASSERT_NE(data_of("dev-b").find("d e1 p2 alpha"), std::string::npos) << data_of("dev-b");
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdownFrom","base":"alpha\n\nbeta","markdown":"alpha one\n\nbeta"}})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdownFrom","base":"alpha\n\nbeta","markdown":"alpha\n\nbeta two"}})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  const std::string a = data_of("dev-a");
  EXPECT_EQ(data_of("dev-b"), a);
  EXPECT_NE(a.find("one"), std::string::npos) << a;
  EXPECT_NE(a.find("two"), std::string::npos) << a;
  // The merged version is what both keep as the document's sync state.
  EXPECT_EQ(rows("dev-a", "SELECT inc FROM main.sync_doc WHERE entry_id = 'e1' AND property_id = 'p2'"),
            rows("dev-b", "SELECT inc FROM main.sync_doc WHERE entry_id = 'e1' AND property_id = 'p2'"));
}

TEST_F(ConvergenceTest, ABodyStartedApartOnEveryDeviceKeepsEveryParagraphInEveryOrderOfDelivery) {
  // Each device writes the first body of the same entry on its own; whoever pushes first and
  // whoever pulls first, every paragraph ends on every device and no text is set aside.
  struct Case {
    const char* name;
    std::vector<std::string> writers;  // the devices that start the body, in this order
    std::vector<std::string> rounds;   // the order of the rounds after that
  };
  const std::array<Case, 4> cases{{
      {"A pushes first", {"dev-a", "dev-b"}, {"dev-a", "dev-b", "dev-a", "dev-c"}},
      {"B pushes first", {"dev-a", "dev-b"}, {"dev-b", "dev-a", "dev-b", "dev-c"}},
      {"a third device takes A then B", {"dev-a", "dev-b"}, {"dev-a", "dev-c", "dev-b", "dev-c", "dev-a"}},
      {"three writers", {"dev-a", "dev-b", "dev-c"}, {"dev-c", "dev-b", "dev-a", "dev-c", "dev-b"}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    order_.clear();
    box_ = tw::testing::FakeBox(std::string(sync_test::kAccountBase));
    std::filesystem::remove_all(sandbox_.dir() / "devices");
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b", "dev-c"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    for (const char* id : {"dev-a", "dev-b", "dev-c"}) ASSERT_NO_FATAL_FAILURE(round(id));
    for (const std::string& id : c.writers) {
      ASSERT_NO_FATAL_FAILURE(apply_on(id, {fmt::format(
          R"({{"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{{"type":"replaceMarkdown","markdown":"paragraph of {}"}}}})",
          id)}));
    }
    for (const std::string& id : c.rounds) ASSERT_NO_FATAL_FAILURE(round(id));
    const std::string a = data_of("dev-a");
    EXPECT_EQ(data_of("dev-b"), a);
    EXPECT_EQ(data_of("dev-c"), a);
    for (const std::string& id : c.writers) EXPECT_NE(a.find("paragraph of " + id), std::string::npos) << a;
    for (const char* id : {"dev-a", "dev-b", "dev-c"}) {
      const std::string side = state(id, SyncStateKey::kSide).value_or("main");
      EXPECT_EQ(rows(id, fmt::format("SELECT CAST(count(*) AS TEXT) FROM {}.sync_conflict", side)), "0\n") << id;
    }
    // All of them hold the document as one incarnation.
    const char* inc = "SELECT inc FROM main.sync_doc WHERE entry_id = 'e1' AND property_id = 'p2'";
    EXPECT_EQ(rows("dev-b", inc), rows("dev-a", inc));
    EXPECT_EQ(rows("dev-c", inc), rows("dev-a", inc));
  }
}

TEST_F(ConvergenceTest, ThreeDevicesEndEqualAfterCrossedEditsInEveryOrderOfRounds) {
  std::array<std::string, 3> order{"dev-a", "dev-b", "dev-c"};
  int run = 0;
  do {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    devices_.clear();
    order_.clear();
    box_ = tw::testing::FakeBox(std::string(sync_test::kAccountBase));
    std::filesystem::remove_all(sandbox_.dir() / "devices");
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b", "dev-c"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Notes","kind":"text"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    ASSERT_NO_FATAL_FAILURE(round("dev-c"));
    // Crossed edits: the same title on all three, each device's own field or entry besides.
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"A"})",
                                               R"({"op":"createEntry","id":"ea","collectionId":"c1","title":"From A"})"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"updateEntry","id":"e1","title":"B"})",
                                               R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"text":"b notes"}})"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-c", {R"({"op":"updateEntry","id":"e1","title":"C"})",
                                               R"({"op":"createEntry","id":"ec","collectionId":"c1","title":"From C"})"}));
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& id : order) ASSERT_NO_FATAL_FAILURE(round(id));
    }
    const std::string a = data_of("dev-a");
    EXPECT_EQ(data_of("dev-b"), a);
    EXPECT_EQ(data_of("dev-c"), a);
    EXPECT_NE(a.find("e e1 c1 C -"), std::string::npos) << a;  // C edited last
    EXPECT_NE(a.find("e ea c1 From A"), std::string::npos) << a;
    EXPECT_NE(a.find("e ec c1 From C"), std::string::npos) << a;
    EXPECT_NE(a.find("v e1 p1 b notes"), std::string::npos) << a;
    ++run;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(run, 6);
}

}  // namespace
}  // namespace tw::core::sync
