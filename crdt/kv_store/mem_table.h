// The memory table of a key-value store: its recent writes, in key order.
//
// A store fills its memory table with many small entries and drops them all at once when it
// exports, so the table holds them together: keys and values of up to `kPackedLimit` bytes are
// copied end to end into shared blocks of storage, larger ones keep a buffer each, and the map's
// nodes come from a pool of its own. Clearing the table is then a handful of frees, not three per
// entry. Stored bytes never change; `share` hands them out as `Bytes` that keep their block alive,
// so what a reader got stays readable after the table changes or clears. An overwritten value
// leaves its bytes behind until the table is cleared, or until such dead bytes outweigh the live
// ones and the table moves its entries into fresh storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "crdt/kv_store/bytes.h"

namespace vorn {

// A key or value held by a memory table: its bytes, and which of the table's pieces of storage
// holds them (none for an empty value).
struct MemBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t piece = 0;
  ByteSpan span() const { return {data, size}; }
  bool empty() const { return size == 0; }
};

struct MemBytesLess {
  using is_transparent = void;
  bool operator()(const MemBytes& a, const MemBytes& b) const { return compare_bytes(a.span(), b.span()) < 0; }
  bool operator()(const MemBytes& a, ByteSpan b) const { return compare_bytes(a.span(), b) < 0; }
  bool operator()(ByteSpan a, const MemBytes& b) const { return compare_bytes(a, b.span()) < 0; }
};

// Fixed places for a map's nodes, handed out from growing blocks and all given back when the
// last allocator sharing the pool goes. A node the map frees is not reused: the memory table
// frees nodes only when it is cleared.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  void* allocate(std::size_t bytes, std::size_t align);

 private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = 512;
};

template <class T>
class PoolAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  // The pool is made on the first allocation, so an empty or moved-from map holds none.
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool_(other.pool_) {}  // NOLINT: rebinding shares the pool

  T* allocate(std::size_t n) {
    if (!pool_) pool_ = std::make_shared<NodePool>();
    return static_cast<T*>(pool_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) {}
  // A copied map fills a pool of its own, so that copies can live on different threads.
  PoolAllocator select_on_container_copy_construction() const { return PoolAllocator(); }

  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool_ == other.pool_;
  }

 private:
  template <class U>
  friend class PoolAllocator;
  std::shared_ptr<NodePool> pool_;
};

class MemTable {
 public:
  using Map = std::map<MemBytes, MemBytes, MemBytesLess, PoolAllocator<std::pair<const MemBytes, MemBytes>>>;
  using const_iterator = Map::const_iterator;

  // Keys and values up to this size are packed into shared blocks of up to `kBlockBytes`.
  static constexpr std::size_t kPackedLimit = 1024;
  static constexpr std::size_t kFirstBlockBytes = 256;
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  // Dead bytes are reclaimed once they pass this and the live bytes.
  static constexpr std::size_t kReclaimFloor = 1 << 20;

  MemTable() = default;
  // Shares the other table's stored bytes; writes to either never touch the other.
  MemTable(const MemTable& other);
  MemTable& operator=(const MemTable&) = delete;
  MemTable(MemTable&& other) noexcept;
  MemTable& operator=(MemTable&& other) noexcept;
  ~MemTable() = default;

  // Stores `value` under the non-empty `key`, in place of any value it had.
  void set(ByteSpan key, Bytes value);
  const_iterator find(ByteSpan key) const { return map_.find(key); }
  const_iterator lower_bound(ByteSpan key) const { return map_.lower_bound(key); }
  const_iterator upper_bound(ByteSpan key) const { return map_.upper_bound(key); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // The bytes of the live keys and values.
  std::size_t bytes() const { return live_; }
  // The stored bytes as a buffer sharing their storage.
  Bytes share(const MemBytes& b) const;
  void clear();

 private:
  MemBytes store(ByteSpan bytes);
  MemBytes keep(Bytes bytes);
  void reclaim();

  Map map_;
  // Blocks of packed bytes and buffers of large ones; a `MemBytes` names one by its index.
  std::vector<Bytes> pieces_;
  // The unused end of the last block, written only by this table.
  std::uint8_t* free_ = nullptr;
  std::size_t left_ = 0;
  std::uint32_t block_piece_ = 0;  // the index of that block
  std::size_t next_block_ = kFirstBlockBytes;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;
};

}  // namespace vorn
