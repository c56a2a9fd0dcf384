/*
 * Carries out a parsed command along one of two paths. dispatch_command first asks tool_call_for
 * to turn the command into a tool name with JSON arguments, which run_cli_tool then runs; a
 * command that is not a tool call goes to the Dispatcher overload for its type. Handlers that need
 * the account mostly run inside with_engine, which opens it, syncs, queues the health report and
 * closes it; run_collections and run_mcp_server follow the same order themselves. Failures travel
 * back as a Result, so nothing here ends the process.
 */
#include "core/twk/cli/dispatch.h"

#include <fmt/format.h>

#include <unistd.h>

#include "core/json/write.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/privacy/ai_setup.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_def.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/automations/automations_command.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/live_sync.h"
#include "core/twk/cloudsync/login.h"
#include "core/twk/cloudsync/logout.h"
#include "core/twk/cloudsync/unlock.h"
#include "core/twk/data/data_move.h"
#include "core/twk/data/data_where.h"
#include "core/twk/data/doctor_status.h"
#include "core/twk/data/export_command.h"
#include "core/twk/data/go_back_command.h"
#include "core/twk/data/restore_command.h"
#include "core/twk/data/snapshot_command.h"
#include "core/twk/folder/import_command.h"
#include "core/twk/folder/sync_command.h"
#include "core/twk/health/health_command.h"
#include "core/twk/import/fill_files_command.h"
#include "core/twk/import/import_v1_command.h"
#include "core/twk/import/repair_v1_keys_command.h"
#include "core/twk/mcp/mcp_server.h"
#include "core/twk/output/error_output.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::optional<json::Value>>>;

// Turns a count that was not given into none, so that it stays distinct from a number. A given
// count is widened to 64 bits for the JSON value.
std::optional<json::Value> count_value(const OptCount& n) {
  if (!n) return std::nullopt;
  return json::Value(static_cast<uint64_t>(*n));
}

// Cannot fail itself; it returns a Result so that the builders can return it in the same statement
// shape as their failures.
Result<ToolCall> call(std::string tool, Pairs pairs) { return ToolCall{std::move(tool), tool_args_object(std::move(pairs))}; }

// Serves `log` and `entry add`. The --set texts are parsed before anything else, so one bad value
// ends the command with its own message and no tool runs.
Result<ToolCall> new_entry_call(const NewEntry& e) {
  auto values = parse_set_value(e.set);
  if (!values) return fail(std::move(values.error()));
  return call("log_entry", {{"collection", json::Value(e.collection)},
                            {"title", optional_text_value(e.title)},
                            {"values", std::move(*values)},
                            {"date", optional_text_value(e.date)},
                            {"date_end", optional_text_value(e.date_end)},
                            {"icon", optional_text_value(e.icon)},
                            {"parent", optional_text_value(e.parent)}});
}

// Serves `update` and `entry set`. Unlike in new_entry_call, the entry is the one plain value and
// the collection is optional, because it merely narrows which entry is meant.
Result<ToolCall> set_entry_call(const SetEntry& e) {
  auto values = parse_set_value(e.set);
  if (!values) return fail(std::move(values.error()));
  return call("update_entry", {{"entry", json::Value(e.entry)},
                               {"collection", optional_text_value(e.collection)},
                               {"values", std::move(*values)},
                               {"title", optional_text_value(e.title)},
                               {"date", optional_text_value(e.date)},
                               {"date_end", optional_text_value(e.date_end)},
                               {"icon", optional_text_value(e.icon)}});
}

Result<ToolCall> body_call(const cmd::EntryBody& b) {
  std::string body;
  // Asks whether the option was given, not whether it holds text, so --markdown with an empty text
  // counts as a body. --markdown comes first if both are set, though the command tree declares the
  // two as conflicting.
  if (b.markdown) {
    body = *b.markdown;
  } else if (b.file) {
    // A file that cannot be read whole (a directory, a read that fails part way) ends the command:
    // an empty or cut page must never replace the entry's page.
    auto text = platform::read_whole_file(*b.file);
    if (!text) return fail(file_read_error(*b.file, text.error()));
    body = std::move(*text);
  } else {
    // The command tree cannot express "one of the two", so the case with neither is caught here,
    // before a tool could receive an empty page.
    return fail(EngineError::make(ErrorCode::Invalid, "No body given.", "Pass --markdown \"text\" or --file path.md."));
  }
  // `append` is sent when the flag is set and is otherwise left as none, not sent as false.
  return call("set_entry_body", {{"entry", json::Value(b.entry)},
                                 {"collection", optional_text_value(b.collection)},
                                 {"markdown", json::Value(std::move(body))},
                                 {"append", b.append ? std::optional<json::Value>(true) : std::nullopt},
                                 {"property", optional_text_value(b.property)}});
}

Result<ToolCall> tool_by_name(const cmd::Tool& t) {
  // A copy, because the text may be replaced by what stdin holds while the command itself is
  // const.
  std::string text = t.args;
  // Just the single dash means stdin; it is not JSON, so it cannot hide a real argument. Reading
  // goes on to the end of input, so in a terminal the command waits until the input is closed.
  if (text == "-") {
    auto all = platform::read_fd_to_end(STDIN_FILENO);
    if (!all) return fail(plain_error(fmt::format("Could not read standard input: {}.", all.error().message())));
    text = std::move(*all);
  }
  auto parsed = parse_json_option("--args", text);
  if (!parsed) return fail(std::move(parsed.error()));
  // The two stars open two layers: the Result, tested just above, and the optional inside it. The
  // second relies on parse_json_option giving a value whenever it was handed text. The tool name
  // is passed on as typed, without being looked up here.
  return ToolCall{t.name, std::move(**parsed)};
}

// Collections page through list_collections 500 at a time and print one list.
Result<void> run_collections(bool detailed, bool json) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  // The folder sync comes before the first query, so the list can include what changed in the
  // folder since the last run.
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
  const core::Actor caller = cli_actor(*engine);
  json::Array collections;
  std::optional<std::string> cursor;
  json::Value last;
  // One round per page. With 1200 collections the rounds bring 500, 500 and 200, and the loop ends
  // at the first answer whose next_cursor is missing or not a text. On the first round the cursor
  // is none.
  for (;;) {
    json::Value args = tool_args_object({{"detail", json::Value(detailed ? "detailed" : "concise")},
                                         {"limit", json::Value(500)},
                                         {"cursor", optional_text_value(cursor)}});
    auto answer = tools::call_tool_with_approval("list_collections", *engine, caller, args);
    if (!answer) {
      // This function does not use with_engine, so each way out after the opening has to close the
      // engine itself. Pages already gathered are dropped: a part of the list is not printed as if
      // it were the whole.
      engine->close();
      return fail(std::move(answer.error()));
    }
    // A page without a `collections` array adds nothing, but its cursor is still followed. The
    // items are copied, because the answer is moved away just below.
    if (const json::Value* items = answer->find("collections"); items && items->is_array()) {
      for (const json::Value& item : items->as_array()) collections.push_back(item);
    }
    // Kept outside the loop, since `total` and `held_back` are read from the last page once the
    // loop has ended. `items` must not be used after this move.
    last = std::move(*answer);
    const json::Value* next = last.find("next_cursor");
    if (!next || !next->is_string()) break;
    // Copied into its own string: `next` points into `last`, which the following round overwrites.
    cursor = next->as_string();
  }
  engine->close();
  json::Value out;
  out.set("collections", json::Value(std::move(collections)));
  const json::Value* total = last.find("total");
  const json::Value* held_back = last.find("held_back");
  // Both keys are put in the output even if the last page lacks them, with a default Value in
  // their place, so a reader of the JSON finds the same keys each time.
  out.set("held_back", held_back ? *held_back : json::Value());
  out.set("total", total ? *total : json::Value());
  print_result(out, json);
  return {};
}

// The engine preamble of the subcommands that read through the engine themselves.
template <class F>
Result<void> with_engine(F&& work) {
  // If the account does not open, `work` never runs and its error is returned. Afterwards the
  // engine is closed whether `work` succeeded or failed, so a handler can return an error early
  // without closing. The handler receives a reference and must not keep it.
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
  Result<void> out = work(*engine);
  engine->close();
  return out;
}

// Needs no engine: the tools are described by the program itself, so this works without an
// account. The groups are added for JSON output alone.
Result<void> run_tools(bool json) {
  json::Array entries;
  for (const tools::ToolDef* tool : tools::listed_tools()) entries.push_back(cli_tool_list_entry(*tool, json));
  json::Value out;
  out.set("tools", json::Value(std::move(entries)));
  if (json) out.set("groups", tools::tool_groups());
  print_result(out, json);
  return {};
}

// std::visit picks the overload by the command's type. Commands that tool_call_for already handles
// have no overload here, and one added for them would not be reached through dispatch_command.
struct Dispatcher {
  bool json;

  // Drops the engine before printing a command's result, as the commands that answer with one do.
  Result<void> print_closed(core::Engine& engine, Result<json::Value> answer) const {
    // `answer` is complete by now, as arguments are evaluated before the call, so closing first
    // takes nothing away from it. The engine is closed on the failure path too. with_engine closes
    // it once more afterwards, so Engine::close has to accept a second call.
    engine.close();
    if (!answer) return fail(std::move(answer.error()));
    print_result(*answer, json);
    return {};
  }

  // Not wrapped in with_engine, because the server shares its engine with the live sync and needs
  // its own order of shutdown.
  Result<void> operator()(const cmd::Mcp& m) const { return run_mcp_server(m.read_only, kMaxMcpLine); }
  Result<void> operator()(const cmd::Collections& c) const { return run_collections(c.detailed, json); }
  Result<void> operator()(const cmd::Describe& d) const {
    return with_engine([&](core::Engine& engine) -> Result<void> {
      json::Value args;
      args.set("collection", d.collection);
      auto answer = tools::call_tool_with_approval("describe_collection", engine, cli_actor(engine), args);
      // Returns without closing; with_engine does that. On success the engine is closed just
      // below, before printing.
      if (!answer) return fail(std::move(answer.error()));
      engine.close();
      print_described_result(*answer, json);
      return {};
    });
  }
  Result<void> operator()(const cmd::Whoami&) const {
    return with_engine([&](core::Engine& engine) -> Result<void> {
      auto answer = whoami_query(engine, cli_actor(engine));
      if (!answer) return fail(std::move(answer.error()));
      engine.close();
      if (json) {
        print_result(*answer, true);
      } else {
        // The text form ends without a line break, so one is added here; the JSON form goes
        // through print_result.
        std::printf("%s\n", whoami_text(*answer).c_str());
        std::fflush(stdout);
      }
      return {};
    });
  }
  Result<void> operator()(const cmd::Brief& b) const {
    return with_engine([&](core::Engine& engine) -> Result<void> {
      if (json) {
        auto brief = brief_json_value(engine, cli_actor(engine), b.incognito);
        if (!brief) return fail(std::move(brief.error()));
        print_result(*brief, true);
        return {};
      }
      auto brief = brief_markdown_text(engine, cli_actor(engine), b.incognito);
      if (!brief) return fail(std::move(brief.error()));
      // Written by length and without an added line break, so the brief's text comes out byte for
      // byte.
      std::fwrite(brief->data(), 1, brief->size(), stdout);
      std::fflush(stdout);
      return {};
    });
  }
  Result<void> operator()(const cmd::Tools&) const { return run_tools(json); }
  Result<void> operator()(const cmd::Snapshot&) const {
    // JSON whatever --json says: the command has no text form.
    return with_engine([&](core::Engine& engine) { return cmd_snapshot(engine, cli_actor(engine), stdout); });
  }
  Result<void> operator()(const cmd::Export& e) const {
    return with_engine([&](core::Engine& engine) { return cmd_export(engine, e.zip, json); });
  }
  Result<void> operator()(const cmd::FillFiles& f) const {
    return with_engine([&](core::Engine& engine) { return print_closed(engine, cmd_fill_files(engine, f.from)); });
  }
  Result<void> operator()(const cmd::ImportV1& i) const {
    return with_engine(
        [&](core::Engine& engine) { return print_closed(engine, cmd_import_v1(engine, i.from, i.report)); });
  }
  Result<void> operator()(const cmd::RepairV1Keys& r) const {
    return with_engine([&](core::Engine& engine) { return print_closed(engine, cmd_repair_v1_keys(engine, r.apply)); });
  }
  Result<void> operator()(const cmd::Health& h) const {
    // The health command neither syncs nor queues a report; only "copy" opens the engine, for the
    // report it would make now, and a computer without an account simply has none.
    std::optional<json::Value> preview;
    if (h.action == "copy") {
      // Any failure to open is dropped, and the preview stays none. The engine lives just for this
      // statement, so it is gone before the report is printed.
      if (auto engine = open_account_engine()) preview = health::health_preview(*engine);
    }
    print_result(health::cmd_health(h.action, preview), json);
    return {};
  }
  Result<void> operator()(const cmd::Restore& r) const {
    // The secrets are settled before cmd_restore starts, so a wrong words file or a failed read
    // ends the command before the restore begins. No engine is opened here, since the account may
    // not exist yet.
    auto secrets = restore_secrets_from_options(r.unlock, r.words_file, r.password_stdin);
    if (!secrets) return fail(std::move(secrets.error()));
    return cmd_restore(r.folder, r.dry_run, *secrets, json);
  }
  Result<void> operator()(const cmd::Status&) const { return cmd_status(json); }
  Result<void> operator()(const cmd::Doctor&) const {
    // Returns success whatever the checks print, so finding a problem does not make the command
    // fail.
    cmd_doctor(json);
    return {};
  }
  Result<void> operator()(const cmd::Login& l) const {
    // Designated initialisers must follow the order in which LoginOptions declares its fields;
    // reordering that struct breaks the build here.
    return cmd_login(LoginOptions{.folder = l.folder,
                                  .auto_update = l.auto_update,
                                  .reports = l.reports,
                                  .yes = l.yes,
                                  .no_browser = l.no_browser,
                                  .json = json});
  }
  Result<void> operator()(const cmd::Logout& l) const { return cmd_logout(l.yes, json); }
  Result<void> operator()(const cmd::Unlock& u) const { return cmd_unlock(u.words_file, u.password_stdin, json); }
  Result<void> operator()(const cmd::Import& i) const { return cmd_import(i.path, i.collection, i.dry_run, json); }
  Result<void> operator()(const cmd::GoBack& g) const {
    return cmd_go_back(g.list, g.to, g.collection, g.dry_run, g.repair, json);
  }
  Result<void> operator()(const cmd::Sync& s) const { return cmd_sync_wait(s.wait, s.timeout, json); }
  Result<void> operator()(const cmd::Automations& a) const {
    return with_engine([&](core::Engine& engine) { return cmd_automations(engine, a, json); });
  }
  Result<void> operator()(const cmd::Data& d) const {
    // Whatever is not DataWhere is taken to be DataMove, and std::get throws if it is something
    // else. A further subcommand needs its branch before that line.
    if (std::holds_alternative<cmd::DataWhere>(d.command)) {
      cmd_data_where(json);
      return {};
    }
    const auto& move = std::get<cmd::DataMove>(d.command);
    return cmd_data_move(move.to, move.apply, json);
  }
  template <class T>
  Result<void> operator()(const T&) const {
    // An exact overload is preferred over this template, so it takes the types that have none. It
    // also lets std::visit compile for the tool commands. The price is that a new command missing
    // from both tool_call_for and this struct builds without complaint and fails here when it is
    // run.
    return fail(EngineError::make(ErrorCode::Internal, "This subcommand has no handler.", std::string(kBugFix)));
  }
};

}  // namespace

// The result has two layers. An empty optional means the command is no tool call and belongs to
// the Dispatcher. A filled one holds either the call to run or the error that stopped it from
// being built. Apart from reading a body file or stdin, this just translates fields into
// arguments; no engine is opened.
std::optional<Result<ToolCall>> tool_call_for(const CliCommand& command) {
  using R = std::optional<Result<ToolCall>>;
  if (auto* c = std::get_if<cmd::Read>(&command)) {
    return call("read", {{"entry", json::Value(c->entry)}, {"collection", optional_text_value(c->collection)}});
  }
  if (auto* c = std::get_if<cmd::Search>(&command)) {
    // An empty list is sent as none and not as an empty array, so "no --collection given" cannot
    // be read as "search in no collection".
    return call("search", {{"query", json::Value(c->query)},
                           {"collections", c->collections.empty() ? std::nullopt
                                                                  : std::optional(text_list_value(c->collections))},
                           {"from", optional_text_value(c->from)},
                           {"to", optional_text_value(c->to)},
                           {"limit", count_value(c->page.limit)},
                           {"cursor", optional_text_value(c->page.cursor)}});
  }
  if (auto* c = std::get_if<cmd::Context>(&command)) {
    return call("context", {{"entry", json::Value(c->entry)},
                            {"collection", optional_text_value(c->collection)},
                            {"depth", count_value(c->depth)},
                            {"max_tokens", count_value(c->max_tokens)}});
  }
  if (auto* c = std::get_if<cmd::Tree>(&command)) {
    return call("tree", {{"entry", optional_text_value(c->entry)},
                         {"collection", optional_text_value(c->collection)},
                         {"depth", count_value(c->depth)}});
  }
  if (auto* c = std::get_if<cmd::Entries>(&command)) {
    auto where = parse_json_option("--where", c->filter.where_);
    // Wrapped in R so that the optional is filled and holds the failure. Returning nullopt would
    // instead pass the command on to the Dispatcher, which would answer that it has no handler and
    // lose the message about --where.
    if (!where) return R(fail(std::move(where.error())));
    // `detail` is sent just for --detailed; without the flag the argument is left out, whereas
    // run_collections always names one of the two forms.
    return call("query_entries", {{"collection", json::Value(c->collection)},
                                  {"from", optional_text_value(c->filter.from)},
                                  {"to", optional_text_value(c->filter.to)},
                                  {"where", std::move(*where)},
                                  {"query", optional_text_value(c->query)},
                                  {"detail", c->detailed ? std::optional(json::Value("detailed")) : std::nullopt},
                                  {"limit", count_value(c->page.limit)},
                                  {"cursor", optional_text_value(c->page.cursor)}});
  }
  if (auto* c = std::get_if<cmd::Aggregate>(&command)) {
    auto where = parse_json_option("--where", c->filter.where_);
    if (!where) return R(fail(std::move(where.error())));
    return call("aggregate", {{"collection", json::Value(c->collection)},
                              {"fn", json::Value(c->func)},
                              {"property", optional_text_value(c->property)},
                              {"where", std::move(*where)},
                              {"from", optional_text_value(c->filter.from)},
                              {"to", optional_text_value(c->filter.to)},
                              {"group_by", optional_text_value(c->group_by)}});
  }
  if (auto* c = std::get_if<cmd::Compare>(&command)) {
    // The options are read in the order --a, --b, --where, and the first bad one ends the command,
    // so a person with two mistakes sees one message at a time.
    auto a = parse_period("--a", c->a);
    if (!a) return R(fail(std::move(a.error())));
    auto b = parse_period("--b", c->b);
    if (!b) return R(fail(std::move(b.error())));
    auto where = parse_json_option("--where", c->where_);
    if (!where) return R(fail(std::move(where.error())));
    return call("compare", {{"collection", json::Value(c->collection)},
                            {"fn", json::Value(c->func)},
                            {"property", optional_text_value(c->property)},
                            {"a", std::move(*a)},
                            {"b", std::move(*b)},
                            {"where", std::move(*where)}});
  }
  if (auto* c = std::get_if<cmd::Trend>(&command)) {
    auto where = parse_json_option("--where", c->where_);
    if (!where) return R(fail(std::move(where.error())));
    // `from` and `to` go in as plain values, because the command tree marks both as required for
    // this command.
    return call("trend", {{"collection", json::Value(c->collection)},
                          {"fn", json::Value(c->func)},
                          {"property", optional_text_value(c->property)},
                          {"granularity", optional_text_value(c->granularity)},
                          {"from", json::Value(c->from)},
                          {"to", json::Value(c->to)},
                          {"where", std::move(*where)}});
  }
  if (auto* c = std::get_if<cmd::History>(&command)) {
    return call("history", {{"entry", optional_text_value(c->entry)},
                            {"collection", optional_text_value(c->collection)},
                            {"actor", optional_text_value(c->actor)},
                            {"group", optional_text_value(c->group)},
                            {"limit", count_value(c->page.limit)},
                            {"cursor", optional_text_value(c->page.cursor)}});
  }
  if (auto* c = std::get_if<cmd::Undo>(&command)) return call("undo", {{"group", json::Value(c->group)}});
  if (auto* c = std::get_if<cmd::Trash>(&command)) {
    return call("list_trash", {{"kind", optional_text_value(c->kind)}, {"limit", count_value(c->limit)}});
  }
  if (auto* c = std::get_if<cmd::Log>(&command)) return new_entry_call(c->entry);
  if (auto* c = std::get_if<cmd::Update>(&command)) return set_entry_call(c->entry);
  // `entry` holds a second variant. NewEntry and SetEntry are the same types that `log` and
  // `update` carry, so both spellings build identical calls.
  if (auto* c = std::get_if<cmd::Entry>(&command)) {
    if (auto* e = std::get_if<NewEntry>(&c->command)) return new_entry_call(*e);
    if (auto* e = std::get_if<SetEntry>(&c->command)) return set_entry_call(*e);
    if (auto* e = std::get_if<cmd::EntryMove>(&c->command)) {
      // A default json::Value is an argument that is present and holds null, which is not the same
      // as none. The word `none` thus asks for the top level, while any other text names the new
      // parent.
      return call("move_entry", {{"entry", json::Value(e->entry)},
                                 {"collection", optional_text_value(e->collection)},
                                 {"parent", is_none_word(e->parent) ? json::Value() : json::Value(e->parent)}});
    }
    if (auto* e = std::get_if<cmd::EntryDelete>(&c->command)) {
      // Sent as false for --keep-children and otherwise left out; the flag's sense is turned
      // round, since the argument says whether the children go along.
      return call("delete_entry", {{"entry", json::Value(e->entry)},
                                   {"collection", optional_text_value(e->collection)},
                                   {"with_children", e->keep_children ? std::optional(json::Value(false)) : std::nullopt}});
    }
    // The body is the alternative that remains. std::get throws if the variant ever gains another
    // that is not tested above.
    return body_call(std::get<cmd::EntryBody>(c->command));
  }
  if (auto* c = std::get_if<cmd::Tool>(&command)) return tool_by_name(*c);
  return std::nullopt;
}

// The if tests the outer optional, and the line after it tests the Result inside; both are needed,
// as a failed translation is also a filled optional. Visiting happens just for commands that gave
// no tool call.
Result<void> dispatch_command(const Cli& cli) {
  if (auto tool = tool_call_for(cli.command)) {
    if (!*tool) return fail(std::move(tool->error()));
    return run_cli_tool((*tool)->tool, (*tool)->args, cli.json);
  }
  return std::visit(Dispatcher{cli.json}, cli.command);
}

Result<json::Value> whoami_query(core::Engine& engine, const core::Actor& caller) {
  auto answer = core::host_query(engine, caller, core::Query(core::AiSetupQuery{}));
  if (!answer) return fail(std::move(answer.error()));
  // Points into `answer`, so it is valid while that local lives. host_query answers every kind of
  // query with one variant, so the kind has to be tested before its fields are read.
  const auto* setup = std::get_if<core::AiSetupAnswer>(&*answer);
  if (!setup) {
    return fail(EngineError::make(ErrorCode::Internal, "The AI setup query answered something else.", std::string(kBugFix)));
  }
  json::Value out;
  // whoami_text looks these keys up by name, so a key renamed here has to be renamed there; the
  // lookups would otherwise quietly fall back.
  out.set("aiKey", setup->ai_key);
  out.set("allowed", setup->allowed);
  out.set("name", setup->ai_name);
  out.set("paired", setup->paired);
  return out;
}

// Builds the text from the JSON and not from the query's answer, so both output forms rest on the
// same values. A missing or wrongly typed field does not fail: name and key become empty, and
// `paired` counts as no. With the name Bot, paired and the key k1, it gives "You are Bot (paired,
// key k1)."
std::string whoami_text(const json::Value& answer) {
  const json::Value* name = answer.find("name");
  const std::string who = name && name->is_string() ? name->as_string() : std::string();
  const json::Value* paired = answer.find("paired");
  std::string out;
  if (paired && paired->is_bool() && paired->as_bool()) {
    const json::Value* key = answer.find("aiKey");
    out = fmt::format("You are {} (paired, key {}).", who, key && key->is_string() ? key->as_string() : std::string());
  } else {
    out = fmt::format(
        "You are {}, an AI without a key. The person can pair you in Settings → Security → AI permissions → Connect an "
        "AI, to give you your own permissions.",
        who);
  }
  const json::Value* allowed = answer.find("allowed");
  // Adds the sentence for an explicit false alone. A missing `allowed` stays silent, so no one is
  // told that access is off without the answer saying so.
  if (allowed && allowed->is_bool() && !allowed->as_bool()) {
    out += "\nThe person turned this AI off in Connected AIs: every call is refused.";
  }
  return out;
}

json::Value cli_tool_list_entry(const tools::ToolDef& tool, bool json) {
  // The JSON form starts from the tool's full catalogue entry and adds read_only. The text form
  // below builds a short one from scratch.
  if (json) {
    json::Value entry = tools::tool_catalogue_entry(tool);
    entry.set("read_only", tool.read_only);
    return entry;
  }
  // Finds the end of the first sentence. "List entries. Newest first." is cut to "List entries",
  // without its full stop. If there is no such place, find gives npos and substr keeps the whole
  // description.
  const size_t cut = tool.description.find(". ");
  json::Value out;
  out.set("description", tool.description.substr(0, cut));
  out.set("group", std::string(tools::tool_group(tool)));
  out.set("label", std::string(tools::tool_label(tool)));
  out.set("name", tool.name);
  out.set("read_only", tool.read_only);
  return out;
}

Result<void> run_mcp_server(bool read_only, size_t max_line) {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  // Runs while the engine is still held here alone; it is handed to the shared pointer just below.
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
  // The engine is moved, so `engine` must not be used from here on. Shared ownership is needed
  // because the live sync and the server both work on it.
  auto shared = std::make_shared<core::Engine>(std::move(*engine));
  // Joined before the engine closes: a round must never run on a closed engine or during exit.
  std::unique_ptr<LiveSync> live = start_live_sync(shared, "twk mcp");
  // Goes to stderr because stdout carries the protocol's messages, and any other text there would
  // break the client's reading.
  std::fprintf(stderr, "twk mcp: %s server on stdio, data %s, %s\n", std::string(kMcpServerName).c_str(),
               core::display_path(shared->folder()).c_str(),
               read_only ? "read-only (--read-only)" : "writes follow Settings → Security → AI permissions");
  std::fflush(stderr);
  McpServer server = McpServer::make(shared, shared->device_id(), read_only);
  // Blocks until serving ends. Its result is kept and not returned at once, so the shutdown below
  // also runs after a failure.
  Result<void> out = mcp_serve_stdio(server, max_line);
  live.reset();
  // The server lets go of its host after the live sync has ended and before the engine closes, so
  // nothing it holds is left working on a closed engine.
  server.host.reset();
  shared->close();
  return out;
}

}  // namespace tw::cli
