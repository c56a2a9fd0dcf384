// The walk's global-collection and attachment phases on small v1 databases.
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/walk/phases.h"
#include "core/importer/walk/prepasses.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::js;
using test_support::note_count;
using test_support::v1_of;

// Runs the global-collection and attachment phases singly and checks the commands they leave in
// the state's slots, together with the row fates and notes in its tally. A test builds a v1 copy,
// lets prepare_file_walk attach it and run the prepasses, then calls one phase. The state keeps a
// pointer to the copy, so the copy must outlive it, and blob bytes are filled in before the
// prepasses run. Commands are compared by index, so the order of rows matters in the expected
// values.
void prepare_file_walk(ConversionState& state, const V1Copy& v1) {
  state.v1 = &v1;
  run_prepasses(state);
}

// The positions cover a number, numeric text, text with blanks, a missing value, a boolean and a
// value far below zero.
TEST(WalkGlobalCollections, PositionOrderKeysMembersAndTimes) {
  V1Copy v1 = v1_of({{"global_views",
                      {{"g1", R"({"position":2,"name":"Two","created_at":"2024-01-01","updated_at":"2024-01-01"})"},
                       {"g2", R"({"position":"1","created_at":"2024-01-01","updated_at":"2024-02-01"})"},
                       {"g3", R"({"name":"None","document":{"collections":{"ids":["a",3,"b"],"mode":"exclude"}}})"},
                       {"g4", R"({"position":-200000000000,"document":"{\"collections\":{\"mode\":\"Include\"}}"})"},
                       {"g5", R"({"position":" 7.6 ","deleted_at":"2024-03-01"})"},
                       {"g6", R"({"position":true})"}}}});
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_global_collections(state);
  const auto made = commands_of<core::CreateGlobalCollection>(state, Slot::GlobalCollections);
  std::vector<std::string> order;
  for (const auto* g : made) order.push_back(g->id);
  // Rows are sorted by position, and one without a usable number sorts as 0. That puts g3 and g6
  // after the negative g4 and before g2 at 1, and between themselves they keep their row order.
  EXPECT_EQ(order, (std::vector<std::string>{"g4", "g3", "g6", "g2", "g1", "g5"}));
  // The key is 100000000000 plus the rounded position. For g4 the sum would be -100000000000, so
  // it stops at twelve zeros.
  EXPECT_EQ(made[0]->order_key, "000000000000");
  // Sorting as 0 does not earn a key: neither the missing position nor the boolean one produces an
  // order key.
  EXPECT_FALSE(made[1]->order_key.has_value());
  EXPECT_FALSE(made[2]->order_key.has_value());
  EXPECT_EQ(made[3]->order_key, "100000000001");
  EXPECT_EQ(made[4]->order_key, "100000000002");
  // The blanks around 7.6 are ignored and the value rounds to 8.
  EXPECT_EQ(made[5]->order_key, "100000000008");
  EXPECT_EQ(made[1]->settings->members.mode, core::MembersMode::Exclude);
  // The number 3 in the id list is not a string and is left out, while the ids around it keep
  // their order.
  EXPECT_EQ(made[1]->settings->members.ids, (std::vector<std::string>{"a", "b"}));
  // The document of g4 is JSON held in a string and is still read. An include mode that lists no
  // ids ends as All.
  EXPECT_EQ(made[0]->settings->members.mode, core::MembersMode::All);
  EXPECT_EQ(made[3]->name, "Untitled");
  EXPECT_EQ(made[5]->deleted_at, parse_v1_time_ms("2024-03-01"));
  // Only g2's update differs from its creation.
  const auto times = commands_of<core::SetRowTimes>(state, Slot::GlobalCollections);
  // In g1 both times are equal, and the other rows have no update time, so one command is enough.
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0]->id, "g2");
  EXPECT_EQ(times[0]->table, core::RowTimesTable::GlobalCollection);
  // The deleted g5 counts as imported too, because it is created with its deletion time instead of
  // being left out.
  for (const auto* g : made) EXPECT_EQ(*find_row_fate(state.tally, "global_views", g->id), RowFate::imported());
}

// A limit above 2^32 - 1 was dropped without a word; it is clamped and the report counts it.
TEST(WalkGlobalCollections, ALimitAboveWhatTheModelHoldsIsClampedAndCounted) {
  V1Copy v1 = v1_of({{"global_views", {{"g1", R"({"name":"","document":{"limits":{"max":5,"huge":5000000000}}})"}}}});
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_global_collections(state);
  const auto made = commands_of<core::CreateGlobalCollection>(state, Slot::GlobalCollections);
  ASSERT_EQ(made.size(), 1u);
  // The map is sorted by key, so huge comes before max. 5000000000 becomes 4294967295, and 5
  // passes through unchanged.
  EXPECT_EQ(made[0]->settings->limits,
            (std::map<std::string, uint32_t, std::less<>>{{"huge", 4294967295u}, {"max", 5}}));
  // The note counts clamped values, not rows or limits: max was in range and adds nothing.
  EXPECT_EQ(state.tally.notes.at(std::string(kV1NumberClampedNote)), 1u);
}

// The three rows cover a document with neither kind nor views, one with a kind only, and one with
// a list of views.
TEST(WalkGlobalCollections, FeedViewSettingsAndPageBackground) {
  V1Copy v1 = v1_of({{"global_views",
                      {{"g1", R"({"name":"","document":{"collections":{"ids":["a"]},"limits":{"max":5,"bad":-1}},
                                  "agent_instructions":"Be brief","builtin_key":"today","background_preset_key":"dawn"})"},
                       {"g2", R"({"name":"Mine","document":{"kind":"board"},"banner_preset_key":"p",
                                  "page_background":{"presetKey":"old","blur":2},"background_preset_key":"new"})"},
                       {"g3", R"({"document":{"views":[{"kind":"table"},{"id":"x","kind":"list"}]}})"}}}});
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_global_collections(state);
  const auto made = commands_of<core::CreateGlobalCollection>(state, Slot::GlobalCollections);
  ASSERT_EQ(made.size(), 3u);
  const auto& s1 = *made[0]->settings;
  // With no kind and no views a single feed view is made up. The empty collection name cannot
  // serve as its title, so the view is called Feed; in g2 the view takes the collection's name.
  ASSERT_EQ(s1.views.size(), 1u);
  EXPECT_EQ(s1.views[0].id, "feed");
  EXPECT_EQ(s1.views[0].kind, core::ViewKind::Feed);
  EXPECT_EQ(s1.views[0].name, "Feed");
  EXPECT_EQ(s1.ai_instructions, "Be brief");
  EXPECT_EQ(s1.builtin_key, "today");
  // A negative limit is dropped rather than clamped to 0, so only max remains.
  EXPECT_EQ(s1.limits, (std::map<std::string, uint32_t, std::less<>>{{"max", 5}}));
  ASSERT_TRUE(made[0]->banner.has_value());
  EXPECT_EQ(made[0]->banner->version, 1u);
  EXPECT_EQ(json::to_text(*made[0]->banner->page_background), R"({"presetKey":"dawn"})");
  // A background preset alone is enough to create a banner, but it does not fill the banner's own
  // preset key.
  EXPECT_FALSE(made[0]->banner->preset_key.has_value());

  const auto& s2 = *made[1]->settings;
  EXPECT_EQ(s2.views[0].kind, core::ViewKind::Board);
  EXPECT_EQ(s2.views[0].name, "Mine");
  EXPECT_EQ(made[1]->banner->preset_key, "p");
  // The separate background_preset_key wins over the presetKey inside page_background, and the
  // other fields of that object, here blur, are kept.
  EXPECT_EQ(json::to_text(*made[1]->banner->page_background), R"({"blur":2,"presetKey":"new"})");

  const auto& s3 = *made[2]->settings;
  ASSERT_EQ(s3.views.size(), 2u);
  // A view without an id is named after its index in the list, counted from 0. One that has an id
  // keeps it.
  EXPECT_EQ(s3.views[0].id, "view-0");
  EXPECT_EQ(s3.views[1].id, "x");
}

TEST(WalkAttachments, MonthsAndExtensions) {
  EXPECT_EQ(attachment_month(parse_v1_time_ms("2024-05-17T23:59:59Z")), "2024-05");
  // This time is -1000 ms. Dividing with truncation towards zero would place it on 1970-01-01, so
  // the month has to be found by rounding down.
  EXPECT_EQ(attachment_month(parse_v1_time_ms("1969-12-31T23:59:59Z")), "1969-12");
  EXPECT_EQ(attachment_month(std::nullopt), "imported");
  // This is one millisecond past 9999-12-30T22:00:00Z. A time beyond the range the month function
  // accepts shares the folder used for files without a time.
  EXPECT_EQ(attachment_month(253'402'207'200'001), "imported");
  EXPECT_EQ(attachment_month(-377'705'023'201'001), "imported");
  EXPECT_EQ(attachment_extension("image/jpeg"), "jpg");
  // The lookup is case-sensitive: JPEG in capitals is an unknown type and falls back to bin.
  EXPECT_EQ(attachment_extension("image/JPEG"), "bin");
  EXPECT_EQ(attachment_extension("application/pdf"), "pdf");
}

// Returns the paths in command order, so the expected list lines up with the attachment rows.
std::vector<std::string> paths_of(const ConversionState& state) {
  std::vector<std::string> out;
  for (const auto* a : commands_of<core::AddAttachment>(state, Slot::Attachments)) out.push_back(a->path);
  return out;
}

// Many rows want a name that is already taken, so the order of rows decides which one gets it
// unchanged.
TEST(WalkAttachments, PathsAreFreeSafeAndSharedByEqualDigests) {
  V1Copy v1 = v1_of({{"attachments",
                      {{"0aaa-1", R"({"original_filename":"a.png","created_at":"2024-05-02","sha256":"s1"})"},
                       {"1b2c-2", R"({"original_filename":"a.png","created_at":"2024-05-03","sha256":"s2"})"},
                       {"1b2c-3", R"({"original_filename":"a.png","created_at":"2024-05-04","sha256":"s3"})"},
                       {"1b2c-4", R"({"original_filename":"a.png","created_at":"2024-05-05","sha256":"s1"})"},
                       {"5", R"({"original_filename":"x:y?.jpg","created_at":"2024-05-06"})"},
                       {"6", R"({"mime_type":"image/webp"})"},
                       {"7", R"({"mime_type":"text/x"})"},
                       {"8", R"({"original_filename":"..","created_at":"2024-05-06"})"},
                       {"9", R"({"original_filename":"a/../b","created_at":"2024-05-06"})"},
                       {"ab", R"({"original_filename":"noext","created_at":"2024-05-06"})"},
                       {"ac", R"({"original_filename":"noext","created_at":"2024-05-06"})"},
                       {"ad", R"({"original_filename":"noext","created_at":"2024-05-06"})"},
                       {"ae", R"({"original_filename":"noext ad","created_at":"2024-05-06"})"},
                       {"af", R"({"original_filename":"noext ad","created_at":"2024-05-06"})"}}}});
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_attachments(state, state);
  // A taken name gets a blank and the first four characters of the row id before its extension,
  // and more characters while that is taken too: 1b2c-2 gives a 1b2c.png, so 1b2c-3 needs five.
  // Row 1b2c-4 has the digest of the first row and reuses its path. Made-up names also occupy
  // their place: ad turns noext into noext ad, so ae and af, which ask for exactly that name, get
  // their own ids appended.
  EXPECT_EQ(paths_of(state), (std::vector<std::string>{"2024-05/a.png", "2024-05/a 1b2c.png", "2024-05/a 1b2c-.png",
                                                       "2024-05/a.png", "2024-05/x-y-.jpg", "imported/6.webp",
                                                       "imported/7.bin", "2024-05/..", "2024-05/a-..-b",
                                                       "2024-05/noext", "2024-05/noext ac", "2024-05/noext ad",
                                                       "2024-05/noext ad ae", "2024-05/noext ad af"}));
  EXPECT_EQ(note_count(state, "fileSharedWithSameSha256"), 1u);
  const auto records = commands_of<core::AddAttachment>(state, Slot::Attachments);
  // Only the path has its characters replaced; the record keeps the name as v1 had it.
  EXPECT_EQ(records[4]->name, "x:y?.jpg");
  EXPECT_EQ(records[5]->name, "6.webp");
  // An unknown type decides only the extension, bin, and is itself kept in the record. A missing
  // type becomes application/octet-stream, even for a file named .jpg.
  EXPECT_EQ(records[6]->mime, "text/x");
  EXPECT_EQ(records[4]->mime, "application/octet-stream");
  EXPECT_FALSE(records[5]->created_at.has_value());
  // There is one entry per record, including the one that shares its path, so indexes here match
  // those of the records.
  ASSERT_EQ(state.attachment_files.size(), 14u);
  EXPECT_EQ(state.attachment_files[3].path, "2024-05/a.png");
}

TEST(WalkAttachments, FieldsTimesBytesAndLeftovers) {
  V1Copy v1 = v1_of({{"attachments",
                      {{"a1", R"({"description":"{\"description\":\"cat\",\"text\":\"meow\"}","byte_size":" 12.5 ",
                                  "width":640,"height":"x","color":"red","note":"","updated_at":"2024-06-01",
                                  "created_at":"2024-06-01","extra_key":[1]})"},
                       {"a2", R"({"description":{"description":"cat","text":"meow"},"extracted_text":"purr",
                                  "created_at":"9999-12-31T23:59:59Z","deleted_at":"2024-01-01"})"},
                       {"a3", R"({"description":"plain","extracted_text":"words","updated_at":"2024-02-02"})"}}},
                     {"attachment_blobs", {{"a2", "{}"}, {"a3", "{}"}, {"stray", "{}"}}}});
  // The blob rows are in the order a2, a3, stray. They stand for real bytes, an empty byte list
  // and a row whose record does not exist.
  v1.tables["attachment_blobs"][0].data = std::vector<uint8_t>{1, 2};
  v1.tables["attachment_blobs"][1].data = std::vector<uint8_t>{};
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_attachments(state, state);
  const auto records = commands_of<core::AddAttachment>(state, Slot::Attachments);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->description, "cat");
  EXPECT_EQ(records[0]->text, "meow");
  // The blanks are ignored and 12.5 rounds up to 13. A height that is not a number leaves the
  // field unset instead of becoming 0.
  EXPECT_EQ(records[0]->size, 13);
  EXPECT_EQ(records[0]->width, 640);
  EXPECT_FALSE(records[0]->height.has_value());
  EXPECT_EQ(records[1]->description, "cat");
  // The separate extracted_text wins over the text inside the description object; without it, as
  // in a1, the inner text is used.
  EXPECT_EQ(records[1]->text, "purr");
  EXPECT_TRUE(records[1]->created_at.has_value());
  // The creation time lies beyond the range accepted for month folders, so the file goes under
  // imported, yet the record keeps the time itself.
  EXPECT_EQ(records[1]->path.substr(0, 9), "imported/");
  EXPECT_EQ(records[2]->description, "plain");
  EXPECT_EQ(records[2]->text, "words");
  EXPECT_EQ(note_count(state, "fileDescriptionParsedFromJsonText"), 2u);

  const auto times = commands_of<core::SetRowTimes>(state, Slot::Attachments);
  // In a1 the update time equals the creation time, so it needs no command. a2 needs one for its
  // deletion, and a3 because it has an update time and no creation time.
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0]->id, "a2");
  EXPECT_FALSE(times[0]->updated_at.has_value());
  EXPECT_EQ(times[0]->deleted_at, parse_v1_time_ms("2024-01-01"));
  EXPECT_EQ(times[1]->id, "a3");
  EXPECT_EQ(times[1]->updated_at, parse_v1_time_ms("2024-02-02"));

  EXPECT_EQ(state.attachment_files[0].has_bytes, false);
  EXPECT_EQ(state.attachment_files[1].has_bytes, true);
  // An empty byte list counts as no bytes, the same as a1, which has no blob row at all.
  EXPECT_EQ(state.attachment_files[2].has_bytes, false);
  EXPECT_EQ(state.attachment_files[0].size, 13u);

  EXPECT_EQ(*find_row_fate(state.tally, "attachment_blobs", "a2"),
            RowFate::converted("bytes → Attachments/<month>/<file> (write_attachments)"));
  EXPECT_EQ(*find_row_fate(state.tally, "attachment_blobs", "stray"), RowFate::dropped("bytes of a file with no record"));

  const auto settings = commands_of<core::SetSetting>(state, Slot::Settings);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]->key, "Import/attachments");
  // Leftovers of the three records share one setting. Keys turn from extra_key into extraKey and
  // come out sorted, and the empty note is omitted. The update time of a1 is kept here although it
  // produced no time command above.
  EXPECT_EQ(json::to_text(*settings[0]->json),
            R"({"rows":[{"color":"red","extraKey":[1],"id":"a1","updatedAt":"2024-06-01"},)"
            R"({"deletedAt":"2024-01-01","id":"a2"},{"id":"a3","updatedAt":"2024-02-02"}],)"
            R"("source":"attachments","version":1})");
}

TEST(WalkAttachments, OnlyKnownFieldsLeaveNoSetting) {
  V1Copy v1 = v1_of({{"attachments", {{"a1", R"({"sha256":"x","mime_type":"image/png","user_id":"u"})"}}}});
  ConversionState state;
  prepare_file_walk(state, v1);
  convert_attachments(state, state);
  // When no record has leftovers the setting is not written, rather than written with an empty
  // list.
  EXPECT_TRUE(state.slot(Slot::Settings).empty());
}

}  // namespace
}  // namespace tw::importer
