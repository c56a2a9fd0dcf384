/*
 * Turns optional date texts into a range and settles which zone name to keep. The reading function
 * only fetches the two texts and hands them to the parsing one, so both entry points apply the
 * same rules. Each step looks at from before to and returns the first error, so two bad dates give
 * one message, about from.
 */
#include "core/tools/context/write_answers.h"

#include <fmt/format.h>

#include "core/core-pure/formula/time_context.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

std::string new_id_text() { return core::new_row_id_text(); }

Result<std::optional<pure::DateRange>> parse_date_range_args(const std::optional<std::string>& from,
                                                             const std::optional<std::string>& to,
                                                             const std::optional<std::string>& tz) {
  // An empty optional is a success meaning no limit, distinct from the failed Result of a bad
  // date.
  if (!from && !to) return std::optional<pure::DateRange>();
  pure::DateRange range;
  if (from) {
    auto start = parse_date_arg(*from, false, tz);
    if (!start) return fail(std::move(start.error()));
    range.start = *start;
  }
  if (to) {
    // The true asks for the end of what the text names: 2026-10-11 in Europe/Vilnius starts at
    // 1791666000000 and ends at 1791752400000, one day later.
    auto end = parse_date_arg(*to, true, tz);
    if (!end) return fail(std::move(end.error()));
    range.end = *end;
  }
  // A range that ends before it starts holds nothing: answering it would be an empty answer
  // that reads as "nothing happened" rather than as the mistake it is.
  if (range.start && range.end && *range.start >= *range.end) {
    // Both ends are set only when both texts were given, so the dereferences hold.
    return fail(invalid_error(fmt::format("from {} is after to {}.", *from, *to),
                              fmt::format("Pass from on or before to, as from {} and to {}.", *to, *from)));
  }
  return std::optional<pure::DateRange>(range);
}

Result<std::optional<pure::DateRange>> read_date_range_args(const ToolArgs& args, const std::optional<std::string>& tz) {
  auto from = get_string_arg(args, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = get_string_arg(args, "to");
  if (!to) return fail(std::move(to.error()));
  return parse_date_range_args(*from, *to, tz);
}

std::optional<std::string> time_zone_by_name(const std::optional<std::string>& name) {
  if (name && pure::TimeZone::from_name(*name)) return *name;
  std::string_view system = core::system_time_zone().name();
  if (system.empty()) return std::nullopt;
  return std::string(system);
}

}  // namespace tw::tools
