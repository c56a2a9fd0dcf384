// Sorted tables: the immutable, checksummed form in which a key-value store exports its entries
// and which every document snapshot carries.
//
//   "VORN", version 0, the stored blocks end to end, then at the meta offset: u32 block count,
//   one index entry per block (u32 offset, u16 + first key, flags = compression + 128 when
//   large, and for a normal block u16 + last key), the xxHash32 of the index entries, and the
//   u32 meta offset. All integers little-endian; the empty table is 17 bytes.
//
// Import checks the layout and the checksums without decoding blocks; blocks are decoded on
// first use through a weighted cache. A block that fails to decode then is reported as an error
// of the read, never answered as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/kv_store/block.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

struct BlockMeta {
  std::uint32_t offset = 0;
  bool is_large = false;
  CompressionType compression = CompressionType::None;
  Bytes first_key;
  std::optional<Bytes> last_key;  // normal blocks only
  const Bytes& effective_last_key() const { return last_key ? *last_key : first_key; }
};

class BlockCache;

// The xxHash32 of block payloads of one table, worked out while its bytes were copied into the
// buffer it is imported from, so that import compares the stored checksums with them instead of
// reading every block once more. Each sum names the payload it covers; import takes one only for
// the very payload it would sum itself, and sums every other payload as usual.
struct TableBlockSums {
  struct Sum {
    std::size_t offset = 0;  // of the payload, from the table's first byte
    std::size_t size = 0;
    std::uint32_t sum = 0;
  };
  const std::uint8_t* table = nullptr;  // the table's first byte in the buffer summed
  std::size_t table_size = 0;
  std::vector<Sum> sums;  // in block order
};

// Where each block's payload lies in a table's bytes, as the table's index gives it, or none when
// the index cannot be read (import then says why). Only the index is read.
std::optional<std::vector<TableBlockSums::Sum>> table_block_payloads(ByteSpan table);

class SsTable {
 public:
  SsTable(Bytes data, Bytes first_key, Bytes last_key, std::vector<BlockMeta> meta, std::uint32_t meta_offset);
  ~SsTable();
  SsTable(const SsTable&) = delete;
  SsTable& operator=(const SsTable&) = delete;

  static Result<std::shared_ptr<SsTable>> import(Bytes bytes, bool check_blocks, bool check_checksums);
  // The same with checksums checked, taking each payload's sum from `known` where it has one.
  static Result<std::shared_ptr<SsTable>> import(Bytes bytes, const TableBlockSums& known);
  // A table sharing this one's bytes, with an empty cache of its own.
  std::shared_ptr<SsTable> clone() const;

  Result<std::optional<Bytes>> get(ByteSpan key) const;
  // As `get`; a large value whose block this read decodes is shown to `reader` on the way.
  Result<std::optional<Bytes>> get(ByteSpan key, LargeValueReader& reader) const;
  Result<bool> contains_key(ByteSpan key) const;
  std::size_t find_block_idx(ByteSpan key) const;
  std::size_t find_last_block_idx(ByteSpan key) const;
  Result<std::shared_ptr<const Block>> read_block(std::size_t index, LargeValueReader* reader = nullptr) const;
  // Block `index` when an earlier read left it decoded in the cache; none otherwise (never decodes).
  std::shared_ptr<const Block> cached_block(std::size_t index) const;
  // Block `index` as it lies in the table: its payload followed by its checksum.
  ByteSpan stored_block(std::size_t index) const;
  // Whether every block's checksum is known to hold: checked at import, or a table just built.
  bool blocks_checked() const { return blocks_checked_; }

  const Bytes& data() const { return data_; }
  const Bytes& first_key() const { return first_key_; }
  const Bytes& last_key() const { return last_key_; }
  const std::vector<BlockMeta>& meta() const { return meta_; }
  std::uint32_t meta_offset() const { return meta_offset_; }
  std::size_t block_count() const { return meta_.size(); }

 private:
  Result<std::optional<Bytes>> get_reading(ByteSpan key, LargeValueReader* reader) const;
  static Result<std::shared_ptr<SsTable>> import_table(Bytes bytes, bool check_blocks, bool check_checksums,
                                                       const TableBlockSums* known);
  Bytes data_;
  Bytes first_key_;
  Bytes last_key_;
  std::vector<BlockMeta> meta_;
  std::uint32_t meta_offset_;
  bool blocks_checked_ = true;
  std::unique_ptr<BlockCache> cache_;
};

// Writes a table from entries in strictly increasing key order.
class SsTableBuilder {
 public:
  SsTableBuilder(std::size_t block_size, CompressionType compression, bool should_encode_none);
  void add(ByteSpan key, ByteSpan value);
  // Takes a decoded block whole when it is big enough and needs no filtering.
  void add_block(const std::shared_ptr<const Block>& block);
  // Takes large block `index` of `table` whole from its stored bytes, without decoding it, when
  // it is stored with this builder's compression and holds a value; false leaves the builder as
  // it was, for the caller to decode the block and hand it to `add_block`. A writer makes a block
  // large only for a value longer than its block size, which every store of the engine keeps at
  // 4,096 bytes, so `add_block` would take it whole: the table written is the same. (A table
  // written with smaller blocks keeps its large blocks as they are instead of having their values
  // packed into normal blocks; every entry reads the same.) The block's checksum is checked
  // first when the table's import did not check it.
  Result<bool> add_stored_large(const SsTable& table, std::size_t index);
  // `add` of a value that replaces large block `index` of `table` under the same key. When that
  // block is decoded in the table's cache, the pieces of its frame that still hold the same bytes
  // are kept instead of being compressed again (`write_stored_over`); the table is the same.
  void add_replacing(ByteSpan key, ByteSpan value, const SsTable& table, std::size_t index);
  // Nothing written and nothing pending.
  bool holds_nothing() const { return meta_.empty() && builder_.is_empty(); }
  void reserve(std::size_t bytes) { data_.reserve(bytes); }
  std::shared_ptr<SsTable> build();

 private:
  void add_over(ByteSpan key, ByteSpan value, const Block* old, ByteSpan old_frame);
  void finish_block();
  void write_block(const Block& block);
  BlockBuilder builder_;
  StoredBytes data_;
  std::vector<BlockMeta> meta_;
  // The keys of the block being filled, reused from entry to entry.
  std::vector<std::uint8_t> first_key_;
  std::vector<std::uint8_t> last_key_;
  // The size of the large value written by the last `add`, else 0.
  std::size_t large_written_ = 0;
  std::size_t block_size_;
  CompressionType compression_;
  bool should_encode_none_;
};

enum class BoundKind : std::uint8_t { Included, Excluded, Unbounded };
struct Bound {
  BoundKind kind = BoundKind::Unbounded;
  Bytes key;
  static Bound included(Bytes k) { return {BoundKind::Included, std::move(k)}; }
  static Bound excluded(Bytes k) { return {BoundKind::Excluded, std::move(k)}; }
  static Bound unbounded() { return {}; }
};

using KvPair = std::pair<Bytes, Bytes>;

// A scan of one table between two bounds, from the front ascending and from the back
// descending, the ends meeting without crossing. A block that cannot be read ends the scan and
// is kept as `error()`.
class SsTableIter {
 public:
  SsTableIter(std::shared_ptr<const SsTable> table, const Bound& start, const Bound& end);

  std::optional<KvPair> next();
  std::optional<KvPair> next_back();
  bool front_valid() const;
  bool back_valid() const;
  int compare_front(ByteSpan key) const;
  int compare_back(ByteSpan key) const;
  Bytes front_key() const;
  Bytes back_key() const;
  bool has_more_front() const { return front_valid() || front_idx_ < back_idx_; }
  bool has_more_back() const { return back_valid() || front_idx_ < back_idx_; }
  const std::shared_ptr<const Block>& front_block() const { return front_cursor().block(); }
  void skip_block();
  const std::optional<VornError>& error() const { return error_; }

 private:
  const BlockIter& front_cursor() const { return shared_ ? back_it_ : front_it_; }
  BlockIter& front_cursor() { return shared_ ? back_it_ : front_it_; }
  void advance_front();
  void advance_back();
  void settle_front();
  void settle_back();
  std::optional<BlockIter> open(std::size_t index);
  void broken(VornError e);

  std::shared_ptr<const SsTable> table_;
  BlockIter front_it_;
  BlockIter back_it_;  // also the shared cursor once the ends stand in one block
  bool shared_ = false;
  std::int64_t front_idx_ = 0;
  std::int64_t back_idx_ = -1;
  std::optional<VornError> error_;
};

}  // namespace vorn
