/*
 * Reads JSON as segments of points and reduces those to kilometres, minutes or a series.
 * point_segments settles the shape first and returns spans into the caller's JSON;
 * track_distance_km, recorded_minutes and series_samples then walk the spans, reading each point
 * with geo_point, point_time_ms or point_number. The two totals skip a point that yields nothing,
 * while series_samples keeps it as a gap, so cells stay aligned with points. No state is kept
 * between calls.
 */
#include "core/core-pure/formula/point_list.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/core-pure/formula/civil_time.h"

namespace tw::pure {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// The earth's mean diameter.
constexpr double kEarthDiameterKm = 12742.0176;

// Takes a null pointer so that the result of find can be passed straight in.
std::optional<double> finite_point_number(const tw::json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double x = v->as_number();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// The first of `keys` whose member holds a finite number.
std::optional<double> first_finite(const tw::json::Value& point, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto x = finite_point_number(point.find(key))) return x;
  }
  return std::nullopt;
}

// Longitudes on both sides of the 180th meridian need no special case: 179 and -179 differ by 358
// degrees, and the squared sine of 179 degrees equals that of 1 degree, as for points 2 degrees
// apart.
double haversine_km(const GeoPoint& a, const GeoPoint& b) {
  const double phi1 = a.lat * kRadiansPerDegree;
  const double phi2 = b.lat * kRadiansPerDegree;
  const double lambda1 = a.lon * kRadiansPerDegree;
  const double lambda2 = b.lon * kRadiansPerDegree;
  const double s_phi = std::sin((phi2 - phi1) / 2);
  const double s_lambda = std::sin((lambda2 - lambda1) / 2);
  const double h = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
  // Rounding can lift the root just above 1 for opposite points, where asin would return NaN and
  // spoil the whole total.
  return kEarthDiameterKm * std::asin(std::min(std::sqrt(h), 1.0));
}

}  // namespace

std::optional<PointList> point_segments(const tw::json::Value& value) {
  if (value.is_array()) {
    const tw::json::Array& items = value.as_array();
    // all_of is true for an empty array, so without the emptiness test [] would give no segments
    // instead of one empty segment.
    const bool nested =
        !items.empty() && std::all_of(items.begin(), items.end(), [](const tw::json::Value& v) { return v.is_array(); });
    if (!nested) return PointList{PointSegment(items)};
    PointList segments;
    segments.reserve(items.size());
    for (const tw::json::Value& item : items) segments.emplace_back(item.as_array());
    return segments;
  }
  if (!value.is_object()) return std::nullopt;
  // A "segments" that is not an array falls through to "points", but an empty array is accepted
  // here and gives a list without segments.
  if (const tw::json::Value* segs = value.find("segments"); segs != nullptr && segs->is_array()) {
    PointList segments;
    segments.reserve(segs->as_array().size());
    for (const tw::json::Value& item : segs->as_array()) {
      segments.push_back(item.is_array() ? PointSegment(item.as_array()) : PointSegment());
    }
    return segments;
  }
  if (const tw::json::Value* points = value.find("points"); points != nullptr && points->is_array()) {
    return PointList{PointSegment(points->as_array())};
  }
  return std::nullopt;
}

std::optional<double> point_number(const tw::json::Value& point, std::string_view field) {
  if (point.is_number()) return finite_point_number(&point);
  return finite_point_number(point.find(field));  // find gives nullptr for anything but an object
}

std::optional<GeoPoint> geo_point(const tw::json::Value& point) {
  if (!point.is_object()) return std::nullopt;
  const auto lat = first_finite(point, {"lat", "latitude"});
  if (!lat) return std::nullopt;
  const auto lon = first_finite(point, {"lon", "lng", "longitude"});
  if (!lon) return std::nullopt;
  // The keys are already chosen here, so a bad value rejects the point instead of trying another
  // key.
  if (std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  return GeoPoint{*lat, *lon};
}

std::optional<int64_t> point_time_ms(const tw::json::Value& point) {
  if (!point.is_object()) return std::nullopt;
  for (std::string_view key : {"t", "time", "timestamp", "at"}) {
    const tw::json::Value* member = point.find(key);
    if (member == nullptr) continue;
    // A member that is present but unreadable as a time does not end the search.
    if (auto ms = json_time_ms(*member)) return ms;
  }
  return std::nullopt;
}

std::optional<double> track_distance_km(const tw::json::Value& value) {
  const auto segments = point_segments(value);
  if (!segments) return std::nullopt;
  double total = 0;
  for (const PointSegment& segment : *segments) {
    // Declared per segment, so no leg can start in the segment before.
    std::optional<GeoPoint> previous;
    for (const tw::json::Value& point : segment) {
      const auto here = geo_point(point);
      // The previous position is kept, so the next leg bridges the skipped point.
      if (!here) continue;
      if (previous) total += haversine_km(*previous, *here);
      previous = here;
    }
  }
  return total;
}

std::optional<double> recorded_minutes(const tw::json::Value& value) {
  const auto segments = point_segments(value);
  if (!segments) return std::nullopt;
  // Point times span the whole signed 64-bit range, so one segment's extent needs 64 unsigned
  // bits and the total over many segments more than that.
  unsigned __int128 total_ms = 0;
  for (const PointSegment& segment : *segments) {
    std::optional<int64_t> earliest, latest;
    for (const tw::json::Value& point : segment) {
      const auto ms = point_time_ms(point);
      if (!ms) continue;
      if (!earliest || *ms < *earliest) earliest = ms;
      if (!latest || *ms > *latest) latest = ms;
    }
    // Both ends are set together, so testing one is enough. The signed difference could overflow;
    // the unsigned one is exact because latest is not below earliest: from -5 to 10 it wraps round
    // to 15.
    if (earliest) total_ms += static_cast<uint64_t>(*latest) - static_cast<uint64_t>(*earliest);
  }
  return static_cast<double>(total_ms) / 60000.0;
}

SamplesResult series_samples(const FormulaValue& value, const ArgLabel& label) {
  switch (value.kind()) {
    // Success without a series, unlike the empty series that the JSON [] gives.
    case ValueKind::Null: return std::optional<Series>();
    case ValueKind::Series: {
      Series samples = value.as_series();
      for (SeriesCell& cell : samples) {
        if (cell && !std::isfinite(*cell)) cell.reset();
      }
      return samples;
    }
    case ValueKind::Json: {
      const auto segments = point_segments(value.as_json());
      // Leaves the switch for the shared refusal at the end, which names the kind as json.
      if (!segments) break;
      Series samples;
      for (const PointSegment& segment : *segments) {
        for (const tw::json::Value& point : segment) samples.push_back(point_number(point));
      }
      return samples;
    }
    default: break;
  }
  return std::unexpected(argument_kind_message(label, "a series", kind_name(value)));
}

}  // namespace tw::pure
