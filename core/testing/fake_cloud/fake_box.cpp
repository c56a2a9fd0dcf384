#include "core/testing/fake_cloud/fake_box.h"

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::testing {

using core::sync::Line;
using core::sync::PushBatch;
using core::sync::PushResponse;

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

PushResponse FakeBox::refusal(std::string code) {
  PushResponse answer;
  answer.ok = false;
  answer.error = std::move(code);
  return answer;
}

const std::vector<BoxLine>& FakeBox::chain(std::string_view device) const {
  static const std::vector<BoxLine> none;
  auto it = chains_.find(device);
  return it == chains_.end() ? none : it->second;
}

uint64_t FakeBox::head_n(std::string_view device) const {
  const auto& lines = chain(device);
  return lines.empty() ? 0 : lines.back().line.n;
}

void FakeBox::lose_lines_from(std::string_view device, uint64_t n) {
  auto it = chains_.find(device);
  if (it == chains_.end()) return;
  std::erase_if(it->second, [n](const BoxLine& held) { return held.line.n >= n; });
}

PushResponse FakeBox::push(const PushBatch& batch) {
  ++pushes_;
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
  auto& kept = chains_[batch.device];
  for (Line& line : taken) kept.push_back(BoxLine{++seq_, std::move(line)});
  PushResponse answer;
  answer.ok = true;
  answer.acked = head;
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

uint64_t FakeBox::add_line(Line line) {
  foreign_.push_back(BoxLine{++seq_, std::move(line)});
  return seq_;
}

void FakeBox::drop_lines_upto(std::string_view device, uint64_t n) {
  uint64_t& gone = gone_[std::string(device)];
  gone = std::max(gone, n);
}

void FakeBox::change_body_byte(std::string_view device, uint64_t n, size_t index) {
  BoxLine* held = held_line(device, n);
  if (held == nullptr || held->line.body.empty()) return;
  char& c = held->line.body[index % held->line.body.size()];
  // A printable byte stays printable, so the change reaches the hash check, not the JSON reader.
  c = c == 'x' ? 'y' : 'x';
}

void FakeBox::replace_line(std::string_view device, uint64_t n, Line line) {
  if (BoxLine* held = held_line(device, n)) held->line = std::move(line);
}

void FakeBox::serve_twice(std::string_view device, uint64_t n) { twice_[{std::string(device), n}] = true; }
void FakeBox::hold_back(std::string_view device, uint64_t n) { held_back_[{std::string(device), n}] = true; }
void FakeBox::release(std::string_view device, uint64_t n) { held_back_.erase({std::string(device), n}); }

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
  pulled_[request.device] = std::max(pulled_[request.device], request.since);

  std::vector<const BoxLine*> order;
  for (const auto& [device, lines] : chains_) {
    for (const BoxLine& held : lines) order.push_back(&held);
  }
  for (const BoxLine& held : foreign_) order.push_back(&held);
  std::sort(order.begin(), order.end(), [](const BoxLine* a, const BoxLine* b) { return a->seq < b->seq; });

  auto servable = [&](const BoxLine& held) {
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
    if (answer.lines.size() >= limit) break;
    answer.lines.push_back(SeqLine{held.seq, held.line});
    auto twice = twice_.find({held.line.device, held.line.n});
    if (twice != twice_.end()) {
      answer.lines.push_back(SeqLine{held.seq, held.line});
      twice_.erase(twice);
    }
    last_served = std::max(last_served, held.seq);
  }
  // Stopped at the limit, the answer is complete up to the last line served; else up to the end.
  answer.more = k < order.size();
  answer.next = answer.more ? last_served : std::max(seq_, request.since);
  if (reversed_pages_) std::reverse(answer.lines.begin(), answer.lines.end());
  for (const auto& [device, lines] : chains_) {
    if (!lines.empty()) answer.heads[device] = lines.back().line.n;
  }
  for (const BoxLine& held : foreign_) {
    uint64_t& head = answer.heads[held.line.device];
    head = std::max(head, held.line.n);
  }
  for (size_t i = request.devs; i < devices_.size(); ++i) answer.devices.push_back(devices_[i]);
  answer.floor = floor_;
  answer.pulled = pulled_;
  answer.gone = gone_;
  return answer;
}

}  // namespace tw::testing
