/*
 * Checks the shared helpers of the read answers one by one, on records built in memory and without
 * an engine. Most tests compare the finished JSON or message text, so key order and number format
 * are part of what they hold fixed.
 */
#include "core/tools/read/read_answers.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tools/fmt/entry_json.h"

namespace tw::tools {
namespace {

// The next cursor is the offset after the page, written as text: offset 2 and limit 2 give items 3
// and 4 and the cursor "4". From offset 4 one item is left, so the page is short and has no
// cursor. Offset 9 lies past the end and gives an empty page, not an error, with the total still
// 5.
TEST(ReadAnswers, PageListCutsAtTheOffset) {
  const std::vector<int> items = {1, 2, 3, 4, 5};
  auto mid = page_list<int>(items, 2, 2);
  EXPECT_EQ(std::vector<int>(mid.items.begin(), mid.items.end()), (std::vector<int>{3, 4}));
  EXPECT_EQ(mid.next_cursor, "4");
  EXPECT_EQ(mid.total, 5u);
  auto last = page_list<int>(items, 4, 2);
  EXPECT_EQ(std::vector<int>(last.items.begin(), last.items.end()), (std::vector<int>{5}));
  EXPECT_EQ(last.next_cursor, std::nullopt);
  auto past = page_list<int>(items, 9, 2);
  EXPECT_TRUE(past.items.empty());
  EXPECT_EQ(past.next_cursor, std::nullopt);
  EXPECT_EQ(past.total, 5u);
}

TEST(ReadAnswers, UnexpectedAnswerNamesQueryKindAndFields) {
  core::EntriesAnswer entries;
  entries.total = 3;
  entries.held_back = 1;
  EngineError e = unexpected_answer_error("entry", core::QueryAnswer{entries});
  EXPECT_EQ(e.code, ErrorCode::Internal);
  EXPECT_EQ(e.message, "The entry query answered Entries { entries: [], next_cursor: None, total: 3, held_back: 1 }");
  EXPECT_EQ(e.fix, "This is a bug in the engine. Try again; if it repeats, report it with this message.");
  EXPECT_EQ(unexpected_answer_error("entries", core::QueryAnswer{core::TreeAnswer{}}).message,
            "The entries query answered Tree { nodes: [] }");

  // The trend tool's answer of the wrong kind shows every member of the records inside it.
  core::TrendAnswer trend;
  trend.points = {pure::TrendPoint{.start = 1735689600000, .label = "2025", .value = 5.0, .count = 2}};
  // A large whole slope must come out in exponent form, as Some(1e16), while the point's value of
  // 5.0 keeps its decimal.
  trend.slope = 1e16;
  trend.direction = "up";
  trend.unit = "km";
  EXPECT_EQ(unexpected_answer_error("trend", core::QueryAnswer{trend}).message,
            "The trend query answered Trend { points: [TrendPoint { start: 1735689600000, label: \"2025\", "
            "value: Some(5.0), count: 2 }], slope: Some(1e16), direction: \"up\", unit: Some(\"km\") }");
  EXPECT_EQ(answer_debug_text(core::QueryAnswer{core::StorageAnswer{}}),
            "Storage { facts: StorageFacts { database_path: None, text_bytes: 0, files: FileTally { count: 0, "
            "bytes: 0 }, files_here: None, files_not_here: None, files_synced: FileTally { count: 0, bytes: 0 }, "
            "files_device_only: FileTally { count: 0, bytes: 0 }, places: PlaceCounts { cloud: 0, end_to_end: 0, "
            "device: 0 }, sync_on: false } }");
}

TEST(ReadAnswers, WriterKindsAndReasons) {
  EXPECT_EQ(actor_kind_json(schema::ActorKind::Automation), "automation");
  EXPECT_EQ(actor_kind_json(schema::ActorKind::Mcp), "mcp");
  EngineError e = writer_kind_error("desktop");
  EXPECT_EQ(e.code, ErrorCode::Invalid);
  EXPECT_EQ(e.message, "\"desktop\" is not a writer kind.");
  EXPECT_EQ(e.fix, "Use user, ai, twk, mcp, folder, import or automation.");

  // The tool is set before the chat id, yet chatId is expected first: the keys come out in sorted
  // order, not in the order of assignment.
  core::Reason r;
  r.tool = "read";
  r.chat_id = "ch1";
  EXPECT_EQ(json::to_text(reason_json(r)), R"({"chatId":"ch1","tool":"read"})");
  r.signature = core::DeviceSignature{.at = 1700000000000, .sig = "c2ln"};
  // Keys the engine does not know are kept and written beside the known ones, so a reason loses
  // nothing on its way into an answer.
  r.unknown.members = {{"zeta", json::Value(1)}};
  EXPECT_EQ(json::to_text(reason_json(r)),
            R"({"chatId":"ch1","signature":{"at":1700000000000,"sig":"c2ln"},"tool":"read","zeta":1})");
  EXPECT_EQ(json::to_text(device_signature_json({.at = 5, .sig = "x"})), R"({"at":5,"sig":"x"})");
}

// The template asks only for members named id and name, so this small type can stand in for the
// engine's records.
struct NamedRecord {
  std::string id;
  std::string name;
};

// The third record has the id "RUNS", which is also the first one's name apart from case. The
// search tests id and name together on one record before moving on, so the earlier name match
// beats the later exact id. Searching all ids first would return the third record instead.
TEST(ReadAnswers, FindByIdOrNameMatchesNamesAsTheCatalogueDoes) {
  const std::vector<NamedRecord> records = {{"a1", "Runs"}, {"a2", "Élan"}, {"RUNS", "Other"}};
  std::span<const NamedRecord> s(records);
  EXPECT_EQ(find_by_id_or_name(s, "RUNS"), &records[0]);  // the first match wins, by name here
  EXPECT_EQ(find_by_id_or_name(s, "a2"), &records[1]);
  // Names are trimmed and lower-cased with the full Unicode mapping, as every lookup does.
  EXPECT_EQ(find_by_id_or_name(s, "élan"), &records[1]);
  EXPECT_EQ(find_by_id_or_name(s, " runs "), &records[0]);
  EXPECT_EQ(find_by_id_or_name(s, " a2 "), &records[1]);
  EXPECT_EQ(find_by_id_or_name(s, "Run"), nullptr);
}

// No argument means no filter, so it matches. "P1" fails because ids are case-sensitive, and
// "Distanc" because part of a name is not enough.
TEST(ReadAnswers, PropertyMatchesByIdOrTrimmedName) {
  EXPECT_TRUE(property_matches("p1", "Distance", std::nullopt));
  EXPECT_TRUE(property_matches("p1", "Distance", "p1"));
  EXPECT_TRUE(property_matches("p1", "Distance", "  distance "));
  EXPECT_TRUE(property_matches("p2", "Žalia", "žALIA"));
  EXPECT_FALSE(property_matches("p1", "Distance", "P1"));
  EXPECT_FALSE(property_matches("p1", "Distance", "Distanc"));
}

// "@icon" looks like a built-in key but has no label of its own, and "p2" belongs to no property
// given. Both fall through and come back unchanged.
TEST(ReadAnswers, ViewKeyLabels) {
  core::PropertyRow p;
  p.id = "p1";
  p.name = "Distance";
  const core::PropertyRow* props[] = {&p};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"@date", "Entry date"},         {"@title", "Title"},           {"@createdAt", "Created at"},
      {"@updatedAt", "Updated at"},    {"@collection", "Collection"}, {"p1", "Distance"},
      {"@icon", "@icon"},              {"p2", "p2"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(view_key_label(key, props), label) << key;
}

// 1e300 is a whole number too, but it lies above 2^53, so it stays a double and is written with an
// exponent.
TEST(ReadAnswers, NumbersWholeAsIntegers) {
  EXPECT_EQ(json::to_text(number_json(42.0)), "42");
  EXPECT_EQ(json::to_text(number_json(-4.0)), "-4");
  EXPECT_EQ(json::to_text(number_json(42.5)), "42.5");
  EXPECT_EQ(json::to_text(number_json(std::nullopt)), "null");
  EXPECT_EQ(json::to_text(number_json(1e300)), "1e+300");
}

// The time zone is pinned because the expected text holds a date. The leaf has no "children"
// member at all, rather than an empty list.
TEST(ReadAnswers, TreeNodeChildrenOnlyWhenCarried) {
  platform::ScopedEnvVar tz("TZ", "UTC");
  core::TreeNode leaf;
  leaf.entry.id = "e2";
  leaf.entry.title = "Leaf";
  leaf.entry.collection_id = "c1";
  leaf.entry.collection_name = "Runs";
  leaf.entry.all_day = true;
  EXPECT_EQ(json::to_text(tree_node_json(leaf)),
            R"({"child_count":0,"collection":"Runs","collection_id":"c1","date":"1970-01-01","id":"e2","title":"Leaf"})");
  core::TreeNode root;
  root.entry = leaf.entry;
  root.entry.id = "e1";
  root.child_count = 4;  // the engine may cut the children at the depth; the count stays whole
  root.children = {leaf};
  const std::string text = json::to_text(tree_node_json(root));
  // Only the start is compared: it shows the root's count of 4 beside the one child carried, and
  // that the child is written by the same rules, with its own count of 0.
  EXPECT_TRUE(text.starts_with(R"({"child_count":4,"children":[{"child_count":0,)")) << text;
}

}  // namespace
}  // namespace tw::tools
