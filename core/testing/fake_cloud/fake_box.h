// An in-memory stand-in for the box's sync store, for the engine's tests: one account's base,
// its device list, and each device's chain of lines with the box's sequence numbers. A push is
// answered by the box's rules (all or nothing: a refused batch stores no line) or by an answer a
// test injected. A pull hands out pages of other devices' lines in the box's order with `next`,
// `more`, the heads, the device entries the puller lacks, and the floor and gone lines a test
// set; a test can also make the box misbehave (a changed byte, a replaced line, a line served
// twice, a line held back, pages reversed) or answer with an injected refusal. Linked by tests
// only, never by the program.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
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

  // ---- Pulls ----
  // By the box's rules: another base gives "noCommonBase" with the box's base and root; a
  // request holding more device-list entries than the box, or whose `devsHash` is not the hash
  // of the box's entry at that place, gives "deviceListFork". Otherwise the answer is ok and
  // carries, in the box's order, the lines of other devices after `since` and those after a
  // `want` mark, at most `limit` of them (lines gone or held back left out); `next` is the
  // position the box looked through, `more` whether it holds lines after it; `heads` every
  // device's highest line; `devices` the entries from `devs` on; `floor`, `pulled` and `gone`
  // as set below. The request's `since` is recorded as the puller's pulled position. A queued
  // injected answer is returned instead, one per pull.
  core::sync::PullResponse pull(const core::sync::PullRequest& request);
  void inject_pull(core::sync::PullResponse answer) { injected_pulls_.push_back(std::move(answer)); }
  // A refusal of a pull, for injection.
  static core::sync::PullResponse pull_refusal(std::optional<std::string> code);
  // How many pulls the box was asked, injected answers included.
  uint64_t pulls() const { return pulls_; }

  // Stores the line at the end of the box's order without any check (a forged or foreign line);
  // gives its sequence number.
  uint64_t add_line(core::sync::Line line);
  // The box's floor, sent with every ok answer while set.
  void set_floor(std::optional<uint64_t> floor) { floor_ = floor; }
  // The pulled positions the box reports: the recorded ones, overridden by these.
  void set_pulled(std::string_view device, uint64_t seq) { pulled_[std::string(device)] = seq; }
  const core::sync::DeviceNumbers& pulled() const { return pulled_; }
  // The box no longer holds the device's lines up to `n`: they are not served and `gone` says so.
  // Their positions stay in the box's order, so a puller that has not passed them yet meets a
  // gap there, as it would at a box that lost them.
  void drop_lines_upto(std::string_view device, uint64_t n);

  // Faults. Each names a held line by device and n and does nothing when the box lacks it.
  // Changes the byte at `index` of the stored body (wrapping around its size).
  void change_body_byte(std::string_view device, uint64_t n, size_t index);
  // Replaces the stored line (a re-signed or otherwise altered copy), keeping its place.
  void replace_line(std::string_view device, uint64_t n, core::sync::Line line);
  // The next answer that serves the line serves it twice, one right after the other.
  void serve_twice(std::string_view device, uint64_t n);
  // The line is left out of answers (the box looks past it) until released.
  void hold_back(std::string_view device, uint64_t n);
  void release(std::string_view device, uint64_t n);
  // Each answer hands out its page of lines last first.
  void set_reversed_pages(bool reversed) { reversed_pages_ = reversed; }

 private:
  std::string base_;
  std::vector<core::sync::DeviceEntry> devices_;
  std::map<std::string, std::vector<BoxLine>, std::less<>> chains_;
  std::deque<core::sync::PushResponse> injected_;
  uint64_t seq_ = 0;
  uint64_t pushes_ = 0;
  // Pulls.
  BoxLine* held_line(std::string_view device, uint64_t n);
  std::vector<BoxLine> foreign_;  // lines stored by add_line, in the box's order
  std::deque<core::sync::PullResponse> injected_pulls_;
  std::optional<uint64_t> floor_;
  core::sync::DeviceNumbers pulled_;
  core::sync::DeviceNumbers gone_;
  std::map<std::pair<std::string, uint64_t>, bool> twice_;  // lines to serve twice, once
  std::map<std::pair<std::string, uint64_t>, bool> held_back_;
  bool reversed_pages_ = false;
  uint64_t pulls_ = 0;
};

}  // namespace tw::testing
