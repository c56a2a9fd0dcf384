/*
 * Covers the parts of the feed code that need no network: reading and writing the JSON records,
 * choosing this build's entry and version, and wording a status. The entries are keyed
 * "linux-x64", so the expectations on platform_file hold for a build with that platform name.
 */
#include "core/twk/update/feed.h"

#include <gtest/gtest.h>

#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

TEST(UpdateFeed, ReadsEntriesByTheRecordsRules) {
  auto feed = parse_feed(R"({"version":"0.1.7","extra":{"a":1},"files":{
      "linux-x64":{"url":"https://d/x","sha256":"AB","size":1024,"signature":null,"other":true,"version":"0.1.8"},
      "Linux-x64":{"url":"u","sha256":"s","size":1}}})");
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  // Keys differ by letter case, so "Linux-x64" is an entry of its own and does not replace the one
  // looked up below.
  EXPECT_EQ(feed->files.size(), 2u);
  ASSERT_NE(platform_file(*feed), nullptr);
  EXPECT_EQ(platform_file(*feed)->size, 1024u);
  // A JSON null reads the same as a missing optional field.
  EXPECT_FALSE(platform_file(*feed)->signature);
  EXPECT_EQ(feed_version(*feed), "0.1.8");
  // The array form, with trailing optional fields left out.
  auto entry = parse_file_ref(R"(["https://d/x","ab",3])");
  ASSERT_TRUE(entry.has_value()) << entry.error().text();
  EXPECT_EQ(entry->size, 3u);
  // A repeated key inside files keeps the later entry.
  auto repeated = parse_feed(R"({"version":"0.1.7","files":{"linux-x64":{"url":"a","sha256":"s","size":1},
                                  "linux-x64":{"url":"b","sha256":"s","size":2}}})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(platform_file(*repeated)->url, "b");
  // Without files the map is empty and the feed's version is offered.
  auto bare = parse_feed(R"({"version":"0.1.7"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->files.empty());
  EXPECT_EQ(platform_file(*bare), nullptr);
  EXPECT_EQ(feed_version(*bare), "0.1.7");
}

// A repeated key fails inside a record, both at the top and in an entry, while a repeated platform
// name under files is accepted. The other texts have a null map, a missing or mistyped field, a
// size that is no unsigned whole number, or text after the document.
TEST(UpdateFeed, RefusesWhatIsNoFeed) {
  const char* bad[] = {
      R"({"version":"0.1.7","version":"0.1.8"})",
      R"({"version":"0.1.7","files":null})",
      R"({"files":{}})",
      R"({"version":7})",
      R"({"version":"0.1.7","files":{"linux-x64":{"url":"u","sha256":"s","size":12.5}}})",
      R"({"version":"0.1.7","files":{"linux-x64":{"url":"u","sha256":"s","size":-1}}})",
      R"({"version":"0.1.7","files":{"linux-x64":{"url":"u","size":1}}})",
      R"({"version":"0.1.7"} x)",
      R"({"version":"0.1.7","files":{"linux-x64":{"url":"u","sha256":"s","size":1,"url":"v"}}})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_feed(text).has_value()) << text;
}

// The feed has no files here, so its own version is the one tested. A leading "v", a trailing
// space, a suffix and an overlong number each fail.
TEST(UpdateFeed, OfferedVersionMustBePlain) {
  for (const char* v : {"v0.1.7", "0.1.7 ", "0.1.7-beta", "0.1.1234567"}) {
    Feed feed;
    feed.version = v;
    auto r = feed_version(feed);
    ASSERT_FALSE(r.has_value()) << v;
    EXPECT_EQ(r.error().text(), "The twk feed names no valid version. Nothing was changed.");
  }
}

TEST(UpdateFeed, EntryWritingForm) {
  FileRef f{"https://d/x", "ab", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // signature and version are written as null when absent, but notes and signatureV2 are left out
  // altogether; the second expectation shows them appended once set.
  EXPECT_EQ(file_ref_json(f), R"({"url":"https://d/x","sha256":"ab","size":3,"signature":null,"version":null})");
  f.notes = "n";
  f.signatureV2 = "cd";
  EXPECT_EQ(file_ref_json(f),
            R"({"url":"https://d/x","sha256":"ab","size":3,"signature":null,"version":null,"notes":"n","signatureV2":"cd"})");
}

TEST(UpdateFeed, StatusTexts) {
  EXPECT_EQ(status_text(301), "301 Moved Permanently");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace tw::update
