// describe_dashboard_blocks, validate_dashboard, resolve_block's input schema and the check of
// every Dashboard write.
#include "core/tools/dashboard/check/dashboard_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json/write.h"
#include "core/tools/dashboard/check/chart.h"
#include "core/tools/dashboard/check/document.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/dashboard/format.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// Shared by the two input schemas that take a collection, so both describe it in the same words.
constexpr std::string_view kEntryCollectionText = "Optional: the collection's name or id, to narrow an entry title.";

json::Value object_type_schema(std::string_view description) {
  return json::Value(json::Object{{"description", std::string(description)}, {"type", "object"}});
}

// The type is a list of two names, which in JSON Schema means either is accepted. A caller that
// sends null then gets past the schema and reaches the check itself.
json::Value object_or_null_schema(std::string_view description) {
  return json::Value(json::Object{{"description", std::string(description)}, {"type", json::Array{"object", "null"}}});
}

json::Value text_list(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return json::Value(std::move(out));
}

// Turns each pair into an object with path and reason, keeping the order of the findings. No
// problems gives an empty list and not null, so a reader can loop over it without a test.
json::Value problems_json(const DashboardProblems& problems) {
  json::Array out;
  out.reserve(problems.size());
  for (const auto& [path, message] : problems) {
    out.emplace_back(json::Object{{"path", path}, {"reason", message}});
  }
  return json::Value(std::move(out));
}

// Returns a reference, so what it points to must outlive the call: either the value inside the
// block schema or the static empty list used when the schema has no "valid" key.
const json::Value& valid_examples() {
  static const json::Value none = json::Value(json::Array{});
  const json::Value* examples = block_schema_value("examples").find("valid");
  return examples != nullptr ? *examples : none;
}

// The chart of the first valid example as JSON text. It falls back to an empty object when the
// examples are no list, when the list is empty or when the first one has no chart.
std::string first_example_text() {
  const json::Value& examples = valid_examples();
  // The emptiness test has to come before front(), which is undefined on an empty array.
  if (!examples.is_array() || examples.as_array().empty()) return "{}";
  const json::Value* chart = examples.as_array().front().find("chart");
  return chart != nullptr ? json::to_text(*chart) : std::string("{}");
}

// The number at index as plain text. A missing list or an index past its end gives an empty text,
// so a schema without the limits leaves a gap in the description and does not crash.
std::string whole_numbers(const json::Value* list, size_t index) {
  const std::vector<double> numbers = list != nullptr ? schema_numbers(*list) : std::vector<double>{};
  return index < numbers.size() ? plain_number_text(numbers[index]) : std::string();
}

}  // namespace

json::Value describe_dashboard_blocks_input_schema() { return object_schema({}, {}); }

// No argument is marked as required, because any one of dashboard, chart and entry is enough. The
// tool itself picks between them and fails when none is given.
json::Value validate_dashboard_input_schema() {
  return object_schema(
      {
          {"dashboard", string_schema("A whole Dashboard value: markdown with an optional ```twk-dashboard block, then "
                                      "<!-- tile: x= y= w= h= --> lines, each with one fenced block.")},
          // A null chart is checked, not refused: the answer names the problem at "chart".
          {"chart", object_or_null_schema("One chart block's JSON (as inside a ```twk-chart fence).")},
          {"entry", string_schema("A dashboard entry (title or id): checks its stored Dashboard.")},
          {"collection", string_schema(kEntryCollectionText)},
      },
      {});
}

// Block takes two types, a number for a tile index and a text for a chart id. Nothing is required
// here either, since a raw chart can stand in for entry and block.
json::Value resolve_block_input_schema() {
  json::Value block(json::Object{{"description", "The block: its 0-based tile index, or its chart id."},
                                 {"type", json::Array{"integer", "string"}}});
  return object_schema(
      {
          {"entry", string_schema("The dashboard entry (title or id).")},
          {"collection", string_schema(kEntryCollectionText)},
          {"block", std::move(block)},
          {"chart", object_type_schema("A raw chart block's JSON instead of entry + block.")},
          {"anchor", string_schema("The period's day (YYYY-MM-DD). Default: the dashboard's start (today, or the "
                                   "entry's date).")},
          {"step", enum_schema({"day", "week", "month", "custom"},
                               "The period's step. Default: the dashboard's period.step, else day.")},
          {"days", integer_schema("With step custom: how many days (2 to 366).")},
          {"today", string_schema("The day counted as today (YYYY-MM-DD). Default: today in tz.")},
          {"tz", string_schema("IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the "
                               "device's zone.")},
      },
      {});
}

// One indented line per item of the named schema list, with its text from docs after a colon: an
// item "share" documented as "X" gives "  - share: X". The list decides what is shown and in which
// order; docs only adds words, so an item without a text still appears by name. A value that is no
// list gives an empty text.
std::string schema_list_lines(const json::Value& docs, std::string_view list_name) {
  const json::Value& list = block_schema_value(list_name);
  if (!list.is_array()) return {};
  // Docs is keyed first by list name and then by item. Each level is tested to be an object before
  // find is called on it.
  const json::Value* texts = docs.is_object() ? docs.find(list_name) : nullptr;
  std::string out;
  for (const json::Value& item : list.as_array()) {
    if (!item.is_string()) continue;
    // The newline goes between items and not after the last, because describe_text adds its own
    // between sections.
    if (!out.empty()) out += '\n';
    out += "  - ";
    out += item.as_string();
    const json::Value* text = texts != nullptr && texts->is_object() ? texts->find(item.as_string()) : nullptr;
    if (text != nullptr && text->is_string()) {
      out += ": ";
      out += text->as_string();
    }
  }
  return out;
}

// Builds the guide from fixed sentences and from lists read out of the block schema, so a new
// kind, preset or period step shows up without an edit here. Sentences that go through fmt::format
// need doubled braces for literal JSON; the plain ones must keep single braces.
std::string describe_text() {
  const json::Value& docs = block_schema_value("docs");
  // May be null when the schema has no periodDays; whole_numbers accepts that. Index 0 is the
  // fewest days of a custom period and index 1 the most.
  const json::Value* days = block_schema_value("dashboard").find("periodDays");
  const std::string lines[] = {
      "A Dashboard is markdown: an optional ```twk-dashboard block first, then tiles. Each tile is a line <!-- tile: "
      "x=1 y=1 w=6 h=12 --> (12 columns, x from 1, rows of 10 px) and one fenced ```twk-chart, ```twk-view or "
      "```twk-entry block of JSON.",
      fmt::format("The dashboard's period: ```twk-dashboard {{\"version\": 1, \"period\": {{\"step\": \"day\", "
                  "\"start\": \"today\"}}}}```. step: {} (custom takes days {} to {}, the N days ending at the "
                  "anchor); start: {} (entry_date = the dashboard entry's Entry date). One \u2039 Today \u203a "
                  "control moves every block that follows it; weeks are Monday to Sunday. Absent = day / today.",
                  fmt::join(schema_list_in("dashboard", "periodSteps"), ", "), whole_numbers(days, 0),
                  whole_numbers(days, 1), fmt::join(schema_list_in("dashboard", "periodStarts"), ", ")),
      fmt::format("Chart kinds: {}.", fmt::join(schema_list("kinds"), ", ")),
      "range: {\"preset\": P} or {\"preset\": P, \"follow\": true}. With follow (and always for period) the window "
      "moves with the dashboard's period and ends on the period's last day; without follow the chart keeps its own "
      "\u2039 \u203a and ends today. Presets:",
      schema_list_lines(docs, "rangePresets"),
      "measure: {\"agg\": A, ...}:",
      schema_list_lines(docs, "measureAggs"),
      "transform: a word or {\"kind\": \"moving_average\", \"periods\": 7}:",
      schema_list_lines(docs, "transforms"),
      "breakdown: {\"by\": \"property\", \"property_id\": ...}, {\"by\": \"collection\"} or {\"by\": \"series\"} (one "
      "slice per series: its total times its scale; series entries take property_id or expr, agg, label, color, "
      "scale).",
      "goal: {\"target\": 2000, \"per\": \"day\"}, or a target that points at an entry's number property: "
      "{\"target\": {\"entry\": \"<entry id>\", \"property\": \"<property id>\"}, \"per\": \"day\"} (change it once, "
      "every block follows).",
      fmt::format("overlays: [{{\"kind\": K}}] with K in {}; the average takes \"empty\": \"skip\" (only buckets with "
                  "entries) or \"zero\" (the default).",
                  fmt::join(schema_list("overlayKinds"), ", ")),
      "A stat (kind stat, or stats with cells) is a key counter: style.delta compares with the previous period, goal "
      "with a target.",
      "A view block follows through its date filter: {\"property\": \"date\", \"op\": \"eq\", \"value\": "
      "\"@dashboard_period\"} (set it with manage_view).",
      "Ids are property and collection ids from describe_collection. Check with validate_dashboard; see the numbers "
      "with resolve_block.",
      fmt::format("Example stat: {}", first_example_text()),
      "More examples are in examples below.",
  };
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Takes no notice of the context or the arguments, so each call gives the same answer: the guide
// as text, and the same lists as arrays for a program to read.
ToolAnswer describe_dashboard_blocks_tool(ToolContext&, const ToolArgs&) {
  // Built once, on the first call, and kept for the life of the process. A schema that changed
  // later would not show here.
  static const json::Value answer = json::Value(json::Object{
      {"text", describe_text()},
      {"kinds", text_list(schema_list("kinds"))},
      {"rangePresets", text_list(schema_list("rangePresets"))},
      {"measureAggs", text_list(schema_list("measureAggs"))},
      {"transforms", text_list(schema_list("transforms"))},
      {"breakdownBys", text_list(schema_list("breakdownBys"))},
      {"overlayKinds", text_list(schema_list("overlayKinds"))},
      {"periodSteps", text_list(schema_list_in("dashboard", "periodSteps"))},
      {"periodStarts", text_list(schema_list_in("dashboard", "periodStarts"))},
      {"examples", valid_examples()},
  });
  return answer;
}

// Finds the Dashboard property of the entry's collection and the text the entry stores in it. A
// collection without such a property is an error, but an entry that has no value yet is not: it
// succeeds with an empty text.
Result<EntryDashboard> read_entry_dashboard(ToolContext& ctx, const core::EntryView& entry) {
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const core::PropertyRow* grid = nullptr;
  // The first Grid property in the listing is taken; a second one in the same collection is not
  // looked at.
  for (const core::PropertyRow* p : collection_properties(**cat, entry.ref.collection_id)) {
    if (p->kind == core::PropertyKind::Grid) {
      grid = p;
      break;
    }
  }
  if (grid == nullptr) {
    return fail(invalid_error(
        fmt::format("\"{}\" has no Dashboard property, so it is not a dashboard.", entry.ref.title),
        "Pass an entry of a collection with a Dashboard (grid) property, such as Dashboards."));
  }
  EntryDashboard out{*grid, {}};
  // Matches on the property's id, and a value that is not a string is passed over, which leaves
  // the text empty.
  for (const core::FieldValue& f : entry.fields) {
    if (f.property_id == grid->id && f.value.is_string()) out.text = f.value.as_string();
  }
  return out;
}

// Properties of other kinds pass without their text being read, so a caller may use this for
// whichever property it writes. For a Dashboard, one problem is enough to fail, and the error
// lists the problems found so that they can be fixed together.
Result<void> check_dashboard_value(const core::PropertyRow& property, std::string_view text) {
  if (property.kind != core::PropertyKind::Grid) return {};
  const DashboardProblems problems = check_dashboard_text(text);
  if (problems.empty()) return {};
  return fail(invalid_error(not_stored_text(problems),
                            "Fix each path named above and write the whole Dashboard again; validate_dashboard checks "
                            "it without writing, and describe_dashboard_blocks lists what each key takes."));
}

// Checks the first one given of dashboard, chart and entry, and ignores the rest. Findings are a
// normal answer with ok set to false; an error is returned only when there is nothing to check or
// when an argument or the entry cannot be read.
ToolAnswer validate_dashboard_tool(ToolContext& ctx, const ToolArgs& args) {
  auto answer = [](std::string checked, const DashboardProblems& problems) {
    return json::Value(json::Object{
        {"checked", std::move(checked)}, {"ok", problems.empty()}, {"problems", problems_json(problems)}});
  };
  // Two levels to test: the outer result fails when the argument cannot be read, and the inner
  // optional is empty when it was not given. That is why the text itself takes two dereferences.
  auto dashboard = get_string_arg(args, "dashboard");
  if (!dashboard) return fail(std::move(dashboard.error()));
  if (*dashboard) return answer("dashboard", check_dashboard_text(**dashboard));
  if (const json::Value* chart = json_map_get(args.args, "chart")) {
    DashboardProblems problems;
    // An empty base, as there is no tile around the block: a wrong preset is named range.preset.
    check_chart(problems, *chart, "");
    return answer("chart", problems);
  }
  auto entry_text = get_string_arg(args, "entry");
  if (!entry_text) return fail(std::move(entry_text.error()));
  if (!*entry_text) {
    return fail(invalid_error("validate_dashboard needs something to check.",
                              "Pass dashboard (the markdown), chart (one block's JSON) or entry (a dashboard entry)."));
  }
  auto named = read_named_dashboard(ctx, args, **entry_text);
  if (!named) return fail(std::move(named.error()));
  return answer(fmt::format("the Dashboard of \"{}\"", named->entry.ref.title),
                check_dashboard_text(named->dashboard.text));
}

// Resolves the entry, narrowed by the collection argument if there is one, and then reads its
// stored Dashboard. The first step that fails returns its own error unchanged.
Result<NamedDashboard> read_named_dashboard(ToolContext& ctx, const ToolArgs& args, std::string_view entry_text) {
  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  // The view points into the collection string held above, which stays alive until the function
  // returns.
  auto entry = resolve_entry(ctx, entry_text, *collection ? std::optional<std::string_view>(**collection) : std::nullopt);
  if (!entry) return fail(std::move(entry.error()));
  auto stored = read_entry_dashboard(ctx, *entry);
  if (!stored) return fail(std::move(stored.error()));
  // The entry is moved only here, after read_entry_dashboard has read its fields.
  return NamedDashboard{std::move(*entry), std::move(*stored)};
}

}  // namespace tw::tools
