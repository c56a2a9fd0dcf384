/*
 * Checks how v1 references, photo properties, collection settings and automation JSON are
 * translated, mostly through tables of inputs and expected results. Each test fills its own
 * ConversionState with just the maps the function under test reads. That one state stands for the
 * inputs and, where a function also writes, for the outputs, so the tests can look at what was
 * remembered or counted afterwards.
 */
#include "core/importer/convert/references.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {
namespace {

using test_support::js;

// Both ids are registered as known attachments below, so a case that expects nothing for one of
// them shows that the search order, not a missing attachment, decided.
constexpr const char* kKnown = "0b8f7c55-6a3e-4d2b-9e61-0c7a2f4b8d01";
constexpr const char* kOther = "1c8f7c55-6a3e-4d2b-9e61-0c7a2f4b8d02";

TEST(References, AttachmentReferences) {
  ConversionState state;
  state.known_attachments.emplace(kKnown, js("{}"));
  state.known_attachments.emplace(kOther, js("{}"));
  // The empty match text fits any reference and so marks which texts reach the URL pairs at all:
  // "att-any" means the pairs were asked and the path did not match. It stands second because an
  // earlier catch-all would hide "files/pic.png".
  state.url_pairs = {{"files/pic.png", "att-by-path"}, {"", "att-any"}};
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The second case puts a letter directly before and after the id, which shows that the window
  // needs no separators around it. The last one starts with "http" without being a link: it holds
  // no id and falls through to the URL pairs.
  const Case cases[] = {
      {std::string("attachment://") + kKnown, kKnown},
      {std::string("x") + kOther + "y", kOther},
      // The first UUID-shaped window decides, even when a later one is known.
      {std::string("ffffffff-ffff-ffff-ffff-ffffffffffff ") + kKnown, std::nullopt},
      {"HTTPS://host/files/pic.png", "att-by-path"},
      {"https://host/other.png", "att-any"},
      {std::string("http://h/") + kKnown, "att-any"},  // links go by their paths only
      {"data:image/png;base64,AAAA", std::nullopt},
      {"BLOB:abc", std::nullopt},
      {"plain words", std::nullopt},
      {std::string("httpx-") + "nothing", "att-any"},
  };
  // The reference text is printed on failure, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(attachment_id_for_reference(state, c.text), c.want) << c.text;
  // The resolver keeps a reference to the state, which outlives this call.
  EXPECT_EQ(attachment_resolver(state)("https://host/files/pic.png"), "att-by-path");
}

// Builds the least a photo property lookup reads: id, collection, kind and deletion mark. The
// value 5 has no meaning of its own, as only the presence of deleted_at is tested.
V1PropertySetting image_setting(std::string id, std::string collection, bool deleted = false) {
  V1PropertySetting s;
  s.id = std::move(id);
  s.collection_id = std::move(collection);
  s.kind = "image";
  if (deleted) s.deleted_at = 5;
  return s;
}

TEST(References, PhotoPropertyIsTheOnlyLiveImageSettingElseAMadeOne) {
  ConversionState state;
  // c1 has one live and one deleted image setting, c2 has two live ones, and c3, asked about
  // below, has none.
  for (auto s : {image_setting("i1", "c1"), image_setting("i2", "c1", true), image_setting("j1", "c2"),
                 image_setting("j2", "c2")}) {
    // Both maps are needed: the lookup goes from the collection to its setting ids and from there
    // to the settings.
    state.settings_by_collection[s.collection_id].push_back(s.id);
    state.settings_by_id.emplace(s.id, s);
  }
  EXPECT_EQ(photo_property_id(state, state, "c1"), "i1");
  const std::string made = import_row_id("photo-property", "c2");
  EXPECT_EQ(photo_property_id(state, state, "c2"), made);
  // Asked a second time, c2 must give the same id from the stored entry.
  EXPECT_EQ(photo_property_id(state, state, "c2"), made);
  EXPECT_EQ(photo_property_id(state, state, "c3"), import_row_id("photo-property", "c3"));
  // The two entries are c2 and c3. c1 was answered by its own setting and leaves nothing behind.
  EXPECT_EQ(state.photo_properties.size(), 2u);
}

TEST(References, CollectionSettingsFromV1) {
  ConversionState state;
  state.notes_collection_id = "notes";
  struct Case {
    const char* doc;
    std::optional<uint32_t> span;
    std::optional<int32_t> order;
    // Whether a layout is expected at all, which differs from a layout whose two numbers are
    // unset.
    bool layout;
  };
  // Numbers may come as JSON numbers or as text, with spaces around them. A negative span is
  // raised to 0, and 2.5 is rounded to 3.
  const Case cases[] = {
      {R"({"title_column_span":-3})", 0u, std::nullopt, true},
      {R"({"title_column_span":"-3"})", 0u, std::nullopt, true},
      {R"({"title_display_order":2.5})", std::nullopt, 3, true},
      {R"({"title_display_order":" -2 ","title_column_span":"4"})", 4u, -2, true},
      {R"({"title_column_span":"wide"})", std::nullopt, std::nullopt, false},
      {R"({})", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto s = collection_settings_from_v1(state, "c", js(c.doc));
    ASSERT_EQ(s.title_layout.has_value(), c.layout) << c.doc;
    if (c.layout) {
      EXPECT_EQ(s.title_layout->span, c.span) << c.doc;
      EXPECT_EQ(s.title_layout->order, c.order) << c.doc;
    }
  }
  // The unknown member "x" is ignored, and tree is set because the collection id equals
  // notes_collection_id.
  auto notes = collection_settings_from_v1(state, "notes", js(R"({"agent_instructions":"Be brief","x":1})"));
  EXPECT_TRUE(notes.tree);
  EXPECT_EQ(notes.ai_instructions, "Be brief");
  // An empty instruction text leaves the field unset rather than set to an empty string.
  EXPECT_FALSE(collection_settings_from_v1(state, "c", js(R"({"agent_instructions":""})")).ai_instructions);
}

// Numbers beyond what the layout holds were cut to their low 32 bits (a span of 2^32 + 5 read
// as 5, an order of 2^31 as its negative): they are clamped to the nearer bound and counted.
TEST(References, CollectionLayoutNumbersBeyondTheirRangeAreClampedAndCounted) {
  ConversionState state;
  struct Case {
    const char* doc;
    std::optional<uint32_t> span;
    std::optional<int32_t> order;
    uint64_t clamped;
  };
  // 4294967301 is 2^32 + 5, which becomes the largest uint32_t, 4294967295. The fourth case clamps
  // both numbers and so counts 2, while the last holds the largest span that still fits and counts
  // 0. The lowest order is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // before the minus is applied.
  const Case cases[] = {
      {R"({"title_column_span":4294967301})", 4294967295u, std::nullopt, 1},
      {R"({"title_column_span":-3})", 0u, std::nullopt, 1},
      {R"({"title_display_order":2147483648})", std::nullopt, 2147483647, 1},
      {R"({"title_display_order":-9e18,"title_column_span":1e30})", 4294967295u, -2147483647 - 1, 2},
      {R"({"title_display_order":-7,"title_column_span":4294967295})", 4294967295u, -7, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0 for each case because the function adds to the counter.
    uint64_t clamped = 0;
    auto s = collection_settings_from_v1(state, "c", js(c.doc), &clamped);
    ASSERT_TRUE(s.title_layout.has_value()) << c.doc;
    EXPECT_EQ(s.title_layout->span, c.span) << c.doc;
    EXPECT_EQ(s.title_layout->order, c.order) << c.doc;
    EXPECT_EQ(clamped, c.clamped) << c.doc;
  }
}

TEST(References, AutomationValues) {
  ConversionState state;
  state.agent_index.emplace("travel_planner", "agent-entry");
  // Resolving a binding key takes the scope and the key together: "status" within c1 leads to
  // p-status.
  state.keys->property_collection.emplace("p-status", "c1");
  state.keys->binding_by_collection.emplace(ScopedKey{"c1", "status"}, "p-status");
  auto out = convert_automation_value(
      state,
      js(R"({"agent":" Travel-Planner ","other_agent":{"agent":"nobody"},"changed":"status","key":"nope",)"
         R"("run_at":[{"when_done":"status"}],"runAt":0})"),
      std::string("c1"));
  // "run_at" and "runAt" both turn into "runAt", and the array from "run_at" is the one expected
  // to remain, although "runAt" is written after it in the input. The nested agent "nobody" is not
  // in the index and stays as it is.
  EXPECT_EQ(json::to_text(out),
            R"({"agent":"agent-entry","changed":"p-status","key":"nope","otherAgent":{"agent":"nobody"},)"
            R"("runAt":[{"whenDone":"status"}]})");
  // Only "nope" is counted. The "status" under "when_done" is not treated as a binding key, so it
  // is neither resolved nor counted.
  EXPECT_EQ(state.keys->unmatched.at("automation property"), 1u);
}

}  // namespace
}  // namespace tw::importer
