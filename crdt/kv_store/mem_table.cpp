#include "crdt/kv_store/mem_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vorn {

void* NodePool::allocate(std::size_t bytes, std::size_t align) {
  const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align;
  if (!free_ || pad + bytes > left_) {
    const std::size_t size = std::max(next_block_, bytes + align);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
    next_block_ = std::min<std::size_t>(next_block_ * 2, 256 * 1024);
    return allocate(bytes, align);
  }
  std::byte* at = free_ + pad;
  free_ = at + bytes;
  left_ -= pad + bytes;
  return at;
}

// The copy shares the stored bytes but starts with no unused block, so it writes into its own.
MemTable::MemTable(const MemTable& other)
    : map_(other.map_), pieces_(other.pieces_), live_(other.live_), dead_(other.dead_) {}

MemTable::MemTable(MemTable&& other) noexcept
    : map_(std::move(other.map_)),
      pieces_(std::move(other.pieces_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      block_piece_(other.block_piece_),
      next_block_(std::exchange(other.next_block_, kFirstBlockBytes)),
      live_(std::exchange(other.live_, 0)),
      dead_(std::exchange(other.dead_, 0)) {
  other.clear();
}

MemTable& MemTable::operator=(MemTable&& other) noexcept {
  if (this == &other) return *this;
  map_ = std::move(other.map_);
  pieces_ = std::move(other.pieces_);
  free_ = std::exchange(other.free_, nullptr);
  left_ = std::exchange(other.left_, 0);
  block_piece_ = other.block_piece_;
  next_block_ = std::exchange(other.next_block_, kFirstBlockBytes);
  live_ = std::exchange(other.live_, 0);
  dead_ = std::exchange(other.dead_, 0);
  other.clear();
  return *this;
}

MemBytes MemTable::store(ByteSpan bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > kPackedLimit) return keep(Bytes::copy(bytes));
  if (bytes.size() > left_) {
    // Blocks grow from small to `kBlockBytes`, so that a store of a few entries stays small.
    const std::size_t size = std::max(next_block_, bytes.size());
    next_block_ = std::min(next_block_ * 2, kBlockBytes);
    auto block = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    free_ = block.get();
    left_ = size;
    block_piece_ = static_cast<std::uint32_t>(pieces_.size());
    pieces_.push_back(Bytes::share(std::move(block), {free_, size}));
  }
  MemBytes out{free_, bytes.size(), block_piece_};
  std::memcpy(free_, bytes.data(), bytes.size());
  free_ += bytes.size();
  left_ -= bytes.size();
  return out;
}

MemBytes MemTable::keep(Bytes bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() <= kPackedLimit) return store(bytes.span());
  MemBytes out{bytes.data(), bytes.size(), static_cast<std::uint32_t>(pieces_.size())};
  pieces_.push_back(std::move(bytes));
  return out;
}

void MemTable::set(ByteSpan key, Bytes value) {
  auto it = map_.lower_bound(key);
  if (it != map_.end() && compare_bytes(it->first.span(), key) == 0) {
    const std::size_t old = it->second.size;
    it->second = keep(std::move(value));
    live_ = live_ - old + it->second.size;
    dead_ += old;
    if (dead_ > kReclaimFloor && dead_ > live_) {
      // Reclaiming only saves memory: without the memory to do it the table keeps its dead bytes,
      // and the write has happened either way.
      try {
        reclaim();
      } catch (const std::bad_alloc&) {
      }
    }
    return;
  }
  const MemBytes k = store(key);
  const MemBytes v = keep(std::move(value));
  map_.emplace_hint(it, k, v);
  live_ += k.size + v.size;
}

Bytes MemTable::share(const MemBytes& b) const {
  if (b.empty()) return Bytes();
  const Bytes& piece = pieces_[b.piece];
  const std::size_t at = static_cast<std::size_t>(b.data - piece.data());
  return piece.slice(at, at + b.size);
}

void MemTable::clear() {
  map_ = Map();
  pieces_.clear();
  free_ = nullptr;
  left_ = 0;
  next_block_ = kFirstBlockBytes;
  live_ = 0;
  dead_ = 0;
}

// Moves every live entry into fresh storage and nodes; what readers were handed stays with the
// old storage until they let it go.
void MemTable::reclaim() {
  MemTable fresh;
  for (const auto& [k, v] : map_) {
    const MemBytes nk = k.size > kPackedLimit ? fresh.keep(share(k)) : fresh.store(k.span());
    const MemBytes nv = v.size > kPackedLimit ? fresh.keep(share(v)) : fresh.store(v.span());
    fresh.map_.emplace_hint(fresh.map_.end(), nk, nv);
  }
  fresh.live_ = live_;
  *this = std::move(fresh);
}

}  // namespace vorn
