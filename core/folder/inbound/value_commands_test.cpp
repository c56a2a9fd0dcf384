/*
 * Runs front-matter lines through the parser, TypedPlainScalars and the readers, and compares the
 * commands or messages with tables of cases. FrontValuesAccount builds the account once for each
 * test, so what a test applies is gone in the next one. Within one test the state is shared: where
 * commands are applied, a later case sees what an earlier one stored. Tests that only compare
 * commands leave the account as SetUp made it. The last two tests need no account and call the
 * typed-text helpers directly.
 */
#include "core/folder/inbound/value_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/folder/format/front_matter.h"
#include "core/folder/model/visibility.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;
using core::AddMember;
using core::Command;
using core::MemberKind;
using core::RemoveMember;
using core::ValueData;

// In milliseconds, like the dates below. SetUp passes this fixed time to write_folder, so the test
// does not read a clock for it.
constexpr int64_t kValuesNow = 1'800'000'000'000;
constexpr int64_t kFrontOct11 = 1791676800000;  // 2026-10-11T00:00:00Z
// In milliseconds. Helsinki is three hours ahead of UTC on the day used here, so 09:00 there is
// kFrontOct11 plus six of these.
constexpr int64_t kFrontHour = 3600000;
constexpr int64_t kFrontDay = 24 * kFrontHour;

// The comment beside each property id names the kind SetUp creates it with, and "one only" marks
// those created without `multiple` in their config.
constexpr std::string_view kFrontNote = "01890000-0000-7000-8000-000000000901";     // text
constexpr std::string_view kFrontRating = "01890000-0000-7000-8000-000000000902";   // number
constexpr std::string_view kFrontDone = "01890000-0000-7000-8000-000000000903";     // checkbox
constexpr std::string_view kFrontDue = "01890000-0000-7000-8000-000000000904";      // date
constexpr std::string_view kFrontMeta = "01890000-0000-7000-8000-000000000905";     // json
constexpr std::string_view kFrontClock = "01890000-0000-7000-8000-000000000906";    // stopwatch
constexpr std::string_view kFrontScale = "01890000-0000-7000-8000-000000000907";    // scaler
constexpr std::string_view kFrontTags = "01890000-0000-7000-8000-000000000908";     // tags, several
constexpr std::string_view kFrontGenre = "01890000-0000-7000-8000-000000000909";    // tags, one only
constexpr std::string_view kFrontRelated = "01890000-0000-7000-8000-000000000910";  // relation
constexpr std::string_view kFrontMedia = "01890000-0000-7000-8000-000000000911";    // media
constexpr std::string_view kFrontOneLink = "01890000-0000-7000-8000-000000000912";  // relation, one only
constexpr std::string_view kFrontOneFile = "01890000-0000-7000-8000-000000000913";  // media, one only
constexpr std::string_view kFrontSciFi = "01890000-0000-7000-8000-000000000921";
constexpr std::string_view kFrontClassic = "01890000-0000-7000-8000-000000000922";
// Named "Old" and "old" in SetUp. They differ only in case, so a file that names either one is
// ambiguous.
constexpr std::string_view kFrontOldA = "01890000-0000-7000-8000-000000000923";
constexpr std::string_view kFrontOldB = "01890000-0000-7000-8000-000000000924";
constexpr std::string_view kFrontPhoto = "01890000-0000-7000-8000-000000000931";
// No entry is given this attachment, so the folder does not show it although its row exists.
constexpr std::string_view kFrontUnusedPhoto = "01890000-0000-7000-8000-000000000932";

// The account of the write-pass tests, plus a property of every kind that front matter sets,
// tags, a shown photo and members on Dune: the tag Classic and relations to Reader and to the
// private Diary, which the file cannot show. The folder is written once, so names are given out.
class FrontValuesAccount : public WritePassAccount {
 protected:
  // The order of steps matters: the base account first, then the rows added here, then one write
  // of the folder.
  void SetUp() override {
    WritePassAccount::SetUp();
    if (HasFatalFailure()) return;
    // Doubled braces are literal braces to fmt. `extra` goes in as it stands just before the
    // closing brace, so it must bring its own leading comma, as the config texts below do.
    auto property = [](std::string_view id, std::string_view name, std::string_view kind, std::string_view extra = "") {
      return fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"{}}})", id,
                         kPassBooks, name, kind, extra);
    };
    auto tag = [](std::string_view id, std::string_view name) {
      return fmt::format(R"({{"op":"createTag","id":"{}","name":"{}"}})", id, name);
    };
    // The hash is filler with the right length: SHA-256 written in hexadecimal has 64 characters.
    // Both attachments differ in id and path, the two things media_member looks at.
    auto attachment = [](std::string_view id, std::string_view path) {
      return fmt::format(
          R"({{"op":"addAttachment","id":"{}","path":"{}","name":"photo.jpg","mime":"image/jpeg","size":10,"sha256":"{}"}})",
          id, path, std::string(64, 'a'));
    };
    auto member = [](std::string_view entry, std::string_view property_id, std::string_view kind, std::string_view id) {
      return fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"{}","memberId":"{}"}})", entry,
                         property_id, kind, id);
    };
    // Tags, properties and attachments are created before the members that refer to them. Reader
    // holds the photo, which makes it a file the folder shows. The date stored last gives Reader a
    // zone that differs from the default one in commands_for.
    apply_as_person({
        tag(kFrontSciFi, "Sci-Fi"),
        tag(kFrontClassic, "Classic"),
        tag(kFrontOldA, "Old"),
        tag(kFrontOldB, "old"),
        property(kFrontNote, "Note", "text"),
        property(kFrontRating, "Rating", "number"),
        property(kFrontDone, "Done", "checkbox"),
        property(kFrontDue, "Due", "date"),
        property(kFrontMeta, "Meta", "json"),
        property(kFrontClock, "Clock", "stopwatch"),
        property(kFrontScale, "Scale", "scaler"),
        property(kFrontTags, "Tags", "tags", R"(,"config":{"version":1,"multiple":true})"),
        property(kFrontGenre, "Genre", "tags"),
        property(kFrontRelated, "Related", "relation", R"(,"config":{"version":1,"multiple":true})"),
        property(kFrontMedia, "Media", "media", R"(,"config":{"version":1,"multiple":true})"),
        property(kFrontOneLink, "One link", "relation"),
        property(kFrontOneFile, "One file", "media"),
        attachment(kFrontPhoto, "2026-10/photo.jpg"),
        attachment(kFrontUnusedPhoto, "2026-10/unused.jpg"),
        member(kPassReader, kFrontMedia, "file", kFrontPhoto),
        member(kPassDune, kFrontTags, "tag", kFrontClassic),
        member(kPassDune, kFrontRelated, "relation", kPassDiary),
        member(kPassDune, kFrontRelated, "relation", kPassReader),
        member(kPassDune, kFrontOneLink, "relation", kPassDiary),
        fmt::format(
            R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"dateStart":{},"dateTz":"Asia/Tokyo"}}}})",
            kPassReader, kFrontDue, kFrontOct11),
    });
    // A fatal assertion in a helper returns only from that helper, so SetUp has to ask before it
    // goes on to write the folder.
    if (HasFatalFailure()) return;
    // Comes last because links are resolved through the worker's names, which must already cover
    // the entries.
    write_folder(worker_, kValuesNow);
  }

  // The commands for one front-matter line, read as the entry reader reads it: parsed, with the
  // typed characters of a plain scalar at hand.
  std::expected<std::vector<Command>, std::string> commands_for(
      std::string_view entry, std::string_view property, std::string_view line,
      std::optional<std::string_view> zone = "Europe/Helsinki") {
    // EXPECT only records a failure, and ASSERT cannot be used in a function that returns a value.
    // The explicit return below therefore keeps front() from being called on an empty result.
    auto pairs = parse_front_matter(line);
    EXPECT_TRUE(pairs.has_value() && pairs->size() == 1) << line;
    if (!pairs || pairs->size() != 1) return std::unexpected(std::string("(no pair)"));
    // A named local, so the typed text it hands out stays available while the commands are built.
    TypedPlainScalars typed(line);
    // The property is chosen by id. The key in the line serves only to find the typed characters,
    // so it need not match the property's name.
    return front_matter_value_commands(worker_, entry, property, pairs->front().value, zone,
                                       typed.typed(pairs->front().key));
  }

  // Reads the model afresh on each call, so it shows the state after the last applied batch. Null
  // means that no row is stored.
  const core::ValueRow* stored(std::string_view entry, std::string_view property) const {
    const auto values = worker_.model.values.find(std::string(entry));
    if (values == worker_.model.values.end()) return nullptr;
    const auto found = values->second.find(std::string(property));
    return found == values->second.end() ? nullptr : &found->second;
  }

  // Gives the stored members without a visibility filter, so the private Diary appears here
  // although the file cannot list it.
  std::vector<std::string> member_ids(std::string_view entry, std::string_view property) const {
    std::vector<std::string> out;
    for (const core::ValueMemberRow* m : entry_property_members(worker_.model, entry, property)) {
      out.push_back(m->member_id);
    }
    // Sorted so that a comparison does not depend on the order of the rows; expected lists must be
    // written in id order.
    std::ranges::sort(out);
    return out;
  }
};

// This and the next helpers set only the fields named and leave the others at their defaults.
// Comparing whole ValueData objects therefore also catches a reader that fills a field it should
// not.
ValueData want_text(std::string text) {
  ValueData v;
  v.text = std::move(text);
  return v;
}
ValueData want_number(double num) {
  ValueData v;
  v.num = num;
  return v;
}
ValueData want_flag(bool flag) {
  ValueData v;
  v.boolean = flag;
  return v;
}
// Takes all four date fields, because a date command carries the zone and the all-day flag along
// with the times.
ValueData want_date(int64_t start, std::optional<int64_t> end, std::optional<std::string> tz, bool all_day) {
  ValueData v;
  v.date_start = start;
  v.date_end = end;
  v.date_tz = std::move(tz);
  v.all_day = all_day;
  return v;
}
// Serves json, stopwatch and scaler cases; either part may be left out, as in {num: null}.
ValueData want_json(std::optional<double> num, std::optional<json::Value> json) {
  ValueData v;
  v.num = num;
  v.json = std::move(json);
  return v;
}

// An expected ValueData{} is not the same as none: it stands for a successful command that clears,
// while none stands for a refusal.
struct FrontScalarCase {
  std::string_view entry;
  std::string_view property;
  std::string_view line;
  std::optional<ValueData> want;  // none: refused with `message`
  std::string message{};
};

// Each scalar kind: what a typed value becomes, applied through the engine as the folder, or the
// message that refuses it. The stored value afterwards is what the file says.
TEST_F(FrontValuesAccount, ScalarValuesBecomeOneSetValueOrOneMessage) {
  const std::string helsinki = "Europe/Helsinki";
  // For days, the expected times are midnight UTC even with Helsinki as zone, and the end is the
  // last day itself, one day after the start. For moments the zone counts: 09:00 is 06:00 UTC in
  // Helsinki and 00:00 UTC in Tokyo, so Reader's case yields exactly kFrontOct11. The cases run in
  // order on one account, so a clearing case may follow a stored value: "Rating:" clears the 0.5
  // stored before it.
  const FrontScalarCase cases[] = {
      {kPassDune, kFrontRating, "Rating: ' 4.5 '", want_number(4.5)},
      {kPassDune, kFrontRating, "Rating: -2.5E-1", want_number(-0.25)},
      {kPassDune, kFrontRating, "Rating: \"1e3\"", want_number(1000)},
      {kPassDune, kFrontRating, "Rating: '.5'", want_number(0.5)},
      {kPassDune, kFrontRating, "Rating: abc", std::nullopt, "must be a number."},
      {kPassDune, kFrontRating, "Rating: '0x1F'", std::nullopt, "must be a number."},
      {kPassDune, kFrontRating, "Rating: '1,5'", std::nullopt, "must be a number."},
      {kPassDune, kFrontRating, "Rating: [1]", std::nullopt, "must be a number."},
      {kPassDune, kFrontRating, "Rating: true", std::nullopt, "must be a number."},
      {kPassDune, kFrontRating, "Rating:", ValueData{}},
      {kPassDune, kFrontDone, "Done: ' Yes '", want_flag(true)},
      {kPassDune, kFrontDone, "Done: FALSE", want_flag(false)},
      {kPassDune, kFrontDone, "Done: no", want_flag(false)},
      {kPassDune, kFrontDone, "Done: maybe", std::nullopt, "must be true or false."},
      {kPassDune, kFrontDone, "Done: 1", std::nullopt, "must be true or false."},
      {kPassDune, kFrontDue, "Due: 2026-10-11/2026-10-12",
       want_date(kFrontOct11, kFrontOct11 + kFrontDay, helsinki, true)},
      {kPassDune, kFrontDue, "Due: 2026-10-11 09:00",
       want_date(kFrontOct11 + 6 * kFrontHour, std::nullopt, helsinki, false)},
      // A stored zone wins over the default one.
      {kPassReader, kFrontDue, "Due: 2026-10-11 09:00", want_date(kFrontOct11, std::nullopt, "Asia/Tokyo", false)},
      {kPassDune, kFrontDue, "Due: 2026-10-12/2026-10-11", std::nullopt,
       "The end of \"2026-10-12/2026-10-11\" is before its start."},
      {kPassDune, kFrontDue, "Due: soon", std::nullopt,
       "\"soon\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment."},
      {kPassDune, kFrontDue, "Due: [2026-10-11]", std::nullopt, "must be a date like 2026-10-11, or start/end."},
      {kPassDune, kFrontMeta, "Meta: {a: [1, x], b: null}",
       want_json(std::nullopt, json::Value(json::Object{{"a", json::Array{1.0, "x"}}, {"b", nullptr}}))},
      {kPassDune, kFrontMeta, "Meta: 7", want_json(std::nullopt, json::Value(7.0))},
      {kPassDune, kFrontClock, "Clock: {num: 5, json: [1]}", want_json(5, json::Value(json::Array{1.0}))},
      {kPassDune, kFrontScale, "Scale: {num: null}", ValueData{}},
      {kPassDune, kFrontScale, "Scale: {num: '3'}", std::nullopt, "`num` must be a number."},
      {kPassDune, kFrontScale, "Scale: 5", std::nullopt, "must look like {\"num\": 0, \"json\": \u2026}."},
      // A text field keeps the characters typed, whatever YAML would make of them.
      {kPassDune, kFrontNote, "Note: 007", want_text("007")},
      {kPassDune, kFrontNote, "Note: 1e3", want_text("1e3")},
      {kPassDune, kFrontNote, "Note: True", want_text("True")},
      {kPassDune, kFrontNote, "Note: 0x1F", want_text("0x1F")},
      {kPassDune, kFrontNote, "Note: 1e400", want_text("1e400")},
      {kPassDune, kFrontNote, "Note: 'quoted 007'", want_text("quoted 007")},
      {kPassDune, kFrontNote, "Note: [[Books/Reader]]", want_text("[[Books/Reader]]")},
      {kPassDune, kFrontNote, "Note: [a, b]", std::nullopt, "must be text."},
      {kPassDune, kFrontNote, "Note: {a: b}", std::nullopt, "must be text."},
      {kPassDune, kFrontNote, "Note: '  '", ValueData{}},
  };
  for (const FrontScalarCase& c : cases) {
    // Adds the line under test to each failure message, since the same assertions serve the whole
    // table.
    SCOPED_TRACE(c.line);
    auto got = commands_for(c.entry, c.property, c.line);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
      continue;
    }
    // A failed ASSERT leaves the test body, so the cases after it do not run. A failed EXPECT lets
    // the table continue.
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    // get_if gives null when the variant holds another command, so the pointer is checked before
    // it is used.
    const auto* set = std::get_if<core::SetValue>(&got->front());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->entry_id, c.entry);
    EXPECT_EQ(set->property_id, c.property);
    EXPECT_EQ(set->value, *c.want);

    // The command is also applied, which shows that the engine accepts what the reader built and
    // not just that its fields look right.
    auto applied = apply_as_folder(worker_, "Collections/Books/Dune.md", *got);
    ASSERT_TRUE(applied.has_value()) << applied.error().text();
    const core::ValueRow* row = stored(c.entry, c.property);
    // Clearing may either drop the row or leave it with empty fields; both count as no value here.
    if (*c.want == ValueData{}) {
      EXPECT_TRUE(row == nullptr || (!row->text && !row->num && !row->boolean && !row->date_start && !row->json));
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, c.want->text);
    EXPECT_EQ(row->num, c.want->num);
    EXPECT_EQ(row->boolean, c.want->boolean);
    EXPECT_EQ(row->date_start, c.want->date_start);
    EXPECT_EQ(row->date_end, c.want->date_end);
    EXPECT_EQ(row->date_tz, c.want->date_tz);
    // The optional is checked with ASSERT first because the next line dereferences it. Both sides
    // go through the same copy helper before they are compared.
    if (c.want->json) {
      ASSERT_TRUE(row->json.has_value());
      EXPECT_EQ(json_value_copy(*row->json), json_value_copy(*c.want->json));
    }
  }
}

TEST_F(FrontValuesAccount, AnUnknownPropertyOrOneTheFileDoesNotSetGivesNoCommand) {
  for (std::string_view property : {std::string_view("01890000-0000-7000-8000-000000000999"), kPassNotes}) {
    auto got = commands_for(kPassDune, property, "Notes: anything");
    ASSERT_TRUE(got.has_value()) << got.error();
    // Success with an empty list, as distinct from a refusal: the caller has nothing to apply and
    // no problem to note.
    EXPECT_TRUE(got->empty());
  }
}

// YAML reads a plain number beyond a float's range as null; the value typed is still there.
TEST_F(FrontValuesAccount, ANumberTooLargeForAFloatIsNeverReadAsAnEmptyValue) {
  // The path under test: YAML gives null, the typed "1e400" takes its place as a text, from_chars
  // reports it out of range and strtod returns infinity.
  auto got = commands_for(kPassDune, kFrontRating, "Rating: 1e400");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  const auto* set = std::get_if<core::SetValue>(&got->front());
  ASSERT_NE(set, nullptr);
  // A command that clears would also be a SetValue, but without `num`; this line tells the two
  // apart.
  ASSERT_TRUE(set->value.num.has_value());
  EXPECT_TRUE(std::isinf(*set->value.num));
  // The engine keeps only finite numbers, so the file is refused rather than the rating cleared.
  EXPECT_FALSE(apply_as_folder(worker_, "Collections/Books/Dune.md", *got).has_value());

  // The same replacement happens before the kind is looked at, so a date property refuses the
  // typed text and names it. As a plain null it would have cleared the date without a message.
  got = commands_for(kPassDune, kFrontDue, "Due: 1e400");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "\"1e400\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment.");
}

// With both `want` and `message` left empty a case expects success without commands, as when the
// members already match.
struct FrontMemberCase {
  std::string_view entry;
  std::string_view property;
  std::string_view line;
  std::vector<Command> want{};
  std::string message{};  // not empty: refused with it
};

// The last field is left empty just as member_commands leaves it; the comparison covers it too.
Command member_added(std::string_view entry, std::string_view property, MemberKind kind, std::string_view id) {
  return AddMember{std::string(entry), std::string(property), kind, std::string(id), std::nullopt};
}
Command member_removed(std::string_view entry, std::string_view property, MemberKind kind, std::string_view id) {
  return RemoveMember{std::string(entry), std::string(property), kind, std::string(id)};
}

// Tags, relations and media: the members the file lists against those it can show. Dune holds
// the tag Classic and relations to Reader and to the private Diary.
TEST_F(FrontValuesAccount, MemberValuesChangeOnlyWhatTheFileCanShow) {
  constexpr auto kTag = MemberKind::Tag;
  constexpr auto kRelation = MemberKind::Relation;
  constexpr auto kFile = MemberKind::File;
  // The message names the target without its brackets, even though the line typed them.
  const std::string no_entry_x =
      "there is no entry \"../../x\" in the folder. Links look like \"[[Collection/Title]]\".";
  // Commands are compared but not applied, so each case starts from the members SetUp stored.
  // "[Sci-Fi, ' sci-fi', Classic]" gives one add: the first two are the same tag and Classic is
  // already held. "One link:" on Dune gives nothing, because its one member is the hidden Diary
  // and an empty list adds nothing. With Reader listed instead, the add would replace Diary, so it
  // is refused. The two spellings of the photo path resolve to one id and give one add.
  const FrontMemberCase cases[] = {
      {kPassDune,
       kFrontTags,
       "Tags: [Sci-Fi, ' sci-fi', Classic]",
       {member_added(kPassDune, kFrontTags, kTag, kFrontSciFi)}},
      {kPassDune,
       kFrontTags,
       "Tags: [Sci-Fi]",
       {member_removed(kPassDune, kFrontTags, kTag, kFrontClassic),
        member_added(kPassDune, kFrontTags, kTag, kFrontSciFi)}},
      {kPassDune, kFrontTags, "Tags: []", {member_removed(kPassDune, kFrontTags, kTag, kFrontClassic)}},
      {kPassDune, kFrontTags, "Tags:", {member_removed(kPassDune, kFrontTags, kTag, kFrontClassic)}},
      {kPassDune, kFrontTags, "Tags: classic", {}},
      {kPassDune,
       kFrontTags,
       "Tags: Nope",
       {},
       "There is no tag \"Nope\". Add it in the app first, or use a name from _schema.md."},
      {kPassDune, kFrontTags, "Tags: Old", {}, "2 tags are called \"Old\"; rename one in the app first."},
      {kPassDune, kFrontTags, "Tags: [[Sci-Fi]]", {}, "tags are names."},
      {kPassDune, kFrontGenre, "Genre: [Sci-Fi, Classic]", {}, "holds one tag only."},
      {kPassDune, kFrontGenre, "Genre: [Sci-Fi, sci-fi]", {member_added(kPassDune, kFrontGenre, kTag, kFrontSciFi)}},
      // The private Diary is never removed by a file that cannot show it.
      {kPassDune, kFrontRelated, "Related: []", {member_removed(kPassDune, kFrontRelated, kRelation, kPassReader)}},
      {kPassDune, kFrontRelated, "Related: \"[[Books/Reader]]\"", {}},
      {kPassDune, kFrontRelated, "Related: Books/Reader", {}},
      // Typed without quotes, YAML reads a wiki link as a list in a list: it is still the link.
      {kPassDune, kFrontRelated, "Related: [[Books/Reader]]", {}},
      {kPassReader,
       kFrontRelated,
       "Related: [[Books/Dune]]",
       {member_added(kPassReader, kFrontRelated, kRelation, kPassDune)}},
      {kPassReader,
       kFrontRelated,
       "Related:\n  - [[Books/Dune]]\n  - '[[books/dune|my copy]]'\n  - ''",
       {member_added(kPassReader, kFrontRelated, kRelation, kPassDune)}},
      {kPassReader, kFrontRelated, "Related: [[../../x]]", {}, no_entry_x},
      {kPassReader,
       kFrontRelated,
       "Related: '[[Books/Diary]]'",
       {},
       "there is no entry \"Books/Diary\" in the folder. Links look like \"[[Collection/Title]]\"."},
      {kPassReader, kFrontRelated, "Related: [{a: 1}]", {}, "must be a link like \"[[Collection/Title]]\"."},
      {kPassDune,
       kFrontMedia,
       "Media: Attachments/Attachments/2026-10/photo.jpg",
       {member_added(kPassDune, kFrontMedia, kFile, kFrontPhoto)}},
      {kPassDune,
       kFrontMedia,
       "Media: [2026-10/photo.jpg, Attachments/2026-10/photo.jpg]",
       {member_added(kPassDune, kFrontMedia, kFile, kFrontPhoto)}},
      // Paths are only compared with stored ones; nothing outside the folder is looked at.
      {kPassDune,
       kFrontMedia,
       "Media: Attachments/../../etc/passwd",
       {},
       "there is no file \"Attachments/../../etc/passwd\". Add files in the app."},
      // An attachment that no shown entry holds is not written in the folder.
      {kPassDune,
       kFrontMedia,
       "Media: Attachments/2026-10/unused.jpg",
       {},
       "there is no file \"Attachments/2026-10/unused.jpg\". Add files in the app."},
      {kPassDune, kFrontMedia, "Media: [[photo]]", {}, "files are paths like \"Attachments/2026-10/photo.jpg\"."},
      // A property of one member replaces it on each add: several listed, or an add over a member
      // the file never showed, would lose one without a word.
      {kPassReader,
       kFrontOneLink,
       "One link: [[Books/Dune]]",
       {member_added(kPassReader, kFrontOneLink, kRelation, kPassDune)}},
      {kPassReader, kFrontOneLink, "One link: [Books/Dune, Books/Reader]", {}, "holds one link only."},
      {kPassDune,
       kFrontOneLink,
       "One link: [[Books/Reader]]",
       {},
       "already links an entry that the folder does not show, so it can only be changed in the app."},
      {kPassDune, kFrontOneLink, "One link:", {}},
      {kPassDune,
       kFrontOneFile,
       "One file: Attachments/2026-10/photo.jpg",
       {member_added(kPassDune, kFrontOneFile, kFile, kFrontPhoto)}},
      {kPassDune,
       kFrontOneFile,
       "One file: [2026-10/photo.jpg, 2026-10/photo.jpg]",
       {member_added(kPassDune, kFrontOneFile, kFile, kFrontPhoto)}},
  };
  for (const FrontMemberCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = commands_for(c.entry, c.property, c.line);
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      // Vectors compare by position, so this also fixes the order: removals first, then additions
      // in the order of the file.
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(FrontValuesAccount, AppliedRelationListKeepsThePrivateMemberAndTheEngineTakesIt) {
  // Checks the starting point, so that a pass below cannot come from a member that was missing all
  // along. The list is in id order, as member_ids sorts it.
  ASSERT_EQ(member_ids(kPassDune, kFrontRelated),
            (std::vector<std::string>{std::string(kPassReader), std::string(kPassDiary)}));
  // Dune holds Reader and Diary, but only Reader counts as shown. The empty list therefore gives
  // one removal, and Diary is left after the batch is applied.
  auto got = commands_for(kPassDune, kFrontRelated, "Related: []");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto applied = apply_as_folder(worker_, "Collections/Books/Dune.md", *got);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  EXPECT_EQ(member_ids(kPassDune, kFrontRelated), std::vector<std::string>{std::string(kPassDiary)});

  // Dune has no media yet. The photo can be named because Reader holds it, and the prefix typed
  // here is not part of the stored path.
  got = commands_for(kPassDune, kFrontMedia, "Media: Attachments/2026-10/photo.jpg");
  ASSERT_TRUE(got.has_value()) << got.error();
  applied = apply_as_folder(worker_, "Collections/Books/Dune.md", *got);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  EXPECT_EQ(member_ids(kPassDune, kFrontMedia), std::vector<std::string>{std::string(kFrontPhoto)});
  // Read again, the same file asks for nothing more.
  got = commands_for(kPassDune, kFrontMedia, "Media: Attachments/2026-10/photo.jpg");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The photo is now both listed and stored, so neither loop of member_commands has anything to
  // emit.
  EXPECT_TRUE(got->empty());
}

// An empty text for a key is not the same as an absent one: it writes "date: ", which YAML reads
// as null. date_key_text treats both alike, whereas "'  '" reaches it as a text of blanks.
struct FrontEntryDateCase {
  std::optional<std::string_view> date;  // a YAML value; none: the key is absent
  std::optional<std::string_view> date_end;
  std::optional<std::string_view> zone;
  bool with_current = true;
  std::optional<core::EntryDate> want;
  std::string message{};
};

TEST_F(FrontValuesAccount, EntryDatesReadBothKeysOrNameTheKeyThatIsWrong) {
  // A copy of the row, so the pointer passed below does not depend on the model.
  core::EntryRow current = worker_.model.entries.at(std::string(kPassDiary));  // 2024-05-01, not all-day
  // Begins with the quote that closes the typed word, so each case adds only its key, the opening
  // quote and the word itself.
  const std::string not_a_date =
      "\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment.";
  const std::string helsinki = "Europe/Helsinki";
  // In Helsinki 09:00 and 10:00 are six and seven hours after midnight UTC, and the zone is kept
  // in the result. With "" for `date`, the start comes from the current entry and the typed end is
  // checked against it. The case without either key and without a current entry has no start to
  // fall back on and is refused.
  const FrontEntryDateCase cases[] = {
      {"2026-10-11", std::nullopt, std::nullopt, false, core::EntryDate{kFrontOct11, std::nullopt, std::nullopt, true}},
      {"2026-10-11 09:00", "'2026-10-11 10:00'", "Europe/Helsinki", false,
       core::EntryDate{kFrontOct11 + 6 * kFrontHour, kFrontOct11 + 7 * kFrontHour, helsinki, false}},
      {std::nullopt, std::nullopt, std::nullopt, true,
       core::EntryDate{current.date_start, std::nullopt, std::nullopt, current.all_day}},
      {"", "2026-10-11", std::nullopt, true,
       core::EntryDate{current.date_start, kFrontOct11, std::nullopt, current.all_day}},
      {"2026-10-11", "'  '", std::nullopt, false, core::EntryDate{kFrontOct11, std::nullopt, std::nullopt, true}},
      {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "`date` must be a date like 2026-10-11."},
      {"[2026-10-11]", std::nullopt, std::nullopt, true, std::nullopt, "`date` must be a date like 2026-10-11."},
      {"soon", std::nullopt, std::nullopt, true, std::nullopt, "`date`: \"soon" + not_a_date},
      {"2026-10-11", "later", std::nullopt, true, std::nullopt, "`date_end`: \"later" + not_a_date},
      {"2026-10-11", "2026-10-10", std::nullopt, true, std::nullopt, "`date_end` is before `date`."},
  };
  for (const FrontEntryDateCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.date.value_or("(absent)"), c.date_end.value_or("(absent)")));
    std::string text;
    if (c.date) text += fmt::format("date: {}\n", *c.date);
    if (c.date_end) text += fmt::format("date_end: {}\n", *c.date_end);
    // When both keys are absent the text is empty; it must still parse, giving no pairs and two
    // null pointers.
    auto pairs = parse_front_matter(text);
    ASSERT_TRUE(pairs.has_value()) << pairs.error();
    const json::Value* date = nullptr;
    const json::Value* date_end = nullptr;
    // The text holds no keys but these two, so whatever is not `date` is the end. The pointers
    // lead into `pairs`, which must stay unchanged until read_entry_date has returned.
    for (const FrontPair& pair : *pairs) (pair.key == "date" ? date : date_end) = &pair.value;
    auto got = read_entry_date(date, date_end, c.zone, c.with_current ? &current : nullptr);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // Compares start, end, zone and all-day flag at once.
    EXPECT_EQ(*got, *c.want);
  }
}

TEST_F(FrontValuesAccount, EntryLinksReadEveryWayAPersonTypesThem) {
  // No id and no message together mean that the value was read successfully as no link.
  struct LinkCase {
    std::string_view line;
    std::optional<std::string_view> want;  // the entry id
    std::string message{};
  };
  // The unquoted form is unwrapped before the lookup, so "[[../../x]]" gets the message about a
  // missing entry. A list of two texts is refused before any lookup, and "[]" counts as none.
  const LinkCase cases[] = {
      {"parent: '[[Books/Reader]]'", kPassReader},
      {"parent: '[[books/reader|the reader]]'", kPassReader},
      {"parent: Books/Reader", kPassReader},
      {"parent: [[Books/Reader]]", kPassReader},
      {"parent:", std::nullopt},
      {"parent: []", std::nullopt},
      {"parent: [[../../x]]", std::nullopt,
       "there is no entry \"../../x\" in the folder. Links look like \"[[Collection/Title]]\"."},
      {"parent: [Books/Reader, Books/Dune]", std::nullopt, "must be a link like \"[[Collection/Title]]\"."},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto pairs = parse_front_matter(c.line);
    ASSERT_TRUE(pairs.has_value() && pairs->size() == 1);
    auto got = resolve_folder_link(worker_, pairs->front().value);
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // The inner value is itself optional, so a blank link and a found id pass through the same
    // comparison.
    EXPECT_EQ(*got, c.want ? std::optional<std::string>(*c.want) : std::nullopt);
  }
}

TEST_F(FrontValuesAccount, BodyLinksBecomeTheAppsLinksAndTheUnresolvedAreListedLinksFirst) {
  // Dune's file was called "Old Dune" before it moved: links to the old name still find it.
  worker_.link_rename_memory["books/old dune"] = std::string(kPassDune);
  // Covers a missing embed, a plain link, a renamed one with its own label, a collection, the
  // private Diary, an unknown target, a link in code and an embed that resolves. The missing embed
  // stands first on purpose, so the order of the unresolved list can be told from the order of the
  // text.
  const std::string body =
      "![[Attachments/none.png]] See [[Books/Dune]], [[Books/Old Dune|the old one]] and [[Books]].\n"
      "Not [[Books/Diary]] nor [[Nowhere/x]]; `[[Books/Dune]]` is code.\n"
      "![[Attachments/2026-10/photo.jpg]]\n";
  const BodyLinks got = convert_body_links(worker_, body);
  // Numbered placeholders let Dune's id appear twice: the link by its old name leads to the same
  // entry and keeps the label typed after the bar. Links that name nothing stay exactly as
  // written.
  EXPECT_EQ(got.text,
            fmt::format("![[Attachments/none.png]] See [Dune](twk://entry/{0}), [the old one](twk://entry/{0}) "
                        "and [Books](twk://collection/{1}).\n"
                        "Not [[Books/Diary]] nor [[Nowhere/x]]; `[[Books/Dune]]` is code.\n"
                        "![](twk://attachment/{2} \"photo.jpg\")\n",
                        kPassDune, kPassBooks, kFrontPhoto));
  // The embed comes first in the body but last here, because wiki links are handled before embeds.
  // The link inside the code span is in neither list, as it was not treated as a link.
  EXPECT_EQ(got.unresolved,
            (std::vector<std::string>{"[[Books/Diary]]", "[[Nowhere/x]]", "![[Attachments/none.png]]"}));
}

TEST(TypedPlainScalars, KeepsTheCharactersOfTopLevelScalarsThatDidNotReadAsTexts) {
  struct TypedCase {
    std::string_view text;
    std::string_view key;
    std::optional<std::string_view> want;
  };
  // "+12.50" must keep both its plus and its last zero, which a number would lose. 1e400 is kept
  // although it reads as null, while an empty value is not. The key 008 is asked for as "8", since
  // the parser reads it as a number. A "title" inside a nested map must not answer for the one at
  // the top, and a document that is a list has no keys to answer for.
  const TypedCase cases[] = {
      {"title: 007\n", "title", "007"},
      {"title: 1e3\n", "title", "1e3"},
      {"title: +12.50\n", "title", "+12.50"},
      {"title: True\n", "title", "True"},
      {"title: 0o17\n", "title", "0o17"},
      {"title: 1e400\n", "title", "1e400"},
      // Texts, nulls and nested values need nothing kept.
      {"title: Dune\n", "title", std::nullopt},
      {"title: '007'\n", "title", std::nullopt},
      {"title: .inf\n", "title", std::nullopt},
      {"title:\n", "title", std::nullopt},
      {"title: [007]\n", "title", std::nullopt},
      {"m: {title: 007}\ntitle: x\n", "title", std::nullopt},
      // Keys read as the front matter reads them; later keys are still found after nested values.
      {"a: [1, {b: 2}]\n008: 1.50\n", "8", "1.50"},
      {"\"Quoted key\": 2.0\n", "Quoted key", "2.0"},
      // Broken YAML gives what was read before the break, and never throws.
      {"a: 01\nb: [\n", "a", "01"},
      {"- 1\n- 2\n", "0", std::nullopt},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case, because the parsed scalars are kept inside it after the first
    // question.
    TypedPlainScalars typed(c.text);
    EXPECT_EQ(typed.typed(c.key), c.want);
  }
}

TEST(FrontTextValue, PrefersTheTypedCharactersOnlyForScalarsThatReadAsNoText) {
  EXPECT_EQ(front_text_value(json::Value(7.0), "007"), "007");
  // Without the typed characters the number's own text form is used: the leading zeros are gone
  // and a whole number shows no fraction.
  EXPECT_EQ(front_text_value(json::Value(7.0), std::nullopt), "7");
  // The value already is a text, so the typed characters have no say even when they are given.
  EXPECT_EQ(front_text_value(json::Value("Dune"), "ignored"), "Dune");
  // A list has no scalar text, so the last step of front_text_value puts the brackets back. The
  // next case has two elements at the outer level, fails that check and gives nothing.
  EXPECT_EQ(front_text_value(json::Value(json::Array{json::Array{"Books/Dune"}}), std::nullopt), "[[Books/Dune]]");
  EXPECT_EQ(front_text_value(json::Value(json::Array{"a", "b"}), std::nullopt), std::nullopt);
  EXPECT_EQ(front_text_value(json::Value(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tw::folder
