#include "core/testing/fake_cloud/fake_box.h"

#include <utility>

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

}  // namespace tw::testing
