/*
 * Checks the MCP server from single request lines up to a running loop. The first tests hand lines
 * to mcp_handle_line and compare the answers, against an engine opened in a temporary directory.
 * The serve loop is then run over pipes: on the test's own thread when the input is written
 * beforehand, and on a second thread when a client has to talk while a call waits for approval. In
 * that second form the input must end and the loop be joined before its result is read or its
 * output drained. The line splitting is tested last, alone, with a function in place of a
 * descriptor.
 */
#include "core/twk/mcp/mcp_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

// Gives a test its own engine in its own directory, so the log positions, settings and client name
// it sees come from that test alone. dir_ is declared first and so destroyed last, after the
// engine and the server that was made with it.
class McpServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may use engine_ and
  // server_ without checking them.
  void SetUp() override {
    core::EngineOptions options;
    options.folder = dir_ / "data";
    auto engine = core::Engine::open_at(options);
    ASSERT_TRUE(engine.has_value()) << engine.error().debug();
    engine_ = std::make_shared<core::Engine>(std::move(*engine));
    server_ = McpServer::make(engine_, engine_->device_id(), false);
  }
  void TearDown() override {
    // TearDown runs even after SetUp failed, and engine_ is still null when opening was what
    // failed.
    if (engine_) engine_->close();
  }

  std::string answer(std::string_view line) {
    auto a = mcp_handle_line(server_, line);
    return a ? json::to_text(*a) : std::string("<none>");
  }
  // Returns a copy because the answer it was found in is local. The checks are EXPECT, not ASSERT,
  // since a fatal assertion cannot be used in a function that returns a value; on failure the
  // caller gets an empty Value.
  json::Value result(std::string_view line) {
    auto a = mcp_handle_line(server_, line);
    EXPECT_TRUE(a.has_value()) << line;
    const json::Value* r = a ? a->find("result") : nullptr;
    EXPECT_NE(r, nullptr) << (a ? json::to_text(*a) : "");
    return r ? *r : json::Value();
  }

  tw::testing::TempDir dir_;
  std::shared_ptr<core::Engine> engine_;
  McpServer server_;
};

TEST_F(McpServerTest, JsonRpcFraming) {
  // What decides whether a message is answered is the presence of "id", not its value: a null id
  // is echoed back, while a missing one makes the message a notification, silent even when its
  // method is unknown. In the batch of three pings the second has no id, so the array holds two
  // answers; a batch that yields none sends no line, not an empty array.
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {R"({"id":7,"method":"nope"})", R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7})", R"({"error":{"code":-32600,"message":"Invalid request: no method."},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":42})", R"({"error":{"code":-32600,"message":"Invalid request: no method."},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"a":[1]},"method":"ping"})", R"({"id":{"a":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
      {R"({"method":"nope"})", "<none>"},
      {R"({"method":"notifications/initialized"})", "<none>"},
      {"[]", "<none>"},
      {"42", "<none>"},
      {"\"text\"", "<none>"},
      {"null", "<none>"},
      {" \t ", "<none>"},
      {"[[1]]", "<none>"},
      {R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":2,"method":"ping"}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {R"({"id":1,"method":"tools/call","params":{"arguments":{}}})",
       R"({"error":{"code":-32602,"message":"tools/call needs a tool name."},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":"twk://updates/"}})",
       R"({"error":{"code":-32002,"message":"Resource not found."},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/read"})",
       R"({"error":{"code":-32002,"message":"Resource not found."},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.answer) << c.line;
  // Lines that are not JSON, or not UTF-8, or nested too deep: -32700 with a null id.
  for (std::string bad : {std::string("{"), std::string("{\"id\":1,\"method\":\"p\xff\"}"), std::string(200, '[')}) {
    // The byte 0xff cannot occur in UTF-8, so the second input fails although its JSON structure
    // is complete. It also carries an id of 1, yet the answer's id is null, because nothing is
    // taken from a line that does not parse.
    auto a = mcp_handle_line(server_, bad);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->find("error")->find("code")->as_int(), -32700);
    EXPECT_TRUE(a->find("error")->find("message")->as_string().starts_with("Parse error: "));
    EXPECT_TRUE(a->find("id")->is_null());
  }
}

TEST_F(McpServerTest, InitializeChoosesVersionAndClientName) {
  // A version the server knows is echoed; the rest fall back to 2025-06-18. That covers a future
  // date, a number in place of the string (20250326) and null params, none of which is an error.
  struct Case {
    std::string params;
    std::string version;
  } cases[] = {{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
               {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
               {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
               {R"({"protocolVersion":20250326})", "2025-06-18"},
               {"null", "2025-06-18"}};
  for (const Case& c : cases) {
    // The params are pasted in as raw JSON, which is what lets a case pass null or a wrongly typed
    // member.
    const json::Value r = result(R"({"id":1,"method":"initialize","params":)" + c.params + "}");
    EXPECT_EQ(r.find("protocolVersion")->as_string(), c.version) << c.params;
    EXPECT_EQ(json::to_text(*r.find("serverInfo")), R"({"name":"tarnwick-v2","title":"Tarnwick","version":"0.1.6"})");
    EXPECT_EQ(json::to_text(*r.find("capabilities")),
              R"({"resources":{"listChanged":false},"tools":{"listChanged":false}})");
  }
  // The instructions are the brief, for this client's own AI.
  const std::string instructions = result(R"({"id":1,"method":"initialize"})").find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("## How Tarnwick works\n\n")) << instructions;
  // No client has given a name yet at this point, so the brief speaks to the default one. This
  // check has to stay ahead of the clientInfo requests below, which change server_.
  EXPECT_NE(instructions.find("\n\n## What you may do\n\nYou are the MCP client \"MCP client\"."), std::string::npos)
      << instructions;
  EXPECT_TRUE(instructions.ends_with("\n")) << instructions;
  // Without the data the brief cannot be built, and the fixed instructions stand in.
  McpServer bare = McpServer::make(nullptr, "dev", false);
  const std::string fallback = mcp_initialize(bare, json::Value()).find("instructions")->as_string();
  EXPECT_TRUE(fallback.starts_with("Tarnwick: the user's own tracked life")) << fallback;
  EXPECT_TRUE(fallback.ends_with("a refusal says which setting allows it.")) << fallback;

  // The blanks around the name are trimmed before it is kept. This accepted name must be set
  // first, because the loop below proves a refusal by finding it unchanged.
  result(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"  Claude Code "}}})");
  EXPECT_EQ(server_.client_name, "Claude Code");
  // Names that are refused: 101 characters, a "*", a line break, and "EveryOne" in mixed case. The
  // doubled backslash puts the JSON escape into the request, so the parsed name holds a real
  // newline. The request itself still succeeds, as result() checks; just the name is ignored.
  for (std::string name : {std::string(101, 'a'), std::string("a*b"), std::string("a\\nb"), std::string("EveryOne")}) {
    result(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":")" + name + R"("}}})");
    EXPECT_EQ(server_.client_name, "Claude Code") << name;
  }
  // The actor is built from the name kept above, so what this client does is recorded under that
  // name and not under one that was refused.
  EXPECT_EQ(mcp_actor(server_).kind, schema::ActorKind::Mcp);
  EXPECT_EQ(mcp_actor(server_).program, "Claude Code");
}

TEST_F(McpServerTest, ToolsListAndCall) {
  const json::Value list = result(R"({"id":1,"method":"tools/list"})");
  const json::Array& tools = list.find("tools")->as_array();
  ASSERT_FALSE(tools.empty());
  // Shows that the list holds at least one writing tool; without it the hint checks in the loop
  // would also pass on a list of reads.
  bool saw_write = false;
  for (const json::Value& t : tools) {
    const json::Value& a = *t.find("annotations");
    // The two hints must agree for each listed tool: a read may be repeated freely, and a write is
    // not promised to be repeatable.
    EXPECT_EQ(*a.find("idempotentHint"), *a.find("readOnlyHint"));
    EXPECT_EQ(a.find("openWorldHint")->as_bool(), false);
    EXPECT_EQ(t.find("inputSchema")->find("type")->as_string(), "object");
    EXPECT_EQ(t.find("inputSchema")->find("$schema"), nullptr);
    saw_write |= !a.find("readOnlyHint")->as_bool();
  }
  EXPECT_TRUE(saw_write);

  // Null arguments are accepted like an empty object, so a client that fills in the member without
  // a value still gets its call run.
  const json::Value ok = result(R"({"id":2,"method":"tools/call","params":{"name":"list_trash","arguments":null}})");
  EXPECT_EQ(ok.find("isError")->as_bool(), false);
  const std::string& text = ok.find("content")->as_array()[0].find("text")->as_string();
  EXPECT_NE(text.find("\n  "), std::string::npos) << text;  // indented, not compact
  EXPECT_EQ(ok.find("content")->as_array()[0].find("type")->as_string(), "text");

  // An unknown tool is a normal result with isError set, which the client's model can read, and
  // not a JSON-RPC error. A call with no tool name at all is the other case: it gets -32602, as
  // JsonRpcFraming checks.
  const json::Value unknown = result(R"({"id":3,"method":"tools/call","params":{"name":"no_such_tool"}})");
  EXPECT_EQ(unknown.find("isError")->as_bool(), true);
  EXPECT_NE(unknown.find("content")->as_array()[0].find("text")->as_string().find("\"code\": \"notFound\""),
            std::string::npos);
}

TEST_F(McpServerTest, ReadOnlyServerListsReadsAndRefusesWrites) {
  // The flag is set on the server already made, which works because it is looked at when a request
  // is handled and not just in make().
  server_.read_only = true;
  const json::Value list = result(R"({"id":1,"method":"tools/list"})");
  for (const json::Value& t : list.find("tools")->as_array()) {
    EXPECT_TRUE(t.find("annotations")->find("readOnlyHint")->as_bool()) << t.find("name")->as_string();
  }
  // The highest log position before the refused calls. Finding the same number afterwards shows
  // that a refusal leaves no entry behind, which the error text alone would not prove.
  const int64_t before = *engine_->read_max_log_seq();
  // Both tools get the same mixed arguments, and the expected text differs by the tool's name
  // alone: the refusal does not depend on what the arguments say.
  for (std::string tool : {"log_entry", "save_memory"}) {
    const json::Value r = result(R"({"id":2,"method":"tools/call","params":{"name":")" + tool +
                                 R"(","arguments":{"collection":"Runs","text":"x"}}})");
    EXPECT_EQ(r.find("isError")->as_bool(), true);
    EXPECT_EQ(r.find("content")->as_array()[0].find("text")->as_string(),
              "Tool \"" + tool +
                  "\" is disabled in read-only mode: this server was started with twk mcp --read-only. Restart it "
                  "without --read-only to let the client write (the person's AI permissions still apply).");
  }
  EXPECT_EQ(*engine_->read_max_log_seq(), before);
  const std::string instructions = result(R"({"id":1,"method":"initialize"})").find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("## How Tarnwick works\n\n")) << instructions;
  EXPECT_TRUE(instructions.ends_with("\n\nThis server was started with --read-only: only reads work here.\n")) << instructions;
  // With no engine the brief cannot be built, so this covers the other text: the fixed
  // instructions must carry the read-only notice too, in their own wording.
  McpServer bare = McpServer::make(nullptr, "dev", true);
  const std::string fallback = mcp_initialize(bare, json::Value()).find("instructions")->as_string();
  EXPECT_TRUE(fallback.ends_with(" Writes are off: this server was started with --read-only.")) << fallback;
}

TEST_F(McpServerTest, TheBriefToolAnswersItsJsonForm) {
  const json::Value r =
      result(R"({"id":2,"method":"tools/call","params":{"name":"brief","arguments":{"incognito":true}}})");
  EXPECT_EQ(r.find("isError")->as_bool(), false);
  // The tool's result is JSON carried as a string inside the content, so it has to be parsed a
  // second time before its members can be checked.
  auto answer = json::from_text<json::Value>(r.find("content")->as_array()[0].find("text")->as_string());
  ASSERT_TRUE(answer.has_value());
  std::vector<std::string> ids;
  for (const json::Value& p : answer->find("parts")->as_array()) ids.push_back(p.find("id")->as_string());
  // The vectors are compared whole, so a part added, dropped or moved fails. With incognito set,
  // just these two parts may appear, and read_first must be absent, not empty.
  EXPECT_EQ(ids, (std::vector<std::string>{"how", "permissions"}));
  EXPECT_TRUE(answer->find("text")->as_string().starts_with("## How Tarnwick works\n\n"));
  EXPECT_EQ(answer->find("read_first"), nullptr);
}

TEST_F(McpServerTest, ResourcesListAndRead) {
  EXPECT_EQ(json::to_text(result(R"({"id":1,"method":"resources/list"})")),
            R"({"resources":[{"description":"Whether a newer twk is out or was just installed, and the person's )"
            R"(Automatic updates choice.","mimeType":"application/json","name":"twk updates","title":"twk updates",)"
            R"("uri":"twk://updates"}]})");
  // The address must match exactly: the same one with a slash at its end gets "Resource not found"
  // in JsonRpcFraming.
  const json::Value read = result(R"({"id":1,"method":"resources/read","params":{"uri":"twk://updates"}})");
  EXPECT_EQ(read.find("contents")->as_array()[0].find("uri")->as_string(), "twk://updates");
}

// The loop over a real pipe: answers one per line, a too-long line gets -32700 and the next
// line is served, the end of input ends the loop with success.
TEST_F(McpServerTest, ServeLoopCapsLinesAndGoesOn) {
  // in carries requests to the loop and out carries answers back; index 0 of a pipe is its reading
  // end and index 1 its writing end.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Four line ends in one input: "\r\n", a 300-byte line over the cap of 64, an empty line that
  // gets no answer, and a last line with no newline, which must still be served.
  const std::string input = std::string(R"({"id":1,"method":"ping"})") + "\r\n" + std::string(300, 'x') + "\n" +
                            R"({"id":2,"method":"ping"})" + "\n\n" + R"({"id":3,"method":"ping"})";
  // Nobody reads yet, so this works only while the input fits in the pipe's buffer. It is 377
  // bytes; a much larger one would block here for good, as the loop starts on this same thread
  // further down.
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the writing end is what gives the loop its end of input. Left open, the loop would
  // wait for more after the third ping and mcp_serve would not return.
  close(in[1]);
  LineReader reader = LineReader::for_fd(in[0], 64);
  ASSERT_TRUE(mcp_serve(server_, reader, out[1]).has_value());
  // The loop leaves the descriptor open, and the read below sees the end of the output only once
  // this last writing end is closed.
  close(out[1]);
  close(in[0]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_EQ(got,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"Parse error: the line is longer than 64 bytes.\"},\"id\":null,"
            "\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A client on the other end of two pipes: it writes request lines and reads the server's lines as
// they come. Reading gives up after a generous limit only so that a broken server fails the test
// instead of hanging it; a working one answers at once.
class PipeClient {
 public:
  // EXPECT is used since a constructor cannot hold a fatal assertion. A pipe that failed to open
  // leaves its descriptors at -1, which the destructor skips.
  PipeClient() {
    EXPECT_EQ(pipe(in_), 0);
    EXPECT_EQ(pipe(out_), 0);
  }
  // Closes the server's ends as well, so the loop using them must have stopped by then. The tests
  // declare the client before the LoopOnThread, which is therefore destroyed, and joined, first.
  ~PipeClient() {
    close_input();
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // The client keeps ownership of both descriptors; the loop borrows them and must not close them.
  int server_in() const { return in_[0]; }
  int server_out() const { return out_[1]; }
  void send(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    ASSERT_EQ(write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Gives the server its end of input. The reset to -1 makes a second call do nothing, which is
  // needed because stop() and the destructor both end up here, and the number could by then belong
  // to another open file.
  void close_input() {
    if (in_[1] >= 0) close(in_[1]);
    in_[1] = -1;
  }
  // The next line, parsed; every line is kept in `seen`.
  json::Value next() {
    for (;;) {
      // The buffer is searched before the pipe is polled: one read may bring several lines or half
      // of one, and polling first would time out on a line already held.
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto value = parse_json_text(line);
        EXPECT_TRUE(value.has_value()) << line;
        seen.push_back(value.value_or(json::Value()));
        return seen.back();
      }
      pollfd p{out_[0], POLLIN, 0};
      // The limit is 20 seconds. A time-out (0) and a failed poll (-1) are both reported as a
      // missing line.
      if (::poll(&p, 1, 20000) <= 0) {
        ADD_FAILURE() << "no line from the server";
        return json::Value();
      }
      char buf[4096];
      const ssize_t n = read(out_[0], buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "the server's output ended";
        return json::Value();
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // The next line that is not a progress notification.
  json::Value next_answer() {
    for (;;) {
      json::Value line = next();
      const json::Value* method = line.find("method");
      if (!method || method->as_string() != "notifications/progress") return line;
    }
  }
  // Reads until a progress notification of `token` has come.
  json::Value progress_of(std::string_view token) {
    for (;;) {
      json::Value line = next();
      const json::Value* params = line.find("params");
      // A line without a progress token is an answer, which means the call finished or was refused
      // instead of waiting. Progress for other tokens is read past, though next() still records it
      // in seen.
      if (!params || !params->find("progressToken")) {
        ADD_FAILURE() << "an answer came before the wait: " << json::to_text(line);
        return line;
      }
      if (params->find("progressToken")->as_string() == token) return line;
    }
  }
  // Everything else the server writes, until its output ends.
  void drain() {
    // Reads until the end of the output, which comes only after close_server_side(): the client
    // itself holds a writing end, and while that is open this would block. Lines left in buffer_
    // by next() are parsed here together with the new ones.
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;) buffer_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
      auto value = parse_json_text(buffer_.substr(0, nl));
      EXPECT_TRUE(value.has_value()) << buffer_.substr(0, nl);
      seen.push_back(value.value_or(json::Value()));
      buffer_.erase(0, nl + 1);
    }
    EXPECT_EQ(buffer_, "") << "a line without its end";
  }
  // To be called once the loop has been joined, since it writes to this same descriptor. The reset
  // keeps the destructor from closing it again.
  void close_server_side() {
    close(out_[1]);
    out_[1] = -1;
  }

  // Holds the lines in the order they came, progress included, so a test can check at its end that
  // some id was not answered at any time.
  std::vector<json::Value> seen;

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buffer_;
};

// The arguments are pasted in as raw JSON, and the doubled braces are literal ones to fmt. With id
// 2, list_trash, {} and token p1, params becomes
// {"name":"list_trash","arguments":{},"_meta":{"progressToken":"p1"}}; with an empty token the
// _meta member is left out, which changes how long the call may wait.
std::string call_line(int id, std::string_view tool, std::string_view arguments, std::string_view token = {}) {
  std::string meta = token.empty() ? "" : fmt::format(R"(,"_meta":{{"progressToken":"{}"}})", token);
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}{}}}}})", id,
                     tool, arguments, meta);
}

// The message has no id of its own, so it gets no answer. requestId is written as a number because
// calls are matched by the JSON text of their id: 1 and "1" are different requests.
std::string cancel_line(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{},"reason":"timed out"}}}})",
                     id);
}

// Gives -1 for a line with no id or one that is not a number, such as progress or a parse error.
// The tests use positive ids, so -1 cannot be mistaken for one.
int64_t id_of(const json::Value& line) {
  const json::Value* id = line.find("id");
  return id && id->is_number() ? static_cast<int64_t>(id->as_uint()) : -1;
}

// A call that waits for the person's OK holds up nothing: ping and tools/list answer during the
// wait, a second call waits behind it, and when the client cancels the first, the next call
// answers at once; no answer is ever sent for a cancelled id, and the filed ask stays.
TEST_F(McpServerTest, AClosedAnswerPipeEndsTheLoopWithAWriteError) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // With no reader left, a write to the pipe fails with EPIPE. It also raises SIGPIPE, which ends
  // the process by default, so this test depends on that signal not being left to its default
  // action.
  close(out[0]);
  const std::string input = std::string(R"({"id":1,"method":"ping"})") + "\n";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  LineReader reader = LineReader::for_fd(in[0], 64);
  auto served = mcp_serve(server_, reader, out[1]);
  close(out[1]);
  close(in[0]);
  // The input ends right after the ping, yet the result must be the write error: a normal end of
  // input may not hide an answer that was lost.
  ASSERT_FALSE(served.has_value());
  EXPECT_NE(served.error().message.find("Writing standard output failed"), std::string::npos)
      << served.error().message;
}

// A change of what every AI always reads: it asks the person first.
constexpr std::string_view kSettingThatAsks = R"({"key":"brief","json":{"version":1,"notes":"Be brief"}})";

// The loop on a thread of its own, reading what the client sends. Stopping it (at the latest
// when it goes) ends the input and joins the loop, so a failed check never leaves it running.
class LoopOnThread {
 public:
  LoopOnThread(McpServer& server, PipeClient& client, McpServeOptions options)
      : client_(client), reader_(LineReader::for_fd(client.server_in(), kMaxMcpLine)) {
    // Started in the body, when the reader and the result it uses already exist. The options are
    // copied, but the server is held by reference, so it must outlive the loop and the test should
    // leave it alone while the loop runs.
    thread_ = std::thread([this, &server, options] { served_ = mcp_serve(server, reader_, client_.server_out(), options); });
  }
  LoopOnThread(const LoopOnThread&) = delete;
  LoopOnThread& operator=(const LoopOnThread&) = delete;
  ~LoopOnThread() { stop(); }
  // The input is closed before the join, because the loop returns only when its input ends and a
  // join first would wait for ever. The joinable check lets the destructor call this again after a
  // test already did.
  void stop() {
    client_.close_input();
    if (thread_.joinable()) thread_.join();
  }
  // To be read only after stop(): the loop's thread writes it with no lock, and the join is what
  // makes the value visible here.
  const Result<void>& served() const { return served_; }

 private:
  PipeClient& client_;
  LineReader reader_;
  Result<void> served_;
  std::thread thread_;
};

TEST_F(McpServerTest, ACallWaitingForApprovalHoldsUpNothing) {
  const std::string waits(kSettingThatAsks);
  PipeClient client;
  McpServeOptions options;
  options.approval_poll = std::chrono::milliseconds(5);
  LoopOnThread loop(server_, client, options);

  client.send(call_line(1, "set_setting", waits, "p1"));
  // Waiting for the first progress line makes sure that call 1 is already in its wait. Without it,
  // the requests below could be answered before the wait began and would prove nothing.
  const json::Value progress = client.progress_of("p1");
  EXPECT_EQ(progress.find("jsonrpc")->as_string(), "2.0");
  EXPECT_EQ(progress.find("params")->find("progress")->as_uint(), 1u);
  EXPECT_TRUE(progress.find("params")->find("message")->as_string().starts_with(
      "Waiting for your OK in the Tarnwick app (MCP client wants to"))
      << json::to_text(progress);
  // Sent before the ping but answered after it: calls run one at a time, in order, so this one
  // stands behind call 1, while the ping needs no turn.
  client.send(call_line(2, "list_trash", "{}"));
  client.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(json::to_text(client.next_answer()), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  client.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
  EXPECT_EQ(id_of(client.next_answer()), 4);
  // Ends the wait of call 1 and so lets call 2 run. The very next answer must be that of call 2,
  // which also shows that call 1 got none.
  client.send(cancel_line(1));
  const json::Value second = client.next_answer();
  EXPECT_EQ(id_of(second), 2);
  EXPECT_EQ(second.find("result")->find("isError")->as_bool(), false) << json::to_text(second);

  // A queued call that is cancelled never runs; the one in front is cancelled in its wait.
  client.send(call_line(5, "set_setting", waits, "p5"));
  client.progress_of("p5");
  client.send(call_line(6, "set_setting", waits, "p6"));
  // The queued call is cancelled before the one in front of it. The other way round, call 6 could
  // start as soon as call 5 let go, and file an ask that the count at the end does not expect.
  client.send(cancel_line(6));
  client.send(cancel_line(5));
  client.send(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
  EXPECT_EQ(id_of(client.next_answer()), 7);
  // Needs the call thread, unlike the ping, so its answer shows that both cancelled calls are out
  // of the way.
  client.send(call_line(8, "list_trash", "{}"));
  EXPECT_EQ(id_of(client.next_answer()), 8);

  // The end of input during a wait ends the loop: the wait stops and the call read is answered.
  client.send(call_line(9, "set_setting", waits, "p9"));
  client.progress_of("p9");
  // Returns only after the loop has ended, so the answer to call 9 is already in the pipe when the
  // output is closed and drained below.
  loop.stop();
  EXPECT_TRUE(loop.served().has_value()) << loop.served().error().text();
  client.close_server_side();
  client.drain();
  // Nothing may follow the answer to call 9, not even a late progress line.
  const json::Value& last = client.seen.back();
  EXPECT_EQ(id_of(last), 9);
  EXPECT_NE(last.find("result")->find("content")->as_array()[0].find("text")->as_string().find("needsApproval"),
            std::string::npos);

  for (const json::Value& line : client.seen) {
    for (int64_t cancelled : {1, 5, 6}) EXPECT_NE(id_of(line), cancelled) << json::to_text(line);
  }
  // The asks filed during the waits stay for the app to show (one per wait).
  auto snapshot = core::host_snapshot(*engine_, core::Actor::user(engine_->device_id()));
  ASSERT_TRUE(snapshot);
  size_t asks = 0;
  for (const auto& setting : snapshot->settings) asks += setting.key.starts_with("Privacy/asks/") ? 1 : 0;
  // The three come from calls 1, 5 and 9, which each reached their wait. Call 6 was cancelled in
  // the queue and filed none, and cancelling 1 and 5 did not take theirs back.
  EXPECT_EQ(asks, 3u);
}

// A client that sent no progress token hears the needsApproval answer before its own request
// time-out (the bound is shortened here); one that sent a token keeps waiting, told of progress.
TEST_F(McpServerTest, ACallWithoutAProgressTokenIsAnsweredWithinTheClientsTime) {
  const std::string waits(kSettingThatAsks);
  PipeClient client;
  McpServeOptions options;
  options.approval_poll = std::chrono::milliseconds(5);
  // Eight polls of 5 ms, enough for a real wait while keeping the test quick.
  options.answer_without_progress = std::chrono::milliseconds(40);
  LoopOnThread loop(server_, client, options);

  client.send(call_line(1, "set_setting", waits));
  const json::Value answer = client.next_answer();
  EXPECT_EQ(id_of(answer), 1);
  const std::string text = answer.find("result")->find("content")->as_array()[0].find("text")->as_string();
  EXPECT_NE(text.find("needsApproval"), std::string::npos) << text;
  // The bound of 40 ms is worded as 1 s, so a wait shorter than a second is not reported as 0 s.
  EXPECT_NE(text.find("Nobody answered in 1 s"), std::string::npos) << text;

  // With a token the wait goes past that bound: the twentieth progress turn comes after 19 polls
  // of 5 ms, well past 40 ms, and still no answer has come before it.
  client.send(call_line(2, "set_setting", waits, "p2"));
  uint64_t turn = 0;
  while (turn < 20 && !::testing::Test::HasFailure()) {
    // progress_of() fails on an answer, so reaching turn 20 is itself the check that call 2 was
    // not answered early.
    turn = client.progress_of("p2").find("params")->find("progress")->as_uint();
  }
  client.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(id_of(client.next_answer()), 3);
  // Ends the wait of call 2; the ping after it must then be the next answer, with nothing sent for
  // the cancelled call.
  client.send(cancel_line(2));
  client.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  EXPECT_EQ(id_of(client.next_answer()), 4);
}

TEST(LineReader, SplitsCapsAndDropsLongLinesUnheld) {
  // The cap counts the text without its line end: 8 characters pass a cap of 8 and 9 do not, and
  // "1234567\r\n" passes a cap of 7. A last line needs no newline, but a newline at the end adds
  // no empty line after it. A too-long line is reported once, however many reads it spans, even
  // when the input ends inside it.
  struct Case {
    std::string input;
    size_t cap;
    std::vector<std::string> lines;  // "!" marks a too-long line
  } cases[] = {
      {"a\nb\r\nc", 8, {"a", "b", "c"}},
      {"", 8, {}},
      {"\n\n", 8, {"", ""}},
      {"12345678\n123456789\nok\n", 8, {"12345678", "!", "ok"}},
      {"1234567\r\n", 7, {"1234567"}},
      {std::string(200000, 'z') + "\nafter", 16, {"!", "after"}},
      {std::string(200000, 'z'), 16, {"!"}},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    size_t largest_read = 0;
    LineReader reader(
        [&](char* buffer, size_t n) -> ssize_t {
          // Hands out at most 7000 bytes at a time, so the 200000-byte line takes at least 29
          // reads. At the end of the input k is 0, which means end of file, as it does for read().
          const size_t k = std::min<size_t>({n, c.input.size() - pos, 7000});
          std::copy_n(c.input.data() + pos, k, buffer);
          pos += k;
          largest_read = std::max(largest_read, k);
          return static_cast<ssize_t>(k);
        },
        c.cap);
    std::vector<std::string> got;
    for (LineRead r = reader.next(); r.kind != LineRead::Kind::End; r = reader.next()) {
      ASSERT_NE(r.kind, LineRead::Kind::Error);
      got.push_back(r.kind == LineRead::Kind::TooLong ? "!" : r.text);
    }
    // Just the first 40 characters are printed, since two of the inputs are 200000 bytes long or
    // more.
    EXPECT_EQ(got, c.lines) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace tw::cli
