// One run of the MCP loop with a call worker beside it. Lines are read and answered on the
// caller's thread the whole time; each tools/call request runs on the worker, one after another
// in the order they came, so that a call waiting for the person's OK holds up nothing but the
// calls behind it:
//
// - ping, initialize, tools/list and the resources are answered at once, whatever runs;
// - a second tools/call waits behind the running one: calls of one client keep their order (a
//   write sent after another never lands first), and the client can cancel the one in front;
// - `notifications/cancelled` for a request still queued drops it unrun; for one that runs, it
//   stops its approval wait (the filed ask stays, as after any wait that ends unanswered); in
//   both cases no answer is ever written for that id;
// - a call whose request carried `_meta.progressToken` gets `notifications/progress` on each turn
//   of its wait, so that a client may keep it alive;
// - at the end of input, waits end at once and the calls already read are still answered (a
//   script that pipes requests in gets every answer), then the worker is joined.
//
// Every line goes out through one lock, whole: answers never interleave.
#pragma once

#include "core/schema/error.h"
#include "core/twk/mcp/line_reader.h"
#include "core/twk/mcp/mcp_server.h"

namespace tw::cli {

Result<void> run_mcp_session(McpServer& server, LineReader& input, int out_fd, const McpServeOptions& options);

}  // namespace tw::cli
