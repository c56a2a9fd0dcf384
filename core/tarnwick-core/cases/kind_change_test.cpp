// The kind change of a property and the adjustments after a configuration change: the single
// conversions as one table, then whole updateProperty commands over seeded data, each checked
// for the data it leaves, the problem it notes, and the data its group's undo brings back.
#include "core/tarnwick-core/cases/kind_change.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/cases/kind_change_convert.h"

namespace tw::core {
namespace {

using K = PropertyKind;

// Sets the text part alone and leaves the other parts unset. A conversion result carries only the
// field of its target kind, so the tables can compare whole values and a stray extra part fails
// the row.
ValueData text(std::string t) {
  ValueData d;
  d.text = std::move(t);
  return d;
}
ValueData num(double n) {
  ValueData d;
  d.num = n;
  return d;
}
ValueData boolean(bool b) {
  ValueData d;
  d.boolean = b;
  return d;
}
// An all-day flag left out stays unset, which is not equal to false. Text that converts to a date
// is expected without the flag, so those rows call this with one argument.
ValueData date(int64_t start, std::optional<bool> all_day = std::nullopt) {
  ValueData d;
  d.date_start = start;
  d.all_day = all_day;
  return d;
}
// Holds a parsed JSON value, not its text, so "[1, 2]" and "[1,2]" would compare equal here; the
// blanks matter only in the stored text the command tests read back.
ValueData json_of(json::Value v) {
  ValueData d;
  d.json = std::move(v);
  return d;
}

// Midnight, so rows can add a time of day in milliseconds: 37'230'000 is 10 h 20 min 30 s, which
// gives 2024-03-05T10:20:30Z.
constexpr int64_t kMarch5 = 1'709'596'800'000;  // 2024-03-05T00:00:00Z

// One call of convert_value. An empty `out` means the value has no form in the target kind, which
// differs from a result whose parts are all unset.
struct ConvertCase {
  const char* name;
  K from;
  K to;
  ValueData in;
  std::optional<ValueData> out;
};

TEST(KindChangeConvert, ValuesConvertOrNotByTheTable) {
  // Rows worth knowing before changing a conversion: "1,234.5" becomes "1.234.5" once the comma is
  // read as a point, so it is no number. "1e999" does convert, to infinity, because refusing
  // non-finite numbers is the job of check_converted_value. An all-day date drops its time of day:
  // one hour past midnight still prints 2024-03-05. The instant -1 must count back from 1970 and
  // give 23:59:59.999 of the day before.
  const ConvertCase cases[] = {
      {"comma is the decimal point", K::Text, K::Number, text("1,5"), num(1.5)},
      {"a comma and a point make two points", K::Text, K::Number, text("1,234.5"), std::nullopt},
      {"blanks around a number", K::Text, K::Number, text(" 42 "), num(42)},
      {"exponent and sign", K::Text, K::Number, text("-2.5e3"), num(-2500)},
      {"words are no number", K::Text, K::Number, text("12 apples"), std::nullopt},
      {"no digits", K::Text, K::Number, text("."), std::nullopt},
      {"overflow reads as infinity", K::Text, K::Number, text("1e999"), num(std::numeric_limits<double>::infinity())},
      {"text to stopwatch", K::Text, K::Stopwatch, text("5"), std::nullopt},
      {"Yes", K::Text, K::Checkbox, text("Yes"), boolean(true)},
      {"TAIP with blanks", K::Text, K::Checkbox, text("  TAIP "), boolean(true)},
      {"Ne", K::Text, K::Checkbox, text("Ne"), boolean(false)},
      {"N with tilde folds to n", K::Text, K::Checkbox, text("\xC3\x91"), boolean(false)},
      {"other word", K::Text, K::Checkbox, text("maybe"), std::nullopt},
      {"bare date", K::Text, K::Date, text(" 2024-03-05 "), date(kMarch5)},
      {"date-time with offset", K::Text, K::Date, text("2024-03-05T02:00:00+02:00"), date(kMarch5)},
      {"no date", K::Text, K::Date, text("soon"), std::nullopt},
      {"json array", K::Text, K::Json, text("[1, 2]"), json_of(json::Array{json::Value(1), json::Value(2)})},
      {"not json becomes a string", K::Text, K::Json, text("hello"), json_of(json::Value("hello"))},
      {"no text field", K::Text, K::Number, ValueData{}, std::nullopt},
      {"3.0 has no point", K::Number, K::Text, num(3.0), text("3")},
      {"0.5", K::Number, K::Text, num(0.5), text("0.5")},
      {"large whole number without exponent", K::Number, K::Text, num(1e21), text("1000000000000000000000")},
      {"small number without exponent", K::Number, K::Text, num(1.5e-7), text("0.00000015")},
      {"negative zero", K::Number, K::Text, num(-0.0), text("0")},
      {"number to checkbox", K::Number, K::Checkbox, num(-2), boolean(true)},
      {"zero to checkbox", K::Number, K::Checkbox, num(0), boolean(false)},
      {"number to scaler", K::Number, K::Scaler, num(7), num(7)},
      {"number to date", K::Number, K::Date, num(7), std::nullopt},
      {"stopwatch to text", K::Stopwatch, K::Text, num(1500), text("1500")},
      {"stopwatch to checkbox", K::Stopwatch, K::Checkbox, num(1), std::nullopt},
      {"checkbox to number", K::Checkbox, K::Number, boolean(true), num(1)},
      {"unchecked to number", K::Checkbox, K::Number, boolean(false), num(0)},
      {"checkbox without bool", K::Checkbox, K::Number, ValueData{}, std::nullopt},
      {"checkbox to text", K::Checkbox, K::Text, boolean(false), text("false")},
      {"checkbox to scaler", K::Checkbox, K::Scaler, boolean(true), std::nullopt},
      {"all-day date to text", K::Date, K::Text, date(kMarch5 + 3'600'000, true), text("2024-03-05")},
      {"timed date on a whole second", K::Date, K::Text, date(kMarch5 + 37'230'000), text("2024-03-05T10:20:30Z")},
      {"timed date with milliseconds", K::Date, K::Text, date(kMarch5 + 250), text("2024-03-05T00:00:00.250Z")},
      {"date before 1970", K::Date, K::Text, date(-1), text("1969-12-31T23:59:59.999Z")},
      {"date out of range", K::Date, K::Text, date(253'402'207'200'001), std::nullopt},
      {"date to number", K::Date, K::Number, date(kMarch5), std::nullopt},
      {"json to text keeps quotes", K::Json, K::Text, json_of(json::Value("a")), text("\"a\"")},
      {"json to number", K::Json, K::Number, json_of(json::Value(1)), std::nullopt},
      {"same kind unchanged", K::Date, K::Date, date(5, true), date(5, true)},
      {"document has no value", K::Document, K::Text, text("x"), std::nullopt},
  };
  for (const ConvertCase& c : cases) {
    // The row's name is the only thing that tells which case failed, since all rows share this
    // line. EXPECT rather than ASSERT lets the rest of the table run.
    EXPECT_EQ(convert_value(c.from, c.to, c.in), c.out) << c.name;
  }
}

// ---- whole commands ----

constexpr std::string_view kValues =
    "SELECT json_group_array(json_array(entry_id, text, num, date_start, all_day, bool, json)) "
    "FROM (SELECT * FROM value WHERE property_id = 'p1' ORDER BY entry_id)";
// The inner select fixes the order before the rows are gathered, so the text is the same on each
// run and can be compared as a string. Members sort by order key within an entry, whatever order
// they were seeded in. With no rows the aggregate gives "[]", not null.
constexpr std::string_view kMembers =
    "SELECT json_group_array(json_array(entry_id, kind, member_id, order_key)) "
    "FROM (SELECT * FROM value_member WHERE property_id = 'p1' ORDER BY entry_id, order_key, member_id)";
constexpr std::string_view kDocuments =
    "SELECT json_group_array(json_array(entry_id, markdown)) "
    "FROM (SELECT * FROM document WHERE property_id = 'p1' ORDER BY entry_id)";

// What property p1 holds, as three JSON texts, one per table. A conversion may take rows out of
// one table and put them in another, so a case has to look at all three together.
struct Data {
  std::string values, members, documents;
  // Compares the texts exactly, so a number column reads back as 42.0 and a checkbox as 1 or 0,
  // and the expected strings must be written that way.
  bool operator==(const Data&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Data.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Data& d, std::ostream* os) {
  *os << "values " << d.values << " members " << d.members << " documents " << d.documents;
}

// Seeds one collection, five entries and three tags, and leaves the property to each test, always
// as p1 named "Shelf". The helpers are public because the setup functions of the case table are
// plain lambdas outside the class and reach them through a reference.
class KindChangeTest : public case_test::CaseTest {
 public:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(case_test::collection_row("c1", "Books"));
    for (const char* e : {"e1", "e2", "e3", "e4", "e5"}) seed_entry(case_test::entry_row(e, "c1", e));
    // Only these three tags exist. A case that needs a member whose tag has no row uses another
    // id, such as "gone".
    for (auto [id, name] : {std::pair{"red", "Red"}, std::pair{"blue", "Blue"}, std::pair{"green", "Green"}}) {
      TagRow t;
      t.id = id;
      t.name = name;
      t.hlc = "0000000000001-0000-dev-1";
      seed([&](Connection& c) { ASSERT_TRUE(store_tag_row(c, t, "{}")); });
    }
  }
  // The configuration goes through the same text form a stored one has. ASSERT leaves only this
  // helper, so after a configuration that does not parse the calling test goes on without the
  // property.
  void property(K kind, std::string_view config = "{\"version\":1}") {
    auto row = case_test::property_row("p1", "c1", "Shelf", kind);
    auto parsed = property_config_from_text(config);
    ASSERT_TRUE(parsed) << config;
    row.config = *parsed;
    seed_property(row);
  }
  // Stores the row directly and not through a command, which lets a case start from data such as a
  // value with no parts or a time zone that does not exist.
  void value(std::string entry, ValueData d) {
    seed([&](Connection& c) { ASSERT_TRUE(store_value_row(c, value_row_from(entry, "p1", d, "0000000000001-0000-dev-1"))); });
  }
  // The order key, not the order of the calls, decides which member comes first.
  void member(std::string entry, MemberKind kind, std::string id, std::string order_key) {
    ValueMemberRow m{entry, "p1", kind, id, order_key, "0000000000001-0000-dev-1"};
    seed([&](Connection& c) { ASSERT_TRUE(store_value_member_row(c, m)); });
  }
  void document(std::string entry, std::string markdown) {
    DocumentRow d{entry, "p1", markdown, "0000000000001-0000-dev-1", 1'700'000'000'000};
    seed([&](Connection& c) { ASSERT_TRUE(store_document_row(c, d, {})); });
  }
  // Read it once after seeding and again after each step; the texts are snapshots and do not
  // follow later writes.
  Data data() { return {one<std::string>(kValues), one<std::string>(kMembers), one<std::string>(kDocuments)}; }
};

// One updateProperty command over freshly seeded data. `setup` creates the property and what it
// holds, `after` is what the command must leave in the three tables, and the state to return to on
// undo is read at run time, so it is not listed.
struct KindCase {
  const char* name;
  std::function<void(KindChangeTest&)> setup;
  const char* command;
  Data after;
  std::vector<std::string> problems;  // messages of the "valueNotConverted" problems
};

// Each case goes round once: clear, seed, snapshot, apply, compare, undo, compare with the
// snapshot. The last step shows that values which did not convert come back too, not only the
// converted ones.
TEST_F(KindChangeTest, UpdatesConvertTheStoredDataAndUndoBringsItBack) {
  // Entry e1 gets blue at "a1" before red at "a0", so "Red, Blue" proves that the names are joined
  // by order key. Entry e2 holds only a tag without a row, so it has no name to give and counts as
  // one value that did not convert. Towards a relation nothing converts, and the count is of
  // members instead of entries: 3.
  const auto tags_setup = [](KindChangeTest& t) {
    t.property(K::Tags, R"({"version":1,"multiple":true})");
    t.member("e1", MemberKind::Tag, "blue", "a1");
    t.member("e1", MemberKind::Tag, "red", "a0");
    t.member("e2", MemberKind::Tag, "gone", "a0");
  };
  const KindCase cases[] = {
      {"text to number",
       [](KindChangeTest& t) {
         t.property(K::Text);
         t.value("e1", text("1,5"));
         // The only value counted here: two points are left after the comma is read as one.
         t.value("e2", text("1,234.5"));
         t.value("e3", text(" 42 "));
         // Blank text is removed without being counted, so the message says 1 and not 2.
         t.value("e4", text("  "));
       },
       R"({"op":"updateProperty","id":"p1","kind":"number"})",
       {R"([["e1",null,1.5,null,null,null,null],["e3",null,42.0,null,null,null,null]])", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from text to number and were removed."}},
      {"text to checkbox",
       [](KindChangeTest& t) {
         t.property(K::Text);
         t.value("e1", text("Yes"));
         t.value("e2", text(" TAIP "));
         t.value("e3", text("Ne"));
         t.value("e4", text("maybe"));
       },
       R"({"op":"updateProperty","id":"p1","kind":"checkbox"})",
       {R"([["e1",null,null,null,null,1,null],["e2",null,null,null,null,1,null],["e3",null,null,null,null,0,null]])",
        "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from text to checkbox and were removed."}},
      {"text to json",
       [](KindChangeTest& t) {
         t.property(K::Text);
         t.value("e1", text("[1, 2]"));
         // Text that is no JSON becomes a JSON string. The column then holds the quotes as well,
         // which is why the expected text shows them escaped.
         t.value("e2", text("hello"));
       },
       R"({"op":"updateProperty","id":"p1","kind":"json"})",
       {R"([["e1",null,null,null,null,null,"[1,2]"],["e2",null,null,null,null,null,"\"hello\""]])", "[]", "[]"},
       {}},
      {"text to date normalised by the property's time",
       [](KindChangeTest& t) {
         t.property(K::Text);
         // The command sets the kind and the configuration together, and the converted date is
         // normalised under the new configuration: 10:00 falls back to midnight, 1709596800000,
         // and the all-day flag becomes 1.
         t.value("e1", text("2024-03-05T10:00:00Z"));
       },
       R"({"op":"updateProperty","id":"p1","kind":"date","config":{"version":1,"time":"none"}})",
       {R"([["e1",null,null,1709596800000,1,null,null]])", "[]", "[]"},
       {}},
      {"a non-finite number is removed and counted",
       [](KindChangeTest& t) {
         t.property(K::Text);
         // This text does convert, to infinity, and is turned away only by the value check that
         // follows. Such a refusal is counted the same way as a failed conversion.
         t.value("e1", text("1e999"));
       },
       R"({"op":"updateProperty","id":"p1","kind":"number"})",
       {"[]", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from text to number and were removed."}},
      {"number to text",
       [](KindChangeTest& t) {
         t.property(K::Number);
         t.value("e1", num(3.0));
         t.value("e2", num(0.5));
       },
       R"({"op":"updateProperty","id":"p1","kind":"text"})",
       {R"([["e1","3",null,null,null,null,null],["e2","0.5",null,null,null,null,null]])", "[]", "[]"},
       {}},
      {"checkbox to number",
       [](KindChangeTest& t) {
         t.property(K::Checkbox);
         t.value("e1", boolean(true));
         t.value("e2", boolean(false));
         // A row with no parts has no bool to convert, so it is counted, unlike a blank text.
         t.value("e3", ValueData{});
       },
       R"({"op":"updateProperty","id":"p1","kind":"number"})",
       {R"([["e1",null,1.0,null,null,null,null],["e2",null,0.0,null,null,null,null]])", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from checkbox to number and were removed."}},
      {"date to text",
       [](KindChangeTest& t) {
         t.property(K::Date);
         t.value("e1", date(kMarch5, true));
         // The flag is false here and unset in the table above; both print the full instant.
         t.value("e2", date(kMarch5 + 37'230'000, false));
       },
       R"({"op":"updateProperty","id":"p1","kind":"text"})",
       {R"([["e1","2024-03-05",null,null,null,null,null],["e2","2024-03-05T10:20:30Z",null,null,null,null,null]])",
        "[]", "[]"},
       {}},
      {"stopwatch to checkbox",
       [](KindChangeTest& t) {
         t.property(K::Stopwatch);
         t.value("e1", num(1000));
       },
       R"({"op":"updateProperty","id":"p1","kind":"checkbox"})",
       {"[]", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from stopwatch to checkbox and were removed."}},
      {"tags to text joins the names in order",
       tags_setup,
       R"({"op":"updateProperty","id":"p1","kind":"text","config":{"version":1}})",
       {R"([["e1","Red, Blue",null,null,null,null,null]])", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from tags to text and were removed."}},
      {"tags to document",
       tags_setup,
       R"({"op":"updateProperty","id":"p1","kind":"document","config":{"version":1}})",
       {"[]", "[]", R"([["e1","Red, Blue"]])"},
       {"1 value(s) of \"Shelf\" did not convert from tags to document and were removed."}},
      {"tags to relation",
       tags_setup,
       R"({"op":"updateProperty","id":"p1","kind":"relation"})",
       {"[]", "[]", "[]"},
       {"3 value(s) of \"Shelf\" did not convert from tags to relation and were removed."}},
      {"relation to tags",
       [](KindChangeTest& t) {
         t.property(K::Relation);
         // The member is an entry, not a tag, so it cannot be carried over even though both kinds
         // keep member rows.
         t.member("e1", MemberKind::Relation, "e2", "a0");
       },
       R"({"op":"updateProperty","id":"p1","kind":"tags"})",
       {"[]", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from relation to tags and were removed."}},
      {"document to text",
       [](KindChangeTest& t) {
         t.property(K::Document);
         t.document("e1", "hello");
         // A document of blanks makes no text value and no problem: there was nothing to lose.
         t.document("e2", " \n ");
       },
       R"({"op":"updateProperty","id":"p1","kind":"text"})",
       {R"([["e1","hello",null,null,null,null,null]])", "[]", "[]"},
       {}},
      {"document to number that does not read",
       [](KindChangeTest& t) {
         t.property(K::Document);
         t.document("e1", "12");
         t.document("e2", "twelve");
       },
       R"({"op":"updateProperty","id":"p1","kind":"number"})",
       {R"([["e1",null,12.0,null,null,null,null]])", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from document to number and were removed."}},
      {"document to grid keeps the documents",
       [](KindChangeTest& t) {
         t.property(K::Document);
         // Both kinds keep their content in the document table, so the row stays as it is.
         t.document("e1", "hello");
       },
       R"({"op":"updateProperty","id":"p1","kind":"grid"})",
       {"[]", "[]", R"([["e1","hello"]])"},
       {}},
      {"text to document",
       [](KindChangeTest& t) {
         t.property(K::Text);
         // The blanks around the note survive, since text is carried into a document untrimmed;
         // only text that is blank throughout gives no document.
         t.value("e1", text(" note "));
         t.value("e2", text(" "));
       },
       R"({"op":"updateProperty","id":"p1","kind":"document"})",
       {"[]", "[]", R"([["e1"," note "]])"},
       {}},
      {"number to grid",
       [](KindChangeTest& t) {
         t.property(K::Number);
         t.value("e1", num(2.5));
       },
       R"({"op":"updateProperty","id":"p1","kind":"grid"})",
       {"[]", "[]", R"([["e1","2.5"]])"},
       {}},
      {"text to formula counts all but blanks",
       [](KindChangeTest& t) {
         t.property(K::Text);
         t.value("e1", text("a"));
         t.value("e2", text("b"));
         // A formula takes no stored values, so all three rows go, but the blank one is left out
         // of the count: 2.
         t.value("e3", text(" "));
       },
       R"({"op":"updateProperty","id":"p1","kind":"formula"})",
       {"[]", "[]", "[]"},
       {"2 value(s) of \"Shelf\" did not convert from text to formula and were removed."}},
      {"document to children counts all but blanks",
       [](KindChangeTest& t) {
         t.property(K::Document);
         t.document("e1", "x");
         // The same rule for documents: the empty one is removed without being counted, which
         // leaves 1.
         t.document("e2", "");
       },
       R"({"op":"updateProperty","id":"p1","kind":"children"})",
       {"[]", "[]", "[]"},
       {"1 value(s) of \"Shelf\" did not convert from document to children and were removed."}},
      {"switching multiple off keeps the first tag of each entry",
       [](KindChangeTest& t) {
         t.property(K::Tags, R"({"version":1,"multiple":true})");
         t.member("e1", MemberKind::Tag, "red", "a0");
         t.member("e1", MemberKind::Tag, "blue", "a1");
         // Red at "a0" stays; blue and green are the 2 extra values of the message. Entry e2 has a
         // single tag and is left alone.
         t.member("e1", MemberKind::Tag, "green", "a2");
         t.member("e2", MemberKind::Tag, "blue", "a0");
       },
       R"({"op":"updateProperty","id":"p1","config":{"version":1}})",
       {"[]", R"([["e1","tag","red","a0"],["e2","tag","blue","a0"]])", "[]"},
       {"\"Shelf\" holds one value now: 2; extra value(s) were removed, the first of each entry kept."}},
      {"a relation keeps its members when multiple goes off",
       [](KindChangeTest& t) {
         // Unlike tags, a relation is not cut down to one member, so nothing changes in the tables
         // and no problem is noted.
         t.property(K::Relation, R"({"version":1,"multiple":true})");
         t.member("e1", MemberKind::Relation, "e2", "a0");
         t.member("e1", MemberKind::Relation, "e3", "a1");
       },
       R"({"op":"updateProperty","id":"p1","config":{"version":1}})",
       {"[]", R"([["e1","relation","e2","a0"],["e1","relation","e3","a1"]])", "[]"},
       {}},
      {"time none makes the dates all-day",
       [](KindChangeTest& t) {
         t.property(K::Date);
         // 10:20:30 is cut to the start of its day. The value of e2 already has the form the new
         // configuration asks for and must come out the same.
         t.value("e1", date(kMarch5 + 37'230'000, false));
         t.value("e2", date(kMarch5, true));
       },
       R"({"op":"updateProperty","id":"p1","config":{"version":1,"time":"none"}})",
       {R"([["e1",null,null,1709596800000,1,null,null],["e2",null,null,1709596800000,1,null,null]])", "[]", "[]"},
       {}},
  };
  // All cases share one database, so the tables are emptied before each setup; p1 is created anew
  // each time.
  for (const KindCase& c : cases) {
    // Puts the case's name on each failure below, including those inside the helpers.
    SCOPED_TRACE(c.name);
    // The entries are live and open to AI, so their data lives in the main file.
    exec("DELETE FROM main.value; DELETE FROM main.value_member; DELETE FROM main.document; DELETE FROM property;");
    c.setup(*this);
    // Has to come after the setup and before the command, since it is the state the undo is
    // measured against.
    const Data before = data();
    const ApplyOutcome out = apply_ok({c.command});
    EXPECT_EQ(data(), c.after);
    std::vector<std::string> messages;
    for (const WriteProblem& p : out.problems) {
      // The same code stands for values that did not convert and for extra tags removed when
      // multiple goes off; only the message differs.
      EXPECT_EQ(p.code, "valueNotConverted");
      EXPECT_EQ(p.fix, "Undo the change (undo with its group) to bring the value back.");
      // The command is sent alone, so its index is 0.
      EXPECT_EQ(p.command_index, 0u);
      // One problem sums up the whole property, possibly over several entries, so it names none of
      // them.
      EXPECT_EQ(p.entry_id, std::nullopt);
      messages.push_back(p.message);
    }
    // Compares the whole list, so a problem too many fails as well, and an empty list means the
    // command must stay silent.
    EXPECT_EQ(messages, c.problems);
    // The undo goes by the group of the command's outcome, the same route the fix text points the
    // reader to.
    undo_ok(out.group);
    EXPECT_EQ(data(), before);
  }
}

// A configuration change checks the stored values again but should write only those that change.
// An all-day date is already valid when the time of day is optional, so it must not be stored
// anew.
TEST_F(KindChangeTest, ReTimingAnOptionalDateWritesNothing) {
  property(K::Date, R"({"version":1,"time":"none"})");
  value("e1", date(kMarch5, true));
  // Taken after seeding, so that only the lines the command adds are measured.
  const int64_t lines = count("log");
  auto out = apply_ok({R"({"op":"updateProperty","id":"p1","config":{"version":1,"time":"optional"}})"});
  EXPECT_TRUE(out.problems.empty());
  // The line holds the property row alone.
  EXPECT_EQ(count("log"), lines + 1);
  // Looks into the newest log line: a date written back, even unchanged, would make this 2.
  EXPECT_EQ(one<int64_t>("SELECT json_array_length(op_json, '$.rows') FROM log ORDER BY seq DESC LIMIT 1"), 1);
}

// A stored value that the new configuration's check refuses is not dropped and counted as in a
// kind change; the whole command fails and nothing of it is kept.
TEST_F(KindChangeTest, ARefusedDateEndsTheConfigurationChange) {
  property(K::Date);
  ValueData zoned = date(kMarch5);
  // No such IANA zone exists, so the calendar check refuses the date when the change to "none"
  // looks at it again.
  zoned.date_tz = "Mars/Base";
  value("e1", zoned);
  auto e = apply_error({R"({"op":"updateProperty","id":"p1","config":{"version":1,"time":"none"}})"});
  EXPECT_EQ(e.code, ErrorCode::Invalid);
  // The text comes from the date branch of check_converted_value, so a change of the wording there
  // has to be made here too.
  EXPECT_EQ(e.fix, "Send dateEnd ≥ dateStart and an IANA time zone.");
  // The configuration still has no "time", so the property row was not left changed by the failed
  // command.
  EXPECT_EQ(one<std::string>("SELECT config_json FROM property WHERE id = 'p1'"), "{\"version\":1}");
}

}  // namespace
}  // namespace tw::core
