// An in-memory stand-in for the box's sync store, for the engine's tests: one account's base,
// its device list, and each device's chain of lines with the box's sequence numbers. A push is
// answered by the box's rules (all or nothing: a refused batch stores no line) or by an answer a
// test injected. A pull hands out pages of other devices' lines in the box's order with `next`,
// `more`, the heads, the device entries the puller lacks, and the floor and gone lines a test
// set; a test can also make the box misbehave (a changed byte, a replaced line, a line served
// twice, a line held back, pages reversed) or answer with an injected refusal. It also keeps the
// snapshots devices upload with their covers and serves the newest, asks for one or requires
// one below a floor, serves its device list and takes new entries for it, passes pairing
// requests, hellos and reveals between devices, and takes signed purge requests. Linked by tests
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
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/purge.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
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

  // ---- Snapshots ----
  // "/snapshot": kept when its base is the box's ("noCommonBase" otherwise), its maker is an
  // added device of the box's list ("notListed") and its seq does not pass the box's last
  // sequence number ("badSnapshot"); the refusal's code, or none when kept. The box cannot read
  // the body, so the cover is taken as sent. Keeping one ends the box's wish for a snapshot.
  std::optional<std::string> put_snapshot(core::sync::SnapshotUpload upload);
  // "/snapshot/get": the kept snapshot with the highest seq (the later upload among equal seq);
  // none before any.
  std::optional<core::sync::SnapshotUpload> newest_snapshot() const;
  // Every snapshot kept, in the order of upload.
  const std::vector<core::sync::SnapshotUpload>& snapshots() const { return snapshots_; }
  // Ok pull answers carry wantSnapshot while the box wants one (until a snapshot is kept).
  void want_snapshot(bool want) { want_snapshot_ = want; }
  bool wants_snapshot() const { return want_snapshot_; }
  // The box holds no lines before `floor` any more: any pull whose `since` + 1 lies below it is
  // answered "snapshotRequired" with that floor (the device then catches up from the newest
  // snapshot); none lifts it. Checked after the base and the device list, like the box does.
  void require_snapshot_below(std::optional<uint64_t> floor) { snapshot_floor_ = floor; }

  // ---- The device list ----
  // "/devices/get": the entries as the box serves them: the held list, or what a test set below.
  std::vector<core::sync::DeviceEntry> devices_get() const;
  // Serves these entries instead of the held list (out of order, short, forked); none stops it.
  void serve_device_list(std::optional<std::vector<core::sync::DeviceEntry>> entries) {
    served_devices_ = std::move(entries);
  }
  // "/devices": takes entries in order of i, each continuing the held list: another base gives
  // "noCommonBase"; an i beyond the next gives "deviceListGap"; an i the list holds, or a prev
  // that is not the hash of the entry before, gives "deviceListFork"; a removal whose upto lies
  // below the removed device's highest line at the box gives "staleRemoval". Nothing is taken
  // from a refused call. The refusal's code, or none when all were taken. The signatures are the
  // devices' business, as they check every entry they take in.
  std::optional<std::string> post_devices(std::string_view base, std::vector<core::sync::DeviceEntry> entries);

  // ---- Pairing ----
  // "/pair/request" of a device that wants to join: "noDeviceList" while the box holds no list,
  // "alreadyListed" when the device is an added member; else the commit is kept (a repeated
  // request replaces it, and drops the hellos and reveals of the earlier one).
  std::optional<std::string> pair_request(std::string_view device, std::string_view commit);
  // The commit of the device's open pairing request, if any.
  std::optional<std::string> pair_commit(std::string_view device) const;
  // The devices with an open pairing request, in id order.
  std::vector<std::string> pair_requests() const;
  // An approving device's hello for the asking device; "noPairRequest" when it asks nothing.
  std::optional<std::string> offer_hello(std::string_view to, core::sync::PairHello hello);
  // "/pair/pending" of the asking device: whether it has an open request, and the hellos for it
  // in the order offered.
  struct PairPending {
    bool asking = false;
    std::vector<core::sync::PairHello> hellos;
  };
  PairPending pair_pending(std::string_view device) const;
  // "/pair/reveal": the asking device reveals to the approving device `to`; "noPairRequest" when
  // the revealing device has no open request or `to` offered it no hello.
  std::optional<std::string> pair_reveal(std::string_view to, core::sync::PairReveal reveal);
  // The reveals sent to the approving device, in order.
  std::vector<core::sync::PairReveal> reveals_for(std::string_view device) const;
  // The pairing of the asking device ends (it joined or gave up): request, hellos and reveals go.
  void end_pairing(std::string_view device);

  // ---- Purges ----
  // "/purge": taken when the base is the box's ("noCommonBase"), the device an added member
  // ("notListed"), the signature its listed key's over the purge text ("badSignature") and the
  // upto not beyond the box's last sequence number ("badPurge"); the refusal's code, or none.
  // A taken purge lets the box drop the device's lines at or below upto: they are no longer
  // served and `gone` says so.
  std::optional<std::string> purge(const core::sync::PurgeRequest& request);
  // The highest upto the box took from the device (0 for none).
  uint64_t purged_upto(std::string_view device) const;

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
  // Snapshots.
  std::vector<core::sync::SnapshotUpload> snapshots_;
  bool want_snapshot_ = false;
  std::optional<uint64_t> snapshot_floor_;
  // The device list.
  std::optional<std::vector<core::sync::DeviceEntry>> served_devices_;
  // Pairing, by asking device.
  struct PairingAtBox {
    std::string commit;
    std::vector<std::pair<std::string, core::sync::PairHello>> hellos;  // offering device, hello
  };
  std::map<std::string, PairingAtBox, std::less<>> pairings_;
  std::map<std::string, std::vector<core::sync::PairReveal>, std::less<>> reveals_;
  // Purges.
  core::sync::DeviceNumbers purged_;
};

}  // namespace tw::testing
