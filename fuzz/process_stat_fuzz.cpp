// A line of /proc/<pid>/stat, whose command name any process may choose (blanks, parentheses,
// line breaks, any byte). Reading never crashes or hangs, and a start time read is never
// negative; a line made with the input as its command name always reads back to the state and
// start time it was made with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/platform/process_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::optional<StatLine> raw = parse_stat_line(input);
  if (raw && raw->start < 0) std::abort();

  const int64_t start = static_cast<int64_t>(size) * 7919;
  std::string line = "31337 (" + std::string(input) + ") S";
  for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
  line += " " + std::to_string(start) + " 3133440 362\n";
  const std::optional<StatLine> made = parse_stat_line(line);
  if (!made || made->state != 'S' || made->start != start) std::abort();
  return 0;
}
