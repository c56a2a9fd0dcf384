/*
 * Sends updateEntry and editDocument commands as JSON to a freshly seeded database and checks the
 * stored rows, the document text and the whole error of each refusal. Most tests walk a table of
 * cases over one shared database, so a case must leave the seeded fields as it found them:
 * accepted changes are undone before the next case, and refused ones must write nothing. Expected
 * entry rows are built from the row read just before the command, which makes a change to a field
 * that was not sent show up as a difference.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// The kind decides what these actors may do, and the expected refusals name the kind ("ai",
// "folder") instead of the name given second.
const Actor kEntryUpdateCasesAi = Actor::make(ActorKind::Ai, "claude", "dev-1");
const Actor kEntryUpdateCasesFolder = Actor::make(ActorKind::Folder, "folder", "dev-1");
// The importer may update E4 although its collection is in the Trash; the same command from actor_
// is refused.
const Actor kImporter = Actor::make(ActorKind::Import, "import", "dev-1");

// A whole number of days since the epoch (19,676 × 86,400,000), so it is already a UTC midnight
// and cutting a time down to its day can land exactly on it.
constexpr int64_t kDay = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
// update_entry attaches this one fix text to every refused date, whatever the message, so the
// end-before-start and unknown-zone cases share it. It must match that text exactly.
constexpr std::string_view kDateFix = "Send date.end ≥ date.start and an IANA zone in date.tz.";

// C1 open with E1 (an icon, a banner, an order key), E2 (own choice "none"), E3 in the Trash;
// C2 in the Trash with E4; properties of C1: D (document), G (grid), T (text), F (formula).
class EntryUpdateTest : public case_test::CaseTest {
 protected:
  // Runs once for each test, not for each case in a table, so the cases of one loop all work on
  // these same rows.
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(collection_row("C1", "Notes"));
    auto gone = collection_row("C2", "Old");
    // The collection carries the Trash mark and E4 gets none of its own here, so a refusal for E4
    // has to come from the check on its collection.
    gone.deleted_at = 5;
    seed_collection(gone);
    auto e1 = entry_row("E1", "C1", "First");
    // The icon and the banner are filled so that sending null has something to clear and undo has
    // something to bring back.
    e1.icon = "star";
    e1.banner = Banner{};
    e1.banner->preset_key = "sea";
    seed_entry(e1);
    auto e2 = entry_row("E2", "C1", "Private");
    // Serves two refusals: the AI cannot reach this entry at all, while the folder gets as far as
    // the choice itself and is stopped there because null would replace a stored value.
    e2.ai = AiAccess::None;
    seed_entry(e2);
    auto e3 = entry_row("E3", "C1", "Binned");
    e3.deleted_at = 5;
    seed_entry(e3);
    seed_entry(entry_row("E4", "C2", "In old"));
    seed_property(property_row("D", "C1", "Body", PropertyKind::Document));
    seed_property(property_row("G", "C1", "Board", PropertyKind::Grid));
    seed_property(property_row("T", "C1", "Note", PropertyKind::Text));
    seed_property(property_row("F", "C1", "Sum", PropertyKind::Formula));
  }

  // Reads the table directly and always for E1; only the property varies.
  std::string markdown(std::string_view property = "D") {
    return one<std::string>(
        fmt::format("SELECT markdown FROM document WHERE entry_id = 'E1' AND property_id = '{}'", property));
  }
  // Writes the row without a command, so it is the starting state that a later undo must return
  // to. The text is pasted between single quotes in the SQL, so it must hold no single quote; line
  // breaks are fine.
  void seed_document(std::string_view text) {
    exec(fmt::format("INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) VALUES "
                     "('E1', 'D', '{}', 'h', 1)",
                     text));
  }
};

// The row without its clock and time, which undo moves forward like every other change.
EntryRow without_clock(EntryRow row) {
  // Only these two fields are blanked. All others, the created and deleted times included, still
  // have to match after an undo.
  row.hlc.clear();
  row.updated_at = 0;
  return row;
}

}  // namespace

// Shown when two rows differ.
void PrintTo(const EntryRow& e, std::ostream* os) {
  *os << fmt::format("{{id={} title={} icon={} start={} end={} tz={} allDay={} banner={} ai={} hidden={} order={} hlc={} "
                     "created={} updated={} deleted={}}}",
                     e.id, e.title, e.icon.value_or("-"), e.date_start, e.date_end.value_or(-1), e.date_tz.value_or("-"),
                     e.all_day, e.banner.has_value(), e.ai ? static_cast<int>(*e.ai) : -1, e.hidden,
                     e.order_key.value_or("-"), e.hlc, e.created_at, e.updated_at, e.deleted_at.value_or(-1));
}

namespace {

// One accepted update. The expect function edits a copy of the row as it was before the command,
// so a case states only its differences and all other fields are required to stay the same.
struct UpdateCase {
  const char* name;
  Actor actor;
  std::string command;
  std::function<void(EntryRow&)> expect;  // the stored E1 (or E4 for the importer) changed as wanted
  const char* id = "E1";
  // An update that changes no field leaves nothing for undo to restore but the time, which the
  // undo moves anyway: its group has nothing to undo.
  bool undoable = true;
};

TEST_F(EntryUpdateTest, UpdatesChangeOnlyTheFieldsSentAndUndoRestoresThem) {
  const std::vector<UpdateCase> cases = {
      {"id only moves the time", actor_, R"({"op":"updateEntry","id":"E1"})", [](EntryRow&) {}, "E1", false},
      {"empty title is stored", actor_, R"({"op":"updateEntry","id":"E1","title":""})",
       [](EntryRow& e) { e.title = ""; }},
      {"icon null clears", actor_, R"({"op":"updateEntry","id":"E1","icon":null})",
       [](EntryRow& e) { e.icon.reset(); }},
      {"icon replaced", actor_, R"({"op":"updateEntry","id":"E1","icon":"moon"})",
       [](EntryRow& e) { e.icon = "moon"; }},
      {"all-day date at midnight", actor_,
       fmt::format(
           R"({{"op":"updateEntry","id":"E1","date":{{"start":{},"end":{},"tz":"Europe/Vilnius","allDay":true}}}})",
           kDay + 55'800'000, kDay + 86'400'000 + 60'000),
       [](EntryRow& e) {
         // The start was sent as 15:30 UTC (55,800,000 ms into the day) and is cut to kDay; the
         // end loses its extra minute. The cut is made at UTC midnight, not at midnight in
         // Vilnius, which would be 22:00 UTC on the day before.
         e.date_start = kDay;
         e.date_end = kDay + 86'400'000;
         e.date_tz = "Europe/Vilnius";
         e.all_day = true;
       }},
      {"banner replaced whole", actor_, R"({"op":"updateEntry","id":"E1","banner":{"version":1,"scale":2}})",
       [](EntryRow& e) {
         // Built from an empty banner, so the seeded preset "sea" must be gone. Merging the sent
         // fields into the stored banner would keep it and fail here.
         e.banner = Banner{};
         e.banner->scale = 2;
       }},
      {"banner null clears", actor_, R"({"op":"updateEntry","id":"E1","banner":null})",
       [](EntryRow& e) { e.banner.reset(); }},
      {"order key set", actor_, R"({"op":"updateEntry","id":"E1","orderKey":"b5"})",
       [](EntryRow& e) { e.order_key = "b5"; }},
      {"order key cleared", actor_, R"({"op":"updateEntry","id":"E1","orderKey":null})",
       [](EntryRow& e) { e.order_key.reset(); }},
      {"AI resends stored choice and flag", kEntryUpdateCasesAi,
       R"({"op":"updateEntry","id":"E1","ai":null,"hidden":false,"title":"T"})", [](EntryRow& e) { e.title = "T"; }},
      {"user sets the choice", actor_, R"({"op":"updateEntry","id":"E1","ai":"ask","hidden":true})",
       [](EntryRow& e) {
         // The same two settings are refused when the AI sends a changed value; a person may set
         // both in one command.
         e.ai = AiAccess::Ask;
         e.hidden = true;
       }},
      {"folder resends null over NULL", kEntryUpdateCasesFolder, R"({"op":"updateEntry","id":"E1","ai":null})",
       [](EntryRow&) {}, "E1", false},
      {"importer updates in a trashed collection", kImporter, R"({"op":"updateEntry","id":"E4","title":"Kept"})",
       [](EntryRow& e) { e.title = "Kept"; }, "E4"},
  };
  // The undo at the end of each pass gives the next case the seeded fields again. The cases that
  // skip it have changed nothing but the clock and the time.
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryRow before = *entry(c.id);
    auto outcome = apply_as(c.actor, {c.command});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EntryRow want = before;
    c.expect(want);
    EntryRow got = *entry(c.id);
    // The new time and clock cannot be known in advance, so they are only required to differ, even
    // for an update that sends nothing but the id. They are then copied into the wanted row, and
    // the full comparison covers the rest.
    EXPECT_NE(got.updated_at, before.updated_at);
    EXPECT_NE(got.hlc, before.hlc);
    want.updated_at = got.updated_at;
    want.hlc = got.hlc;
    EXPECT_EQ(got, want);
    if (!c.undoable) continue;
    undo_ok(outcome->group);
    EXPECT_EQ(without_clock(*entry(c.id)), without_clock(before));
  }
}

// One refused command. The error is compared whole, so a case fixes the code, the message and the
// suggested fix together. The document refusals use this type too.
struct RefusalCase {
  const char* name;
  Actor actor;
  std::string command;
  EngineError error;
};

TEST_F(EntryUpdateTest, UpdateRefusalsWriteNothing) {
  // The name that update_entry passes to the protected-setting check, "The AI choice", appears in
  // both the message and the fix; only the actor's kind varies.
  const auto protected_ai = [](std::string_view kind) {
    return EngineError::make(ErrorCode::Refused, fmt::format("The AI choice is a protected setting; {} cannot change it.", kind),
                             "Leave The AI choice out of the change. The person changes it in the app.");
  };
  // In the end-before-start case the title is already set on the row in memory when the date is
  // refused, so the case shows that this copy is dropped. In the last case null over the stored
  // None yields no value, which differs from None, so the check runs; null over E1's empty choice
  // is equal and passes it.
  const std::vector<RefusalCase> cases = {
      {"missing entry", actor_, R"({"op":"updateEntry","id":"E9","title":"x"})", EngineError::not_found("entry", "E9")},
      {"entry in the Trash", actor_, R"({"op":"updateEntry","id":"E3","title":"x"})",
       EngineError::make(ErrorCode::InTrash, "Entry \"Binned\" (E3) is in the Trash.",
                         "Restore it first (restoreEntry).")},
      {"collection in the Trash", actor_, R"({"op":"updateEntry","id":"E4","title":"x"})",
       EngineError::make(ErrorCode::InTrash, "Entry E4 is in collection \"Old\", which is in the Trash.",
                         "Restore the collection first (restoreCollection).")},
      {"end before start, title not written", actor_,
       fmt::format(R"({{"op":"updateEntry","id":"E1","title":"x","date":{{"start":{},"end":{}}}}})", kDay,
                   kDay - 60'000),
       EngineError::make(ErrorCode::Invalid, "The end is before the start", std::string(kDateFix))},
      {"unknown zone", actor_,
       fmt::format(R"({{"op":"updateEntry","id":"E1","date":{{"start":{},"tz":"Mars/Base"}}}})", kDay),
       EngineError::make(ErrorCode::Invalid,
                         "Unknown time zone \"Mars/Base\"; use an IANA name such as \"Europe/Vilnius\".",
                         std::string(kDateFix))},
      {"banner version", actor_, R"({"op":"updateEntry","id":"E1","banner":{"version":2}})",
       EngineError::make(ErrorCode::Invalid, "The banner has version 2; only version 1 exists.",
                         "Set \"version\": 1.")},
      {"AI changes the choice", kEntryUpdateCasesAi, R"({"op":"updateEntry","id":"E1","ai":"none"})",
       protected_ai("ai")},
      {"AI changes Hidden", kEntryUpdateCasesAi, R"({"op":"updateEntry","id":"E1","hidden":true})",
       EngineError::make(ErrorCode::Refused, "Hidden is a protected setting; ai cannot change it.",
                         "Leave Hidden out of the change. The person changes it in the app.")},
      {"AI cannot reach an entry with No AI", kEntryUpdateCasesAi, R"({"op":"updateEntry","id":"E2","title":"x"})",
       EngineError::make(
           ErrorCode::Refused,
           "Entry E2 in \"Notes\" has the AI choice No AI, so AI and outside tools cannot read or change it.",
           "Leave it out. Only the person can change its AI choice, in the app.")},
      {"null over a stored choice is checked", kEntryUpdateCasesFolder, R"({"op":"updateEntry","id":"E2","ai":null})",
       protected_ai("folder")},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = count("log");
    const EntryRow e1 = *entry("E1");
    EngineError e = apply_error_as(c.actor, {c.command});
    // The expected errors are built without a command index, so it is cleared before the
    // comparison.
    e.command_index.reset();
    EXPECT_EQ(e, c.error) << e.debug();
    // An unchanged log count shows that nothing was recorded, and the E1 comparison shows that no
    // field was written, including in cases aimed at another entry.
    EXPECT_EQ(count("log"), before);
    EXPECT_EQ(*entry("E1"), e1);
  }
}

TEST_F(EntryUpdateTest, DocumentEditsWriteTheMarkdownAndUndoRestoresIt) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no document row yet
    std::string edit;
    std::string want;
    const char* property = "D";
  };
  const std::vector<Case> cases = {
      {"first edit creates the row", std::nullopt, R"({"type":"replaceMarkdown","markdown":"# Hi"})", "# Hi"},
      {"replace a stored text", "old", R"({"type":"replaceMarkdown","markdown":"new"})", "new"},
      {"dashboard too", std::nullopt, R"({"type":"replaceMarkdown","markdown":"grid"})", "grid", "G"},
      {"base equal to the stored text is taken as sent", "a\nb",
       R"({"type":"replaceMarkdownFrom","markdown":"a\nB","base":"a\nb"})", "a\nB"},
      {"changed meanwhile: both edits survive", "one\ntwo\nTHREE",
       R"({"type":"replaceMarkdownFrom","markdown":"ONE\ntwo\nthree","base":"one\ntwo\nthree"})", "ONE\ntwo\nTHREE"},
      {"no row: a base of the empty text is taken as sent", std::nullopt,
       R"({"type":"replaceMarkdownFrom","markdown":"P","base":""})", "P"},
      // The empty text is one empty line, so an edit of another base keeps it beside ours.
      {"no row merges against the empty text", std::nullopt,
       R"({"type":"replaceMarkdownFrom","markdown":"P","base":"Q"})", "P\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoing a case that began with a stored text leaves that row behind, so it is removed here.
    // Otherwise the next case would not start from the state it declares.
    exec("DELETE FROM main.document");
    if (c.stored) seed_document(*c.stored);
    const EntryRow before = *entry("E1");
    auto outcome = apply({fmt::format(R"({{"op":"editDocument","entryId":"E1","propertyId":"{}","edit":{}}})", c.property, c.edit)});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(markdown(c.property), c.want);
    // The text lives in its own table, yet an edit must also move the time of the entry that owns
    // it.
    EXPECT_NE(entry("E1")->updated_at, before.updated_at);
    undo_ok(outcome->group);
    EXPECT_EQ(without_clock(*entry("E1")), without_clock(before));
    if (c.stored) {
      EXPECT_EQ(markdown(c.property), *c.stored);
    } else {
      // Undoing the first edit has to remove the row it created, not leave one with an empty text.
      EXPECT_EQ(count("document"), 0);
    }
  }
}

// Several cases are wrong in two ways to fix the order of the checks: with E9 and P9 both missing
// the entry is reported, and a text property is refused for its kind before its invalid base64 is
// looked at.
TEST_F(EntryUpdateTest, DocumentEditRefusals) {
  const std::string import_fix =
      "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
      "\"markdown\".";
  // The last three cases separate two stages. The "*" stops the first at the base64 check, while
  // the other two get past it, even with a line break inside the data, and are refused by the
  // import.
  const std::vector<RefusalCase> cases = {
      {"missing entry before property", actor_,
       R"({"op":"editDocument","entryId":"E9","propertyId":"P9","edit":{"type":"replaceMarkdown","markdown":"x"}})",
       EngineError::not_found("entry", "E9")},
      {"missing property", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"P9","edit":{"type":"replaceMarkdown","markdown":"x"}})",
       EngineError::not_found("property", "P9")},
      {"entry in the Trash", actor_,
       R"({"op":"editDocument","entryId":"E3","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"x"}})",
       EngineError::make(ErrorCode::InTrash, "Entry \"Binned\" (E3) is in the Trash.", "Restore it first (restoreEntry).")},
      {"text property", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"T","edit":{"type":"replaceMarkdown","markdown":"x"}})",
       EngineError::make(ErrorCode::Invalid, "Property \"Note\" is a text property, not a Block document or Dashboard.",
                         "A text value uses only \"text\".")},
      {"formula property", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"F","edit":{"type":"replaceMarkdown","markdown":"x"}})",
       EngineError::make(ErrorCode::Invalid, "Property \"Sum\" is a formula property, not a Block document or Dashboard.",
                         "Formula and children values are computed; they cannot be set.")},
      {"kind before base64", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"T","edit":{"type":"vornUpdate","update":"!!"}})",
       EngineError::make(ErrorCode::Invalid, "Property \"Note\" is a text property, not a Block document or Dashboard.",
                         "A text value uses only \"text\".")},
      {"not base64", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"vornUpdate","update":"AAEC*"}})",
       EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.", "Send the update bytes as base64.")},
      {"bytes that are no document export", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"vornUpdate","update":"AAAA"}})",
       EngineError::make(ErrorCode::Invalid,
                         "The Vorn update could not be imported: Decode error: (Invalid import data).", import_fix)},
      {"three bytes", actor_,
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"vornUpdate","update":"AA\nEC=="}})",
       EngineError::make(ErrorCode::Invalid,
                         "The Vorn update could not be imported: Decode error: (Invalid import data).", import_fix)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = count("log");
    EngineError e = apply_error_as(c.actor, {c.command});
    e.command_index.reset();
    EXPECT_EQ(e, c.error) << e.debug();
    EXPECT_EQ(count("log"), before);
    // No document is seeded for this test, so a plain zero is enough to show that no refused edit
    // created a row.
    EXPECT_EQ(count("document"), 0);
  }
}

// Both edits belong to one group, so a single undo must take back two document rows and the
// entry's own change. Different properties are used so that the second edit creates a row of its
// own.
TEST_F(EntryUpdateTest, TwoDocumentEditsInOneBatchAreUndoneTogether) {
  const EntryRow before = *entry("E1");
  auto outcome = apply_ok({
      R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"a"}})",
      R"({"op":"editDocument","entryId":"E1","propertyId":"G","edit":{"type":"replaceMarkdown","markdown":"b"}})",
  });
  EXPECT_EQ(markdown("D"), "a");
  EXPECT_EQ(markdown("G"), "b");
  undo_ok(outcome.group);
  EXPECT_EQ(count("document"), 0);
  EXPECT_EQ(without_clock(*entry("E1")), without_clock(before));
}

}  // namespace
}  // namespace tw::core
