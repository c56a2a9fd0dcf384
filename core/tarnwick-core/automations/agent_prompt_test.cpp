/*
 * Checks the finished prompt text for fixed instants, first as a whole and then by single lines.
 * Each test builds a job, lets scheduled_run_prompt replace its message, and splits the result at
 * line feeds. The instants are chosen around zone and calendar edges: an unknown zone, a 23-hour
 * day, winter time and a leap day.
 */
#include "core/tarnwick-core/automations/agent_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::core::automations {
namespace {

// Empty lines are kept, and a closing line feed would give one more empty element: "a\n" becomes
// "a" and "". The count of 17 therefore also shows that the message does not end in a line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The quotes in the name show that it is put into the message unescaped, and the old message shows
// that the text is replaced rather than appended to.
AgentJob job_for(int64_t scheduled_for, std::string timezone, std::string instructions) {
  AgentJob job;
  job.name = "Morning \"check\"";
  job.timezone = std::move(timezone);
  job.scheduled_for = scheduled_for;
  job.instructions = std::move(instructions);
  job.message = "old text";
  return job;
}

constexpr std::string_view kEmDash = "\u2014";

TEST(AgentPrompt, TheWholeMessage) {
  AgentJob job = job_for(1'717'394'400'000, "Europe/Vilnius", "  Greet me.\n");  // Monday 09:00 EEST
  scheduled_run_prompt(job);
  const std::string expected =
      "[Scheduled task run \u2014 automated, no live user present]\n"
      "Task: \"Morning \"check\"\"\n"
      "Current time: Monday 3 June 2024 at 09:00 EEST\n"
      "Local calendar: Today is Monday 3 June 2024; yesterday was Sunday 2 June 2024. All day/weekday reasoning "
      "uses the user's local calendar.\n"
      "\n"
      "Instructions:\n"
      "Greet me.\n"
      "\n"
      "Rules for this run:\n"
      "- You are running unattended. Your reply will be delivered to the user later as a message from you \u2014 "
      "write it directly to them, in your persona's voice, self-contained (they won't see these instructions).\n"
      "- If the instructions describe a CONDITION (e.g. \"remind me only if X isn't logged\"), check it first with "
      "your tools. If no action or message is needed, reply with exactly NOTHING_TO_REPORT and nothing else \u2014 "
      "the user will not be pinged.\n"
      "- Date discipline: when the task involves the user's recent activity, judge WHICH local day something "
      "happened ONLY from the local times on tool results \u2014 never compute weekdays from raw UTC times "
      "yourself. Never claim the user did or didn't do something on a given day without a query result covering "
      "that day in this run. Commenting on yesterday means querying yesterday's date range first.\n"
      "- Magnitude discipline: an entry's TITLE tells you something happened, never how much. Before judging "
      "effort, progress, or productivity, fetch the actual values and base every quantitative claim \u2014 "
      "durations, amounts, calories \u2014 on a value you retrieved this run. If the values don't support a "
      "magnitude, don't state one.\n"
      "- Name what's missing: if data the instructions care about was NOT logged, say so plainly instead of "
      "glossing over it or inventing a number. Absence is a finding.\n"
      "- Memory facts are general, undated background about the user \u2014 never present one as something they "
      "did on a specific day.\n"
      "- Keep the reply concise. Don't ask questions that need an immediate answer.\n"
      "- Never reply NOTHING_TO_REPORT for a task that asks for a message unconditionally (a morning greeting IS "
      "the action).";
  // Comparing the whole text pins the wording, the trimming of the instructions and both places
  // where the no-message reply is filled in.
  EXPECT_EQ(job.message, expected);
  const std::vector<std::string> lines = lines_of(job.message);
  ASSERT_EQ(lines.size(), 17u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Indexes count from 0: the heading is 0, the rules start at 9 and the last rule is 16. The
    // lines at 13, 15 and 16 carry no dash; the failure text adds 1 to give the line as a reader
    // counts it.
    const bool dashed = i == 0 || i == 9 || i == 10 || i == 11 || i == 12 || i == 14;
    EXPECT_EQ(lines[i].find(kEmDash) != std::string::npos, dashed) << "line " << i + 1;
  }
}

TEST(AgentPrompt, AnUnknownZoneIsUtc) {
  // The same instant as in the whole-message test, where Vilnius showed 09:00; three hours less
  // gives 06:00 UTC.
  AgentJob job = job_for(1'717'394'400'000, "Mars/Olympus", "x");
  scheduled_run_prompt(job);
  EXPECT_EQ(lines_of(job.message).at(2), "Current time: Monday 3 June 2024 at 06:00 UTC");
}

TEST(AgentPrompt, BlankInstructionsKeepTheirLines) {
  // Blank instructions must not shift the lines after them. Index 6 is the place of the trimmed,
  // now empty, instructions and index 7 the blank line before the rules heading; index 4 is the
  // blank line before "Instructions:".
  AgentJob job = job_for(1'717'394'400'000, "UTC", " \t\n ");
  scheduled_run_prompt(job);
  const std::vector<std::string> lines = lines_of(job.message);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Instructions:");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "");
}

TEST(AgentPrompt, YesterdayIsTheCalendarDayBefore) {
  // 00:30 on Monday 1 April 2024 in Vilnius, after the 23-hour Sunday of the clock change: the
  // instant 24 hours earlier lies on Saturday, but yesterday was Sunday.
  AgentJob job = job_for(1'711'920'600'000, "Europe/Vilnius", "x");
  // The instant is 21:30 UTC on 31 March, and summer time adds three hours. Subtracting 24 hours
  // would land at 23:30 on Saturday, when the offset was still two hours.
  scheduled_run_prompt(job);
  const std::vector<std::string> lines = lines_of(job.message);
  EXPECT_EQ(lines.at(2), "Current time: Monday 1 April 2024 at 00:30 EEST");
  EXPECT_EQ(lines.at(3),
            "Local calendar: Today is Monday 1 April 2024; yesterday was Sunday 31 March 2024. All day/weekday "
            "reasoning uses the user's local calendar.");
  // Winter time has its own abbreviation, and the first of a month names the month before.
  AgentJob winter = job_for(1'709'251'200'000, "Europe/Vilnius", "x");  // 2024-03-01 00:00 UTC
  scheduled_run_prompt(winter);
  // The first 86 characters are exactly the sentence with both dates. Since 2024 is a leap year,
  // the day before 1 March is 29 February.
  EXPECT_EQ(lines_of(winter.message).at(3).substr(0, 86),
            "Local calendar: Today is Friday 1 March 2024; yesterday was Thursday 29 February 2024.");
  // Midnight UTC shows as 02:00, because the winter offset is two hours and not three.
  EXPECT_EQ(lines_of(winter.message).at(2), "Current time: Friday 1 March 2024 at 02:00 EET");
}

}  // namespace
}  // namespace tw::core::automations
