/*
 * Holds one account's box in memory: lines, snapshots, the device list, pairings and purges.
 * Pushed lines form one chain per device and add_line fills a separate list, but both take their
 * place from the one counter seq_, and pull serves them in that order. Lines marked gone, held
 * back or doubled stay stored; the marks are applied when a pull is answered. The device list
 * decides who may upload a snapshot or purge, and who still has to pair. Apart from queued
 * answers, requests are checked against the base and the stored state before they change what is
 * stored.
 */
#include "core/testing/fake_cloud/fake_box.h"

#include <algorithm>
#include <utility>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::testing {

using core::sync::Line;
using core::sync::PushBatch;
using core::sync::PushResponse;

namespace {

// The state of every device the box's list names, entry by entry as the list holds them.
core::sync::DeviceMap box_list_members(const std::vector<core::sync::DeviceEntry>& entries) {
  // Replays the list from front to back, so a later entry for a device overrides its key. Nothing
  // here clears removed: an Add after a Remove changes the key but does not make the device a
  // member again.
  core::sync::DeviceMap members;
  for (const core::sync::DeviceEntry& entry : entries) {
    core::sync::DeviceState& state = members[entry.device];
    if (entry.op == core::sync::DeviceOp::Add) {
      state.key = entry.key.value_or("");
    } else {
      state.removed = true;
      state.upto = entry.upto.value_or(0);
    }
  }
  return members;
}

// The listed key of a device that is a member now, if any.
std::optional<std::string> box_member_key(const std::vector<core::sync::DeviceEntry>& entries,
                                          std::string_view device) {
  const core::sync::DeviceMap members = box_list_members(entries);
  auto it = members.find(device);
  // A device that was never listed and one that was removed give the same nullopt. That is why
  // pair_request lets a removed device ask again.
  if (it == members.end() || it->second.removed) return std::nullopt;
  return it->second.key;
}

}  // namespace

FakeBox::FakeBox(std::string base) : base_(std::move(base)) {}

PushResponse FakeBox::gap_answer(std::optional<uint64_t> have) {
  PushResponse answer = refusal(std::string(core::sync::kPushErrorGap));
  answer.have = have;
  return answer;
}

PushResponse FakeBox::fork_answer(uint64_t n) {
  PushResponse answer = refusal(std::string(core::sync::kPushErrorFork));
  answer.n = n;
  return answer;
}

PushResponse FakeBox::no_common_base_answer(std::optional<std::string> base,
                                            std::optional<core::sync::DeviceEntry> root) {
  PushResponse answer = refusal(std::string(core::sync::kPushErrorNoCommonBase));
  answer.base = std::move(base);
  answer.root = std::move(root);
  return answer;
}

// The base of the three answers above, which add the one detail their code calls for: the chain's
// end, the line's number, or the box's base and root entry.
PushResponse FakeBox::refusal(std::string code) {
  PushResponse answer;
  answer.ok = false;
  answer.error = std::move(code);
  return answer;
}

const std::vector<BoxLine>& FakeBox::chain(std::string_view device) const {
  // One shared empty list stands in for an unknown device, so that a reference can be returned
  // without adding an entry to chains_.
  static const std::vector<BoxLine> none;
  auto it = chains_.find(device);
  return it == chains_.end() ? none : it->second;
}

// Counts the pushed chain only; lines put in by add_line do not raise it.
uint64_t FakeBox::head_n(std::string_view device) const {
  const auto& lines = chain(device);
  return lines.empty() ? 0 : lines.back().line.n;
}

void FakeBox::lose_lines_from(std::string_view device, uint64_t n) {
  auto it = chains_.find(device);
  if (it == chains_.end()) return;
  std::erase_if(it->second, [n](const BoxLine& held) { return held.line.n >= n; });
}

// Compares the batch with the chain line by line: known lines must be equal, new ones must follow
// on directly. With 1 to 3 held, a batch of 2 to 5 skips 2 and 3, takes 4 and 5 and is
// acknowledged up to 5, so a repeated push does no harm.
PushResponse FakeBox::push(const PushBatch& batch) {
  ++pushes_;
  // Queued answers go out before any check, one per push, and the batch is not stored; the push is
  // counted all the same.
  if (!injected_.empty()) {
    PushResponse answer = std::move(injected_.front());
    injected_.pop_front();
    return answer;
  }
  if (batch.base != base_) {
    std::optional<core::sync::DeviceEntry> root;
    if (!devices_.empty()) root = devices_.front();
    return no_common_base_answer(base_, std::move(root));
  }
  const std::vector<BoxLine>& held = chain(batch.device);
  // Lines are kept only once the whole batch fits, so a refused batch leaves the chain as it was.
  std::vector<Line> taken;
  uint64_t head = held.empty() ? 0 : held.back().line.n;
  // The first line of a chain has no predecessor, so its prev must be the genesis hash made from
  // the base and the device.
  std::string head_hash = held.empty() ? core::sync::genesis_hash(base_, batch.device) : held.back().line.hash;
  for (const Line& line : batch.lines) {
    if (line.n <= head) {
      // Lines are kept in ascending n from 1 without holes, so the held line sits at n - 1.
      const bool same = line.n >= 1 && line.n <= held.size() && held[line.n - 1].line == line;
      if (!same) return fork_answer(line.n);
      continue;
    }
    if (line.n != head + 1) return gap_answer(held.empty() ? 0 : held.back().line.n);
    if (line.prev != head_hash) return fork_answer(line.n);
    taken.push_back(line);
    head = line.n;
    head_hash = line.hash;
  }
  // This makes the chain's entry for a new device, even for a batch without lines. held must not
  // be used from here on: it may be the shared empty list, or lines that move as kept grows.
  auto& kept = chains_[batch.device];
  for (Line& line : taken) kept.push_back(BoxLine{++seq_, std::move(line)});
  PushResponse answer;
  answer.ok = true;
  answer.acked = head;
  // acked is the device's own line number, head the box-wide place; with several devices pushing,
  // the two drift apart.
  answer.head = seq_;
  return answer;
}

// ---- Pulls ----

using core::sync::DeviceEntry;
using core::sync::PullRequest;
using core::sync::PullResponse;
using core::sync::SeqLine;

PullResponse FakeBox::pull_refusal(std::optional<std::string> code) {
  PullResponse answer;
  answer.ok = false;
  answer.error = std::move(code);
  return answer;
}

// Looks in the pushed chain first, then among the added lines, and gives the first match. The
// pointer holds only until lines are added or removed.
BoxLine* FakeBox::held_line(std::string_view device, uint64_t n) {
  auto it = chains_.find(device);
  if (it != chains_.end()) {
    for (BoxLine& held : it->second) {
      if (held.line.n == n) return &held;
    }
  }
  for (BoxLine& held : foreign_) {
    if (held.line.device == device && held.line.n == n) return &held;
  }
  return nullptr;
}

// Puts a line in with no check of its number, prev or hash, so a test can serve lines that push
// would refuse. It gets the next place in the common order, which is returned.
uint64_t FakeBox::add_line(Line line) {
  foreign_.push_back(BoxLine{++seq_, std::move(line)});
  return seq_;
}

void FakeBox::drop_lines_upto(std::string_view device, uint64_t n) {
  uint64_t& gone = gone_[std::string(device)];
  // The mark only rises: after 5, a call with 3 changes nothing.
  gone = std::max(gone, n);
}

void FakeBox::change_body_byte(std::string_view device, uint64_t n, size_t index) {
  // The line's stored hash stays as it was, so the body no longer matches it. The index wraps
  // round: 7 in a body of 5 bytes changes the byte at 2.
  BoxLine* held = held_line(device, n);
  if (held == nullptr || held->line.body.empty()) return;
  char& c = held->line.body[index % held->line.body.size()];
  // A printable byte stays printable, so the change reaches the hash check, not the JSON reader.
  c = c == 'x' ? 'y' : 'x';
}

void FakeBox::replace_line(std::string_view device, uint64_t n, Line line) {
  // Only the content changes: the line keeps its seq, and so its place in a pull. Without a held
  // line nothing happens.
  if (BoxLine* held = held_line(device, n)) held->line = std::move(line);
}

void FakeBox::serve_twice(std::string_view device, uint64_t n) { twice_[{std::string(device), n}] = true; }
void FakeBox::hold_back(std::string_view device, uint64_t n) { held_back_[{std::string(device), n}] = true; }
void FakeBox::release(std::string_view device, uint64_t n) { held_back_.erase({std::string(device), n}); }

// Answers one page. After the base, the puller's device list and the snapshot floor are checked,
// the lines are put in the box's order and filtered, and at most limit of them are served; what
// the puller needs to go on is added at the end.
PullResponse FakeBox::pull(const PullRequest& request) {
  ++pulls_;
  if (!injected_pulls_.empty()) {
    PullResponse answer = std::move(injected_pulls_.front());
    injected_pulls_.pop_front();
    return answer;
  }
  if (request.base != base_) {
    PullResponse answer = pull_refusal(std::string(core::sync::kPullErrorNoCommonBase));
    answer.base = base_;
    if (!devices_.empty()) answer.root = devices_.front();
    return answer;
  }
  // The puller's list must be a beginning of the box's list.
  const bool list_fits = request.devs <= devices_.size() &&
                         (request.devs == 0 ? !request.devsHash.has_value()
                                            : request.devsHash == devices_[request.devs - 1].hash);
  if (!list_fits) return pull_refusal(std::string(core::sync::kPullErrorDeviceListFork));
  // The next line the puller needs is since + 1. With a floor of 10, since 9 passes and since 8 is
  // sent to the snapshot.
  if (snapshot_floor_ && request.since + 1 < *snapshot_floor_) {
    PullResponse answer = pull_refusal(std::string(core::sync::kPullErrorSnapshotRequired));
    answer.floor = snapshot_floor_;
    return answer;
  }
  // Noted only after the checks, so a refused pull does not count as progress. The larger value
  // stays when a device pulls from an earlier point again.
  pulled_[request.device] = std::max(pulled_[request.device], request.since);

  std::vector<const BoxLine*> order;
  for (const auto& [device, lines] : chains_) {
    for (const BoxLine& held : lines) order.push_back(&held);
  }
  for (const BoxLine& held : foreign_) order.push_back(&held);
  // The chains are walked device by device and the added lines come last, so the order of arrival
  // has to be restored by seq.
  std::sort(order.begin(), order.end(), [](const BoxLine* a, const BoxLine* b) { return a->seq < b->seq; });

  auto servable = [&](const BoxLine& held) {
    // Gone and held-back lines are ruled out first, so not even a want brings them back.
    auto gone = gone_.find(held.line.device);
    if (gone != gone_.end() && held.line.n <= gone->second) return false;
    if (held_back_.contains({held.line.device, held.line.n})) return false;
    if (held.seq > request.since) return true;
    // A line before `since` is served again when the puller says it misses it.
    auto want = request.want.find(held.line.device);
    return want != request.want.end() && held.line.n > want->second;
  };

  PullResponse answer;
  answer.ok = true;
  const uint64_t limit = request.limit;
  uint64_t last_served = request.since;
  size_t k = 0;
  for (; k < order.size(); ++k) {
    const BoxLine& held = *order[k];
    if (!servable(held)) continue;
    // Tested only once a further servable line is found, so more is not set when just hidden or
    // old lines remain.
    if (answer.lines.size() >= limit) break;
    answer.lines.push_back(SeqLine{held.seq, held.line});
    auto twice = twice_.find({held.line.device, held.line.n});
    if (twice != twice_.end()) {
      // The copy does not count against the limit, so a page can hold one line too many. The mark
      // is erased, and the next pull gets the line once.
      answer.lines.push_back(SeqLine{held.seq, held.line});
      twice_.erase(twice);
    }
    // Lines served because of want can lie before since; the maximum keeps next from falling back
    // behind it.
    last_served = std::max(last_served, held.seq);
  }
  // Stopped at the limit, the answer is complete up to the last line served; else up to the end.
  answer.more = k < order.size();
  answer.next = answer.more ? last_served : std::max(seq_, request.since);
  if (reversed_pages_) std::reverse(answer.lines.begin(), answer.lines.end());
  for (const auto& [device, lines] : chains_) {
    // Chains can be empty, after a push without lines or after lose_lines_from, and are then left
    // out. Heads do count lines that are gone or held back, so the puller can see that it lacks
    // them.
    if (!lines.empty()) answer.heads[device] = lines.back().line.n;
  }
  for (const BoxLine& held : foreign_) {
    uint64_t& head = answer.heads[held.line.device];
    head = std::max(head, held.line.n);
  }
  // The puller's list was found to be a beginning of this one, so the entries from index devs on
  // are just those it lacks.
  for (size_t i = request.devs; i < devices_.size(); ++i) answer.devices.push_back(devices_[i]);
  answer.floor = floor_;
  answer.wantSnapshot = want_snapshot_;
  answer.pulled = pulled_;
  answer.gone = gone_;
  return answer;
}

// ---- Snapshots ----

using core::sync::SnapshotUpload;

std::optional<std::string> FakeBox::put_snapshot(SnapshotUpload upload) {
  if (upload.base != base_) return std::string(core::sync::kPushErrorNoCommonBase);
  if (!box_member_key(devices_, upload.device)) return std::string("notListed");
  // A snapshot cannot cover places the box has not given out yet.
  if (upload.seq > seq_) return std::string("badSnapshot");
  snapshots_.push_back(std::move(upload));
  // An accepted snapshot answers the wish for one, so later pulls no longer ask; a refused one
  // leaves the wish standing.
  want_snapshot_ = false;
  return std::nullopt;
}

std::optional<SnapshotUpload> FakeBox::newest_snapshot() const {
  const SnapshotUpload* newest = nullptr;
  for (const SnapshotUpload& kept : snapshots_) {
    // With equal seq the later upload wins, because of the >=.
    if (newest == nullptr || kept.seq >= newest->seq) newest = &kept;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

// ---- The device list ----

std::vector<DeviceEntry> FakeBox::devices_get() const { return served_devices_.value_or(devices_); }

std::optional<std::string> FakeBox::post_devices(std::string_view base, std::vector<DeviceEntry> entries) {
  if (base != base_) return std::string(core::sync::kPushErrorNoCommonBase);
  // Entries may arrive in any order. Two with the same i stay side by side, and the second is then
  // refused as a fork.
  std::stable_sort(entries.begin(), entries.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.i < b.i; });
  // Checked against the list as it grows, so a refused call takes none of its entries.
  std::vector<DeviceEntry> grown = devices_;
  for (const DeviceEntry& entry : entries) {
    // i counts from 1. With 2 entries held only i = 3 is taken: 2 or less is a fork, even if it
    // equals the held entry, and 4 or more is a gap.
    if (entry.i <= grown.size()) return std::string("deviceListFork");
    if (entry.i > grown.size() + 1) return std::string("deviceListGap");
    const std::string before = grown.empty() ? core::sync::device_list_genesis(base_) : grown.back().hash;
    if (entry.prev != before) return std::string("deviceListFork");
    // A removal must cover the lines the box already holds: with the head at 6, an upto of 5 is
    // stale, while 6 passes. A missing upto counts as 0.
    if (entry.op == core::sync::DeviceOp::Remove && entry.upto.value_or(0) < head_n(entry.device)) {
      return std::string("staleRemoval");
    }
    grown.push_back(entry);
  }
  devices_ = std::move(grown);
  return std::nullopt;
}

// ---- Pairing ----

using core::sync::PairHello;
using core::sync::PairReveal;

// A new request replaces the device's earlier one: the commit is overwritten, and the hellos and
// reveals that belonged to the old commit are dropped.
std::optional<std::string> FakeBox::pair_request(std::string_view device, std::string_view commit) {
  if (devices_.empty()) return std::string("noDeviceList");
  if (box_member_key(devices_, device)) return std::string("alreadyListed");
  pairings_[std::string(device)] = PairingAtBox{std::string(commit), {}};
  drop_reveals_of(device);
  return std::nullopt;
}

std::optional<std::string> FakeBox::pair_commit(std::string_view device) const {
  auto it = pairings_.find(device);
  if (it == pairings_.end()) return std::nullopt;
  return it->second.commit;
}

std::vector<std::string> FakeBox::pair_requests() const {
  std::vector<std::string> out;
  for (const auto& [device, pairing] : pairings_) out.push_back(device);
  return out;
}

std::optional<std::string> FakeBox::offer_hello(std::string_view to, PairHello hello) {
  auto it = pairings_.find(to);
  if (it == pairings_.end()) return std::string("noPairRequest");
  // The sender's name is copied out before the hello is moved into the list. A second hello from
  // the same device is added, not put in place of the first.
  std::string from = hello.device;
  it->second.hellos.emplace_back(std::move(from), std::move(hello));
  return std::nullopt;
}

FakeBox::PairPending FakeBox::pair_pending(std::string_view device) const {
  PairPending pending;
  auto it = pairings_.find(device);
  if (it == pairings_.end()) return pending;
  pending.asking = true;
  // The hellos are given in the order they were offered; a device without a request gets asking as
  // its default and no hellos.
  for (const auto& [from, hello] : it->second.hellos) pending.hellos.push_back(hello);
  return pending;
}

std::optional<std::string> FakeBox::pair_reveal(std::string_view to, PairReveal reveal) {
  auto it = pairings_.find(reveal.device);
  if (it == pairings_.end()) return std::string("noPairRequest");
  // A reveal goes only to a device that has offered its hello to this request, so the hello always
  // comes before the reveal.
  const bool offered = std::any_of(it->second.hellos.begin(), it->second.hellos.end(),
                                   [&](const auto& held) { return held.first == to; });
  if (!offered) return std::string("noPairRequest");
  reveals_[std::string(to)].push_back(std::move(reveal));
  return std::nullopt;
}

std::vector<PairReveal> FakeBox::reveals_for(std::string_view device) const {
  auto it = reveals_.find(device);
  return it == reveals_.end() ? std::vector<PairReveal>{} : it->second;
}

void FakeBox::drop_reveals_of(std::string_view device) {
  // Reveals are filed under the device that receives them, so the lists of all receivers are
  // searched for those this device sent.
  for (auto& [to, sent] : reveals_) {
    std::erase_if(sent, [&](const PairReveal& reveal) { return reveal.device == device; });
  }
}

void FakeBox::end_pairing(std::string_view device) {
  auto it = pairings_.find(device);
  if (it == pairings_.end()) return;
  // Erasing the pairing alone would leave the reveals this device sent waiting with their
  // receivers.
  drop_reveals_of(device);
  pairings_.erase(it);
}

// ---- Purges ----

std::optional<std::string> FakeBox::purge(const core::sync::PurgeRequest& request) {
  if (request.base != base_) return std::string(core::sync::kPushErrorNoCommonBase);
  // The signature is checked with the key from the box's own list, so only a present member can
  // purge, and only its own lines.
  const auto key_text = box_member_key(devices_, request.device);
  if (!key_text) return std::string("notListed");
  const auto key = core::base64_decode_lenient(*key_text);
  const auto sig = core::base64_decode_lenient(request.sig);
  // The signed text covers the base, the device, upto and at, so a signature does not fit a
  // request in which one of them was changed.
  const std::string text = core::sync::purge_text(request.base, request.device, request.upto, request.at);
  if (!key || !sig || !core::verify_ed25519(*key, platform::as_bytes(text), *sig)) {
    return std::string("badSignature");
  }
  if (request.upto > seq_) return std::string("badPurge");
  uint64_t& purged = purged_[request.device];
  // The mark only rises, so an older request that comes late does not take a purge back.
  purged = std::max(purged, request.upto);
  // The device's lines the box placed at or below upto are gone from now on.
  uint64_t last_gone = 0;
  for (const BoxLine& held : chain(request.device)) {
    if (held.seq <= purged) last_gone = std::max(last_gone, held.line.n);
  }
  // The lines stay in the chain, so numbering and hashes still hold for the next push; pull just
  // stops serving them.
  if (last_gone > 0) drop_lines_upto(request.device, last_gone);
  return std::nullopt;
}

uint64_t FakeBox::purged_upto(std::string_view device) const {
  auto it = purged_.find(device);
  return it == purged_.end() ? 0 : it->second;
}

}  // namespace tw::testing
