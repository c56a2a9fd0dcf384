#include "crdt/version/version_vector.h"

#include <algorithm>
#include <utility>

namespace vorn {

std::optional<Counter> VersionVector::get(PeerID peer) const {
  auto it = map_.find(peer);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

Counter VersionVector::counter_of(PeerID peer) const {
  auto it = map_.find(peer);
  return it == map_.end() || it->second < 1 ? 0 : it->second;
}

void VersionVector::merge(const VersionVector& other) {
  for (const auto& [peer, c] : other.map_) {
    if (c <= 0) continue;
    auto [it, inserted] = map_.try_emplace(peer, c);
    if (!inserted) it->second = std::max(it->second, c);
  }
}

void VersionVector::extend(const ImVersionVector& other) {
  other.for_each([&](PeerID peer, Counter c) {
    if (c <= 0) return;
    auto [it, inserted] = map_.try_emplace(peer, c);
    if (!inserted) it->second = std::max(it->second, c);
  });
}

VersionVector VersionVector::intersection(const VersionVector& other) const {
  VersionVector out;
  for (const auto& [peer, c] : map_) {
    auto it = other.map_.find(peer);
    if (it == other.map_.end()) continue;
    const Counter m = std::min(c, it->second);
    if (m > 0) out.map_.emplace(peer, m);
  }
  return out;
}

void VersionVector::intersect_with(const VersionVector& other) {
  for (auto it = map_.begin(); it != map_.end();) {
    auto o = other.map_.find(it->first);
    it->second = std::min(it->second, o == other.map_.end() ? 0 : o->second);
    it = it->second <= 0 ? map_.erase(it) : std::next(it);
  }
}

void VersionVector::intersect_clamped(const VersionVector& other) {
  for (auto it = map_.begin(); it != map_.end();) {
    it->second = std::min(std::max(it->second, Counter{0}), other.counter_of(it->first));
    it = it->second == 0 ? map_.erase(it) : std::next(it);
  }
}

void VersionVector::append_spans_beyond(const VersionVector& other, std::vector<IdSpan>& out) const {
  for (const auto& [peer, end] : map_) {
    const Counter start = other.counter_of(peer);
    if (start < end) out.push_back({peer, {start, end}});
  }
}

std::vector<IdSpan> VersionVector::spans_beyond(const VersionVector& other) const {
  std::vector<IdSpan> out;
  append_spans_beyond(other, out);
  return out;
}

std::vector<IdSpan> VersionVector::spans_from_zero() const {
  return spans_beyond(VersionVector{});
}

std::uint64_t VersionVector::uncovered_len(const VersionVector& other, std::uint64_t start) const {
  for (const auto& [peer, end] : map_) {
    const Counter covered = other.counter_of(peer);
    if (end > covered) start += static_cast<std::uint64_t>(static_cast<std::int64_t>(end) - covered);
  }
  return start;
}

std::pair<std::vector<IdSpan>, std::vector<IdSpan>> VersionVector::diff(const VersionVector& other) const {
  std::vector<IdSpan> left, right;
  for (const auto& [peer, raw] : map_) {
    const Counter c1 = std::max(raw, Counter{0});
    auto it = other.map_.find(peer);
    if (it != other.map_.end()) {
      const Counter c2 = std::max(it->second, Counter{0});
      if (c1 == c2) continue;
      IdSpan span{peer, {std::min(c1, c2), std::max(c1, c2)}};
      (c1 > c2 ? left : right).push_back(span);
    } else if (c1 > 0) {
      left.push_back({peer, {0, c1}});
    }
  }
  for (const auto& [peer, c2] : other.map_) {
    if (c2 > 0 && !map_.contains(peer)) right.push_back({peer, {0, c2}});
  }
  return {std::move(left), std::move(right)};
}

std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  bool greater = false, less = false;
  auto note = [&](Counter a, Counter b) {
    if (a > b) greater = true;
    if (a < b) less = true;
  };
  for (const auto& [peer, c] : map_) note(std::max(c, Counter{0}), other.counter_of(peer));
  for (const auto& [peer, c] : other.map_) {
    if (!map_.contains(peer)) note(0, std::max(c, Counter{0}));
  }
  if (!greater && !less) return std::partial_ordering::equivalent;
  if (!less) return std::partial_ordering::greater;
  if (!greater) return std::partial_ordering::less;
  return std::partial_ordering::unordered;
}

bool operator==(const VersionVector& a, const VersionVector& b) {
  return a.partial_cmp(b) == std::partial_ordering::equivalent;
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) {
  ImVersionVector out;
  out.map_ = std::make_shared<const VersionVector::Map>(vv.entries());
  return out;
}

ImVersionVector ImVersionVector::from_vv(VersionVector&& vv) {
  ImVersionVector out;
  out.map_ = std::make_shared<const VersionVector::Map>(std::move(vv.map_));
  return out;
}

std::optional<Counter> ImVersionVector::get(PeerID peer) const {
  if (!map_) return std::nullopt;
  auto it = map_->find(peer);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

void ImVersionVector::insert(PeerID peer, Counter counter) {
  // Copy on write: other holders keep the map they saw.
  auto fresh = map_ ? std::make_shared<VersionVector::Map>(*map_) : std::make_shared<VersionVector::Map>();
  (*fresh)[peer] = counter;
  map_ = std::move(fresh);
}

void ImVersionVector::extend(const ImVersionVector& other) {
  if (!other.map_ || other.map_->empty()) return;
  auto fresh = map_ ? std::make_shared<VersionVector::Map>(*map_) : std::make_shared<VersionVector::Map>();
  for (const auto& [peer, c] : *other.map_) {
    if (c <= 0) continue;
    auto [it, inserted] = fresh->try_emplace(peer, c);
    if (!inserted) it->second = std::max(it->second, c);
  }
  map_ = std::move(fresh);
}

void VersionVector::assign(const ImVersionVector& other) {
  if (other.map_) {
    map_ = *other.map_;
  } else {
    map_.clear();
  }
}

VersionVector ImVersionVector::to_vv() const {
  VersionVector out;
  for_each([&](PeerID p, Counter c) { out.set(p, c); });
  return out;
}

std::string debug_text(const VersionVector& vv) {
  std::vector<std::pair<PeerID, Counter>> entries(vv.entries().begin(), vv.entries().end());
  std::sort(entries.begin(), entries.end());
  std::string out = "VersionVector({";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(entries[i].first) + ": " + std::to_string(entries[i].second);
  }
  return out + "})";
}

}  // namespace vorn
