// What an MCP client writes on the server's standard input: any bytes, cut into reads of any
// size, split into lines under a small cap, each line parsed and answered by the server's
// protocol layer (with no data folder behind it). Nothing may crash, hold more than the cap of a
// line, or end the loop early.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/write.h"
#include "core/twk/mcp/mcp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::cli;
  if (size == 0) return 0;
  // The first byte chooses the size of the reads and the cap of a line.
  const size_t step = 1 + data[0] % 17;
  const size_t cap = 8 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t pos = 0;
  LineReader reader(
      [&](char* buffer, size_t n) -> ssize_t {
        const size_t k = std::min({n, step, input.size() - pos});
        std::copy_n(input.data() + pos, k, buffer);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      cap);
  McpServer server;
  server.read_only = data[0] & 1;
  for (LineRead line = reader.next(); line.kind != LineRead::Kind::End; line = reader.next()) {
    if (line.kind == LineRead::Kind::Error) __builtin_trap();
    if (line.kind != LineRead::Kind::Line) continue;
    if (line.text.size() > cap) __builtin_trap();
    if (auto answer = mcp_handle_line(server, line.text)) (void)tw::json::to_text(*answer);
  }
  return 0;
}
