// The process arguments: any bytes, split at NUL into arguments, parsed against the command
// tree and read into a typed command. Help, version and usage errors are outcomes like any
// other; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/twk/cli/cli_command.h"
#include "core/twk/cli/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::cli;
  static const CommandDef root = build_cli();
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (args.size() == 1 && args[0].empty()) args.clear();
  auto matches = parse_command_line(root, args);
  if (!matches) return 0;
  auto cli = read_cli(*matches);
  if (!cli) return 0;
  // Turning the options into a tool's arguments reads texts only; `--args -` would read
  // standard input, so a tool call by name is left out.
  if (!std::holds_alternative<cmd::Tool>(cli->command)) (void)tool_call_for(cli->command);
  return 0;
}
