/*
 * Compares cursors, stop reasons and line hashes, reads stored lines, and applies changes under
 * command clocks that stay above a rising floor.
 */
#include "core/tarnwick-core/sync/small_ops.h"

#include <algorithm>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/sync/sync_codes.h"

namespace tw::core {

bool cursors_ahead(const sync::DeviceNumbers& a, const sync::DeviceNumbers& b) {
  return std::any_of(a.begin(), a.end(), [&](const auto& device_n) {
    // Only devices in `a` are looked up, so one found in `b` alone cannot make `a` ahead.
    auto there = b.find(device_n.first);
    return device_n.second > (there == b.end() ? 0 : there->second);
  });
}

bool halt_is_not_snapshot_required(std::string_view halted) { return halted != sync::kCodeSnapshotRequired; }

std::optional<sync::Line> read_stored_line(std::string_view text) {
  auto line = sync::parse_line_json(text);
  if (!line) return std::nullopt;
  return std::move(*line);
}

bool line_hash_differs(std::string_view hash, const sync::Line& line) { return line.hash != hash; }

Result<void> apply_with_fresh_clocks(Writer& writer, std::vector<RowChange> changes, std::string_view floor_hlc,
                                     std::string_view device_id, int64_t now_ms, RowChangeApplier apply) {
  std::string floor(floor_hlc);
  for (RowChange& change : changes) {
    writer.next_command();
    // Clocks are compared as text, so an equal one is replaced too. A negative `now_ms` counts as
    // 0.
    if (writer.hlc <= floor) {
      writer.hlc = schema::next_hlc(floor, std::max<int64_t>(now_ms, 0), device_id);
      // Later commands of this writer must stay above the stamp just taken.
      writer.last_hlc = writer.hlc;
    }
    // Raising the floor makes the next change's clock strictly later than this one. A failure
    // returns at once, with nothing undone here.
    floor = writer.hlc;
    if (auto r = apply(writer, std::move(change)); !r) return r;
  }
  return {};
}

}  // namespace tw::core
