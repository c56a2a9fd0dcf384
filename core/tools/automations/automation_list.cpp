/*
 * Turns the host's stored automations into tool answers: the list, the lookup by key, id or name,
 * and the answer after a write. Records stay raw JSON until automation_item_json shapes them. The
 * small readers treat a missing member, or one of the wrong kind, as absent, so an odd record does
 * not fail the whole list. The list and the write answer both load what the host gives this caller
 * and then filter or search it here.
 */
#include "core/tools/automations/automation_list.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/core-pure/view_filters_fold.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// A member's text, or "" when it is missing or not a text: a record without a key, id or name
// is matched and shown with the empty text there.
const std::string& automation_text(const StoredAutomation& record, std::string_view key) {
  // Static because a reference is returned and an absent member has no text to refer to. Any other
  // result points into the record and lasts only as long as it does.
  static const std::string kEmpty;
  const json::Value* v = record.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : kEmpty;
}

// Only a real true counts; a missing member, a null or the text "true" gives false.
bool automation_flag(const StoredAutomation& record, std::string_view key) {
  const json::Value* v = record.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// The value when it is a whole number that fits 64 signed bits (a time in milliseconds, a
// count); a fraction or anything else is none.
std::optional<int64_t> whole_json_number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  using K = json::Value::Kind;
  switch (v->kind()) {
    case K::UInt:
      // An unsigned value above the signed maximum would turn negative in the cast, so it counts
      // as none.
      if (v->as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(v->as_uint());
    case K::Int:
      return v->as_int();
    case K::Float: {
      const double d = v->as_float();
      // 2^63 is the first double past the range; every double below it converts exactly.
      if (!std::isfinite(d) || std::floor(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
        return std::nullopt;
      }
      // The range test above has to come first, since casting a double that does not fit is
      // undefined in C++.
      return static_cast<int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// An instant in the automation's zone; an unknown or empty zone gives this computer's.
std::string run_time_text(int64_t ms, const std::string& zone) {
  return format_ms_in_zone(ms, zone.empty() ? std::nullopt : std::optional<std::string>(zone), false);
}

// The non-empty texts under `member` of the list's objects; none when the value is no list.
std::vector<std::string> nonempty_member_texts(const json::Value* list, std::string_view member) {
  if (list == nullptr || !list->is_array()) return {};
  return json_member_texts(list->as_array(), member);
}

json::Value last_run_json(const json::Value& run, const std::string& zone) {
  json::Value out = json::Object{};
  // A time that is no whole number leaves "at" out, and the rest of the run is still shown.
  if (auto at = whole_json_number(run.find("ranAt"))) out.set("at", run_time_text(*at, zone));
  // Copied with whatever kind they hold; only missing and null members are left out.
  for (std::string_view key : {"status", "note", "error", "group"}) {
    const json::Value* v = run.find(key);
    if (v != nullptr && !v->is_null()) out.set(std::string(key), *v);
  }
  return out;
}

std::optional<std::string> switched_off_text(const json::Value* off) {
  if (off == nullptr || !off->is_object()) return std::nullopt;
  const json::Value* message = off->find("message");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  std::string text = message->as_string();
  const json::Value* last = off->find("lastError");
  if (last != nullptr && last->is_string()) {
    // A blank last error adds nothing, so no empty "Last time:" is left hanging. "Stopped" with
    // the error " timeout " gives "Stopped. Last time: timeout".
    std::string_view trimmed = schema::trim_unicode_space(last->as_string());
    if (!trimmed.empty()) {
      text += ". Last time: ";
      text += trimmed;
    }
  }
  return text;
}

// The joined clash messages with their first character lower-cased, to follow the name.
std::string with_first_lowered(std::string text) {
  std::string_view rest = text;
  // Decoding takes the first character off rest, which then holds the remainder to append. A text
  // that does not start with a readable character is returned unchanged.
  auto first = schema::decode_utf8(rest);
  if (!first) return text;
  std::string out;
  // A capital may have a lower-case form of more than one character, so the whole form is
  // appended.
  for (char32_t c : schema::lower_form(*first)) platform::append_utf8(out, c);
  out += rest;
  return out;
}

}  // namespace

Result<AutomationList> load_automations(ToolContext& ctx) {
  auto listed = core::host_automations(ctx.engine(), ctx.caller);
  if (!listed) return fail(std::move(listed.error()));
  AutomationList out;
  // An answer without an array here gives an empty list, not an error.
  if (const json::Value* items = listed->find("automations"); items != nullptr && items->is_array()) {
    out.records = items->as_array();
  }
  // A negative count is dropped, as the cast would turn -1 into a huge number.
  if (auto held = whole_json_number(listed->find("heldBack")); held && *held >= 0) out.held_back = static_cast<uint64_t>(*held);
  return out;
}

// Makes three passes, strictest first: exact key or id, then the key whatever its case and with
// "Automations/" optional, then the name. They must stay separate passes, or an early record's
// name could win over a later record's exact key. So "daily" finds "Automations/Daily" in the
// second pass even when an earlier record is named "Daily". Within a pass the first record wins,
// and the caller gets a copy.
Result<StoredAutomation> find_automation(const std::vector<StoredAutomation>& records, std::string_view text) {
  const std::string_view t = schema::trim_unicode_space(text);
  const std::string l = name_key(t);
  const std::string prefixed = "automations/" + l;
  for (const StoredAutomation& r : records) {
    if (automation_text(r, "key") == t || automation_text(r, "id") == t) return r;
  }
  for (const StoredAutomation& r : records) {
    const std::string key = pure::lower_text(automation_text(r, "key"));
    if (key == l || key == prefixed) return r;
  }
  for (const StoredAutomation& r : records) {
    if (name_key(automation_text(r, "name")) == l) return r;
  }
  // A record without a name has nothing to offer as a near name.
  std::vector<std::string_view> names;
  names.reserve(records.size());
  for (const StoredAutomation& r : records) {
    if (!automation_text(r, "name").empty()) names.push_back(automation_text(r, "name"));
  }
  return fail(not_found_error("automation", t, near_names(t, names), "Pass a key, id or name from list_automations."));
}

// Trims the name, turns separators and control characters into dashes, then strips dots from both
// ends: "a/b: c." becomes "Automations/a-b- c". A name of nothing but dots leaves just
// "Automations/".
std::string automation_key(std::string_view name) {
  std::string_view rest = schema::trim_unicode_space(name);
  std::string cleaned;
  cleaned.reserve(rest.size());
  while (!rest.empty()) {
    // Decoding moves rest forward, so the earlier view is kept. The difference in size is the
    // character's length, 2 bytes for "ü", and lets it be copied without encoding it again.
    std::string_view before = rest;
    auto c = schema::decode_utf8(rest);
    if (!c) {
      // A malformed byte is kept as it is; the key's reader judges it.
      cleaned += before.front();
      rest = before.substr(1);
      continue;
    }
    const bool control = *c < 32 || (*c >= 127 && *c <= 159);
    if (control || *c == '/' || *c == ':' || *c == '\\') {
      cleaned += '-';
    } else {
      cleaned.append(before.data(), before.size() - rest.size());
    }
  }
  // Dots go only from the ends, so "v1.2." keeps its inner one and gives "v1.2".
  std::string_view kept = cleaned;
  while (!kept.empty() && kept.front() == '.') kept.remove_prefix(1);
  while (!kept.empty() && kept.back() == '.') kept.remove_suffix(1);
  return "Automations/" + std::string(kept);
}

json::Value automation_item_json(const StoredAutomation& record, const ToolCatalogue& catalogue) {
  const std::string& zone = automation_text(record, "timezone");
  json::Value out = json::Object{};
  out.set("key", automation_text(record, "key"));
  out.set("id", automation_text(record, "id"));
  out.set("name", automation_text(record, "name"));
  // An automation without a collection id gets neither member. The id goes along with the name,
  // since a name alone may not be unique.
  if (const json::Value* c = record.find("collectionId"); c != nullptr && c->is_string()) {
    out.set("collection", collection_name_by_id(catalogue, c->as_string()));
    out.set("collection_id", c->as_string());
  }
  out.set("enabled", automation_flag(record, "enabled"));
  // The AI reading this asks whether it made the automation itself; the host's "madeByYou"
  // (the person made it) would make an AI take the person's automations for its own.
  out.set("made_by_you", automation_flag(record, "madeByCaller"));
  out.set("trigger", automation_text(record, "trigger"));
  out.set("timezone", zone);
  if (const json::Value* run = record.find("lastRun"); run != nullptr && run->is_object()) {
    out.set("last_run", last_run_json(*run, zone));
  }
  if (auto next = whole_json_number(record.find("nextRunAt"))) out.set("next_run", run_time_text(*next, zone));
  if (const json::Value* problem = record.find("problem"); problem != nullptr && !problem->is_null()) {
    out.set("problem", *problem);
  }
  if (auto off = switched_off_text(record.find("switchedOff"))) out.set("switched_off", std::move(*off));
  std::vector<std::string> clashes = nonempty_member_texts(record.find("clashes"), "message");
  if (!clashes.empty()) out.set("clashes", json::Array(clashes.begin(), clashes.end()));
  std::vector<std::string> models = nonempty_member_texts(record.find("agentModels"), "line");
  if (!models.empty()) out.set("agent_models", json::Array(models.begin(), models.end()));
  const json::Value* document = record.find("document");
  // Present in every item, as null when the record has none, unlike the optional members above.
  out.set("document", document != nullptr ? *document : json::Value());
  return out;
}

json::Value automation_write_answer(ToolContext& ctx, const core::ApplyOutcome& outcome, std::string_view key,
                                    AnswerExtras extras) {
  return automation_write_answer(ctx, outcome, key, std::move(extras), load_automations);
}

json::Value automation_write_answer(ToolContext& ctx, const core::ApplyOutcome& outcome, std::string_view key,
                                    AnswerExtras extras, const AutomationLoader& load) {
  json::Value out = write_answer_header(outcome);
  // Set before the read-back, so that a note among the extras is already there for a failure note
  // to be joined to.
  for (auto& [name, value] : extras) out.set(std::move(name), std::move(value));
  // The write is done and has its group: a failed read-back must not hide that group from the
  // AI, which would then write again instead of undoing.
  auto read_back_failed = [&out](const EngineError& error) {
    std::string note = fmt::format("Written; reading it back failed: {}", error.message);
    if (const json::Value* before = out.find("note"); before != nullptr && before->is_string()) {
      note = before->as_string() + " " + note;
    }
    out.set("automation", json::Value());
    out.set("note", std::move(note));
    // out is captured by reference and emptied by this move, so a caller of the lambda has to
    // return its result at once.
    return std::move(out);
  };
  // The record is read back through the list, not rebuilt from what was sent, so the answer shows
  // what the host now holds, clashes included.
  auto list = load(ctx);
  if (!list) return read_back_failed(list.error());
  const StoredAutomation* written = nullptr;
  for (const StoredAutomation& r : list->records) {
    if (automation_text(r, "key") == key) {
      written = &r;
      break;
    }
  }
  // Held back from this caller now, or gone.
  if (written == nullptr) return out;
  // Needed for the collection's name. A failure here is reported like a failed read-back, because
  // the write stands either way.
  auto cat = context_catalogue(ctx);
  if (!cat) return read_back_failed(cat.error());
  out.set("automation", automation_item_json(*written, **cat));
  std::vector<std::string> clashes = nonempty_member_texts(written->find("clashes"), "message");
  if (!clashes.empty()) {
    // The messages follow the quoted name as one sentence: "Overlaps with Weekly." for an
    // automation named Daily reads "Daily" overlaps with Weekly.
    out.set("warning",
            fmt::format("\"{}\" {}", automation_text(*written, "name"), with_first_lowered(fmt::format("{}", fmt::join(clashes, " ")))));
  }
  return out;
}

json::Value list_automations_schema() {
  return object_schema({{"collection", string_schema("Optional: only the automations of this collection (name or id).")}},
                       {});
}

ToolAnswer list_automations_tool(ToolContext& ctx, const ToolArgs& args) {
  auto list = load_automations(ctx);
  if (!list) return fail(std::move(list.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  // Empty means no filter. A given collection is resolved to its id first, so a name and an id
  // filter alike, and one that cannot be resolved is an error, not an empty list.
  std::optional<std::string> only;
  if (*collection) {
    auto resolved = resolve_plain_collection(ctx, **collection);
    if (!resolved) return fail(std::move(resolved.error()));
    only = resolved->id;
  }
  json::Array items;
  for (const StoredAutomation& r : list->records) {
    if (only) {
      const json::Value* c = r.find("collectionId");
      // With a filter set, an automation that has no collection id is left out too.
      if (c == nullptr || !c->is_string() || c->as_string() != *only) continue;
    }
    items.push_back(automation_item_json(r, **cat));
  }
  json::Value out = json::Object{};
  // Has to come before the move below, after which items no longer holds the entries.
  out.set("count", static_cast<uint64_t>(items.size()));
  out.set("automations", std::move(items));
  // The host's count for the whole load; the collection filter does not narrow it.
  out.set("held_back", list->held_back);
  return out;
}

}  // namespace tw::tools
