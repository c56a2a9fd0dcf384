/*
 * Gives the pull request, the numbered line and the box's answer their JSON shape. Each record has
 * one table of keys that serves both writing and reading, so a change to a table changes both
 * directions at once. The functions at the end hand a record, a text or a parsed value to the
 * shared JSON code, and input that does not read comes back as an error in the result.
 */
#include "core/tarnwick-core/sync/apply/pull_records.h"

#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::json {

template <>
struct Record<core::sync::PullRequest> {
  using R = core::sync::PullRequest;
  static constexpr std::string_view name = "PullRequest";
  // `want` vanishes from the text when empty, while `have` has no such condition and is written
  // even as {}.
  static constexpr auto fields = std::make_tuple(
      field<&R::base>("base"), field<&R::device>("device"), field<&R::since>("since"), field<&R::limit>("limit"),
      field<&R::devs>("devs"), field<&R::devsHash>("devsHash").when_set(),
      field<&R::want>("want").defaulted().when_not_empty(), field<&R::have>("have").defaulted());
};

template <>
struct Record<core::sync::SeqLine> {
  using R = core::sync::SeqLine;
  static constexpr std::string_view name = "SeqLine";
  static constexpr auto fields = std::make_tuple(field<&R::seq>("seq"), field<&R::line>("line"));
};

template <>
struct Record<core::sync::PullResponse> {
  using R = core::sync::PullResponse;
  static constexpr std::string_view name = "PullResponse";
  // The order here is both the order of the written keys and the position in the array form:
  // [true,[],9,true] fills ok, lines, next and more. A new field belongs at the end, or array
  // answers shift.
  static constexpr auto fields = std::make_tuple(
      field<&R::ok>("ok"), field<&R::lines>("lines").defaulted().when_not_empty(),
      field<&R::next>("next").defaulted(), field<&R::more>("more").defaulted().when_true(),
      field<&R::heads>("heads").defaulted().when_not_empty(),
      field<&R::devices>("devices").defaulted().when_not_empty(),
      field<&R::wantSnapshot>("wantSnapshot").defaulted().when_true(), field<&R::floor>("floor").defaulted().when_set(),
      field<&R::pulled>("pulled").defaulted().when_not_empty(), field<&R::gone>("gone").defaulted().when_not_empty(),
      field<&R::error>("error").defaulted().when_set(), field<&R::base>("base").defaulted().when_set(),
      field<&R::root>("root").defaulted().when_set());
};

}  // namespace tw::json

namespace tw::core::sync {

std::string write_pull_request_json(const PullRequest& request) { return json::to_json(request); }
json::JsonResult<PullRequest> parse_pull_request_json(std::string_view text) {
  return json::from_text<PullRequest>(text);
}

json::JsonResult<PullResponse> parse_pull_response_json(std::string_view text) {
  return json::from_text<PullResponse>(text);
}
json::JsonResult<PullResponse> pull_response_from_value(const json::Value& value) {
  return json::from_value<PullResponse>(value);
}
std::string write_pull_response_json(const PullResponse& answer) { return json::to_json(answer); }

}  // namespace tw::core::sync
