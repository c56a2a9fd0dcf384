/*
 * Writes, opens and reads sorted tables held in one buffer: a five-byte header, blocks that each
 * end in a 4-byte checksum, an index with its own checksum, and the index's offset in the last 4
 * bytes. The builder appends blocks while it gathers their index entries, which `build` writes
 * out. Import validates the layout in `walk_index`; lookups then search the index and decode
 * blocks on demand through a cache. A scan keeps a cursor at each end and lets one cursor serve
 * both once they meet in a block.
 */
#include "crdt/kv_store/sstable.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crdt/kv_store/little_endian.h"

namespace vorn {
namespace {

constexpr std::size_t kCacheCapacity = 4'194'304;
// The largest block count an index may claim, tested before any memory is reserved for it.
constexpr std::uint32_t kMaxBlocks = 10'000'000;

}  // namespace

// Decoded blocks by index, within a total weight of their data bytes; the oldest go first.
class BlockCache {
 public:
  // A hit does not change the order of eviction. The returned pointer keeps the block alive even
  // if it is evicted meanwhile.
  std::shared_ptr<const Block> find(std::size_t index) {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(index);
    return it == blocks_.end() ? nullptr : it->second;
  }
  void insert(std::size_t index, const std::shared_ptr<const Block>& block) {
    const std::size_t w = block->data().size();
    // Such a block would push out everything, itself included; the caller still has its own
    // pointer.
    if (w > kCacheCapacity) return;
    std::lock_guard lock(mutex_);
    // Two threads may decode the same block at once. The first one in stays, and its weight and
    // place in the order are counted once.
    if (!blocks_.emplace(index, block).second) return;
    order_.push_back(index);
    weight_ += w;
    // With 3 MiB cached, adding 2 MiB gives 5 MiB; dropping the oldest 3 MiB block brings the
    // weight back to 2 MiB, within the 4 MiB limit.
    while (weight_ > kCacheCapacity && !order_.empty()) {
      auto old = blocks_.find(order_.front());
      order_.pop_front();
      if (old == blocks_.end()) continue;
      weight_ -= old->second->data().size();
      blocks_.erase(old);
    }
  }

 private:
  // Guards the three members below.
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::shared_ptr<const Block>> blocks_;
  // Indexes in order of insertion, each present once because only a successful `emplace` adds one.
  std::deque<std::size_t> order_;
  std::size_t weight_ = 0;
};

SsTable::SsTable(Bytes data, Bytes first_key, Bytes last_key, std::vector<BlockMeta> meta, std::uint32_t meta_offset)
    : data_(std::move(data)),
      first_key_(std::move(first_key)),
      last_key_(std::move(last_key)),
      meta_(std::move(meta)),
      meta_offset_(meta_offset),
      cache_(std::make_unique<BlockCache>()) {}

SsTable::~SsTable() = default;

// The clone starts with an empty cache. The flag is not a constructor argument, so it is carried
// over separately; `add_stored_large` reads it to decide whether to hash.
std::shared_ptr<SsTable> SsTable::clone() const {
  auto copy = std::make_shared<SsTable>(data_, first_key_, last_key_, meta_, meta_offset_);
  copy->blocks_checked_ = blocks_checked_;
  return copy;
}

namespace {

// One entry of a table's index, as positions in the table's bytes.
struct IndexEntry {
  std::uint32_t offset = 0;
  std::size_t first_at = 0, first_size = 0;
  bool is_large = false;
  CompressionType compression = CompressionType::None;
  std::size_t last_at = 0, last_size = 0;  // normal blocks only
};

struct IndexLayout {
  std::uint64_t meta_offset = 0;
  std::vector<std::uint32_t> offsets;  // of each block, in order
};

// Reads a table's header and index, checking the index's checksum and that the blocks lie end to
// end before it, and hands each entry to `on_entry`. Every refusal of a table's layout is here.
template <class OnEntry>
Result<IndexLayout> walk_index(ByteSpan bytes, OnEntry&& on_entry) {
  const std::size_t len = bytes.size();
  const std::uint8_t* b = bytes.data();
  // Five header bytes and the 4-byte index offset are the least a table can have; the
  // fixed-position reads below rely on this.
  if (len < 9) return decode_error("Invalid sstable bytes");
  if (std::memcmp(b, "VORN", 4) != 0) return decode_error("Invalid magic number");
  if (b[4] != 0) {
    return decode_error("Invalid schema version " + std::to_string(b[4]) + ", current support max version is 0");
  }
  IndexLayout layout;
  const std::uint64_t meta_offset = u32_at(b + len - 4);
  if (!(meta_offset < len - 4)) return decode_error("Invalid bytes");
  // The length of the index: a 4-byte count, the entries and a 4-byte checksum.
  const std::uint64_t m = len - 4 - meta_offset;
  if (m <= 3) return decode_error("Invalid bytes");
  const std::uint64_t n = u32_at(b + meta_offset);
  if (n > kMaxBlocks) return decode_error("Invalid bytes");
  // Leaves room for the checksum, without which m - 8 below would wrap around.
  if (m - 4 < 4) return decode_error("Invalid bytes");
  // An entry takes at least 7 bytes: offset 4, key length 2, flags 1. With m = 22 there are 14
  // bytes of entries, so a count above 2 is refused.
  if (7 * n > m - 8) return decode_error("Invalid bytes");
  // Covers the entries but not the count before them. It is compared after the walk, which finds
  // where the stored sum lies.
  const std::uint32_t computed = xxhash32({b + meta_offset + 4, static_cast<std::size_t>(m - 8)});

  layout.offsets.reserve(static_cast<std::size_t>(n));  // 7 × n fits in the index: checked above
  std::size_t pos = static_cast<std::size_t>(meta_offset) + 4;
  const std::size_t window = len - 4;
  // `pos` moves only over bytes already tested with `fits`, so it never passes `window` and the
  // subtraction cannot wrap.
  auto fits = [&](std::size_t k) { return k <= window - pos; };
  for (std::uint64_t i = 0; i < n; ++i) {
    IndexEntry e;
    if (!fits(6)) return decode_error("Invalid bytes");
    e.offset = u32_at(b + pos);
    e.first_size = u16_at(b + pos + 4);
    pos += 6;
    // The extra byte is for the flags that follow the key.
    if (!fits(e.first_size + 1)) return decode_error("Invalid bytes");
    e.first_at = pos;
    pos += e.first_size;
    const std::uint8_t flags = b[pos++];
    // The top bit marks a large block and the low seven hold the compression type: 0x81 is a large
    // block of type 1.
    e.is_large = flags & 0x80;
    const std::uint8_t type = flags & 0x7F;
    auto bad_type = [&] { return decode_error("Invalid compression type: " + std::to_string(type)); };
    if (e.is_large) {
      if (type > 1) return bad_type();
    } else {
      if (!fits(2)) return decode_error("Invalid bytes");
      e.last_size = u16_at(b + pos);
      pos += 2;
      if (!fits(e.last_size)) return decode_error("Invalid bytes");
      e.last_at = pos;
      pos += e.last_size;
      if (type > 1) return bad_type();
    }
    e.compression = static_cast<CompressionType>(type);
    layout.offsets.push_back(e.offset);
    // This runs before the index checksum and the block offsets are checked, so a caller must
    // discard what it gathered if the walk fails.
    on_entry(e);
  }
  if (!fits(4)) return decode_error("Invalid bytes");
  if (u32_at(b + pos) != computed) return fail(err::DecodeChecksumMismatchError{});

  const auto& off = layout.offsets;
  for (std::size_t i = 0; i < off.size(); ++i) {
    const std::uint64_t start = off[i];
    const std::uint64_t end = i + 1 < off.size() ? off[i + 1] : meta_offset;
    // Each block must start after the header, end after it starts and have room for its checksum.
    // Offsets 5 and 40 with the index at 90 give blocks 5 to 40 and 40 to 90. Later code relies on
    // this when it subtracts 4 from a block's length.
    if (!(start < end && end - start >= 4 && start >= 5 && end <= meta_offset)) return decode_error("Invalid bytes");
  }
  layout.meta_offset = meta_offset;
  return layout;
}

}  // namespace

// Both public imports end here. The index is verified in every case. `check_blocks` also decodes
// each block and compares it with the index, while `check_checksums` hashes the stored payloads
// without decoding them.
Result<std::shared_ptr<SsTable>> SsTable::import_table(Bytes bytes, bool check_blocks, bool check_checksums,
                                                       const TableBlockSums* known) {
  std::vector<BlockMeta> meta;
  auto layout = walk_index(bytes.span(), [&](const IndexEntry& e) {
    BlockMeta m;
    m.offset = e.offset;
    m.is_large = e.is_large;
    m.compression = e.compression;
    m.first_key = bytes.slice(e.first_at, e.first_at + e.first_size);
    if (!e.is_large) m.last_key = bytes.slice(e.last_at, e.last_at + e.last_size);
    meta.push_back(std::move(m));
  });
  if (!layout) return fail(std::move(layout.error()));
  const std::uint8_t* b = bytes.data();
  const std::size_t meta_offset = static_cast<std::size_t>(layout->meta_offset);

  // Both keys are taken before `meta` is moved into the table below.
  Bytes first = meta.empty() ? Bytes() : meta.front().first_key;
  Bytes last = meta.empty() ? Bytes() : meta.back().effective_last_key();
  auto table = std::make_shared<SsTable>(bytes, std::move(first), std::move(last), std::move(meta),
                                         static_cast<std::uint32_t>(meta_offset));
  // Set ahead of the check itself, which is harmless because the table is returned only if the
  // check passes.
  table->blocks_checked_ = check_checksums;
  if (check_blocks) {
    Bytes prev_last;
    for (std::size_t i = 0; i < table->meta_.size(); ++i) {
      auto block = table->read_block(i);
      if (!block) return std::unexpected(block.error());
      const BlockMeta& e = table->meta_[i];
      if ((*block)->last_key() != e.effective_last_key()) return decode_error("Invalid bytes");
      if ((*block)->first_key() > e.effective_last_key()) return decode_error("Invalid bytes");
      // Each block must begin strictly after the one before it ends; the binary searches over the
      // index depend on that order.
      if (i > 0 && !((*block)->first_key() > prev_last)) return decode_error("Invalid bytes");
      prev_last = e.effective_last_key();
    }
  }
  if (check_checksums) {
    // Sums worked out over these very bytes stand for a pass of our own; any other is ignored.
    const bool same_bytes = known && known->table == b && known->table_size == bytes.size();
    // Only moves forward, since block offsets ascend. A known sum that is out of order is simply
    // not matched, and that payload is hashed here.
    std::size_t next_known = 0;
    const auto& off = layout->offsets;
    for (std::size_t i = 0; i < off.size(); ++i) {
      const std::size_t start = off[i];
      // The payload stops 4 bytes before the next block: from 5 to 40 it is 40 - 4 - 5 = 31 bytes,
      // with its checksum at 36.
      const std::size_t payload = (i + 1 < off.size() ? off[i + 1] : meta_offset) - 4 - start;
      std::optional<std::uint32_t> sum;
      if (same_bytes) {
        while (next_known < known->sums.size() && known->sums[next_known].offset < start) ++next_known;
        if (next_known < known->sums.size() && known->sums[next_known].offset == start &&
            known->sums[next_known].size == payload)
          sum = known->sums[next_known].sum;
      }
      if (!sum) sum = xxhash32({b + start, payload});
      if (u32_at(b + start + payload) != *sum) return fail(err::DecodeChecksumMismatchError{});
    }
  }
  return table;
}

// Gives the same offsets and payload sizes that `import_table` works out, so sums computed over
// them match there. Nothing is hashed here: each sum is left at 0. A layout that import would
// refuse gives `nullopt`.
std::optional<std::vector<TableBlockSums::Sum>> table_block_payloads(ByteSpan table) {
  auto layout = walk_index(table, [](const IndexEntry&) {});
  if (!layout) return std::nullopt;
  std::vector<TableBlockSums::Sum> payloads;
  payloads.reserve(layout->offsets.size());
  const auto& off = layout->offsets;
  for (std::size_t i = 0; i < off.size(); ++i) {
    const std::size_t end = i + 1 < off.size() ? off[i + 1] : static_cast<std::size_t>(layout->meta_offset);
    payloads.push_back({off[i], end - 4 - off[i], 0});
  }
  return payloads;
}

Result<std::shared_ptr<SsTable>> SsTable::import(Bytes bytes, bool check_blocks, bool check_checksums) {
  return import_table(std::move(bytes), check_blocks, check_checksums, nullptr);
}

// Checks every block's checksum, with the known sums saving the hashing where they match, but
// decodes no block.
Result<std::shared_ptr<SsTable>> SsTable::import(Bytes bytes, const TableBlockSums& known) {
  return import_table(std::move(bytes), false, true, &known);
}

// Finds the last block whose first key is not above `key`. With first keys b, f and m, the key g
// counts two blocks and gives index 1. A key below all of them gives 0, as does an empty table, so
// callers test for emptiness first.
std::size_t SsTable::find_block_idx(ByteSpan key) const {
  auto it = std::upper_bound(meta_.begin(), meta_.end(), key,
                             [](ByteSpan k, const BlockMeta& m) { return compare_bytes(k, m.first_key) < 0; });
  const std::size_t count = static_cast<std::size_t>(it - meta_.begin());
  return count ? count - 1 : 0;
}

// Finds the first block whose last key is above `key`, or the last block if there is none. With
// last keys d, h and p, e gives 1, and h gives 2 although h itself is in block 1; a scan's
// `settle_back` steps back in such a case.
std::size_t SsTable::find_last_block_idx(ByteSpan key) const {
  auto it = std::upper_bound(meta_.begin(), meta_.end(), key, [](ByteSpan k, const BlockMeta& m) {
    return compare_bytes(k, m.effective_last_key()) < 0;
  });
  const std::size_t count = static_cast<std::size_t>(it - meta_.begin());
  return meta_.empty() ? 0 : std::min(count, meta_.size() - 1);
}

std::shared_ptr<const Block> SsTable::cached_block(std::size_t index) const { return cache_->find(index); }

// The view includes the block's 4-byte checksum and borrows the table's buffer.
ByteSpan SsTable::stored_block(std::size_t index) const {
  const std::size_t start = meta_[index].offset;
  const std::size_t end = index + 1 < meta_.size() ? meta_[index + 1].offset : meta_offset_;
  return data_.span().subspan(start, end - start);
}

Result<std::shared_ptr<const Block>> SsTable::read_block(std::size_t index, LargeValueReader* reader) const {
  // On a hit nothing is decoded, so `reader` is not called.
  if (auto hit = cache_->find(index)) return hit;
  const BlockMeta& m = meta_[index];
  const std::size_t end = index + 1 < meta_.size() ? meta_[index + 1].offset : meta_offset_;
  auto block = Block::decode(data_.slice(m.offset, end), m.is_large, m.first_key, m.compression, reader);
  if (!block) return std::unexpected(block.error());
  // Only successful decodes are cached; a failing block is decoded again at the next read.
  cache_->insert(index, *block);
  return block;
}

Result<std::optional<Bytes>> SsTable::get(ByteSpan key) const { return get_reading(key, nullptr); }

Result<std::optional<Bytes>> SsTable::get(ByteSpan key, LargeValueReader& reader) const {
  return get_reading(key, &reader);
}

Result<std::optional<Bytes>> SsTable::get_reading(ByteSpan key, LargeValueReader* reader) const {
  // Keys outside the table's range are answered without decoding a block.
  if (meta_.empty() || compare_bytes(key, first_key_) < 0 || compare_bytes(key, last_key_) > 0) {
    return std::optional<Bytes>();
  }
  const std::size_t index = find_block_idx(key);
  // A reader is shown only the value asked for: a large block holds exactly one key.
  const bool shown = reader && meta_[index].is_large && compare_bytes(key, meta_[index].first_key) == 0;
  auto block = read_block(index, shown ? reader : nullptr);
  if (!block) return std::unexpected(block.error());
  const Block& bl = **block;
  const std::size_t i = bl.lower_bound(key);
  // `lower_bound` may land on a greater key, so equality is tested. A stored empty value is
  // returned as empty bytes, not as `nullopt`.
  if (i < bl.entry_count() && bl.compare_key_at(i, key) == 0) return std::optional<Bytes>(bl.value_at(i));
  return std::optional<Bytes>();
}

Result<bool> SsTable::contains_key(ByteSpan key) const {
  auto v = get(key);
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

// ---- builder ----------------------------------------------------------------------------------

SsTableBuilder::SsTableBuilder(std::size_t block_size, CompressionType compression, bool should_encode_none)
    : builder_(block_size), block_size_(block_size), compression_(compression), should_encode_none_(should_encode_none) {
  data_ = {'V', 'O', 'R', 'N', 0};
}

// Keys must arrive in ascending order: nothing here sorts or checks them, and lookups search by
// that order.
void SsTableBuilder::add(ByteSpan key, ByteSpan value) { add_over(key, value, nullptr, {}); }

// Adds a value that takes the place of block `index` of `table`, passing on the old block's stored
// bytes without their checksum. The old decoded form is used only if it is already cached;
// otherwise the value is written as by `add`.
void SsTableBuilder::add_replacing(ByteSpan key, ByteSpan value, const SsTable& table, std::size_t index) {
  const BlockMeta& old = table.meta()[index];
  std::shared_ptr<const Block> decoded;
  if (old.is_large && old.compression == CompressionType::LZ4) decoded = table.cached_block(index);
  const ByteSpan stored = table.stored_block(index);
  add_over(key, value, decoded.get(), stored.first(stored.size() - 4));
}

void SsTableBuilder::add_over(ByteSpan key, ByteSpan value, const Block* old, ByteSpan old_frame) {
  // An empty `first_key_` marks that no block has been started, so an empty key could not be told
  // from that state.
  if (key.empty()) return;
  if (value.empty() && !should_encode_none_) return;
  // Only a large value written by the latest add may count towards the next `add_block`.
  large_written_ = 0;
  if (BlockBuilder::takes_as_large(value.size(), block_size_)) {
    // A large value is a block of its own: it is written straight from the caller's bytes
    // instead of being copied into the block builder first.
    if (!builder_.is_empty()) finish_block();
    BlockMeta m;
    // The offset is read before the value is appended, and after any open block has been closed.
    m.offset = static_cast<std::uint32_t>(data_.size());
    m.is_large = true;
    m.compression = old ? write_stored_over(data_, value, compression_, old->data(), old_frame)
                        : write_stored(data_, value, compression_);
    m.first_key = Bytes::copy(key);
    first_key_.clear();
    last_key_.clear();
    meta_.push_back(std::move(m));
    large_written_ = value.size();
    return;
  }
  if (first_key_.empty()) first_key_.assign(key.begin(), key.end());
  // If the builder refuses the entry, the open block is closed under the keys before it and this
  // key starts the next. With a to c in the block and d refused, the index gets a to c, and d
  // becomes both first and last key of the new block.
  if (builder_.add(key, value)) {
    last_key_.assign(key.begin(), key.end());
    return;
  }
  if (!builder_.is_empty()) finish_block();
  builder_.add(key, value);
  first_key_.assign(key.begin(), key.end());
  last_key_ = first_key_;
}

void SsTableBuilder::finish_block() {
  BlockMeta m;
  m.offset = static_cast<std::uint32_t>(data_.size());
  // Read before `encode_and_reset`, which empties the builder.
  m.is_large = builder_.is_large();
  m.compression = builder_.encode_and_reset(data_, compression_);
  m.first_key = Bytes::copy(first_key_);
  if (!m.is_large) m.last_key = Bytes::copy(last_key_);
  first_key_.clear();
  last_key_.clear();
  meta_.push_back(std::move(m));
}

// Expects `first_key_` and `last_key_` to hold the block's own keys, and any open block to be
// closed already.
void SsTableBuilder::write_block(const Block& block) {
  BlockMeta m;
  m.offset = static_cast<std::uint32_t>(data_.size());
  m.compression = block.encode(data_, compression_);
  m.is_large = block.is_large();
  m.first_key = Bytes::copy(first_key_);
  if (!block.is_large()) m.last_key = Bytes::copy(last_key_);
  first_key_.clear();
  last_key_.clear();
  meta_.push_back(std::move(m));
}

// Copies a block over whole if it is big enough together with what is being filled; otherwise its
// entries are added one by one, so that small blocks merge.
void SsTableBuilder::add_block(const std::shared_ptr<const Block>& block) {
  // A large value just written counts as the block still being filled, as it would have been
  // had it gone through the block builder.
  const std::size_t filling = builder_.is_empty() ? large_written_ : builder_.estimated_size();
  large_written_ = 0;
  // With a block size of 4096, 1000 bytes being filled and a block of 3000 bytes and 12 entries,
  // the size is 1000 + 3000 + 96 = 4096, just enough to go whole.
  const std::size_t size = filling + block->data().size() + 8 * block->entry_count();
  bool whole = size >= block_size_;
  // Empty values must be left out here, so a block that has one is taken apart and `add` skips
  // them.
  if (whole && !should_encode_none_) {
    for (std::size_t i = 0; i < block->entry_count() && whole; ++i) {
      if (block->value_at(i).empty()) whole = false;
    }
  }
  if (!whole) {
    for (std::size_t i = 0; i < block->entry_count(); ++i) add(block->key_at(i), block->value_at(i));
    return;
  }
  // Must come before the keys are overwritten: closing the open block still needs its own first
  // and last key.
  if (!builder_.is_empty()) finish_block();
  const Bytes last = block->last_key();
  first_key_.assign(block->first_key().data(), block->first_key().data() + block->first_key().size());
  last_key_.assign(last.data(), last.data() + last.size());
  write_block(*block);
}

// Copies a large block in its stored form, without decoding or compressing it. False means that
// nothing was written and the caller has to add the entry another way.
Result<bool> SsTableBuilder::add_stored_large(const SsTable& table, std::size_t index) {
  const BlockMeta& source = table.meta()[index];
  if (!source.is_large || source.compression != compression_) return false;
  const ByteSpan stored = table.stored_block(index);
  const std::size_t payload = stored.size() - 4;  // import keeps every span at 4 bytes or more
  // An empty payload is an empty value, which may have to be left out.
  if (payload == 0) return false;
  // The old checksum is copied along with the payload, so a payload not verified at import is
  // verified now; otherwise damage would pass into the new table.
  if (!table.blocks_checked() && u32_at(stored.data() + payload) != xxhash32(stored.first(payload)))
    return fail(err::DecodeChecksumMismatchError{});
  large_written_ = 0;
  if (!builder_.is_empty()) finish_block();
  BlockMeta m;
  m.offset = static_cast<std::uint32_t>(data_.size());
  m.is_large = true;
  m.compression = source.compression;
  // A copy: the new table must not keep the old table's bytes alive through its index.
  m.first_key = Bytes::copy(source.first_key.span());
  append_stored(data_, stored);
  first_key_.clear();
  last_key_.clear();
  meta_.push_back(std::move(m));
  return true;
}

// Ends the builder's use, as its bytes and index are moved into the table. With no blocks the
// result is 17 bytes: header 5, count 4, checksum 4 and offset 4, which `walk_index` accepts with
// m = 8.
std::shared_ptr<SsTable> SsTableBuilder::build() {
  if (!builder_.is_empty()) finish_block();
  const std::uint32_t meta_offset = static_cast<std::uint32_t>(data_.size());
  put_u32(data_, static_cast<std::uint32_t>(meta_.size()));
  for (const BlockMeta& m : meta_) {
    put_u32(data_, m.offset);
    put_u16(data_, static_cast<std::uint16_t>(m.first_key.size()));
    data_.insert(data_.end(), m.first_key.data(), m.first_key.data() + m.first_key.size());
    // The same flags byte that `walk_index` takes apart: the type, plus 128 for a large block.
    data_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.compression) + (m.is_large ? 128 : 0)));
    if (!m.is_large) {
      put_u16(data_, static_cast<std::uint16_t>(m.last_key->size()));
      data_.insert(data_.end(), m.last_key->data(), m.last_key->data() + m.last_key->size());
    }
  }
  // Skips the 4-byte count, as the check in `walk_index` does.
  put_u32(data_, xxhash32({data_.data() + meta_offset + 4, data_.size() - meta_offset - 4}));
  put_u32(data_, meta_offset);
  Bytes first = meta_.empty() ? Bytes() : meta_.front().first_key;
  Bytes last = meta_.empty() ? Bytes() : meta_.back().effective_last_key();
  // The shared owner keeps the buffer alive for as long as a `Bytes` made from it needs it.
  auto owner = std::make_shared<const StoredBytes>(std::move(data_));
  Bytes data = Bytes::share(owner, {owner->data(), owner->size()});
  return std::make_shared<SsTable>(std::move(data), std::move(first), std::move(last), std::move(meta_), meta_offset);
}

// ---- scans ------------------------------------------------------------------------------------

std::optional<BlockIter> SsTableIter::open(std::size_t index) {
  auto block = table_->read_block(index);
  if (!block) {
    // This has already ended the scan, so callers just return when they get nothing.
    broken(block.error());
    return std::nullopt;
  }
  return BlockIter(*block);
}

// Keeps the first error and leaves both cursors empty with equal indexes, so the settle loops stop
// and both ends yield nothing. Only the error tells this from a normal end.
void SsTableIter::broken(VornError e) {
  if (!error_) error_ = std::move(e);
  front_it_ = BlockIter();
  back_it_ = BlockIter();
  shared_ = true;
  front_idx_ = back_idx_;
}

SsTableIter::SsTableIter(std::shared_ptr<const SsTable> table, const Bound& start, const Bound& end)
    : table_(std::move(table)) {
  const std::size_t n = table_->block_count();
  if (n == 0) {
    shared_ = true;
    return;
  }
  if (start.kind == BoundKind::Unbounded) {
    front_idx_ = 0;
    auto it = open(0);
    if (!it) return;
    front_it_ = std::move(*it);
  } else {
    // The start key may lie beyond this block's last entry; `settle_front` then moves on to the
    // next block.
    front_idx_ = static_cast<std::int64_t>(table_->find_block_idx(start.key));
    auto block = table_->read_block(static_cast<std::size_t>(front_idx_));
    if (!block) {
      broken(block.error());
      return;
    }
    front_it_ = BlockIter::seek_to_key(*block, start.key);
  }
  if (end.kind == BoundKind::Unbounded) {
    back_idx_ = static_cast<std::int64_t>(n) - 1;
  } else {
    back_idx_ = static_cast<std::int64_t>(table_->find_last_block_idx(end.key));
  }
  // Both ends fall in one block, so `back_it_` takes over the front's position and serves both.
  // For start ≤ end the back index cannot be below the front one.
  if (back_idx_ == front_idx_) {
    back_it_ = std::move(front_it_);
    front_it_ = BlockIter();
    shared_ = true;
    if (end.kind != BoundKind::Unbounded) back_it_.back_to_key(end.key);
  } else {
    auto block = table_->read_block(static_cast<std::size_t>(back_idx_));
    if (!block) {
      broken(block.error());
      return;
    }
    back_it_ = end.kind == BoundKind::Unbounded ? BlockIter(*block) : BlockIter::back_to_key_from_start(*block, end.key);
  }
  // Both cursors must rest on an entry before the excluded bounds are compared. With keys a, b, c
  // and b excluded as the start, the seek lands on b and one step moves it to c.
  settle_front();
  settle_back();
  if (start.kind == BoundKind::Excluded && front_valid() && compare_front(start.key) == 0) advance_front();
  if (end.kind == BoundKind::Excluded && back_valid() && compare_back(end.key) == 0) advance_back();
}

bool SsTableIter::front_valid() const { return front_cursor().front_valid(); }
bool SsTableIter::back_valid() const { return back_it_.back_valid(); }
int SsTableIter::compare_front(ByteSpan key) const { return front_cursor().compare_front(key); }
int SsTableIter::compare_back(ByteSpan key) const { return back_it_.compare_back(key); }
Bytes SsTableIter::front_key() const { return front_cursor().front_key(); }
Bytes SsTableIter::back_key() const { return back_it_.back_key(); }

void SsTableIter::settle_front() {
  while (!front_valid() && front_idx_ < back_idx_) {
    ++front_idx_;
    // The front enters the block the back is already reading and continues in the back's cursor,
    // so entries taken from the back are not yielded again.
    if (front_idx_ == back_idx_ && !shared_) {
      shared_ = true;
      front_it_ = BlockIter();
    } else {
      auto it = open(static_cast<std::size_t>(front_idx_));
      if (!it) return;
      front_it_ = std::move(*it);
    }
  }
}

void SsTableIter::settle_back() {
  while (!back_valid() && front_idx_ < back_idx_) {
    --back_idx_;
    if (back_idx_ == front_idx_ && !shared_) {
      // The back reaches the front's block and takes over its cursor, keeping the front's position
      // while `reset_back` sets up the other end.
      back_it_ = std::move(front_it_);
      back_it_.reset_back();
      front_it_ = BlockIter();
      shared_ = true;
    } else {
      auto it = open(static_cast<std::size_t>(back_idx_));
      if (!it) return;
      back_it_ = std::move(*it);
    }
  }
}

void SsTableIter::advance_front() {
  front_cursor().advance_front();
  settle_front();
}

void SsTableIter::advance_back() {
  back_it_.advance_back();
  settle_back();
}

std::optional<KvPair> SsTableIter::next() {
  if (!front_valid()) return std::nullopt;
  // The pair is built before advancing, which may replace the cursor along with its block.
  KvPair out{front_cursor().front_key(), front_cursor().front_value()};
  advance_front();
  return out;
}

std::optional<KvPair> SsTableIter::next_back() {
  if (!back_valid()) return std::nullopt;
  KvPair out{back_it_.back_key(), back_it_.back_value()};
  advance_back();
  return out;
}

// Leaves the rest of the front's block unread and moves to the next. With the front at 0 and the
// back at 2 it opens block 1; from 1 it joins the back's cursor in block 2; once the ends share a
// block, it finishes the scan for both.
void SsTableIter::skip_block() {
  ++front_idx_;
  if (front_idx_ > back_idx_) {
    front_idx_ = back_idx_;
    front_it_ = BlockIter();
    back_it_ = BlockIter();
    shared_ = true;
    return;
  }
  if (front_idx_ == back_idx_ && !shared_) {
    shared_ = true;
    front_it_ = BlockIter();
  } else {
    auto it = open(static_cast<std::size_t>(front_idx_));
    if (!it) return;
    front_it_ = std::move(*it);
  }
  settle_front();
}

}  // namespace vorn
