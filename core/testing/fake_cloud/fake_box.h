// An in-memory stand-in for the box's sync store, for the engine's tests: one account's base,
// its device list, and each device's chain of lines with the box's sequence numbers. A push is
// answered by the box's rules (all or nothing: a refused batch stores no line) or by an answer a
// test injected. Linked by tests only, never by the program.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::testing {

// One line as the box keeps it: its place in the box's order and the line.
struct BoxLine {
  uint64_t seq = 0;
  core::sync::Line line;
  bool operator==(const BoxLine&) const = default;
};

class FakeBox {
 public:
  explicit FakeBox(std::string base);

  const std::string& base() const { return base_; }
  // The account moved to another base; the chains stay as they are.
  void set_base(std::string base) { base_ = std::move(base); }

  const std::vector<core::sync::DeviceEntry>& device_list() const { return devices_; }
  void set_device_list(std::vector<core::sync::DeviceEntry> entries) { devices_ = std::move(entries); }

  // By the box's rules, line by line in the batch's order:
  // - another base: "noCommonBase" with the box's base and the root of its device list (when
  //   it has one);
  // - a line at a number the box holds: counted as held when it equals the held line, else
  //   "fork" with its n;
  // - the next number: kept when its prev is the hash of the line before (the genesis hash for
  //   line 1), else "fork" with its n;
  // - a number beyond the next: "gap" with `have`, the highest number the box holds.
  // A refused batch stores nothing. An accepted one is answered ok with `acked` the device's
  // highest number and `head` the box's last sequence number. A queued injected answer is
  // returned instead (the batch is then not stored), one per push.
  core::sync::PushResponse push(const core::sync::PushBatch& batch);

  // Answers the next push with `answer` instead of the rules; several queue in order.
  void inject(core::sync::PushResponse answer) { injected_.push_back(std::move(answer)); }
  // Answers of the box's refusals, for injection.
  static core::sync::PushResponse gap_answer(std::optional<uint64_t> have);
  static core::sync::PushResponse fork_answer(uint64_t n);
  static core::sync::PushResponse no_common_base_answer(std::optional<std::string> base,
                                                        std::optional<core::sync::DeviceEntry> root);
  static core::sync::PushResponse refusal(std::string code);

  // The device's lines the box holds, ascending by n; empty for a device it never heard of.
  const std::vector<BoxLine>& chain(std::string_view device) const;
  // The highest number of the device's lines the box holds (0 for none).
  uint64_t head_n(std::string_view device) const;
  // The box's last sequence number (0 before any line).
  uint64_t seq() const { return seq_; }
  // How many pushes the box was asked, injected answers included.
  uint64_t pushes() const { return pushes_; }

  // The box loses the device's lines from `n` on, as a box restored from an old copy would.
  void lose_lines_from(std::string_view device, uint64_t n);

 private:
  std::string base_;
  std::vector<core::sync::DeviceEntry> devices_;
  std::map<std::string, std::vector<BoxLine>, std::less<>> chains_;
  std::deque<core::sync::PushResponse> injected_;
  uint64_t seq_ = 0;
  uint64_t pushes_ = 0;
};

}  // namespace tw::testing
