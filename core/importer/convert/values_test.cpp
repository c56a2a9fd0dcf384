/*
 * Feeds hand-written v1 rows to the value conversion and compares the fates, notes and commands
 * that come out. A table runs one row per case in a fresh state, and later tests share a state
 * where notes have to add up or attachments have to be known. Commands are compared as JSON lines,
 * so their order and number count as well as their content. The number, file list and interval
 * helpers are called directly, and a last table covers the gathering of banner columns.
 */
#include "core/importer/convert/values.h"

#include <gtest/gtest.h>

#include "core/importer/convert/banners.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/settings/banner.h"

namespace tw::importer {
namespace {

using core::PropertyKind;

// A mistyped row fails the test with its text shown, then goes on as null so that the remaining
// cases still run.
json::Value value_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Writes one command per line in slot order, each closed by a line break; an empty result means
// that nothing was written to the Values slot.
std::string value_commands(const ConversionState& state) {
  std::string out;
  for (const core::Command& c : state.slot(Slot::Values)) out += core::command_to_json(c) + "\n";
  return out;
}

// The fixed ids P and C are the ones the tests register companions and key bindings under. Only
// the v1 kind varies, and it shows up in the fate note.
V1PropertySetting property_of(std::string kind) {
  V1PropertySetting p;
  p.id = "P";
  p.collection_id = "C";
  p.kind = std::move(kind);
  return p;
}

// Puts kind and reason in one string so that a single comparison checks both.
std::string fate_text(const RowFate& fate) {
  switch (fate.kind) {
    case RowFate::Kind::Imported: return "imported";
    case RowFate::Kind::Converted: return "converted: " + fate.text;
    case RowFate::Kind::Dropped: return "dropped: " + fate.text;
  }
  return {};
}

// One row of the table. The v2 kind picks the conversion, while the v1 kind is merely quoted in
// the fate.
struct ValueCase {
  // Printed when the case fails, to tell the rows of the table apart.
  const char* name;
  PropertyKind kind;
  const char* v1_kind;
  const char* row;
  // The full text from fate_text, prefix included.
  const char* fate;
  // Expected commands separated by line breaks, without the last one; empty when the row is
  // dropped.
  const char* commands;
};

TEST(EntryValues, EachKindTakesItsColumns) {
  // The cases pin the order of the columns and the edges of each kind. An empty text falls through
  // to the number, and 1e21 is written out without an exponent. The day 2024-05-02 is
  // 1714608000000, its midnight in UTC. A timed value has no zone here because the state sets
  // none. The number text "nan" is read as not finite and becomes a JSON null. The empty scaler
  // still converts, whereas an empty stopwatch is dropped.
  const ValueCase cases[] = {
      {"text from text", PropertyKind::Text, "text", R"({"text_value":"hi","numeric_value":3})", "converted: text \u2192 text",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"hi"}})"},
      {"text from number", PropertyKind::Text, "text", R"({"text_value":"","numeric_value":3})", "converted: text \u2192 text",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"3"}})"},
      {"text from big number", PropertyKind::Text, "", R"({"numeric_value":1e21})", "converted: text \u2192 text",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"1000000000000000000000"}})"},
      {"text from object", PropertyKind::Text, "text", R"({"json_value":{"b":1,"a":true}})", "converted: text \u2192 text",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"{\"a\":true,\"b\":1}"}})"},
      {"text from json string", PropertyKind::Text, "text", R"({"json_value":"plain"})", "converted: text \u2192 text",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"\"plain\""}})"},
      {"text nothing", PropertyKind::Text, "text", R"({"text_value":"","json_value":null})", "dropped: no value", ""},
      {"number from text", PropertyKind::Number, "number", R"({"text_value":" 42 "})", "converted: number \u2192 number",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"num":42.0}})"},
      {"number from word", PropertyKind::Number, "number", R"({"text_value":"many"})",
       "dropped: value did not fit the number kind", ""},
      {"number from json only", PropertyKind::Number, "number", R"({"json_value":[1]})",
       "dropped: value did not fit the number kind", ""},
      {"number nothing", PropertyKind::Number, "number", R"({})", "dropped: no value", ""},
      {"checkbox", PropertyKind::Checkbox, "checkbox", R"({"boolean_value":false})", "converted: checkbox \u2192 checkbox",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"bool":false}})"},
      {"checkbox number", PropertyKind::Checkbox, "checkbox", R"({"boolean_value":1})", "dropped: no value", ""},
      {"grid", PropertyKind::Grid, "grid", R"({"text_value":"x"})", "dropped: no v1 value is a grid", ""},
      {"formula", PropertyKind::Formula, "formula", R"({"numeric_value":1})",
       "dropped: computed in v2 (formula results and rollups are never stored)", ""},
      {"children", PropertyKind::Children, "rollup", R"({})",
       "dropped: computed in v2 (formula results and rollups are never stored)", ""},
      {"all-day date, end earlier", PropertyKind::Date, "date",
       R"({"date_value":"2024-05-02","date_end_value":"2024-05-01"})", "converted: date \u2192 date",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"dateStart":1714608000000,"allDay":true}})"},
      {"all-day date with end", PropertyKind::Date, "date",
       R"({"date_value":"2024-05-01","date_end_value":"2024-05-02"})", "converted: date \u2192 date",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"dateStart":1714521600000,"dateEnd":1714608000000,"allDay":true}})"},
      {"timed date without zone", PropertyKind::Date, "date", R"({"datetime_value":"2024-05-01T10:20:30.123Z"})",
       "converted: date \u2192 date",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"dateStart":1714558830123,"allDay":false}})"},
      {"date nothing", PropertyKind::Date, "date", R"({"date_value":""})", "dropped: no value", ""},
      {"tags", PropertyKind::Tags, "tags", R"({"json_value":["t1",5,"t2"],"value_kind":"text"})",
       "converted: tags \u2192 tag members",
       R"({"op":"addMember","entryId":"E","propertyId":"P","kind":"tag","memberId":"t1","orderKey":"100000000000"})"
       "\n"
       R"({"op":"addMember","entryId":"E","propertyId":"P","kind":"tag","memberId":"t2","orderKey":"100000000002"})"},
      {"tag from text", PropertyKind::Tags, "tags", R"({"text_value":"t"})", "converted: tags \u2192 tag members",
       R"({"op":"addMember","entryId":"E","propertyId":"P","kind":"tag","memberId":"t","orderKey":"100000000000"})"},
      {"tags without texts", PropertyKind::Tags, "tags", R"({"json_value":[1,2]})", "dropped: no value", ""},
      {"json", PropertyKind::Json, "json", R"({"json_value":"[1, 2]"})", "converted: json \u2192 json",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"json":[1,2]}})"},
      {"json from text", PropertyKind::Json, "json", R"({"text_value":"x"})", "converted: json \u2192 json",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"json":"x"}})"},
      {"json from nan", PropertyKind::Json, "json", R"({"numeric_value":"nan"})", "converted: json \u2192 json",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"json":null}})"},
      {"relation text", PropertyKind::Relation, "relation", R"({"json_value":{"x":1}})",
       "converted: relation \u2192 text (a relation value that is not a link)",
       R"({"op":"setValue","entryId":"E","propertyId":"TP","value":{"text":"{\"x\":1}"}})"},
      {"relation nothing", PropertyKind::Relation, "relation", R"({"text_value":"","json_value":null})",
       "dropped: no value", ""},
      {"stopwatch of 3 minutes", PropertyKind::Stopwatch, "stopwatch", R"({"numeric_value":3})",
       "converted: stopwatch \u2192 stopwatch (minutes \u2192 ms)",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"num":180000.0,"json":{"version":1}}})"},
      {"stopwatch in full", PropertyKind::Stopwatch, "stopwatch",
       R"({"numeric_value":1.5,"json_value":{"target_minutes":2,"intervals":[{"start":"2024-05-01T10:20:30Z"}],"lap_note":"n","finished_at":"soon"}})",
       "converted: stopwatch \u2192 stopwatch (minutes \u2192 ms)",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"num":90000.0,"json":{"finishedAt":"soon","intervals":[{"start":1714558830000}],"lapNote":"n","targetMs":120000,"version":1}}})"},
      {"stopwatch nothing", PropertyKind::Stopwatch, "stopwatch", R"({})", "dropped: no value", ""},
      {"scaler", PropertyKind::Scaler, "scaler", R"({"json_value":{"position":3,"base":{"bk":1,"zz":2},"max_value":5}})",
       "converted: scaler \u2192 scaler",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"num":3.0,"json":{"base":{"P2":1,"zz":2},"maxValue":5,"version":1}}})"},
      {"empty scaler", PropertyKind::Scaler, "scaler", R"({})", "converted: scaler \u2192 scaler",
       R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"json":{"version":1}}})"},
      {"document markdown text", PropertyKind::Document, "document", R"({"json_value":"# Hi"})",
       "converted: document \u2192 document markdown",
       R"({"op":"editDocument","entryId":"E","propertyId":"P","edit":{"type":"replaceMarkdown","markdown":"# Hi"}})"},
      {"document of blocks", PropertyKind::Document, "document",
       R"({"json_value":"{\"doc\":[{\"type\":\"heading\",\"content\":\"T\"},{\"content\":\"b\"}]}"})",
       "converted: document \u2192 document markdown",
       R"({"op":"editDocument","entryId":"E","propertyId":"P","edit":{"type":"replaceMarkdown","markdown":"# T\n\nb\n"}})"},
      {"empty document", PropertyKind::Document, "document", R"({"json_value":"{\"doc\":[]}"})",
       "dropped: empty document", ""},
      {"document of a number", PropertyKind::Document, "document", R"({"json_value":5})",
       "converted: document \u2192 document markdown",
       R"({"op":"editDocument","entryId":"E","propertyId":"P","edit":{"type":"replaceMarkdown","markdown":"```json\n5\n```\n"}})"},
      {"document of an object without doc", PropertyKind::Document, "document",
       R"({"json_value":{"a":1},"text_value":"plain"})", "converted: document \u2192 document markdown",
       R"({"op":"editDocument","entryId":"E","propertyId":"P","edit":{"type":"replaceMarkdown","markdown":"plain"}})"},
      {"document from text only", PropertyKind::Document, "", R"({"text_value":"words"})",
       "converted: text \u2192 document markdown",
       R"({"op":"editDocument","entryId":"E","propertyId":"P","edit":{"type":"replaceMarkdown","markdown":"words"}})"},
  };
  // A new state for each case keeps commands and notes of one row out of the next.
  for (const ValueCase& c : cases) {
    ConversionState state;
    // Relation values are written to this companion; without the entry the "relation text" case
    // would be dropped.
    state.text_property_ids["P"] = "TP";
    // Binds the key "bk" of collection C to P2, which the scaler case expects in its base; "zz"
    // has no binding and has to stay as it is.
    state.keys->binding_by_collection[{"C", "bk"}] = "P2";
    state.keys->property_collection["P2"] = "C";
    const RowFate fate = convert_entry_value(state, "E", property_of(c.v1_kind), c.kind, value_json(c.row));
    EXPECT_EQ(fate_text(fate), c.fate) << c.name;
    // value_commands ends each command with a line break, so one is added here unless no command
    // is expected.
    std::string want = c.commands;
    if (!want.empty()) want += "\n";
    EXPECT_EQ(value_commands(state), want) << c.name;
  }
}

TEST(EntryValues, NotesOfDocumentsTagsAndStopwatches) {
  // One state serves all the calls below, so the notes compared at the end are sums over five
  // rows.
  ConversionState state;
  // A plain copy that says more than the blocks is kept beside the document.
  convert_entry_value(state, "E", property_of("document"), PropertyKind::Document,
                      value_json(R"({"json_value":{"doc":[{"content":[{"type":"pageLink","props":{"id":"x"}},
                                  {"type":"text","text":"red","styles":{"textColor":"red"}}],"props":{"textColor":"blue"}},
                                  {"type":"callout","content":"c"}]},
                                "text_value":"c\r\n\n  other line  "})"));
  // The line "c" shows in the Markdown and the blank line is skipped, but "other line" appears
  // nowhere, so the whole copy is kept, with its blanks and line ends untouched.
  ASSERT_EQ(state.kept_document_copies.size(), 1u);
  EXPECT_EQ(json::to_text(state.kept_document_copies[0]),
            R"({"entryId":"E","propertyId":"P","text":"c\r\n\n  other line  "})");
  // A copy whose every line shows in the Markdown is dropped as derived.
  convert_entry_value(state, "E", property_of("document"), PropertyKind::Document,
                      value_json(R"({"json_value":{"doc":[{"content":"first"},{"content":"second"}]},"text_value":" first\r\nsecond\n"})"));
  // Still one: the lines "first" and "second" are both found once the carriage return and outer
  // blanks are gone.
  EXPECT_EQ(state.kept_document_copies.size(), 1u);
  // Both rows belong to entry E, so their Markdown is collected in one text, with a line break
  // added after each document.
  EXPECT_EQ(state.document_texts["E"], "[](twk://entry/x)red\n\nc\n\nfirst\n\nsecond\n\n");
  // The value is labelled as text although it holds tags, which is what the tagValueLabelledText
  // note counts.
  convert_entry_value(state, "E", property_of("tags"), PropertyKind::Tags,
                      value_json(R"({"json_value":["a"],"value_kind":"text"})"));
  // Both intervals are open, one with a null end and one with no end, yet the stopwatch adds one
  // to the note. There is no number column either, so the JSON alone keeps the row.
  convert_entry_value(state, "E", property_of("stopwatch"), PropertyKind::Stopwatch,
                      value_json(R"({"json_value":{"intervals":[{"start":1,"end":null},{"start":2}]}})"));
  // The 7 is no object and becomes an empty interval, which has no end and so counts as still
  // running.
  convert_entry_value(state, "E", property_of("stopwatch"), PropertyKind::Stopwatch,
                      value_json(R"({"json_value":{"intervals":[{"start":1,"end":2},7]}})"));
  // The four blocks are two from each document. The red run, the page link, the blue block and the
  // callout add one each, and the two running stopwatches make 2. The map is compared whole, so an
  // unexpected note fails the test too, and a statistic that stayed at zero must not appear.
  const std::map<std::string, uint64_t, std::less<>> want = {
      {"documentBlocks", 4},
      {"documentColoredTextRunsColorNotKept", 1},
      {"documentMentions", 1},
      {"documentPlainCopyDerivedDropped", 1},
      {"documentPlainCopyDiffersKeptInImport", 1},
      {"documentStyledBlocksStyleNotKept", 1},
      {"documentUnknownBlocksAsParagraphs", 1},
      {"stopwatchStillRunning", 2},
      {"tagValueLabelledText", 1},
  };
  EXPECT_EQ(state.tally.notes, want);
}

TEST(EntryValues, FilesBecomeMembersOrOutsideLinks) {
  ConversionState state;
  // Gives the outside links a property to go to; their text is written to LP, not P.
  state.link_property_ids["P"] = "LP";
  const std::string attachment = "0e7a3a36-5c3c-4a2a-9d7e-0c4c5a2b1f10";
  // An id has to be known here to resolve to a file member; the content of the record plays no
  // part in this test.
  state.known_attachments[attachment] = json::Value(json::Object{});
  // Four items: an outside link, the attachment, a blank text and the attachment again. The blank
  // one is skipped, which leaves references 0, 1 and 2.
  const std::string row = R"({"text_value":"[\"https://example.org/a.png\",{\"url\":\")" + attachment +
                          R"(\"},\"  \",{\"url\":\")" + attachment + R"(\"}]"})";
  const RowFate fate = convert_entry_value(state, "E", property_of("image"), PropertyKind::Media, value_json(row));
  // One outside link is enough for this fate, even though a file member was added too.
  EXPECT_EQ(fate_text(fate), "converted: image \u2192 text link (outside link, nothing downloaded)");
  // The attachment takes the key of reference 1, behind the link. Its repeat at 2 adds no second
  // command. The link text comes last because it is written after the loop has seen all the
  // references.
  EXPECT_EQ(value_commands(state),
            R"({"op":"addMember","entryId":"E","propertyId":"P","kind":"file","memberId":")" + attachment +
                R"(","orderKey":"100000000001"})" "\n"
                R"({"op":"setValue","entryId":"E","propertyId":"LP","value":{"text":"https://example.org/a.png"}})" "\n");

  EXPECT_EQ(read_file_reference_list(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(read_file_reference_list("   "), std::vector<std::string>{});
  // The number is skipped, as is the empty url, while " a " keeps its blanks.
  EXPECT_EQ(read_file_reference_list(" [1, \" a \", {\"url\":\"u\"}, {\"url\":\"\"}] "),
            (std::vector<std::string>{" a ", "u"}));
  // Not valid JSON, so the trimmed text counts as a single reference.
  EXPECT_EQ(read_file_reference_list(" [not json "), std::vector<std::string>{"[not json"});
  // Only a list is unpacked; an object on its own is kept as plain text.
  EXPECT_EQ(read_file_reference_list("{\"url\":\"u\"}"), std::vector<std::string>{"{\"url\":\"u\"}"});
}

TEST(EntryValues, NumberTexts) {
  // Whole numbers are written without a point.
  EXPECT_EQ(v1_number_text(3), "3");
  EXPECT_EQ(v1_number_text(2.5), "2.5");
  // 0.1 has no exact binary form, so this checks for the shortest text and not a long run of
  // digits.
  EXPECT_EQ(v1_number_text(0.1), "0.1");
  EXPECT_EQ(v1_number_text(1e21), "1000000000000000000000");
  // Small magnitudes are written out in full as well: -1.25e-7 needs nine decimals.
  EXPECT_EQ(v1_number_text(-1.25e-7), "-0.000000125");
  EXPECT_EQ(v1_number_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(v1_number_text(-std::numeric_limits<double>::infinity()), "-inf");
  // Names change to camel case and time texts to milliseconds, as "start_at" does. The 3 leaves an
  // empty object in its place, so the list keeps its length, and "never" is no time and stays.
  EXPECT_EQ(json::to_text(json::Value(convert_stopwatch_intervals(
                value_json(R"([{"start_at":"2024-05-01","note":"x"},3,{"end":"never"}])").as_array()))),
            R"([{"note":"x","startAt":1714521600000},{},{"end":"never"}])");
}

// Uses banner_from_v1_row, which reads columns of a v1 row and returns nothing when none of them
// holds a usable setting.
TEST(Banners, LooseColumnsGatheredIntoOneBanner) {
  struct Case {
    const char* row;
    const char* want;  // the banner's JSON, or "none"
  };
  // Empty texts, nulls and empty JSON containers count as absent, but a scale of 0 and a
  // background of false are settings. Numbers may come as text, so " 12.5 " is read and "left" is
  // left out without spoiling the other position. A plain word as background becomes a preset key,
  // and JSON text is stored parsed. "{bad" opens like JSON but does not parse, so it gives no
  // banner instead of a preset of that name.
  const Case cases[] = {
      {R"({})", "none"},
      {R"({"banner_attachment_id":"","banner_preset_key":null,"page_background":""})", "none"},
      {R"({"page_background":"{}"})", "none"},
      {R"({"page_background":"[ ]"})", "none"},
      {R"({"banner_scale":0})", R"({"version":1,"scale":0.0})"},
      {R"({"banner_position_x":" 12.5 ","banner_position_y":"left"})", R"({"version":1,"positionX":12.5})"},
      {R"({"banner_attachment_id":"A","banner_preset_key":"p","banner_position_y":0.25})",
       R"({"version":1,"attachmentId":"A","presetKey":"p","positionY":0.25})"},
      {R"({"page_background":"sunset"})", R"({"version":1,"pageBackground":{"presetKey":"sunset"}})"},
      {R"({"page_background":"{\"kind\":\"color\"}"})", R"({"version":1,"pageBackground":{"kind":"color"}})"},
      {R"({"page_background":"{bad"})", "none"},
      {R"({"page_background":false})", R"({"version":1,"pageBackground":false})"},
      {R"([1])", "none"},
  };
  for (const Case& c : cases) {
    const auto banner = banner_from_v1_row(value_json(c.row));
    // The word "none" stands for no banner, which keeps it apart from a banner that holds only a
    // version.
    EXPECT_EQ(banner ? core::banner_to_json(*banner) : std::string("none"), c.want) << c.row;
  }
}

}  // namespace
}  // namespace tw::importer
