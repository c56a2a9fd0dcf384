#include "core/twk/mcp/mcp_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::EngineOptions options;
    options.folder = dir_ / "data";
    auto engine = core::Engine::open_at(options);
    ASSERT_TRUE(engine.has_value()) << engine.error().debug();
    engine_ = std::make_shared<core::Engine>(std::move(*engine));
    server_ = McpServer::make(engine_, engine_->device_id(), false);
  }
  void TearDown() override {
    if (engine_) engine_->close();
  }

  std::string answer(std::string_view line) {
    auto a = mcp_handle_line(server_, line);
    return a ? json::to_text(*a) : std::string("<none>");
  }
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
    auto a = mcp_handle_line(server_, bad);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->find("error")->find("code")->as_int(), -32700);
    EXPECT_TRUE(a->find("error")->find("message")->as_string().starts_with("Parse error: "));
    EXPECT_TRUE(a->find("id")->is_null());
  }
}

TEST_F(McpServerTest, InitializeChoosesVersionAndClientName) {
  struct Case {
    std::string params;
    std::string version;
  } cases[] = {{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
               {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
               {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
               {R"({"protocolVersion":20250326})", "2025-06-18"},
               {"null", "2025-06-18"}};
  for (const Case& c : cases) {
    const json::Value r = result(R"({"id":1,"method":"initialize","params":)" + c.params + "}");
    EXPECT_EQ(r.find("protocolVersion")->as_string(), c.version) << c.params;
    EXPECT_EQ(json::to_text(*r.find("serverInfo")), R"({"name":"tarnwick-v2","title":"Tarnwick","version":"0.1.6"})");
    EXPECT_EQ(json::to_text(*r.find("capabilities")),
              R"({"resources":{"listChanged":false},"tools":{"listChanged":false}})");
  }
  const std::string instructions = result(R"({"id":1,"method":"initialize"})").find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("Tarnwick: the user's own tracked life")) << instructions;
  EXPECT_TRUE(instructions.ends_with("a refusal says which setting allows it.")) << instructions;

  result(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"  Claude Code "}}})");
  EXPECT_EQ(server_.client_name, "Claude Code");
  for (std::string name : {std::string(101, 'a'), std::string("a*b"), std::string("a\\nb"), std::string("EveryOne")}) {
    result(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":")" + name + R"("}}})");
    EXPECT_EQ(server_.client_name, "Claude Code") << name;
  }
  EXPECT_EQ(mcp_actor(server_).kind, schema::ActorKind::Mcp);
  EXPECT_EQ(mcp_actor(server_).program, "Claude Code");
}

TEST_F(McpServerTest, ToolsListAndCall) {
  const json::Value list = result(R"({"id":1,"method":"tools/list"})");
  const json::Array& tools = list.find("tools")->as_array();
  ASSERT_FALSE(tools.empty());
  bool saw_write = false;
  for (const json::Value& t : tools) {
    const json::Value& a = *t.find("annotations");
    EXPECT_EQ(*a.find("idempotentHint"), *a.find("readOnlyHint"));
    EXPECT_EQ(a.find("openWorldHint")->as_bool(), false);
    EXPECT_EQ(t.find("inputSchema")->find("type")->as_string(), "object");
    EXPECT_EQ(t.find("inputSchema")->find("$schema"), nullptr);
    saw_write |= !a.find("readOnlyHint")->as_bool();
  }
  EXPECT_TRUE(saw_write);

  const json::Value ok = result(R"({"id":2,"method":"tools/call","params":{"name":"list_trash","arguments":null}})");
  EXPECT_EQ(ok.find("isError")->as_bool(), false);
  const std::string& text = ok.find("content")->as_array()[0].find("text")->as_string();
  EXPECT_NE(text.find("\n  "), std::string::npos) << text;  // indented, not compact
  EXPECT_EQ(ok.find("content")->as_array()[0].find("type")->as_string(), "text");

  const json::Value unknown = result(R"({"id":3,"method":"tools/call","params":{"name":"no_such_tool"}})");
  EXPECT_EQ(unknown.find("isError")->as_bool(), true);
  EXPECT_NE(unknown.find("content")->as_array()[0].find("text")->as_string().find("\"code\": \"notFound\""),
            std::string::npos);
}

TEST_F(McpServerTest, ReadOnlyServerListsReadsAndRefusesWrites) {
  server_.read_only = true;
  const json::Value list = result(R"({"id":1,"method":"tools/list"})");
  for (const json::Value& t : list.find("tools")->as_array()) {
    EXPECT_TRUE(t.find("annotations")->find("readOnlyHint")->as_bool()) << t.find("name")->as_string();
  }
  const int64_t before = *engine_->read_max_log_seq();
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
  EXPECT_TRUE(instructions.ends_with(" Writes are off: this server was started with --read-only.")) << instructions;
}

TEST_F(McpServerTest, ResourcesListAndRead) {
  EXPECT_EQ(json::to_text(result(R"({"id":1,"method":"resources/list"})")),
            R"({"resources":[{"description":"Whether a newer twk is out or was just installed, and the person's )"
            R"(Automatic updates choice.","mimeType":"application/json","name":"twk updates","title":"twk updates",)"
            R"("uri":"twk://updates"}]})");
  const json::Value read = result(R"({"id":1,"method":"resources/read","params":{"uri":"twk://updates"}})");
  EXPECT_EQ(read.find("contents")->as_array()[0].find("uri")->as_string(), "twk://updates");
}

// The loop over a real pipe: answers one per line, a too-long line gets -32700 and the next
// line is served, the end of input ends the loop with success.
TEST_F(McpServerTest, ServeLoopCapsLinesAndGoesOn) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string input = std::string(R"({"id":1,"method":"ping"})") + "\r\n" + std::string(300, 'x') + "\n" +
                            R"({"id":2,"method":"ping"})" + "\n\n" + R"({"id":3,"method":"ping"})";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  LineReader reader = LineReader::for_fd(in[0], 64);
  ASSERT_TRUE(mcp_serve(server_, reader, out[1]).has_value());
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

TEST(LineReader, SplitsCapsAndDropsLongLinesUnheld) {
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
    EXPECT_EQ(got, c.lines) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace tw::cli
