/*
 * Composes the message of a scheduled run from fields of the job. The scheduled instant is turned
 * into a local date and time in the job's zone, from which come the texts for today, yesterday and
 * now. The heading, the trimmed instructions and the rules are then appended in a fixed order, and
 * the finished text replaces the job's message.
 */
#include "core/tarnwick-core/automations/agent_prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/time_texts.h"
#include "core/schema/unicode_text.h"

namespace tw::core::automations {
namespace {

// Only the rule at index 1 holds a {} placeholder, and scheduled_run_prompt fills it by that
// position. Putting a rule before it means changing the index there too; braces in the other rules
// would be copied as they are.
constexpr std::array<std::string_view, 7> kPromptRules = {
    "- You are running unattended. Your reply will be delivered to the user later as a message from you \u2014 "
    "write it directly to them, in your persona's voice, self-contained (they won't see these instructions).",
    "- If the instructions describe a CONDITION (e.g. \"remind me only if X isn't logged\"), check it first with "
    "your tools. If no action or message is needed, reply with exactly {} and nothing else \u2014 the user will "
    "not be pinged.",
    "- Date discipline: when the task involves the user's recent activity, judge WHICH local day something "
    "happened ONLY from the local times on tool results \u2014 never compute weekdays from raw UTC times yourself. "
    "Never claim the user did or didn't do something on a given day without a query result covering that day in "
    "this run. Commenting on yesterday means querying yesterday's date range first.",
    "- Magnitude discipline: an entry's TITLE tells you something happened, never how much. Before judging "
    "effort, progress, or productivity, fetch the actual values and base every quantitative claim \u2014 "
    "durations, amounts, calories \u2014 on a value you retrieved this run. If the values don't support a "
    "magnitude, don't state one.",
    "- Name what's missing: if data the instructions care about was NOT logged, say so plainly instead of glossing "
    "over it or inventing a number. Absence is a finding.",
    "- Memory facts are general, undated background about the user \u2014 never present one as something they did "
    "on a specific day.",
    "- Keep the reply concise. Don't ask questions that need an immediate answer.",
};

constexpr std::string_view kLastRule =
    "- Never reply {} for a task that asks for a message unconditionally (a morning greeting IS the action).";

// The calendar day before `date`; the date itself at the first supported day.
pure::CivilDate day_before(pure::CivilDate date) {
  // Going through a day count lets month and year ends work out by themselves: the day before 1
  // March 2024 is 29 February.
  const int64_t days = pure::days_from_civil(date.year, date.month, date.day);
  const pure::CivilDate before = pure::civil_from_days(days - 1);
  return before.year < -9999 ? date : before;
}

}  // namespace

void scheduled_run_prompt(AgentJob& job) {
  const pure::TimeZone zone = pure::time_zone_by_name(job.timezone);
  // Clamped before conversion, so an extreme scheduled time still gives a date within the
  // supported range.
  const int64_t at = std::clamp(job.scheduled_for, pure::kMinInstantMs, pure::kMaxInstantMs);
  const pure::ZonedDateTime local = pure::to_civil_datetime(at, zone);
  const std::string today = pure::long_day_text(local.date);
  // The calendar day before, not the instant 24 hours earlier: after a 23-hour day that instant
  // still lies on the same local date.
  const std::string yesterday = pure::long_day_text(day_before(local.date));
  // The abbreviation depends on the instant, since summer and winter time differ. It is asked for
  // in whole seconds, and floor division keeps times before 1970 right: -1 ms belongs to second
  // -1, not 0.
  const std::string now = fmt::format("{} at {:02}:{:02} {}", today, local.time.hour, local.time.minute,
                                      pure::zone_abbreviation(zone, pure::floor_div(at, 1000)));

  std::string m;
  // The reservation is only a size hint that saves reallocations; a longer text still fits.
  m.reserve(2600 + job.name.size() + job.instructions.size());
  m += "[Scheduled task run \u2014 automated, no live user present]\n";
  m += fmt::format("Task: \"{}\"\n", job.name);
  m += fmt::format("Current time: {}\n", now);
  m += fmt::format(
      "Local calendar: Today is {}; yesterday was {}. All day/weekday reasoning uses the user's local calendar.\n",
      today, yesterday);
  m += "\nInstructions:\n";
  // Trimming keeps outer line feeds from adding lines. Line feeds inside the instructions stay, so
  // the message has 17 lines only when the instructions take up one.
  m += schema::trim_unicode_space(job.instructions);
  m += "\n\nRules for this run:\n";
  for (size_t i = 0; i < kPromptRules.size(); ++i) {
    const std::string_view rule = kPromptRules[i];
    if (i == 1) {
      // The rule is picked at run time, so fmt::runtime is needed in place of a format string
      // checked at compile time.
      m += fmt::format(fmt::runtime(rule), kNothingToReport);
    } else {
      m += rule;
    }
    m += '\n';
  }
  // No line feed follows the last rule, so the message does not end in an empty line.
  m += fmt::format(fmt::runtime(kLastRule), kNothingToReport);
  job.message = std::move(m);
}

}  // namespace tw::core::automations
