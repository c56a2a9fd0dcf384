/*
 * Carries out twk's automations command: list, show, run by hand, and switch on or off.
 * cmd_automations picks one output method, which returns a finished text or an error; printing
 * happens only after the engine is closed. Each of these methods starts from the engine's
 * overview, and those that take a name look it up there and go on with the key they found. Showing
 * and switching also act as the command line's own actor, so an automation can be in the overview
 * and still be refused by show.
 */
#include "core/twk/automations/automations_command.h"

#include <fmt/format.h>

#include <utility>

#include "core/core-pure/time_texts.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "core/tarnwick-core/automations/summary.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

using core::automations::AutomationRun;
using core::automations::AutomationSummary;

constexpr std::string_view kMiddleDot = " \u00b7 ";
// Both bounds are in milliseconds, like the times held against them, and both are themselves still
// shown.
constexpr int64_t kFirstShownMs = -377'705'023'201'000;
constexpr int64_t kLastShownMs = 253'402'207'200'000;

std::string name_lower(std::string_view text) { return pure::lower_text(text); }

std::string printed_output(const json::Value& value, bool json) { return result_text(value, json); }

// An empty list still gives an object with an empty automations array, so JSON readers find the
// same shape every time.
json::Value summaries_value(const std::vector<AutomationSummary>& list) {
  json::Array items;
  for (const AutomationSummary& s : list) items.push_back(core::automations::automation_summary_value(s));
  json::Value out;
  out.set("automations", json::Value(std::move(items)));
  return out;
}

Result<std::vector<AutomationSummary>> overview_list(core::Engine& engine) { return engine.automations_overview(); }

// For an automation that the overview lists but whose document host_automations does not hand to
// the command line's actor.
EngineError closed_to_tools(std::string_view name) {
  return EngineError::make(
      ErrorCode::Refused,
      fmt::format("\"{}\" belongs to a collection that is closed to AI and outside tools, so twk cannot show it.", name),
      "Open it in the app, in More → Automations.");
}

// The texts of a list: text elements as they are, an object's "message" or "line" text.
std::vector<std::string> item_texts(const json::Value* list, std::string_view member) {
  std::vector<std::string> out;
  // A missing list gives no texts, so callers can pass the result of a find without testing it
  // first.
  if (!list || !list->is_array()) return out;
  for (const json::Value& e : list->as_array()) {
    if (e.is_string()) {
      out.push_back(e.as_string());
    } else if (const json::Value* t = e.find(member); t && t->is_string()) {
      out.push_back(t->as_string());
    }
  }
  return out;
}

}  // namespace

// Searches from strict to loose: exact key or id, then the key in any case, then the name in any
// case. Each pass goes through the whole list before the next begins, so a key match beats another
// automation's name. Within a pass the first in list order wins, which also settles duplicate
// names.
Result<AutomationSummary> find_automation_by_name(const std::vector<AutomationSummary>& list, std::string_view name) {
  const std::string q(schema::trim_unicode_space(name));
  const std::string lq = name_lower(q);
  for (const AutomationSummary& s : list) {
    if (s.key == q || s.id == q) return s;
  }
  // Lets a person leave out the prefix: Daily finds the key automations/daily.
  const std::string prefixed = "automations/" + lq;
  for (const AutomationSummary& s : list) {
    const std::string lk = name_lower(s.key);
    if (lk == lq || lk == prefixed) return s;
  }
  for (const AutomationSummary& s : list) {
    if (name_lower(s.name) == lq) return s;
  }
  return std::unexpected(EngineError::make(ErrorCode::Invalid, fmt::format("No automation is called \"{}\".", q),
                                           "Run twk automations list to see their names."));
}

std::string format_local_time(int64_t ms, std::string_view zone) {
  // A time outside the bounds gives an empty text and never reaches the date code.
  if (ms < kFirstShownMs || ms > kLastShownMs) return std::string();
  return pure::date_text(pure::time_zone_by_name(zone), false, ms);
}

// Joins time, status, note and error with middle dots. Underscores in the status become spaces, so
// a status not_run would read "not run". A note or error that is present but empty is left out
// like a missing one.
std::string run_line_text(const AutomationRun& run, std::string_view zone) {
  std::vector<std::string> parts;
  parts.push_back(format_local_time(run.ran_at, zone));
  std::string status = run.status;
  for (char& c : status) {
    if (c == '_') c = ' ';
  }
  parts.push_back(std::move(status));
  if (run.note && !run.note->empty()) parts.push_back(*run.note);
  if (run.error && !run.error->empty()) parts.push_back("why: " + *run.error);
  return fmt::format("{}", fmt::join(parts, kMiddleDot));
}

// Nothing when the automation is not switched off. Otherwise the message, with the last error
// added if it holds more than spaces: "Paused" and " timeout " give "Paused. Last time: timeout".
std::optional<std::string> switched_off_text(const AutomationSummary& summary) {
  if (!summary.switched_off) return std::nullopt;
  const std::string_view last = schema::trim_unicode_space(summary.switched_off->last_error);
  if (last.empty()) return summary.switched_off->message;
  return fmt::format("{}. Last time: {}", summary.switched_off->message, last);
}

// One row of the printed list. Keys without a value are not set at all, and times use the
// automation's own zone. The labels are for people; JSON output is built by summaries_value
// instead.
json::Value automation_list_row(const AutomationSummary& summary) {
  json::Value row;
  row.set("name", json::Value(summary.name));
  row.set("on", json::Value(summary.enabled ? "yes" : "no"));
  row.set("trigger", json::Value(summary.trigger));
  if (summary.last_run) row.set("last run", json::Value(run_line_text(*summary.last_run, summary.timezone)));
  if (summary.next_run_at) row.set("next run", json::Value(format_local_time(*summary.next_run_at, summary.timezone)));
  if (summary.problem) row.set("problem", json::Value(*summary.problem));
  if (auto off = switched_off_text(summary)) row.set("switched off", json::Value(std::move(*off)));
  if (!summary.clashes.empty()) {
    // Several clashes share one warning cell, their messages joined by a space.
    std::vector<std::string> messages;
    for (const auto& c : summary.clashes) messages.push_back(c.message);
    row.set("warning", json::Value(fmt::format("{}", fmt::join(messages, " "))));
  }
  row.set("id", json::Value(summary.id));
  return row;
}

// Compares keys exactly, case included. The result points into items, so items must outlive it.
const json::Value* find_automation_by_key(std::string_view key, const json::Value& items) {
  if (!items.is_array()) return nullptr;
  for (const json::Value& item : items.as_array()) {
    const json::Value* k = item.find("key");
    if (k && k->is_string() && k->as_string() == key) return &item;
  }
  return nullptr;
}

Result<std::string> automations_list_output(core::Engine& engine, bool json) {
  auto list = overview_list(engine);
  if (!list) return std::unexpected(std::move(list.error()));
  // Comes before the empty check, so that JSON callers never get the sentence meant for people.
  if (json) return printed_output(summaries_value(*list), true);
  if (list->empty()) return std::string("No automations yet.\n");
  json::Array rows;
  for (const AutomationSummary& s : *list) rows.push_back(automation_list_row(s));
  json::Value out;
  out.set("automations", json::Value(std::move(rows)));
  return printed_output(out, false);
}

Result<std::string> automations_show_output(core::Engine& engine, std::string_view name, bool json) {
  auto list = overview_list(engine);
  if (!list) return std::unexpected(std::move(list.error()));
  auto found = find_automation_by_name(*list, name);
  if (!found) return std::unexpected(std::move(found.error()));
  // The overview gives the name and state, but the document is asked for separately as the command
  // line's actor, so that what is closed to tools stays closed here.
  auto answer = core::host_automations(engine, cli_actor(engine));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const json::Value* items = answer->find("automations");
  const json::Value* item = items ? find_automation_by_key(found->key, *items) : nullptr;
  const json::Value* document = item ? item->find("document") : nullptr;
  // A missing list, item or document all end in this one refusal. Past this line item cannot be
  // null, which the next line relies on.
  if (!document) return std::unexpected(closed_to_tools(found->name));
  const std::vector<std::string> models = item_texts(item->find("agentModels"), "line");
  const std::optional<std::string> off = switched_off_text(*found);
  if (json) {
    json::Value out;
    out.set("key", json::Value(found->key));
    out.set("name", json::Value(found->name));
    out.set("document", *document);
    if (off) out.set("switched_off", json::Value(*off));
    if (!models.empty()) {
      json::Array list_value;
      for (const std::string& m : models) list_value.push_back(json::Value(m));
      out.set("agent_models", json::Value(std::move(list_value)));
    }
    return printed_output(out, true);
  }
  std::string text = fmt::format("{} [{}]\n", found->name, found->key);
  if (off) text += *off + "\n";
  for (const std::string& m : models) text += m + "\n";
  text += json::indent_json(json::to_text(*document));
  text += "\n";
  return text;
}

// The caller passes in the time, so a run can be made for a chosen moment; cmd_automations gives
// the wall clock.
Result<std::string> automations_run_output(core::Engine& engine, std::string_view name, bool json, int64_t now) {
  auto list = overview_list(engine);
  if (!list) return std::unexpected(std::move(list.error()));
  auto found = find_automation_by_name(*list, name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto run = engine.run_automation_by_hand_at(found->key, now);
  if (!run) return std::unexpected(std::move(run.error()));
  if (json) return printed_output(core::automations::automation_run_value(*run), true);
  std::string text = fmt::format("{}: {}\n", found->name, run_line_text(*run, found->timezone));
  // A queued run has not done its work yet, so the text says where that happens.
  if (run->status == "queued") text += "The agent runs in the desktop app, with your OpenRouter key.\n";
  // Only a run that carries a change group gets the undo line.
  if (run->group) text += fmt::format("Undo it with: twk undo {}\n", *run->group);
  return text;
}

// Compares the stored state with the wanted one, writes only if they differ, then reads the
// overview again for the answer. Switching on what is already on writes nothing and prints "is on
// already."
Result<std::string> automations_switch_output(core::Engine& engine, std::string_view name, bool on, bool json) {
  auto list = overview_list(engine);
  if (!list) return std::unexpected(std::move(list.error()));
  auto found = find_automation_by_name(*list, name);
  if (!found) return std::unexpected(std::move(found.error()));
  const core::Actor caller = cli_actor(engine);
  // The document as stored decides; one that is no longer an object is not switched.
  auto row = engine.read([&](core::Connection& conn) { return core::read_setting_row(conn, found->key); });
  if (!row) return std::unexpected(std::move(row.error()));
  std::optional<std::string> group;
  const json::Value* enabled = *row ? (*row)->json.find("enabled") : nullptr;
  // A missing row, a missing key or a value that is not a boolean counts as off. Switching such an
  // automation off therefore writes nothing, while switching it on does.
  const bool is_on = enabled && enabled->is_bool() && enabled->as_bool();
  if (is_on != on) {
    core::PatchSetting patch;
    // The patch sets the one key enabled and names no other part of the document.
    patch.key = found->key;
    patch.set.emplace("enabled", json::Value(on));
    std::vector<core::Command> batch;
    batch.push_back(core::Command(std::move(patch)));
    auto written = core::apply_commands(engine, caller, std::nullopt, std::move(batch));
    if (!written) return std::unexpected(std::move(written.error()));
    // A first_seq of 0 leaves group empty, and the text then says "already" and offers no undo.
    if (written->first_seq != 0) group = written->group;
  }
  // The first list was read before the write, so clashes and state have to come from a new one.
  auto now_list = overview_list(engine);
  if (!now_list) return std::unexpected(std::move(now_list.error()));
  auto current = find_automation_by_name(*now_list, found->key);
  json::Value answer;
  // By now the change may be written, so an automation no longer found is left out of the answer
  // rather than reported as an error.
  if (current) answer.set("automation", core::automations::automation_summary_value(*current));
  if (group) answer.set("group", json::Value(*group));
  if (json) return printed_output(answer, true);
  const std::string_view word = on ? "on" : "off";
  std::string text = group ? fmt::format("{} is {} now. Undo it with: twk undo {}\n", found->name, word, *group)
                           : fmt::format("{} is {} already.\n", found->name, word);
  // Clashes are shown after every switch to on, even when nothing had to be written.
  if (on) {
    const json::Value* automation = answer.find("automation");
    for (const std::string& w : item_texts(automation ? automation->find("clashes") : nullptr, "message")) {
      text += "Warning: " + w + "\n";
    }
  }
  return text;
}

Result<void> cmd_automations(core::Engine& engine, const cmd::Automations& command, bool json, std::FILE* out) {
  Result<std::string> text;
  switch (command.action) {
    case cmd::AutomationAction::List: text = automations_list_output(engine, json); break;
    case cmd::AutomationAction::Show: text = automations_show_output(engine, command.name, json); break;
    case cmd::AutomationAction::Run:
      text = automations_run_output(engine, command.name, json, platform::wall_clock_ms());
      break;
    case cmd::AutomationAction::On: text = automations_switch_output(engine, command.name, true, json); break;
    case cmd::AutomationAction::Off: text = automations_switch_output(engine, command.name, false, json); break;
  }
  // Closes the engine whether the action worked or not. The text is a string of its own, so it can
  // be printed afterwards.
  engine.close();
  if (!text) return std::unexpected(std::move(text.error()));
  std::fwrite(text->data(), 1, text->size(), out);
  std::fflush(out);
  return {};
}

}  // namespace tw::cli
