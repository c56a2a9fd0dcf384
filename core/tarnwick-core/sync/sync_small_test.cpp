/*
 * Checks the small sync functions in two ways. The upsert runs against a real engine whose sync
 * tables the fixture makes first, and is read back through sync_doc_get. The text functions need
 * no database, so each is driven by a table of inputs and expected results in a loop.
 */
#include "core/tarnwick-core/sync/sync_small.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// Opens the engine and makes the sync tables before each test, since sync_doc_put writes to a
// table that must already exist. A fatal failure in SetUp keeps the test body from running.
class SyncSmallRecordsTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }
};

TEST_F(SyncSmallRecordsTest, ADocumentRecordPutTwiceKeepsTheSecond) {
  const Blob first = {1, 2, 3};
  const Blob second = {9};
  auto got = engine().write([&](Connection& c) -> Result<std::optional<SyncDocRecord>> {
    // Both puts and the read share one engine write, and an error from either put ends it early
    // and surfaces in `got`.
    if (auto r = sync_doc_put(c, "e1", "p1", "inc-1", first); !r) return fail(std::move(r.error()));
    if (auto r = sync_doc_put(c, "e1", "p1", "inc-2", second); !r) return fail(std::move(r.error()));
    return sync_doc_get(c, "e1", "p1");
  });
  ASSERT_TRUE(got) << got.error().text();
  // `got` holds an optional inside a result; this second check must pass before the double
  // dereference below.
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, (SyncDocRecord{"inc-2", second}));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc"), 1);
}

TEST(SyncSmallFunctionsTest, MemberKindsAreReadByTheirExactNames) {
  // The refused texts cover other letter case, the empty text, a longer word and a leading space,
  // so neither prefix matching nor trimming would pass.
  const std::pair<std::string_view, std::optional<MemberKind>> cases[] = {
      {"tag", MemberKind::Tag}, {"relation", MemberKind::Relation}, {"file", MemberKind::File},
      {"Tag", std::nullopt},    {"FILE", std::nullopt},             {"", std::nullopt},
      {"tags", std::nullopt},   {" tag", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(member_kind_from_str(text), want);
  }
}

TEST(SyncSmallFunctionsTest, OnlyFilePartsWithAnIdNameAttachments) {
  using Ids = std::vector<std::string>;
  // The lists show that array order and repeats are kept. The refused elements fail one condition
  // each: type in other case, numeric id, no id, a bare string, no type. The last inputs are an
  // object instead of an array, and texts that do not parse.
  const std::pair<std::string_view, Ids> cases[] = {
      {R"([{"type":"text","text":"hi"},{"type":"file","attachmentId":""},{"type":"file","attachmentId":"a"}])",
       Ids{"a"}},
      {R"([{"type":"file","attachmentId":"b"},{"type":"file","attachmentId":"a"},{"type":"file","attachmentId":"b"}])",
       Ids{"b", "a", "b"}},
      {R"([{"type":"File","attachmentId":"a"},{"type":"file","attachmentId":7},{"type":"file"},"file",{"attachmentId":"c"}])",
       Ids{}},
      {R"({"type":"file","attachmentId":"a"})", Ids{}},
      {"not json", Ids{}},
      {"", Ids{}},
      {R"([{"type":"file","attachmentId":"a"})", Ids{}},
  };
  for (const auto& [parts, want] : cases) {
    SCOPED_TRACE(std::string(parts));
    EXPECT_EQ(message_part_attachment_ids(parts), want);
  }
}

TEST(SyncSmallFunctionsTest, EscapedTextsLoseTheirQuotesAtBothEnds) {
  // The two ends differ: a leading quote is written as backslash and quote, so stripping stops at
  // the backslash and the escape stays whole, while at the end the quote goes and its backslash
  // remains.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\\there"},
      {R"(say "hi" now)", R"(say \"hi\" now)"},
      // The writer's closing quote and the escaped one both go; the backslash stays.
      {R"(ends "quoted")", R"(ends \"quoted\)"},
      {R"("starts)", R"(\"starts)"},
      {"back\\slash", "back\\\\slash"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(json_escaped_text(text), want);
  }
}

}  // namespace
}  // namespace tw::core::sync
