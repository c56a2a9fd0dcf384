// The entry read-out: value texts by kind, what detail lists, and what each reader sees of the
// entry's properties, relations, parent and children.
#include "core/tarnwick-core/read/entry_readout.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"

namespace tw::core {
namespace {

using namespace read_test;

TEST(ReadoutTexts, Numbers) {
  struct Case {
    double n;
    std::optional<uint32_t> decimals;
    std::optional<std::string> unit;
    std::string text;
  } cases[] = {
      {42, {}, {}, "42"},
      {1.0 / 3, {}, {}, "0.333"},
      {3.14159, 2, {}, "3.14"},
      {70, {}, "kg", "70 kg"},
      {1e15, {}, {}, "1000000000000000"},
      {-0.0001, {}, {}, "-0"},
      {0.0, {}, {}, "0"},
      {-0.0, {}, {}, "0"},
      {1.23456, {}, {}, "1.235"},
      {2.5, {}, {}, "2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(readout_number_text(c.n, c.decimals, c.unit), c.text) << c.n;
}

// Durations are in milliseconds and are rounded to whole minutes before hours are split off:
// 3'569'000 is 59.48 minutes and gives 59 min, while 3'570'000 is 59.5, rounds to 60 and so reads
// 1 h 0 min.
TEST(ReadoutTexts, DurationsAndCuts) {
  EXPECT_EQ(readout_duration_text(5'400'000), "1 h 30 min");
  EXPECT_EQ(readout_duration_text(3'569'000), "59 min");
  EXPECT_EQ(readout_duration_text(3'570'000), "1 h 0 min");
  EXPECT_EQ(readout_duration_text(-120'000), "-2 min");
  EXPECT_EQ(cut_text(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(cut_text(std::string(201, 'a')), std::string(200, 'a') + "…");
  // Each of these letters takes two bytes in UTF-8, so 200 of them are 400 bytes and must still
  // pass uncut: the limit counts characters, and a cut may not split one.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  EXPECT_EQ(cut_text(wide), wide);
  EXPECT_EQ(cut_text(wide + "x"), wide + "…");
}

// One entry, e1, holds a value of nearly every kind, with a child k1 and a relation to x1 in the
// collection closed to AI. The tests read this same entry as different readers and compare what
// each is given.
class EntryReadoutTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("c1", "Body"));
    CollectionRow closed = collection_row("c2", "Closed");
    closed.ai = AiAccess::None;
    seed_collection(closed);
    PropertyRow weight = property_row("w", "c1", "Weight", PropertyKind::Number);
    weight.config.unit = "kg";
    seed_property(weight);
    // This property never gets a value, while note below gets an empty string; the pair keeps "no
    // value" and "empty text" apart.
    seed_property(property_row("empty", "c1", "Empty", PropertyKind::Text));
    seed_property(property_row("note", "c1", "Note", PropertyKind::Text));
    seed_property(property_row("run", "c1", "Run", PropertyKind::Stopwatch));
    seed_property(property_row("when", "c1", "When", PropertyKind::Date));
    seed_property(property_row("doc", "c1", "Doc", PropertyKind::Document));
    seed_property(property_row("rel", "c1", "Friends", PropertyKind::Relation));
    PropertyRow secret = property_row("secret", "c1", "Secret", PropertyKind::Text);
    secret.config.no_ai = true;
    seed_property(secret);
    seed_property(formula_property("f", "c1", "values.w * 2"));
    // The formula ends in an operator, so it can't be evaluated and gives the error text that the
    // detail test looks for.
    seed_property(formula_property("bad", "c1", "values.w +"));
    seed_entry(entry_row("e1", "c1", "Me"));
    seed_entry(entry_row("k1", "c1", "Kid", "e1"));
    seed_entry(entry_row("x1", "c2", "Closed friend"));
    seed_number("e1", "w", 70);
    seed_text("e1", "note", "");
    seed_number("e1", "run", 5'400'000);
    seed_text("e1", "secret", "hush");
    seed_document("e1", "doc", std::string(201, 'd'));
    seed_member("e1", "rel", "relation", "x1");
    exec("INSERT INTO main.value (entry_id, property_id, date_start, hlc) VALUES ('e1', 'when', 1718805900000, 'h')");
  }
  // Only c1 is selected, although the relation's target lies in c2. The zone is fixed to UTC so
  // that date texts don't depend on the machine.
  EntryView read(const Actor& reader, bool detail) {
    ReadRows rows = load(RowSelection::collections({"c1"}), reader, true);
    return read_entry(rows, *rows.loaded_entry("e1"), detail, pure::TimeContext{0, pure::TimeZone::utc()}, reader);
  }
  // The pointer leads into the view passed in and is good only while that view lives; null means
  // the field isn't listed at all, which differs from a listed field with a null value.
  static const FieldValue* field(const EntryView& v, std::string_view id) {
    for (const FieldValue& f : v.fields) {
      if (f.property_id == id) return &f;
    }
    return nullptr;
  }
};

TEST_F(EntryReadoutTest, ValuesAndTextsByKind) {
  const EntryView v = read(user_caller(), false);
  EXPECT_EQ(field(v, "w")->text, "70 kg");
  EXPECT_EQ(field(v, "w")->value, json::Value(70.0));
  EXPECT_EQ(field(v, "run")->text, "1 h 30 min");
  EXPECT_EQ(field(v, "when")->text, "2024-06-19 14:05");
  EXPECT_EQ(field(v, "doc")->text, std::string(200, 'd') + "…");
  // Only the text is cut: the value keeps all 201 characters.
  EXPECT_EQ(field(v, "doc")->value.as_string().size(), 201u);
  ASSERT_NE(field(v, "note"), nullptr);  // an empty text is a value
  EXPECT_EQ(field(v, "note")->value, json::Value(""));
  EXPECT_EQ(field(v, "empty"), nullptr);
  ASSERT_NE(field(v, "f"), nullptr);
  // 70 * 2; the unit of the weight property does not pass to the formula's text.
  EXPECT_EQ(field(v, "f")->text, "140");
  EXPECT_EQ(field(v, "rel")->text, "Closed friend");
  EXPECT_EQ(field(v, "secret")->text, "hush");
  // Without detail the child is counted but not listed.
  EXPECT_EQ(v.child_count, 1u);
  EXPECT_TRUE(v.children.empty());
}

TEST_F(EntryReadoutTest, DetailListsEmptyFieldsAndChildren) {
  const EntryView v = read(user_caller(), true);
  ASSERT_NE(field(v, "empty"), nullptr);
  EXPECT_TRUE(field(v, "empty")->value.is_null());
  ASSERT_NE(field(v, "bad"), nullptr);
  EXPECT_TRUE(field(v, "bad")->value.is_null());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(field(v, "bad")->text.rfind("Error: ", 0), 0u);
  EXPECT_EQ(field(v, "empty")->text, "");
  ASSERT_EQ(v.children.size(), 1u);
  EXPECT_EQ(v.children[0].id, "k1");
}

// A closed property is left out entirely, while the relation stays listed with a null value
// because its only target is in c2. Inside an automation scope even the person's own read loses
// the closed property.
TEST_F(EntryReadoutTest, AnAiReaderMissesClosedPropertiesAndHiddenRelations) {
  const EntryView v = read(ai_caller(), true);
  EXPECT_EQ(field(v, "secret"), nullptr);
  ASSERT_NE(field(v, "rel"), nullptr);
  EXPECT_TRUE(field(v, "rel")->value.is_null());
  InAutomationScope automation;
  EXPECT_EQ(field(read(user_caller(), true), "secret"), nullptr);
}

// Read-outs kept for a collection whose properties show only the entry's own values equal those
// made afresh, for every reader and both details, when kept and when served again; a collection
// with a relation or a formula is read out afresh. Another zone, or another choice of leaving
// closed properties out, starts the kept read-outs again.
TEST_F(EntryReadoutTest, KeptReadOutsEqualFreshOnesForEveryReader) {
  seed_collection(collection_row("c3", "Plain"));
  seed_property(property_row("n", "c3", "N", PropertyKind::Number));
  seed_property(property_row("d", "c3", "D", PropertyKind::Date));
  seed_property(property_row("t", "c3", "T", PropertyKind::Text));
  PropertyRow closed = property_row("s", "c3", "S", PropertyKind::Text);
  closed.config.no_ai = true;
  seed_property(closed);
  // The parent lies in c1, so this read-out also shows something from another collection.
  seed_entry(entry_row("p1", "c3", "Plain one", "e1"));
  EntryRow kid = entry_row("p2", "c3", "Plain kid", "p1");
  kid.hidden = true;
  seed_entry(kid);
  seed_number("p1", "n", 3.5);
  seed_text("p1", "s", "hush");
  exec("INSERT INTO main.value (entry_id, property_id, date_start, hlc) VALUES ('p1', 'd', 1718805900000, 'h')");
  ReadRows rows = load(RowSelection::collections({"c1", "c3"}), user_caller(), true);
  const pure::TimeContext utc{0, pure::TimeZone::utc()};
  // One store serves all readers, both details and both rounds, so a read-out kept for one reader
  // must not leak into another's.
  KeptReadouts kept;
  for (int round = 0; round < 2; ++round) {
    for (const Caller& c : callers()) {
      // The scope must be open before the read-out is made and stay open over the fresh read it is
      // compared with; it ends with this caller's turn.
      std::optional<InAutomationScope> automation;
      if (c.automation) automation.emplace();
      for (const bool detail : {false, true}) {
        EntryReadout readout(rows, detail, utc, c.actor, &kept);
        for (const char* id : {"e1", "k1", "p1", "p2"}) {
          const LoadedEntry& e = *rows.loaded_entry(id);
          EXPECT_EQ(readout.read(e), read_entry(rows, e, detail, utc, c.actor))
              << c.name << " " << id << " detail " << detail << " round " << round;
        }
      }
    }
  }
  EXPECT_EQ(kept.size(), 2u);  // p1 and p2; c1 shows a relation and formulas
  const pure::TimeContext tokyo{0, *pure::TimeZone::from_name("Asia/Tokyo")};
  const Actor person = user_caller();
  EntryReadout there(rows, true, tokyo, person, &kept);
  const EntryView p1 = there.read(*rows.loaded_entry("p1"));
  EXPECT_EQ(p1, read_entry(rows, *rows.loaded_entry("p1"), true, tokyo, person));
  // The same instant as 14:05 UTC, nine hours ahead; a text kept from the UTC rounds would show
  // here.
  EXPECT_EQ(field(p1, "d")->text, "2024-06-19 23:05");
  // The change of zone dropped both kept entries, and only p1 has been read since.
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace tw::core
