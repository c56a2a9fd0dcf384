// Point lists: JSON values read as lists of samples or recorded positions.
//
// Some property values are JSON lists of points, such as a recorded route whose points carry a
// latitude, a longitude and a time, split into segments with pauses between them. The series
// functions, the column reductions, distance() and duration() all read such JSON the same way:
// what counts as a list of segments, which number a point carries, where it lies, when it was
// recorded, and the two totals over segments. Everything here is pure and never fails: a value
// that does not fit gives nothing, and a point that does not fit is passed over.
//
// series_samples, the shared reading of a formula argument as a series, lives here too because
// its JSON case is a point list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/json/value.h"

namespace tw::pure {

// One segment: its points in order, borrowed from the JSON value that was read. The value must
// outlive the segment.
using PointSegment = std::span<const tw::json::Value>;
// Segments in order; a list may hold empty segments.
using PointList = std::vector<PointSegment>;

// The JSON value as segments of points, or nothing when it is not a point list:
//  - an array whose elements are all arrays (at least one): one segment per element;
//  - any other array, the empty one included: one segment of all its elements;
//  - an object whose "segments" is an array: one segment per element (an element that is not
//    an array gives an empty segment);
//  - else an object whose "points" is an array: one segment of its elements.
std::optional<PointList> point_segments(const tw::json::Value& value);

// The number a point carries: a JSON number, or the JSON number under `field` of an object.
// Only finite numbers count.
inline constexpr std::string_view kPointValueField = "value";
std::optional<double> point_number(const tw::json::Value& point, std::string_view field = kPointValueField);

// Degrees, |lat| <= 90 and |lon| <= 180.
struct GeoPoint {
  double lat = 0;
  double lon = 0;
};
// The position of an object point: latitude from "lat", else "latitude"; longitude from "lon",
// else "lng", else "longitude" (a later key is tried only when the earlier ones are missing or
// hold no finite number). Nothing when out of range.
std::optional<GeoPoint> geo_point(const tw::json::Value& point);

// UTC milliseconds of an object point: the first of "t", "time", "timestamp", "at" that holds a
// time text or a finite number of milliseconds.
std::optional<int64_t> point_time_ms(const tw::json::Value& point);

// Kilometres along each segment (haversine legs between consecutive positioned points), added
// over the segments without the jumps between them. 0 without any leg; nothing when the value
// is not a point list.
std::optional<double> track_distance_km(const tw::json::Value& value);

// Minutes from the earliest to the latest point time of each segment, added over the segments
// (pauses between segments not counted). Nothing when the value is not a point list.
std::optional<double> recorded_minutes(const tw::json::Value& value);

// The samples of a series argument: nothing for Null, else one cell per sample with every
// present cell finite (NaN and infinities become gaps). A JSON point list gives one sample per
// point, its point_number or a gap. Any other value fails with "{label} requires a series, got
// {kind}".
using SamplesResult = std::expected<std::optional<Series>, std::string>;
SamplesResult series_samples(const FormulaValue& value, const ArgLabel& label);

}  // namespace tw::pure
