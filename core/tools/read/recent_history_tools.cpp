/*
 * Answers recent and history from the change log, which is read through core::host_query as the
 * calling actor. Both functions read their arguments first, end the call at the first error, and
 * then ask for lines older than the cursor. history_tool sends one query and turns each line into
 * a row. recent_tool reads the log in rounds, keeps the first line it meets for an entry, and
 * reads that entry for its present state. No state lasts between calls, so an entry listed on one
 * page can appear again on the next.
 */
#include "core/tools/read/recent_history_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/history_trend_rows.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

constexpr uint32_t kRecentDefaultLimit = 20;
// A larger limit is lowered to this instead of being refused: 250 gives a page of 100.
constexpr uint32_t kRecentMaxLimit = 100;
// Log lines asked for per round of the recent scan.
constexpr uint32_t kRecentScanPage = 200;

// "{name} ({kind})", or the kind alone for a line without a name.
std::string written_by(const core::LogRow& line) {
  std::string_view kind = schema::actor_kind_text(line.actor_kind);
  if (line.actor_name.empty()) return std::string(kind);
  return fmt::format("{} ({})", line.actor_name, kind);
}

// As text, the whole 64-bit number survives JSON readers that hold numbers as doubles. null means
// there is no next page to ask for.
json::Value cursor_or_null(std::optional<int64_t> seq) {
  return seq ? json::Value(std::to_string(*seq)) : json::Value(nullptr);
}

}  // namespace

Result<std::optional<int64_t>> read_log_cursor(const ToolArgs& args) {
  auto text = get_string_arg(args, "cursor");
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<int64_t>();
  std::string_view digits = **text;
  bool negative = false;
  // from_chars takes no plus sign, and no minus for an unsigned type, so one sign is removed here.
  // "+3" then reads as 3, while a second sign makes the parse fail.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Read as unsigned first so that the most negative number, whose magnitude has no signed
  // form, is still accepted.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative side reaches one further: 9223372036854775808 is refused, but the same digits
  // after a minus are accepted.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  // The end test catches leftovers: "2.5" parses as 2 and stops at the point. An empty text or a
  // lone sign is refused too, unlike an absent cursor, which has already returned none.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || magnitude > limit) {
    return fail(invalid_error("The cursor is not one this tool made.", "Pass next_cursor from the previous page unchanged."));
  }
  if (!negative) return std::optional<int64_t>(static_cast<int64_t>(magnitude));
  // A magnitude of 2^63 has no positive int64_t form to negate, so INT64_MIN is given directly.
  return std::optional<int64_t>(magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude));
}

Result<bool> recent_read_failure(EngineError error) {
  switch (error.code) {
    case ErrorCode::Refused:
    case ErrorCode::NeedsApproval:
      return true;
    case ErrorCode::NotFound:
      return false;
    default:
      return fail(std::move(error));
  }
}

// Walks the log from newest to oldest, so the first line met for an entry is its latest change
// below the cursor and inside the range. "by" and "changed" come from that line, while the rest of
// the item comes from the entry as it stands now.
ToolAnswer recent_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto collection_text = get_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  std::optional<std::string> collection;
  if (*collection_text) {
    auto c = resolve_plain_collection(ctx, **collection_text);
    if (!c) return fail(std::move(c.error()));
    collection = c->id;
  }
  auto range = read_date_range_args(args, *tz);
  if (!range) return fail(std::move(range.error()));
  auto limit_arg = get_whole_number_arg(args, "limit");
  if (!limit_arg) return fail(std::move(limit_arg.error()));
  const uint32_t limit = limit_arg->has_value() ? std::min(**limit_arg, kRecentMaxLimit) : kRecentDefaultLimit;
  auto bound = read_log_cursor(args);
  if (!bound) return fail(std::move(bound.error()));

  json::Array items;
  std::unordered_set<std::string> seen;
  uint64_t held_back = 0;
  std::optional<int64_t> before = *bound;
  std::optional<int64_t> next_cursor;
  bool done = false;
  while (!done) {
    // The round size is separate from the page limit because many lines can belong to one entry,
    // to no entry, or to one that is left out.
    auto answer = core::host_query(ctx.engine(), ctx.caller,
                                   core::LogQuery{.entry = std::nullopt,
                                                  .collection = collection,
                                                  .actor = std::nullopt,
                                                  .group = std::nullopt,
                                                  .before_seq = before,
                                                  .limit = kRecentScanPage});
    if (!answer) return fail(std::move(answer.error()));
    const auto* log = std::get_if<core::LogAnswer>(&*answer);
    if (log == nullptr) {
      return fail(tool_error(ErrorCode::Internal, "The log query answered another type.",
                             "This is a bug in the engine. Try again; if it repeats, report it with this message."));
    }
    for (const core::LogRow& line : log->lines) {
      // The start is inclusive and the end exclusive. With start 100 and end 200, a line at 200 is
      // passed over, 199 and 100 count, and 99 ends the scan, since the lines after it are older
      // still.
      if (*range) {
        if ((*range)->end && line.at >= *(*range)->end) continue;
        if ((*range)->start && line.at < *(*range)->start) {
          done = true;
          break;
        }
      }
      // The id is recorded before the entry is read, so one that proves held back, purged or
      // trashed is not read again for its older lines, and held_back counts entries rather than
      // lines.
      if (!line.entry_id || !seen.insert(*line.entry_id).second) continue;
      auto read = core::host_query(ctx.engine(), ctx.caller,
                                   core::EntryQuery{.id = *line.entry_id, .detail = core::ReadDetail::Concise});
      if (!read) {
        auto held = recent_read_failure(std::move(read.error()));
        if (!held) return fail(std::move(held.error()));
        held_back += *held ? 1 : 0;
        continue;
      }
      const auto* entry = std::get_if<core::EntryAnswer>(&*read);
      // An entry in the Trash is left out without adding to held_back.
      if (entry == nullptr || entry->entry.ref.deleted) continue;
      json::Value item = entry_ref_json(entry->entry.ref);
      item.set("by", written_by(line));
      item.set("changed", format_ms_in_zone(line.at, *tz, false));
      items.push_back(std::move(item));
      if (items.size() >= limit) {
        next_cursor = line.seq;
        done = true;
        break;
      }
    }
    // The breaks above leave only the inner loop; done carries the stop out to this one.
    if (done) break;
    if (!log->next_before_seq) break;
    before = log->next_before_seq;
  }
  return json::Value(json::Object{
      {"entries", std::move(items)},
      {"held_back", json::Value(held_back)},
      {"next_cursor", cursor_or_null(next_cursor)},
  });
}

ToolAnswer history_tool(ToolContext& ctx, const ToolArgs& args) {
  auto detailed = get_detail_arg(args, false);
  if (!detailed) return fail(std::move(detailed.error()));
  auto collection_text = get_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto entry_text = get_string_arg(args, "entry");
  if (!entry_text) return fail(std::move(entry_text.error()));
  core::LogQuery q;
  // An entry takes precedence: with both given, the collection only helps to resolve the title,
  // and q.collection stays unset.
  if (*entry_text) {
    auto entry = resolve_entry(ctx, **entry_text,
                               *collection_text ? std::optional<std::string_view>(**collection_text) : std::nullopt);
    if (!entry) return fail(std::move(entry.error()));
    q.entry = entry->ref.id;
  } else if (*collection_text) {
    auto c = resolve_collection(ctx, **collection_text);
    if (!c) return fail(std::move(c.error()));
    q.collection = std::visit([](const auto& row) { return row.id; }, *c);
  }
  auto actor = get_string_arg(args, "actor");
  if (!actor) return fail(std::move(actor.error()));
  if (*actor) {
    auto kind = schema::actor_kind_from_name(**actor);
    if (!kind) {
      return fail(writer_kind_error(**actor));
    }
    q.actor = *kind;
  }
  auto cursor = read_log_cursor(args);
  if (!cursor) return fail(std::move(cursor.error()));
  q.before_seq = *cursor;
  auto group = get_string_arg(args, "group");
  if (!group) return fail(std::move(group.error()));
  q.group = std::move(*group);
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return fail(std::move(limit.error()));
  // Handed on as given, or as none when left out; unlike recent_tool, this function sets no
  // default and no cap.
  q.limit = *limit;

  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return fail(std::move(answer.error()));
  const auto* log = std::get_if<core::LogAnswer>(&*answer);
  if (log == nullptr) return fail(unexpected_answer_error("log", *answer));
  json::Array lines;
  lines.reserve(log->lines.size());
  for (const core::LogRow& line : log->lines) lines.push_back(history_row_json(line, *detailed));
  // The cursor is the engine's own: for a log of 22 lines and a limit of 2, the rows are 22 and 21
  // and next_cursor is "21".
  return json::Value(json::Object{{"lines", std::move(lines)}, {"next_cursor", cursor_or_null(log->next_before_seq)}});
}

}  // namespace tw::tools
