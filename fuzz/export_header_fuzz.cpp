// Reads arbitrary bytes as the header of an export blob, with and without the checksum check.
// A snapshot or updates blob that passes the check must frame again to the same bytes (the
// ignored area written as zeros), and the reader that copies the body while it sums it must give
// the same answer or error and a copy of the same body; anything else stops the program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crdt/encoding/export_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::vector<std::uint8_t> input(data, data + size);
  (void)read_export_header(input, false);
  const auto parsed = read_export_header(input, true);
  const auto copied = read_export_header_copying_body(input);
  if (parsed.has_value() != copied.has_value()) std::abort();
  if (!parsed) {
    if (parsed.error().to_string() != copied.error().to_string()) std::abort();
    return 0;
  }
  if (copied->body.size() != parsed->body.size() || copied->parsed.mode != parsed->mode ||
      !std::equal(parsed->body.begin(), parsed->body.end(), copied->body.data()))
    std::abort();
  if (parsed->body.size() + kExportHeaderSize != size) std::abort();
  if (!check_body_readable(parsed->mode)) return 0;
  (void)check_snapshot_mode(parsed->mode);
  const auto again = write_export_header(parsed->mode, size, [&](std::vector<std::uint8_t>& out) -> Status {
    out.insert(out.end(), parsed->body.begin(), parsed->body.end());
    return {};
  });
  std::vector<std::uint8_t> expected = input;
  for (std::size_t i = 4; i < 16; ++i) expected[i] = 0;
  if (!again || *again != expected) std::abort();
  return 0;
}
