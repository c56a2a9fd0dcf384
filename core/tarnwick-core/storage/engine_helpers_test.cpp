/*
 * Compares the engine's small helpers with literals worked out by hand, so a change of byte order,
 * rounding, wording or SQL text fails here. No test touches a file or a database: the SQL is
 * compared as text and is not run.
 */
#include "core/tarnwick-core/storage/engine_helpers.h"

#include <gtest/gtest.h>

#include <array>

#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core {
namespace {

TEST(EngineHelpers, BlobToFloatsReadsLittleEndianAndIgnoresRemainder) {
  // 1.0f, -2.5f, then two stray bytes.
  const std::array<uint8_t, 10> blob = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0, 0xff, 0xff};
  // Ten bytes divided by four give two floats; the second is 0xc0200000, or -2.5f.
  EXPECT_EQ(blob_to_floats(blob), (std::vector<float>{1.0f, -2.5f}));
  EXPECT_TRUE(blob_to_floats({}).empty());
}

TEST(EngineHelpers, GatherRankedCopiesByRankingPosition) {
  const std::vector<std::string> candidates = {"a", "b", "c"};
  const std::vector<size_t> order = {2, 0, 1};
  const std::vector<size_t> positions = {1, 0};
  // Position 1 leads through order[1] = 0 to "a", position 0 through order[0] = 2 to "c". The type
  // is spelled out because it cannot be deduced from a vector passed as a span.
  EXPECT_EQ(gather_ranked<std::string>(candidates, order, positions), (std::vector<std::string>{"a", "c"}));
}

TEST(EngineHelpers, RelocationLines) {
  struct Case {
    std::string_view name;
    uint64_t files, bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"backups", 1, 512 * 1024, "the backups (1 file, 0.5 MB)"},
      {"photos", 3, 15ull * 1048576, "the photo store (3 files, 15 MB)"},
      {"other", 2, 2048ull * 1048576, "2 other files (2.0 GB)"},
      {"other", 1, 0, "1 other file (0.0 MB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(relocation_item_text(c.name, c.files, c.bytes), c.text);
}

TEST(EngineHelpers, OnboardingSelections) {
  const std::string person =
      "(actor_kind = 'user' AND (COALESCE(origin, '') LIKE '%:onboarding' OR COALESCE(origin, '') LIKE "
      "'%:onboarding:picks'))";
  EXPECT_EQ(person_onboarding_union_sql(false, "collection_id"),
            "SELECT collection_id FROM main.log WHERE collection_id IS NOT NULL AND " + person);
  // The first argument adds the locked log; UNION also drops ids found in both.
  EXPECT_EQ(person_onboarding_union_sql(true, "collection_id"),
            "SELECT collection_id FROM main.log WHERE collection_id IS NOT NULL AND " + person +
                " UNION SELECT collection_id FROM locked.log WHERE collection_id IS NOT NULL AND " + person);
  const std::string key = "json_extract(op_json, '$.command.key')";
  const std::string origins = "(origin IS 'first-start' OR origin IS 'ai-setup' OR " + person + ")";
  EXPECT_EQ(onboarding_lines_union_sql(false, key, true),
            "SELECT " + key + " FROM main.log WHERE " + origins + " AND " + key + " IS NOT NULL");
  // IS and COALESCE turn a NULL origin into false rather than NULL, so NOT keeps such rows.
  EXPECT_EQ(onboarding_lines_union_sql(false, key, false),
            "SELECT " + key + " FROM main.log WHERE NOT " + origins + " AND " + key + " IS NOT NULL");
}

TEST(EngineHelpers, ItemContextIsLengthPrefixed) {
  EXPECT_EQ(e2e_item_context("ab"), (std::vector<uint8_t>{0, 0, 0, 2, 'a', 'b'}));
  // An empty id still gives its four length bytes.
  EXPECT_EQ(e2e_item_context(""), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tw::core
