/*
 * Exercises the allow-list from whole reports down to single rules. Tables of named cases start
 * from reports that pass and change one field through with(), so a wrong verdict points at the
 * rule behind that field. Places in the sources, the enumeration fallback and incomplete rules are
 * checked directly, without a report around them. All time checks use one fixed clock value, so
 * the results do not depend on the day the tests run.
 */
#include "core/twk/health/allow_list.h"

#include <gtest/gtest.h>

#include "core/twk/health/health_state.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

// Must be a whole minute: the case a day ahead adds 86'400'000 and expects a pass, while the case
// that adds 1 expects a failure.
constexpr int64_t kAllowNow = kHealthTestNow;

// Sets the four required fields of an error report and leaves out the optional "where". The seven
// common fields have to come from report_base, as all of them are required. The id has exactly the
// 12 characters its rule asks for.
json::Value good_error_report() {
  json::Value r = report_base(std::string(32, 'a'), "error", kAllowNow);
  r.set("how", json::Value("command"));
  r.set("error", json::Value("engine.notFound"));
  r.set("id", json::Value("0123456789ab"));
  r.set("count", json::Value(int64_t(1)));
  return r;
}

// Takes the report by value, so `health` and `timing` can serve several cases unchanged. Cases
// such as "kind" and "at" rely on set replacing a value that is already there.
json::Value with(json::Value r, std::string key, json::Value v) {
  r.set(std::move(key), std::move(v));
  return r;
}

// Pins the batch limits and list sizes, so a change to them in the built-in text has to be
// repeated here.
TEST(AllowList, TheBuiltInDocumentParsesWithItsLimits) {
  const json::Value& doc = report_allow_list();
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.find("maxReportsPerBatch")->as_uint(), 10u);
  EXPECT_EQ(doc.find("maxBatchBytes")->as_uint(), 8192u);
  // Adding an error kind or a reason to the document means raising these counts.
  EXPECT_EQ(doc.find("enums")->find("errorKind")->as_array().size(), 33u);
  EXPECT_EQ(doc.find("enums")->find("reason")->as_array().size(), 20u);
  // Equal addresses show that the second call returned the shared document and did not parse
  // again.
  EXPECT_EQ(&doc, &report_allow_list());
}

// Covers both sides of the bounds, for example a count of 1000 against 1001 and a stamp one day
// ahead against one day and a minute.
TEST(AllowList, ReportsPassOrFailAsAWhole) {
  json::Value health = report_base(std::string(32, 'b'), "health", kAllowNow);
  health.set("sync", json::Value("off"));
  json::Value timing = report_base(std::string(32, 'b'), "timing", kAllowNow);
  timing.set("what", json::Value("syncRound"));
  // Exactly the "max" of the "ms" rule; a later case adds 1 to go past it.
  timing.set("ms", json::Value(int64_t(3'600'000)));
  json::Value no_sync = health;
  // Tests a required field that is absent; a separate case sets it to null, which must fail in the
  // same way.
  no_sync.erase("sync");
  const struct {
    const char* name;
    json::Value report;
    bool ok;
  } cases[] = {
      {"a whole error report", good_error_report(), true},
      {"one key no rule names", with(good_error_report(), "title", json::Value("x")), false},
      {"a field of another kind", with(good_error_report(), "sync", json::Value("off")), false},
      {"not an object", json::Value("error"), false},
      {"an unknown kind", with(good_error_report(), "kind", json::Value("timings")), false},
      {"a health report", health, true},
      {"a health report without sync", no_sync, false},
      {"a null optional reason stays", with(health, "reason", json::Value()), true},
      {"a null required field", with(health, "sync", json::Value()), false},
      {"at 2025-12-31 23:59", with(good_error_report(), "at", json::Value(int64_t(1'767'225'540'000))), false},
      {"at off the minute", with(good_error_report(), "at", json::Value(kAllowNow + 1)), false},
      {"at a day ahead", with(good_error_report(), "at", json::Value(kAllowNow + 86'400'000)), true},
      {"at past a day ahead", with(good_error_report(), "at", json::Value(kAllowNow + 86'460'000)), false},
      {"at as a float", with(good_error_report(), "at", json::Value(double(kAllowNow))), false},
      {"install of 31", with(good_error_report(), "install", json::Value(std::string(31, 'a'))), false},
      {"install of 33", with(good_error_report(), "install", json::Value(std::string(33, 'a'))), false},
      {"install upper case", with(good_error_report(), "install", json::Value(std::string(32, 'A'))), false},
      {"app 0.1.6", with(good_error_report(), "app", json::Value("0.1.6")), true},
      {"app of two parts", with(good_error_report(), "app", json::Value("0.1")), false},
      {"app of four parts", with(good_error_report(), "app", json::Value("0.1.6.1")), false},
      {"app with a letter", with(good_error_report(), "app", json::Value("v0.1.6")), false},
      {"app with a non-digit part", with(good_error_report(), "app", json::Value("0.x.6")), false},
      {"app first part of five", with(good_error_report(), "app", json::Value("10000.1.6")), false},
      {"app third part of six", with(good_error_report(), "app", json::Value("1.2.123456")), true},
      {"count 0", with(good_error_report(), "count", json::Value(int64_t(0))), false},
      {"count 1001", with(good_error_report(), "count", json::Value(int64_t(1001))), false},
      {"count 1000", with(good_error_report(), "count", json::Value(int64_t(1000))), true},
      {"count as a float", with(good_error_report(), "count", json::Value(2.0)), false},
      {"count above int64", with(good_error_report(), "count", json::Value(uint64_t(1) << 63)), false},
      {"an error kind outside the list", with(good_error_report(), "error", json::Value("engine.NotFound")), false},
      {"timing at its bound", timing, true},
      {"timing past its bound", with(timing, "ms", json::Value(int64_t(3'600'001))), false},
      {"a where in our sources", with(good_error_report(), "where", json::Value("core/twk/health/sender.cpp:12:5")), true},
      {"a where outside", with(good_error_report(), "where", json::Value("/home/me/x.cpp:1")), false},
  };
  // EXPECT lets the loop go on after a failure, and the printed name tells which case it was.
  for (const auto& c : cases) EXPECT_EQ(validate_report(c.report, kAllowNow), c.ok) << c.name;
}

// The refused texts stop at different steps: "core/../etc/passwd.cpp:1" at the search for "..",
// "core/twk/sender.cpp:12345678" at the seven-digit limit, "crdt/vorn/doc.cpp:1:1" at the top
// folder, "core/:1" at the empty rest and "core/twk/notes.txt:1" at the ending.
TEST(AllowList, PlacesInOurOwnSources) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"core/twk/health/sender.cpp:12:5", true},
      {"core/twk/health/sender.h:7", true},
      {"src/app/main.ts:10", true},
      {"apps/web/page.tsx:3:1", true},
      {"core\\twk\\health\\sender.cpp:12:5", false},
      {"C:/work/core/sender.cpp:1:1", false},
      {"/core/twk/sender.cpp:1", false},
      {"core/../etc/passwd.cpp:1", false},
      {"core//x.cpp:1", false},
      {"core/twk/sender.cpp", false},
      {"core/twk/sender.cpp:12345678", false},
      {"core/twk/sender.cpp:x:5", false},
      {"crdt/vorn/doc.cpp:1:1", false},
      {"core/twk/notes.txt:1", false},
      {"core/:1", false},
      {"core/a b.cpp:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_code_place(c.text), c.ok) << c.text;
  // The text has 5 + 190 + 6 = 201 characters, one over the limit of 200. The part after "core/"
  // is 194 long, which is also over the 164 allowed for ".cpp".
  EXPECT_FALSE(is_own_code_place("core/" + std::string(190, 'a') + ".cpp:1"));
}

// Matching is exact, so "Fork" is not "fork". Free text and an unknown list name both come back as
// "other", which keeps a person's words out of the result.
TEST(AllowList, EnumOrOtherKeepsOnlyListedValues) {
  EXPECT_EQ(enum_or_other("reason", "fork"), "fork");
  EXPECT_EQ(enum_or_other("reason", "Fork"), "other");
  EXPECT_EQ(enum_or_other("reason", "a detail of the person's"), "other");
  EXPECT_EQ(enum_or_other("no such list", "fork"), "other");
}

// An unknown type, no type and an enum rule without a list name all fail. The other rules fall
// back to defaults: an int without "min" starts at 0, so 0 passes and -1 fails, and a hex without
// "length" wants an empty string.
TEST(AllowList, RulesWithoutATypeOrBoundsFailOrDefault) {
  EXPECT_FALSE(check_field(json_of(R"({"type":"text"})"), json::Value("x"), kAllowNow));
  EXPECT_FALSE(check_field(json_of(R"({})"), json::Value("x"), kAllowNow));
  EXPECT_FALSE(check_field(json_of(R"({"type":"enum"})"), json::Value("error"), kAllowNow));
  EXPECT_TRUE(check_field(json_of(R"({"type":"int"})"), json::Value(int64_t(0)), kAllowNow));
  EXPECT_FALSE(check_field(json_of(R"({"type":"int"})"), json::Value(int64_t(-1)), kAllowNow));
  EXPECT_TRUE(check_field(json_of(R"({"type":"hex"})"), json::Value(""), kAllowNow));
}

}  // namespace
}  // namespace tw::health
