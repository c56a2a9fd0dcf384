/*
 * Checks the reader and writer of a snapshot part against a fixed text and against outside input.
 * One test reads a part and writes it back; the other runs accepted and refused texts, with
 * part_outcome reducing a result to "ok" or the reader's message.
 */
#include "core/tarnwick-core/sync/snapshot_part.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/platform/bytes.h"

namespace tw::core::snapshot_part_test {
namespace {

std::string part_outcome(std::string_view text) {
  auto part = part_from_json(platform::as_bytes(text));
  return part ? std::string("ok") : part.error().message;
}

// Written without spaces and in the writer's own field order, since the round trip compares bytes.
constexpr std::string_view kPartText =
    R"({"ops":[{"t":"put","table":"tag","key":"T1","row":{"id":"T1","name":"x"},"fh":{"_created":"h0"}},)"
    R"({"t":"del","table":"entry","key":"E1"}],"tombs":[{"table":"entry","key":"E2","hlc":"h1"}]})";

TEST(SnapshotPart, WrittenPartReadsBackByteForByte) {
  auto part = part_from_json(platform::as_bytes(kPartText));
  ASSERT_TRUE(part) << part.error().text();
  EXPECT_EQ(part->ops.size(), 2u);
  ASSERT_EQ(part->tombs.size(), 1u);
  EXPECT_EQ(part->tombs[0].key, "E2");
  EXPECT_EQ(write_part_json(*part), kPartText);
  EXPECT_EQ(write_part_json(Part{}), R"({"ops":[],"tombs":[]})");
}

TEST(SnapshotPart, ListsMayBeLeftOutAndOutsideBytesAreChecked) {
  // In array form the lists are taken by position, so "[[]]" gives `ops` and leaves `tombs` out.
  // The unknown `note` is ignored.
  for (std::string_view empty : {"{}", "[]", R"({"note":1})", "[[]]", " [ [ ] , [ ] ] "}) {
    auto part = part_from_json(platform::as_bytes(empty));
    ASSERT_TRUE(part) << empty << ": " << part.error().text();
    EXPECT_EQ(*part, Part{}) << empty;
  }
  // A null list is not a left-out one, and a third array element is one too many. In the UTF-8
  // case, 0xC3 needs a continuation byte and 0x28 is not one.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"ops":[],"ops":[]})", "duplicate field `ops`"},
      {R"({"ops":null})", "invalid type: null, expected a sequence"},
      {"[[],[],[]]", "trailing characters"},
      {R"({"tombs":[{"table":"entry","key":"E"}]})", "missing field `hlc`"},
      {R"({"ops":[{"t":"nope"}]})", "unknown variant `nope`, expected one of `put`, `del`, `doc`, `answer`, `peer`"},
      {"{\"tombs\":[{\"table\":\"entry\",\"key\":\"\xc3\x28\",\"hlc\":\"h\"}]}", "invalid unicode code point"},
      {R"({} {})", "trailing characters"},
      {R"("part")", "invalid type: string \"part\", expected struct Part"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(part_outcome(text), want) << text;
}

}  // namespace
}  // namespace tw::core::snapshot_part_test
