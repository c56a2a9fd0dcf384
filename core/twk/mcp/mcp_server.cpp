/*
 * Turns JSON-RPC messages from an MCP client into answers. A line is parsed into a message or a
 * batch, and mcp_take_message either answers a message at once or hands back a prepared tools/call
 * with its request id. The mcp_handle functions run such a call on the spot, while mcp_serve
 * leaves the loop to run_mcp_session. The McpServer is the shared state: initialize stores the
 * client's name in it, and mcp_actor reads that name for the calls prepared afterwards.
 */
#include "core/twk/mcp/mcp_server.h"

#include <csignal>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/schema/permissions/tool_catalogue.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/approval_questions.h"
#include "core/tools/lib/call_tool.h"
#include "core/twk/cli/command_tree.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/run_cells.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/mcp/mcp_session.h"
#include "core/twk/output/error_output.h"

namespace tw::cli {
namespace {

constexpr std::string_view kUpdatesUri = "twk://updates";
constexpr std::string_view kUpdatesDescription =
    "Whether a newer twk is out or was just installed, and the person's Automatic updates choice.";

constexpr std::string_view kFallbackInstructions =
    "Tarnwick: the user's own tracked life, in Collections of entries. Call list_collections first to learn names and "
    "ids, describe_collection before writing values or filtering, and aggregate for every number (never count pages "
    "by hand). Every write returns a group; undo with that group takes the whole call back. Collections closed to AI "
    "are not shown.";

json::Value object() { return json::Value(json::Object{}); }

json::Value success(json::Value id, json::Value result) {
  json::Value out;
  out.set("id", std::move(id));
  out.set("jsonrpc", "2.0");
  out.set("result", std::move(result));
  return out;
}

// Empty when there is no note, so callers can append it without a check.
std::string update_note_part() {
  const auto& note = run_cells().update_note;
  return note ? "\ntwk updates (tell the person once):\n" + *note + "\n" : std::string();
}

json::Value resources_list() {
  json::Value r;
  r.set("description", kUpdatesDescription);
  r.set("mimeType", "application/json");
  r.set("name", "twk updates");
  r.set("title", "twk updates");
  r.set("uri", kUpdatesUri);
  json::Value out;
  out.set("resources", json::Array{std::move(r)});
  return out;
}

// Params that are no object, a missing or non-text uri and an unknown uri all get the same -32002
// error. The value itself travels as JSON written into the "text" member, not as a nested object.
std::expected<json::Value, RpcError> resources_read(const json::Value& params) {
  const json::Value* uri = params.is_object() ? params.find("uri") : nullptr;
  if (!uri || !uri->is_string() || uri->as_string() != kUpdatesUri) {
    return std::unexpected(RpcError{-32002, "Resource not found."});
  }
  json::Value content;
  content.set("mimeType", "application/json");
  content.set("text", answer_text(updates_resource_value()));
  content.set("uri", kUpdatesUri);
  json::Value out;
  out.set("contents", json::Array{std::move(content)});
  return out;
}

}  // namespace

// The host may be null: initialize then falls back to fixed instructions and tool calls are
// answered with an error result. client_name keeps its default until an initialize brings an
// accepted name.
McpServer McpServer::make(std::shared_ptr<core::Engine> host, std::string device_id, bool read_only) {
  McpServer s;
  s.host = std::move(host);
  s.device_id = std::move(device_id);
  s.read_only = read_only;
  return s;
}

json::Value rpc_error(json::Value id, int64_t code, std::string message) {
  json::Value err;
  err.set("code", code);
  err.set("message", std::move(message));
  json::Value out;
  out.set("error", std::move(err));
  out.set("id", std::move(id));
  out.set("jsonrpc", "2.0");
  return out;
}

// Trims Unicode white space first, so a line of blanks alone gives the default McpLine, whose kind
// is Skip, and not a parse error.
McpLine parse_mcp_line(std::string_view line) {
  const std::string_view text = schema::trim_unicode_space(line);
  if (text.empty()) return {};
  auto value = parse_json_text(text);
  if (!value) return {McpLine::Kind::ParseError, rpc_error(json::Value(), -32700, "Parse error: " + value.error())};
  return {McpLine::Kind::Message, std::move(*value)};
}

// Built afresh for each use, so it carries the client name the server holds at that moment. A mode
// in the run cells replaces the one the actor was made with; without one, that mode stays.
core::Actor mcp_actor(const McpServer& server) {
  const RunCells& cells = run_cells();
  core::Actor actor = core::Actor::make(schema::ActorKind::Mcp, server.client_name, server.device_id)
                          .with_extra(cells.token ? std::optional<std::string_view>(*cells.token) : std::nullopt);
  if (cells.mode) actor.mode = cells.mode;
  return actor;
}

json::Value tool_result_content(std::string text, bool is_error) {
  json::Value part;
  part.set("text", std::move(text));
  part.set("type", "text");
  json::Value out;
  out.set("content", json::Array{std::move(part)});
  out.set("isError", is_error);
  return out;
}

// The client's name is taken before the brief is made, because the brief is written for the actor
// that mcp_actor builds from that name. No input makes this fail: unusable params leave the
// defaults in place.
json::Value mcp_initialize(McpServer& server, const json::Value& params) {
  if (const json::Value* info = params.is_object() ? params.find("clientInfo") : nullptr; info && info->is_object()) {
    if (const json::Value* name = info->find("name"); name && name->is_string()) {
      const std::string_view trimmed = schema::trim_unicode_space(name->as_string());
      // A name that does not pass is ignored without an error, and the server keeps the name it
      // had, "MCP client" at first.
      if (core::is_program_name_for_questions(trimmed)) server.client_name = std::string(trimmed);
    }
  }
  // A version from the list is given back as asked, so "2024-11-05" gets "2024-11-05". Anything
  // else, such as "2023-01-01" or a missing value, gets "2025-06-18", and it is then up to the
  // client whether to go on.
  std::string version = "2025-06-18";
  if (const json::Value* v = params.is_object() ? params.find("protocolVersion") : nullptr; v && v->is_string()) {
    for (std::string_view known : {"2025-06-18", "2025-03-26", "2024-11-05"}) {
      if (v->as_string() == known) version = std::string(known);
    }
  }
  std::string instructions;
  // Having no host is turned into the same kind of error as a brief that failed, so both take the
  // fallback branch below. The error itself is not shown to the client.
  auto brief = server.host ? brief_markdown_text(*server.host, mcp_actor(server), false)
                           : Result<std::string>(std::unexpected(not_in_this_build("The brief")));
  if (brief) {
    instructions = *brief;
    if (server.read_only) instructions += "\nThis server was started with --read-only: only reads work here.\n";
    instructions += update_note_part();
  } else {
    instructions = std::string(kFallbackInstructions);
    instructions += server.read_only ? " Writes are off: this server was started with --read-only."
                                     : " What you may change follows the person's AI permissions in the app; a "
                                       "refusal says which setting allows it.";
    instructions += update_note_part();
  }
  json::Value unchanged;
  // Tells the client to expect no notice of a changed list, for resources as for tools.
  unchanged.set("listChanged", false);
  json::Value capabilities;
  capabilities.set("resources", unchanged);
  capabilities.set("tools", unchanged);
  json::Value info;
  info.set("name", kMcpServerName);
  info.set("title", "Tarnwick");
  info.set("version", kVersion);
  json::Value out;
  out.set("capabilities", std::move(capabilities));
  out.set("instructions", std::move(instructions));
  out.set("protocolVersion", std::move(version));
  out.set("serverInfo", std::move(info));
  return out;
}

std::optional<json::Value> tool_list_entry(const McpServer& server, const tools::ToolDef& tool) {
  // Leaves writing tools out of a read-only server's list. This only hides them: a client can
  // still send the name, so prepare_tools_call refuses it as well.
  if (server.read_only && !tool.read_only) return std::nullopt;
  json::Value schema = tools::tool_input_schema(tool);
  if (schema.is_object()) {
    // Takes out the schema dialect marker and makes sure a "type" is there, since MCP expects a
    // tool's input schema to be of type object. A type that is already set is kept.
    schema.erase("$schema");
    if (!schema.find("type")) schema.set("type", "object");
  }
  const std::string title(tools::tool_label(tool));
  json::Value annotations;
  annotations.set("destructiveHint", schema::is_destructive_tool(tool.name));
  // A tool that only reads can be repeated without further effect, so this hint follows read_only;
  // writing tools are not claimed to be repeatable.
  annotations.set("idempotentHint", tool.read_only);
  annotations.set("openWorldHint", false);
  annotations.set("readOnlyHint", tool.read_only);
  annotations.set("title", title);
  json::Value out;
  out.set("annotations", std::move(annotations));
  out.set("description", tool.description);
  out.set("inputSchema", std::move(schema));
  out.set("name", tool.name);
  out.set("title", title);
  return out;
}

json::Value mcp_tools_list(const McpServer& server) {
  json::Array entries;
  for (const tools::ToolDef* tool : tools::listed_tools()) {
    if (auto entry = tool_list_entry(server, *tool)) entries.push_back(std::move(*entry));
  }
  json::Value out;
  out.set("tools", json::Value(std::move(entries)));
  return out;
}

// Has three outcomes. A call without a tool name is a JSON-RPC error; a refusal, by the read-only
// server or for want of a host, is a finished tool result with isError set; anything else is a
// call to run. The order matters to callers: they may dereference the host once they hold a
// PreparedCall, because a server without one never gets that far.
std::expected<std::variant<json::Value, PreparedCall>, RpcError> prepare_tools_call(McpServer& server,
                                                                                    const json::Value& params) {
  const json::Value* name = params.is_object() ? params.find("name") : nullptr;
  if (!name || !name->is_string()) return std::unexpected(RpcError{-32602, "tools/call needs a tool name."});
  json::Value arguments = object();
  // Finding the name has shown that params is an object. Missing arguments, null and {} all end up
  // as the same empty object; other values, even an array, are passed on as they came.
  if (const json::Value* a = params.find("arguments");
      a && !a->is_null() && !(a->is_object() && a->as_object().empty())) {
    arguments = *a;
  }
  const std::string& tool_name = name->as_string();
  // A name that find_tool does not know is not refused here; it goes on as a prepared call and is
  // dealt with when it runs.
  if (const tools::ToolDef* tool = tools::find_tool(tool_name); tool && !tool->read_only && server.read_only) {
    return tool_result_content(
        fmt::format("Tool \"{}\" is disabled in read-only mode: this server was started with twk mcp --read-only. "
                    "Restart it without --read-only to let the client write (the person's AI permissions still "
                    "apply).",
                    tool_name),
        true);
  }
  if (!server.host) return tool_result_content(answer_text(error_json(not_in_this_build("A data folder"))), true);
  PreparedCall call{tool_name, std::move(arguments), mcp_actor(server), std::nullopt};
  // A read-only server promises no changes: its calls run in read-only mode, so that not even the
  // bookkeeping after a call (a skill's use count) writes.
  if (server.read_only) call.caller.mode = schema::AiMode::ReadOnly;
  if (const json::Value* meta = params.find("_meta"); meta && meta->is_object()) {
    // A token of another type, such as true or an object, is ignored, and the call counts as one
    // without progress.
    if (const json::Value* token = meta->find("progressToken"); token && (token->is_string() || token->is_number())) {
      call.progress_token = *token;
    }
  }
  return call;
}

// A failed tool is still a successful JSON-RPC answer: its error goes into the content with
// isError true, where the client reads it like other tool output.
json::Value run_tools_call(core::Engine& host, const PreparedCall& call, const tools::ApprovalWaitHooks* hooks) {
  auto answer = tools::call_tool_with_approval(call.name, host, call.caller, call.arguments, hooks);
  if (!answer) return tool_result_content(answer_text(error_json(answer.error())), true);
  return tool_result_content(answer_text(*answer), false);
}

// Runs the call in place, with null hooks, so the caller is held up until the tool has answered,
// including a wait for approval.
std::expected<json::Value, RpcError> mcp_tools_call(McpServer& server, const json::Value& params) {
  auto prepared = prepare_tools_call(server, params);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto* ready = std::get_if<json::Value>(&*prepared)) return std::move(*ready);
  return run_tools_call(*server.host, std::get<PreparedCall>(*prepared), nullptr);
}

json::Value rpc_result(json::Value id, json::Value result) { return success(std::move(id), std::move(result)); }

// Does everything except run a tool, so the reading side is not held up by one. At most one of
// answer and call is set; neither is set for a message that gets no answer.
TakenMessage mcp_take_message(McpServer& server, const json::Value& message) {
  const json::Value* id = message.is_object() ? message.find("id") : nullptr;
  const json::Value* method = message.is_object() ? message.find("method") : nullptr;
  // A method that is not text counts as missing: {"id":1,"method":5} gets -32600 with id 1. A
  // message that is no object has neither id nor method and gets nothing.
  if (method && !method->is_string()) method = nullptr;
  const json::Value* found_params = message.is_object() ? message.find("params") : nullptr;
  const json::Value params = found_params ? *found_params : json::Value();
  if (!method) {
    if (!id) return {};
    return {rpc_error(*id, -32600, "Invalid request: no method."), std::nullopt};
  }
  // Stands before the methods are looked at, so a message without an id has no effect: even an
  // initialize sent that way does not change the client's name.
  if (!id) return {};
  const std::string& name = method->as_string();
  // Starts out as the error, so a name that matches no branch below falls through to -32601; each
  // matching branch has to overwrite it or return.
  std::expected<json::Value, RpcError> result = std::unexpected(RpcError{-32601, "Method not found: " + name});
  if (name == "initialize") {
    result = mcp_initialize(server, params);
  } else if (name == "tools/list") {
    result = mcp_tools_list(server);
  } else if (name == "tools/call") {
    auto prepared = prepare_tools_call(server, params);
    if (!prepared) {
      result = std::unexpected(std::move(prepared.error()));
    } else if (auto* ready = std::get_if<json::Value>(&*prepared)) {
      result = std::move(*ready);
    } else {
      // The id and the call are handed over as values of their own, so they can outlive the
      // message they were read from.
      return {std::nullopt, std::pair(*id, std::move(std::get<PreparedCall>(*prepared)))};
    }
  } else if (name == "resources/list") {
    result = resources_list();
  } else if (name == "resources/read") {
    result = resources_read(params);
  } else if (name == "ping") {
    result = object();
  }
  if (!result) return {rpc_error(*id, result.error().first, std::move(result.error().second)), std::nullopt};
  return {success(*id, std::move(*result)), std::nullopt};
}

// The host needs no check before the run, as a call comes back only from a server that has one.
std::optional<json::Value> mcp_handle_message(McpServer& server, const json::Value& message) {
  TakenMessage taken = mcp_take_message(server, message);
  if (!taken.call) return std::move(taken.answer);
  auto& [id, call] = *taken.call;
  return success(std::move(id), run_tools_call(*server.host, call, nullptr));
}

// Answers keep the order of their requests, but elements that get no answer leave no gap, so a
// client has to match by id: a request, a notification and a request give two answers.
std::vector<json::Value> mcp_handle_batch(McpServer& server, const json::Array& elements) {
  std::vector<json::Value> answers;
  for (const json::Value& element : elements) {
    if (auto answer = mcp_handle_message(server, element)) answers.push_back(std::move(*answer));
  }
  return answers;
}

std::optional<json::Value> mcp_handle_line(McpServer& server, std::string_view line) {
  McpLine parsed = parse_mcp_line(line);
  switch (parsed.kind) {
    case McpLine::Kind::Skip:
      return std::nullopt;
    case McpLine::Kind::ParseError:
      return std::move(parsed.value);
    case McpLine::Kind::Message:
      break;
  }
  // An array is a batch. Its answers go out together as one array on one line, after the last of
  // its calls has run.
  if (parsed.value.is_array()) {
    std::vector<json::Value> answers = mcp_handle_batch(server, parsed.value.as_array());
    // A batch of notifications alone, or an empty one, writes nothing rather than [].
    if (answers.empty()) return std::nullopt;
    return json::Value(json::Array(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end())));
  }
  return mcp_handle_message(server, parsed.value);
}

Result<void> mcp_serve(McpServer& server, LineReader& input, int out_fd, const McpServeOptions& options) {
  // A client that closes its end of the answers must end the loop with a write error, not kill
  // the process with SIGPIPE half-way through a call.
  std::signal(SIGPIPE, SIG_IGN);
  return run_mcp_session(server, input, out_fd, options);
}

Result<void> mcp_serve_stdio(McpServer& server, size_t max_line) {
  // One reader has to serve the whole session: it may already hold bytes of the following lines,
  // which a second reader on the same descriptor would never see.
  LineReader input = LineReader::for_fd(STDIN_FILENO, max_line);
  return mcp_serve(server, input, STDOUT_FILENO);
}

}  // namespace tw::cli
