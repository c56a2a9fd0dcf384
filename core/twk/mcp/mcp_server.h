// The MCP server of `twk mcp`: JSON-RPC 2.0 messages, one per line, on standard input, one
// answer line per request on standard output. A message without "id" is neither answered nor
// run; a line that is not JSON gets -32700 with a null id; no message, however malformed, ends
// the loop: only the end of input or a failure of input or output does.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tools/approval/approval_wait.h"
#include "core/tools/lib/tool_def.h"
#include "core/twk/mcp/line_reader.h"

namespace tw::cli {

inline constexpr std::string_view kMcpServerName = "tarnwick-v2";

struct McpServer {
  std::string device_id;
  std::string client_name = "MCP client";
  std::shared_ptr<core::Engine> host;  // shared with the live-sync thread
  bool read_only = false;

  static McpServer make(std::shared_ptr<core::Engine> host, std::string device_id, bool read_only);
};

// A JSON-RPC error as (code, message).
using RpcError = std::pair<int64_t, std::string>;

json::Value rpc_error(json::Value id, int64_t code, std::string message);

// One input line made into a message: skipped (blank), a message, or the -32700 answer.
struct McpLine {
  enum class Kind { Skip, Message, ParseError };
  Kind kind = Kind::Skip;
  json::Value value;  // the message, or the error answer
};
McpLine parse_mcp_line(std::string_view line);

// The answer to one line, or none when nothing is to be written.
std::optional<json::Value> mcp_handle_line(McpServer& server, std::string_view line);
std::optional<json::Value> mcp_handle_message(McpServer& server, const json::Value& message);
std::vector<json::Value> mcp_handle_batch(McpServer& server, const json::Array& elements);

json::Value mcp_initialize(McpServer& server, const json::Value& params);
json::Value mcp_tools_list(const McpServer& server);
std::expected<json::Value, RpcError> mcp_tools_call(McpServer& server, const json::Value& params);

// A tools/call made ready where its request was read: the tool, a copy of its arguments, and its
// caller as the server's state made it then (a later initialize does not change it).
struct PreparedCall {
  std::string name;
  json::Value arguments;
  core::Actor caller;
  std::optional<json::Value> progress_token;  // params._meta.progressToken, a text or a number
};
// The result that needs no run (a refusal of the read-only server), the call to run, or the
// JSON-RPC error of a call without a tool name.
std::expected<std::variant<json::Value, PreparedCall>, RpcError> prepare_tools_call(McpServer& server,
                                                                                    const json::Value& params);
// Runs a prepared call on `host` (waiting for approval as the hooks say; null: the real wait)
// and gives the tools/call result.
json::Value run_tools_call(core::Engine& host, const PreparedCall& call, const tools::ApprovalWaitHooks* hooks);

// What the reading side makes of one message: the answer to write now (or none), or, for a
// tools/call that has to run, the request's id with the call.
struct TakenMessage {
  std::optional<json::Value> answer;
  std::optional<std::pair<json::Value, PreparedCall>> call;
};
TakenMessage mcp_take_message(McpServer& server, const json::Value& message);
// {"id", "jsonrpc": "2.0", "result"}.
json::Value rpc_result(json::Value id, json::Value result);
std::optional<json::Value> tool_list_entry(const McpServer& server, const tools::ToolDef& tool);
json::Value tool_result_content(std::string text, bool is_error);

// The caller of the server's instructions and tool calls: kind mcp, the client's name.
core::Actor mcp_actor(const McpServer& server);

// How the loop runs a call's approval wait.
struct McpServeOptions {
  std::chrono::milliseconds approval_poll{1000};  // between two runs of a waiting call
  // A call whose client sent no progress token is answered within this: clients on their default
  // settings give up on a request after 60 s, and would hear only "Request timed out" instead of
  // the needsApproval answer and its fix. A call with a progress token hears of the wait and
  // waits it whole.
  std::chrono::milliseconds answer_without_progress{50'000};
};

// Reads lines until the end of input and writes each answer as one compact line on `out_fd`;
// tools/call requests run one after another beside the reading (mcp/mcp_session.h).
Result<void> mcp_serve(McpServer& server, LineReader& input, int out_fd, const McpServeOptions& options = {});
// The same on standard input and output.
Result<void> mcp_serve_stdio(McpServer& server, size_t max_line = kMaxMcpLine);

}  // namespace tw::cli
