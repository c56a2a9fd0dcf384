/*
 * Checks the point list readers, mostly through tables that pair a JSON text with the expected
 * result and print the text when a row fails. The tests go from the shape of the segments, through
 * the number, position and time of a single point, to the totals and the series built on them.
 * Numbers that JSON text cannot express, such as NaN and infinity, are built directly as values.
 */
#include "core/core-pure/formula/point_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/core-pure/formula/formula_test_support.h"

namespace tw::pure {
namespace {

using test_support::json_of;

// Segment sizes, or nothing when the value is not a point list.
std::optional<std::vector<size_t>> shape(std::string_view text) {
  // The parsed value needs a name here because the segments borrow from it. Only their sizes leave
  // the function, so nothing borrowed outlives it.
  const tw::json::Value v = json_of(text);
  auto segments = point_segments(v);
  if (!segments) return std::nullopt;
  std::vector<size_t> sizes;
  for (const PointSegment& s : *segments) sizes.push_back(s.size());
  return sizes;
}

using Sizes = std::vector<size_t>;

// Three results that look alike are kept apart: Sizes{0} is one empty segment, Sizes{} is a list
// without segments, and nullopt is not a point list at all. A string that contains "[1]" is not
// parsed a second time.
TEST(PointList, SegmentsByShape) {
  const struct {
    std::string_view json;
    std::optional<Sizes> sizes;
  } cases[] = {
      {"[1, 2]", Sizes{2}},
      {"[[1, 2], [3]]", Sizes{2, 1}},
      {"[[1], 5]", Sizes{2}},  // not every element is an array
      {"[]", Sizes{0}},
      {"[[]]", Sizes{0}},
      {R"({"segments": 5, "points": [7]})", Sizes{1}},
      {R"({"segments": [[1, 2], 3]})", Sizes{2, 0}},
      {R"({"segments": []})", Sizes{}},
      {R"({"segments": [[1]], "points": [1, 2, 3]})", Sizes{1}},
      {R"({"points": [1, 2]})", Sizes{2}},
      {R"({"points": 3})", std::nullopt},
      {R"({"value": [1]})", std::nullopt},
      {"{}", std::nullopt},
      {"5", std::nullopt},
      {"\"[1]\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(c.json), c.sizes) << c.json;
}

TEST(PointList, SegmentsBorrowThePointsInOrder) {
  const tw::json::Value v = json_of(R"({"segments": [[10, 11], [12]]})");
  auto segments = point_segments(v);
  ASSERT_TRUE(segments);
  // Fatal, because the indexing below would be undefined on a shorter list.
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0][1].as_number(), 11);
  // Equal addresses show that the segment refers to the JSON's own elements and not to copies of
  // them.
  EXPECT_EQ(&(*segments)[1][0], &v.find("segments")->as_array()[1].as_array()[0]);
}

// The largest unsigned 64-bit integer has no exact double. The expected literal rounds to the same
// neighbour, 2 to the power 64, so the exact comparison still holds.
TEST(PointList, PointNumber) {
  const struct {
    std::string_view json;
    std::string_view field;
    std::optional<double> number;
  } cases[] = {
      {"5", kPointValueField, 5},
      {"-7", kPointValueField, -7},
      {"2.5", kPointValueField, 2.5},
      {"18446744073709551615", kPointValueField, 18446744073709551615.0},
      {"\"5\"", kPointValueField, std::nullopt},
      {"null", kPointValueField, std::nullopt},
      {"[4]", kPointValueField, std::nullopt},
      {R"({"value": 4})", kPointValueField, 4},
      {R"({"value": "4"})", kPointValueField, std::nullopt},
      {R"({"v": 4})", kPointValueField, std::nullopt},
      {R"({"reps": 12})", "reps", 12},
      {R"({"value": 4})", "reps", std::nullopt},
      {"3", "reps", 3},  // a bare number is its own number, whatever the field
  };
  for (const auto& c : cases) EXPECT_EQ(point_number(json_of(c.json), c.field), c.number) << c.json;
  EXPECT_EQ(point_number(tw::json::Value(std::nan(""))), std::nullopt);
  // Covers the member of an object, where the NaN above covers a bare number.
  tw::json::Value infinite;
  infinite.set("value", tw::json::Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(point_number(infinite), std::nullopt);
}

// Rows on the limits, such as -90 and 180, must pass, and 180.5 must not. An array pair like [10,
// 20] is no position, since only named members are read.
TEST(PointList, GeoPoint) {
  const struct {
    std::string_view json;
    std::optional<std::pair<double, double>> at;
  } cases[] = {
      {R"({"lat": 10, "lon": 20})", std::pair{10.0, 20.0}},
      {R"({"latitude": -90, "longitude": 180})", std::pair{-90.0, 180.0}},
      {R"({"lat": 1, "lng": 2})", std::pair{1.0, 2.0}},
      // A later key is read only when the earlier ones hold no finite number.
      {R"({"lat": "10", "latitude": 10, "lon": 5})", std::pair{10.0, 5.0}},
      {R"({"lat": 10, "lon": "x", "lng": null, "longitude": 30})", std::pair{10.0, 30.0}},
      {R"({"lat": 10, "lon": 1, "lng": 2, "longitude": 3})", std::pair{10.0, 1.0}},
      // An out-of-range "lat" is not replaced by "latitude".
      {R"({"lat": 91, "latitude": 10, "lon": 0})", std::nullopt},
      {R"({"lat": 0, "lon": 180.5})", std::nullopt},
      {R"({"lat": 0})", std::nullopt},
      {R"({"lon": 0})", std::nullopt},
      {"[10, 20]", std::nullopt},
      {"5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = geo_point(json_of(c.json));
    // Must hold before the values are compared, as c.at is dereferenced below. A mismatch ends the
    // whole test, so later rows are then not reached.
    ASSERT_EQ(p.has_value(), c.at.has_value()) << c.json;
    if (p) {
      EXPECT_EQ(p->lat, c.at->first) << c.json;
      EXPECT_EQ(p->lon, c.at->second) << c.json;
    }
  }
}

// Fractions of a millisecond are cut towards zero, so 1.9 gives 1 and -1.9 gives -1, not -2. The
// two date texts name the same instant, one in UTC and one an hour ahead, and so share one result.
// A bare number or date text outside an object has no time.
TEST(PointList, PointTime) {
  const struct {
    std::string_view json;
    std::optional<int64_t> ms;
  } cases[] = {
      {R"({"t": 1000})", 1000},
      {R"({"t": "soon", "time": 1000})", 1000},
      {R"({"t": null, "time": "x", "timestamp": 5, "at": 6})", 5},
      {R"({"at": "2024-01-01T00:00:00Z"})", 1704067200000},
      {R"({"timestamp": "2024-01-01T01:00:00+01:00"})", 1704067200000},
      {R"({"time": 1.9})", 1},
      {R"({"time": -1.9})", -1},
      {R"({"t": true})", std::nullopt},
      {R"({"when": 5})", std::nullopt},
      {"5", std::nullopt},
      {"\"2024-01-01\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(point_time_ms(json_of(c.json)), c.ms) << c.json;
}

// A point list without a leg gives 0, while a value that is no point list gives nothing. Two
// segments of one point each also give 0, although the points lie five degrees apart.
TEST(PointList, TrackDistance) {
  // One degree of latitude on a meridian: the mean diameter times pi / 360.
  const double degree_km = 12742.0176 * std::asin(std::sin(0.017453292519943295 / 2));
  const struct {
    std::string_view json;
    std::optional<double> km;
  } cases[] = {
      {R"([{"lat": 0, "lon": 0}, {"lat": 1, "lon": 0}])", degree_km},
      {R"([{"lat": 0, "lon": 0}])", 0},
      {"[]", 0},
      {"[1, 2, 3]", 0},
      // Points without a position, or out of range, are passed over.
      {R"([{"lat": 0, "lon": 0}, {"lat": 91, "lon": 0}, 5, {"lat": 1, "lon": 0}])", degree_km},
      // The jump between segments is a pause, not a leg.
      {R"({"segments": [[{"lat": 0, "lon": 0}, {"lat": 1, "lon": 0}],
                        [{"lat": 40, "lon": 40}, {"lat": 41, "lon": 40}]]})",
       2 * degree_km},
      {R"([[{"lat": 0, "lon": 0}], [{"lat": 5, "lon": 0}]])", 0},
      {"5", std::nullopt},
      {R"({"route": []})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto km = track_distance_km(json_of(c.json));
    ASSERT_EQ(km.has_value(), c.km.has_value()) << c.json;
    if (km) {
      // The expected values take a different path through the sines and cosines, so the last
      // digits may differ; the tolerance is a millionth of a metre.
      EXPECT_NEAR(*km, *c.km, 1e-9) << c.json;
    }
  }
  // degree_km repeats the constants of the code under test, so it is itself compared with a plain
  // figure in kilometres.
  EXPECT_NEAR(degree_km, 111.19, 0.01);
  // Antipodes: half the circumference, with the rounding of sqrt kept within asin's domain.
  auto half = track_distance_km(json_of(R"([{"lat": 0, "lon": 0}, {"lat": 0, "lon": 180}])"));
  ASSERT_TRUE(half);
  // Pi times the diameter, halved: about 20015 km.
  EXPECT_NEAR(*half, 12742.0176 * std::acos(-1.0) / 2, 1e-6);
}

// In the two-segment row each segment spans 600000 ms, which is 10 minutes, and the 3600000 ms
// between them are left out, giving 20. The row with date texts spans 90 seconds, hence 1.5, and
// its bare 7 is passed over. These quotients are exact in a double, so the rows compare with plain
// equality.
TEST(PointList, RecordedMinutes) {
  const struct {
    std::string_view json;
    std::optional<double> minutes;
  } cases[] = {
      // The extremes of a segment, not its first and last point.
      {R"([{"t": 0}, {"t": 60000}, {"t": 30000}])", 1},
      // Two ten-minute segments an hour apart.
      {R"([[{"t": 0}, {"t": 600000}], [{"t": 4200000}, {"t": 4800000}]])", 20},
      {R"([{"t": "2024-01-01T10:00:00Z"}, {"time": "2024-01-01T10:01:30Z"}, 7])", 1.5},
      {R"([{"t": 5}])", 0},
      {"[1, 2]", 0},
      {"[]", 0},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded_minutes(json_of(c.json)), c.minutes) << c.json;

  // Times at both ends of the 64-bit range, in several segments: the total still adds up.
  auto wide = recorded_minutes(json_of(R"([[{"t": -1e300}, {"t": 1e300}], [{"t": -1e300}, {"t": 1e300}]])"));
  ASSERT_TRUE(wide);
  // The expected total takes the huge times as the two ends of the signed 64-bit range. Each
  // segment then spans 2 to the power 64 less 1 ms, and two of them need 65 bits, so a 64-bit sum
  // would wrap round to about half.
  EXPECT_DOUBLE_EQ(*wide, 2 * 18446744073709551615.0 / 60000);
}

// The label only supplies the name at the front of an error, so any name will do, even "x".
TEST(PointList, SeriesSamples) {
  const ArgLabel label{"seriesAvg"};
  EXPECT_EQ(*series_samples(FormulaValue::null(), label), std::nullopt);

  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  auto s = series_samples(FormulaValue::series({1.0, std::nullopt, nan, -inf, 2.0}), label);
  ASSERT_TRUE(s);
  // The first star opens the expected and the second the optional inside it. The three middle
  // cells become gaps but keep their places, so the length stays 5.
  EXPECT_EQ(**s, (Series{1.0, std::nullopt, std::nullopt, std::nullopt, 2.0}));

  auto j = series_samples(FormulaValue::json(json_of(R"([3, {"value": 4}, "x", {"v": 1}])")), label);
  ASSERT_TRUE(j);
  // Four points give four cells. The last one is a gap because its number is under "v" and not
  // under the default field "value".
  EXPECT_EQ(**j, (Series{3.0, 4.0, std::nullopt, std::nullopt}));

  auto joined = series_samples(FormulaValue::json(json_of(R"({"segments": [[1, 2], [3]]})")), label);
  ASSERT_TRUE(joined);
  // The border between segments leaves no trace in the series, not even a gap.
  EXPECT_EQ(**joined, (Series{1.0, 2.0, 3.0}));

  // An object without "segments" or "points" is refused by its kind, json, just like the values
  // below that are not JSON at all.
  EXPECT_EQ(series_samples(FormulaValue::json(json_of(R"({"a": 1})")), label).error(),
            "seriesAvg() requires a series, got json");
  EXPECT_EQ(series_samples(FormulaValue::text("1,2"), label).error(), "seriesAvg() requires a series, got text");
  EXPECT_EQ(series_samples(FormulaValue::number(1), {"lag"}).error(), "lag() requires a series, got number");
  EXPECT_EQ(series_samples(FormulaValue::duration(1), {"x"}).error(), "x() requires a series, got duration");
}

}  // namespace
}  // namespace tw::pure
