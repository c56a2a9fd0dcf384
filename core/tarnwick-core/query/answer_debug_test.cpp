// Debug texts of commands, rows, settings documents and query answers, as internal errors show
// them.
#include "core/tarnwick-core/query/answer_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/model/log_op_json.h"
#include "core/tarnwick-core/query/answer_json.h"

namespace tw::core {
namespace {

using json::debug_string;

// Wraps the payload in a Command first, so the text carries the variant's name outside and the
// payload's record name inside the parentheses.
template <class Alt>
std::string command_text(Alt payload) {
  return debug_string(Command(std::move(payload)));
}

// Every variant renders its name, then the payload record it carries: the delete operations
// but deleteEntry carry DeleteItem, every restore operation RestoreItem.
template <size_t I>
void expect_variant_and_payload_names() {
  Command c;
  c.template emplace<I>();
  using Alt = std::variant_alternative_t<I, Command::Base>;
  // The operation names are looked up by variant index, so kCommandOps has to list them in the
  // order of the variant's alternatives.
  const std::string op(kCommandOps[I]);
  std::string payload = json::pascal_case(op);
  if (op.starts_with("delete") && op != "deleteEntry") payload = "DeleteItem";
  if (op.starts_with("restore")) payload = "RestoreItem";
  EXPECT_EQ(std::string(json::Record<Alt>::name), payload) << op;
  // For deleteTag the text has to begin with "DeleteTag(DeleteItem ", the pascal-cased operation
  // followed by the record name worked out above.
  EXPECT_TRUE(debug_string(c).starts_with(json::pascal_case(op) + "(" + payload + " ")) << debug_string(c);
  // The space and brace close the payload record, the parenthesis closes the variant.
  EXPECT_TRUE(debug_string(c).ends_with(" })")) << debug_string(c);
}

// The fold over the comma operator calls the check once for each index in the sequence, in
// ascending order.
template <size_t... I>
void expect_every_variant(std::index_sequence<I...>) {
  (expect_variant_and_payload_names<I>(), ...);
}

TEST(CommandDebugText, EveryVariantNamesItselfAndItsPayloadRecord) {
  // The sequence is sized from the variant itself, so a command added to it is tested without a
  // change here, provided it has its name in kCommandOps.
  expect_every_variant(std::make_index_sequence<std::variant_size_v<Command::Base>>());
  EXPECT_EQ(command_text(DeleteTag{{"t1"}}), R"(DeleteTag(DeleteItem { id: "t1" }))");
  EXPECT_EQ(command_text(DeleteChat{{"c1"}}), R"(DeleteChat(DeleteItem { id: "c1" }))");
  EXPECT_EQ(command_text(RestoreEntry{{"e1"}}), R"(RestoreEntry(RestoreItem { id: "e1" }))");
  EXPECT_EQ(command_text(DeleteEntry{.id = "e1", .with_children = true}),
            R"(DeleteEntry(DeleteEntry { id: "e1", with_children: true }))");
  CreateChat chat;
  chat.id = "c1";
  // Only the beginning is compared, up to the first unset member, so the members after the title
  // can change without touching this test.
  EXPECT_TRUE(command_text(chat).starts_with(R"(CreateChat(CreateChat { id: "c1", title: None, )"));
}

TEST(CommandDebugText, MembersThatMayBeClearedAndOptionalEnumerations) {
  UpdateEntry cleared;
  cleared.id = "e1";
  // A three-state member has two layers: untouched prints None, cleared prints Some(None), and a
  // value prints Some(Some(value)). Here the title is untouched and the icon cleared.
  cleared.icon = ThreeState<std::string>::cleared();
  // None is an enumerator here and not a missing value, so the member counts as set and prints
  // Some(Some(None)), one layer deeper than the cleared icon.
  cleared.ai = ThreeState<AiAccess>(AiAccess::None);
  EXPECT_EQ(command_text(cleared),
            R"(UpdateEntry(UpdateEntry { id: "e1", title: None, icon: Some(None), date: None, banner: None, )"
            R"(ai: Some(Some(None)), hidden: None, order_key: None }))");
  UpdateEntry set;
  set.id = "e1";
  // The set state with a non-ASCII character, which has to appear as itself and not as an escape.
  set.icon = ThreeState<std::string>(std::string("\u2728"));
  EXPECT_NE(command_text(set).find("icon: Some(Some(\"\u2728\"))"), std::string::npos) << command_text(set);

  CreateEntry created;
  created.id = "e1";
  created.collection_id = "c1";
  // In this command the member has a single optional layer, so the same enumerator prints
  // Some(None). That is the text a cleared three-state member gives, and only the member's type
  // tells the two apart.
  created.ai = AiAccess::None;
  created.date = EntryDate{.start = 5, .end = std::nullopt, .tz = std::string("Europe/Oslo"), .all_day = true};
  const std::string text = command_text(created);
  EXPECT_NE(text.find(", ai: Some(None), "), std::string::npos) << text;
  EXPECT_NE(text.find(R"(date: Some(EntryDate { start: 5, end: None, tz: Some("Europe/Oslo"), all_day: true }))"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(", skip_default_children: None })")) << text;

  UpdateChat mode;
  mode.id = "ch1";
  mode.mode = ThreeState<schema::AiMode>(schema::AiMode::AskFirst);
  EXPECT_NE(command_text(mode).find("mode: Some(Some(AskFirst))"), std::string::npos) << command_text(mode);
}

TEST(CommandDebugText, ListsMapsAndJsonValues) {
  EXPECT_EQ(command_text(MoveToCollection{.ids = {"a", "b"}, .collection_id = "c2", .property_map = {}}),
            R"(MoveToCollection(MoveToCollection { ids: ["a", "b"], collection_id: "c2", property_map: {} }))");
  // A string literal has to become a String value; were the pointer converted to bool, the text
  // would read Bool(true).
  EXPECT_EQ(command_text(SetSetting{.key = "k", .json = json::Value("v")}),
            R"(SetSetting(SetSetting { key: "k", json: Some(String("v")) }))");
  // A missing value prints None, unlike a JSON null that is present, which prints Null as in the
  // patch below.
  EXPECT_EQ(command_text(SetSetting{.key = "k", .json = std::nullopt}),
            R"(SetSetting(SetSetting { key: "k", json: None }))");
  EXPECT_EQ(command_text(SetSetting{.key = "k", .json = json::Value(true)}),
            R"(SetSetting(SetSetting { key: "k", json: Some(Bool(true)) }))");
  PatchSetting patch;
  patch.key = "ui";
  // The keys go in as b, a, ab and are expected sorted as a, ab, b. The values cover a null, an
  // integer that prints without a decimal point, and a large number in exponent form.
  patch.set = {{"b", json::Value()}, {"a", json::Value(1)}, {"ab", json::Value(1e16)}};
  EXPECT_EQ(command_text(patch),
            R"(PatchSetting(PatchSetting { key: "ui", set: {"a": Number(1), "ab": Number(1e+16), "b": Null} }))");
  // The edit prints its chosen alternative directly as a record, without the extra name and
  // parentheses that a Command puts around its payload.
  EditDocument edit{.entry_id = "e1", .property_id = "p1", .edit = DocEdit(ReplaceMarkdownFrom{"# new", "# old"})};
  EXPECT_EQ(command_text(edit), R"(EditDocument(EditDocument { entry_id: "e1", property_id: "p1", )"
                                R"(edit: ReplaceMarkdownFrom { markdown: "# new", base: "# old" } }))");
}

TEST(RowDebugText, RowsRenderEveryMemberInDeclarationOrder) {
  TagRow tag;
  tag.id = "t1";
  tag.name = "Red";
  tag.hlc = "0000000000005-0000-dev";
  tag.created_at = 5;
  tag.updated_at = 5;
  // The clock value is wrapped as Hlc("...") while the id prints as a bare string, which keeps the
  // two kinds of text apart.
  EXPECT_EQ(debug_string(tag), R"(TagRow { id: "t1", name: "Red", color: None, hlc: Hlc("0000000000005-0000-dev"), )"
                               R"(created_at: 5, updated_at: 5, deleted_at: None })");

  EntryRow entry;
  entry.id = "e1";
  entry.title = "e\u0301t\u00e9";
  const std::string entry_text = debug_string(entry);
  EXPECT_NE(entry_text.find(R"(title: "e\u{301}t)"
                            "\u00e9"
                            R"(")"),
            std::string::npos)
      << entry_text;
  EXPECT_NE(entry_text.find("date_end: None, date_tz: None, all_day: false"), std::string::npos) << entry_text;

  ValueRow value;
  // A double member prints a whole number with a decimal part, Some(3.0), whereas a number inside
  // a JSON value follows its own format, Number(1e+16).
  value.num = 3;
  value.json = json::Value(1e16);
  EXPECT_EQ(debug_string(value), R"(ValueRow { entry_id: "", property_id: "", text: None, num: Some(3.0), )"
                                 R"(date_start: None, date_end: None, date_tz: None, all_day: None, bool: None, )"
                                 R"(json: Some(Number(1e+16)), hlc: Hlc("") })");

  ChatRow chat;
  chat.mode = schema::AiMode::Plan;
  EXPECT_TRUE(debug_string(chat).ends_with(", model: None, effort: None, mode: Some(Plan) }")) << debug_string(chat);

  ChatMessageRow message;
  message.role = MessageRole::Tool;
  // Parts print as Text and ToolCall, without the Part ending of their C++ types, and the empty
  // argument object still shows its kind as Object {}.
  message.parts = {MessagePart(TextPart{"hi"}), MessagePart(ToolCallPart{"c1", "search", json::Value(json::Object{})})};
  EXPECT_NE(debug_string(message).find(R"(role: Tool, parts: [Text { text: "hi" }, )"
                                       R"(ToolCall { call_id: "c1", name: "search", args: Object {} }], meta: None)"),
            std::string::npos)
      << debug_string(message);
}

TEST(RowDebugText, SettingsDocumentsEndWithTheirUnknownKeys) {
  View view;
  view.id = "v1";
  view.name = "Open";
  view.sorts = {Sort{.field = "due", .dir = SortDir::Desc, .unknown = {}}};
  // Unknown keys print as a map after the known members. The sort inside the view carries its own
  // map, which stays empty because keys belong to the level they were set on.
  view.unknown.members = {{"x", json::Value(1)}};
  const std::string text = debug_string(view);
  EXPECT_TRUE(text.starts_with(R"(View { id: "v1", kind: Table, name: "Open", icon: None, filters: [], )"
                               R"(sorts: [Sort { field: "due", dir: Desc, unknown: {} }], )"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(options: {}, footer: {}, unknown: {"x": Number(1)} })")) << text;

  PropertyConfig config;
  config.time = TimeMode::None;
  // A large double member prints as 2.5e20, without the plus sign that a JSON number has in 1e+16.
  config.hide_ends_meters = 2.5e20;
  const std::string config_text = debug_string(config);
  EXPECT_NE(config_text.find("time: Some(None), "), std::string::npos) << config_text;
  EXPECT_NE(config_text.find("hide_ends_meters: Some(2.5e20), "), std::string::npos) << config_text;
  EXPECT_TRUE(config_text.starts_with("PropertyConfig { version: 1, description: None, ")) << config_text;
  EXPECT_TRUE(config_text.ends_with("no_ai: false, unknown: {} }")) << config_text;

  GlobalMembers members;
  members.mode = MembersMode::Exclude;
  EXPECT_EQ(debug_string(members), R"(GlobalMembers { mode: Exclude, ids: [], unknown: {} })");
}

// Builds the log row shared by the history, log answer and limited sink tests: a SetValue command,
// the row change it made and the inverse change. Changing a field here alters the full text
// expected in the history test.
LogRow history_row() {
  LogRow row;
  row.seq = 7;
  row.id = "l1";
  row.group_id = "g1";
  row.hlc = "h1";
  row.actor_kind = schema::ActorKind::Twk;
  row.actor_name = "twk";
  row.device_id = "d1";
  row.at = 1000;
  ValueData data;
  data.num = 5.0;
  row.op.command = Command(SetValue{.entry_id = "e1", .property_id = "p1", .value = data});
  ValueRow stored;
  stored.entry_id = "e1";
  stored.property_id = "p1";
  stored.num = 5.0;
  stored.json = json::Value(1e16);
  stored.hlc = "h1";
  // The change is identified by entry and property id joined with a slash, and prints under the
  // name Value, not under its C++ template type.
  row.op.rows = {RowChange(TableChange<ValueRow>{RowOp::Put, "e1/p1", stored})};
  // The inverse of a Put that created the value is a Delete, which has no row to carry and
  // therefore prints row: None.
  row.inverse = {RowChange(TableChange<ValueRow>{RowOp::Delete, "e1/p1", std::nullopt})};
  return row;
}

TEST(RowDebugText, HistoryRowsCarryTheirCommandAndRowChanges) {
  const std::string text = debug_string(history_row());
  EXPECT_EQ(text, R"(LogRow { seq: 7, id: "l1", group_id: "g1", hlc: Hlc("h1"), actor_kind: Twk, actor_name: "twk", )"
                  R"(device_id: "d1", origin: None, entry_id: None, collection_id: None, reason: None, )"
                  R"(op: LogOp { command: SetValue(SetValue { entry_id: "e1", property_id: "p1", value: ValueData { )"
                  R"(text: None, num: Some(5.0), date_start: None, date_end: None, date_tz: None, all_day: None, )"
                  R"(bool: None, json: None } }), rows: [Value { op: Put, id: "e1/p1", row: Some(ValueRow { )"
                  R"(entry_id: "e1", property_id: "p1", text: None, num: Some(5.0), date_start: None, )"
                  R"(date_end: None, date_tz: None, all_day: None, bool: None, json: Some(Number(1e+16)), )"
                  R"(hlc: Hlc("h1") }) }] }, inverse: [Value { op: Delete, id: "e1/p1", row: None }], at: 1000 })");
  LogRow with_reason = history_row();
  // An empty reason is enough to turn None into Some(Reason { ... }), with its unset members
  // listed as None before the tool.
  with_reason.reason = Reason{};
  with_reason.reason->tool = "set_value";
  EXPECT_NE(debug_string(with_reason)
                .find(R"(reason: Some(Reason { chat_id: None, message_id: None, )"
                      R"(tool_call_id: None, tool: Some("set_value"), )"),
            std::string::npos)
      << debug_string(with_reason);
}

TEST(AnswerDebugText, AnswersRenderAsTheirKindWithTheirRecords) {
  // An answer prints its kind without the Answer ending and puts its members straight into the
  // braces, so there is no inner record name as with commands.
  TrendAnswer trend;
  trend.points = {pure::TrendPoint{.start = 0, .label = "2025", .value = 2.5, .count = 3}};
  trend.direction = "flat";
  EXPECT_EQ(query_answer_debug_text(QueryAnswer{trend}),
            R"(Trend { points: [TrendPoint { start: 0, label: "2025", value: Some(2.5), count: 3 }], slope: None, )"
            R"(direction: "flat", unit: None })");

  TreeAnswer tree;
  // The entry reference is nested as a full record, so its unset members show their defaults:
  // empty strings, a zero start date and false flags.
  tree.nodes = {TreeNode{.entry = EntryRef{.id = "e1", .title = "Root"}, .children = {}, .child_count = 0}};
  EXPECT_EQ(query_answer_debug_text(QueryAnswer{tree}),
            R"(Tree { nodes: [TreeNode { entry: EntryRef { id: "e1", title: "Root", icon: None, collection_id: "", )"
            R"(collection_name: "", date_start: 0, date_end: None, all_day: false, deleted: false }, children: [], )"
            R"(child_count: 0 }] })");

  AggregateAnswer agg;
  // The range prints its start and end under the names from and to, so a start of 10 without an
  // end reads from: Some(10), to: None.
  agg.result.range = pure::DateRange{.start = 10, .end = std::nullopt};
  agg.groups = {pure::AggGroup{.key = "k", .label = "K", .value = std::nullopt, .count = 1}};
  EXPECT_EQ(query_answer_debug_text(QueryAnswer{agg}),
            R"(Aggregate { result: AggValue { value: None, range: Some(DateRange { from: Some(10), to: None }), )"
            R"(count: 0 }, groups: [AggGroup { key: "k", label: "K", value: None, count: 1 }], unit: None })");

  CollectionsAnswer collections;
  // Counts are a list of pairs, so each prints as a tuple in parentheses and not as a map entry.
  collections.counts = {{"c1", 4}};
  EXPECT_EQ(query_answer_debug_text(QueryAnswer{collections}),
            R"(Collections { collections: [], properties: [], global_collections: [], tags: [], )"
            R"(counts: [("c1", 4)], held_back: 0 })");

  BacklinksAnswer links;
  links.links = {
      Link{.entry = EntryRef{}, .via = LinkVia::Mention, .property_id = std::nullopt, .property_name = std::nullopt}};
  EXPECT_NE(query_answer_debug_text(QueryAnswer{links}).find("via: Mention, property_id: None"), std::string::npos);

  TrashAnswer trash;
  // The item is reduced to one fragment in the check below, which covers the optional record
  // nested in it with its enumerator and name.
  trash.items = {TrashItem{.kind = "entry",
                           .id = "e1",
                           .name = "Old",
                           .collection_id = std::nullopt,
                           .deleted_at = 1,
                           .purge_at = 2,
                           .deleted_by = DeletedBy{schema::ActorKind::Ai, "Claude"},
                           .went_with = std::nullopt,
                           .agent_entry_id = std::nullopt}};
  EXPECT_NE(
      query_answer_debug_text(QueryAnswer{trash}).find(R"(deleted_by: Some(DeletedBy { kind: Ai, name: "Claude" }))"),
      std::string::npos);

  LogAnswer log;
  log.lines = {history_row()};
  // The cursor follows the lines in the text, so the end of the last row and the cursor can be
  // checked together.
  log.next_before_seq = 6;
  const std::string log_text = query_answer_debug_text(QueryAnswer{log});
  EXPECT_TRUE(log_text.starts_with("Log { lines: [LogRow { seq: 7, ")) << log_text;
  EXPECT_TRUE(log_text.ends_with("at: 1000 }], next_before_seq: Some(6) }")) << log_text;
}

TEST(AnswerDebugText, ALimitedSinkStopsAtItsLimit) {
  LogAnswer log;
  // Fifty copies make the text long enough that half its length falls well inside the list of
  // rows.
  log.lines = std::vector<LogRow>(50, history_row());
  const std::string whole = query_answer_debug_text(QueryAnswer{log});
  // The limit is half of the full length, rounded down, so the rendering cannot fit and has to
  // report failure.
  json::DebugSink sink(whole.size() / 2);
  EXPECT_FALSE(query_answer_debug_text(sink, QueryAnswer{log}));
  // The sink may stop short of its limit but must not pass it.
  EXPECT_LE(sink.text().size(), whole.size() / 2);
  // What was written before the stop has to be an unchanged beginning of the full text, so a
  // shortened report can still be read from the start.
  EXPECT_TRUE(whole.starts_with(sink.text()));
}

}  // namespace
}  // namespace tw::core
