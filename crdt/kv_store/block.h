// Blocks of a sorted table. A normal block holds up to 65,535 entries in at most 65,535 bytes:
// entry 0 is its value alone (its key is the block's first key, kept in the table's index);
// entry k is a shared-prefix length p (one byte, against the first key), a u16 suffix length, the
// suffix and the value; then a u16 offset per entry and a u16 count. A large block is one value
// whose key lives in the index. Stored, a block is its plain form or one LZ4 frame of it,
// followed by the xxHash32 of those payload bytes (seed "VORN" read little-endian). Whether it
// is large and how it is compressed is recorded in the table's index, never in the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/uninitialized_allocator.h"
#include "crdt/kv_store/bytes.h"

struct XXH32_state_s;  // the hash library's own state

namespace vorn {

enum class CompressionType : std::uint8_t { None = 0, LZ4 = 1 };

inline constexpr std::uint32_t kTableMagicSeed = 0x4E524F56;  // "VORN" as a little-endian u32

std::uint32_t xxhash32(ByteSpan bytes);

// `xxhash32` of bytes handed over piece by piece.
class Xxhash32Stream {
 public:
  Xxhash32Stream();
  ~Xxhash32Stream();
  Xxhash32Stream(const Xxhash32Stream&) = delete;
  Xxhash32Stream& operator=(const Xxhash32Stream&) = delete;
  void update(ByteSpan bytes);
  std::uint32_t digest() const;
  // Starts again with nothing summed.
  void reset();

 private:
  ::XXH32_state_s* state_;
};

// A large value's plain bytes are at most this long (a longer one does not decode).
inline constexpr std::size_t kMaxLargeValueBytes = std::size_t{256} << 20;

// Told the plain bytes of a large value while a read decodes its block, a piece at a time (a
// decompression's pieces are of up to 64 KiB), so that a reader that needs every byte of the
// value reads each piece while it is fresh in the cache. Pieces come in order, end to end from
// the value's first byte to its last, and each is valid only during the call. A read that finds
// the block decoded already, or the value in a normal block or in memory, tells it nothing; a
// read that fails may have told it some pieces. The reader only reads: it never changes what
// the read returns.
class LargeValueReader {
 public:
  virtual void read(ByteSpan piece) = 0;

 protected:
  ~LargeValueReader() = default;
};

// The bytes of a table being written: the compressor writes each block's frame straight into it.
using StoredBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Appends `bytes` as one block copy (a range insert would construct the new bytes one by one).
inline void append_stored(StoredBytes& out, ByteSpan bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  if (!bytes.empty()) std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

// Appends a block's stored form made from its plain form — one LZ4 frame when asked for and
// smaller, else the plain bytes — then the checksum; returns the compression used.
CompressionType write_stored(StoredBytes& out, ByteSpan plain, CompressionType requested);

// `write_stored` for a value that replaces an earlier one whose plain form was `old_plain` and
// whose stored payload was the LZ4 frame `old_frame`: a piece of the frame (one 64 KiB frame
// block) whose place in `plain` holds the same bytes as in `old_plain` is taken from the old frame
// instead of being compressed again, once it is checked to decompress to exactly those bytes. The
// frame is therefore always one of `plain`, and byte for byte what `write_stored` appends when the
// old frame was written by it for an old value above the thorough search's limit. The blocks of an
// old value the thorough search compressed are kept as well where they still hold, so a value
// that grows past that limit keeps those smaller blocks instead of the fast search's. Small
// values, and other compressions, go to `write_stored`.
CompressionType write_stored_over(StoredBytes& out, ByteSpan plain, CompressionType requested, ByteSpan old_plain,
                                  ByteSpan old_frame);

class Block {
 public:
  bool is_large() const { return large_; }
  // The entries region of a normal block, the value of a large one.
  const Bytes& data() const { return data_; }
  const Bytes& first_key() const { return first_key_; }
  std::size_t entry_count() const { return large_ ? 1 : offsets_.size(); }
  Bytes last_key() const;

  // Rebuilds entry i's key.
  Bytes key_at(std::size_t i) const;
  // Compares entry i's key with `key` without building it.
  int compare_key_at(std::size_t i, ByteSpan key) const;
  Bytes value_at(std::size_t i) const;
  // The first entry whose key is ≥ key (entry_count() when none).
  std::size_t lower_bound(ByteSpan key) const;

  // Appends the stored form and returns the compression actually used.
  CompressionType encode(StoredBytes& out, CompressionType requested) const;
  CompressionType encode(std::vector<std::uint8_t>& out, CompressionType requested) const;
  // `stored` is the block's whole span in its table, checksum included (not verified here).
  // A large block's value is shown to `reader`, when given, as it is decoded.
  static Result<std::shared_ptr<const Block>> decode(Bytes stored, bool is_large, Bytes first_key,
                                                     CompressionType compression,
                                                     LargeValueReader* reader = nullptr);

 private:
  friend class BlockBuilder;
  bool large_ = false;
  Bytes data_;
  std::vector<std::uint16_t> offsets_;
  Bytes first_key_;
  std::optional<Bytes> stored_;
  CompressionType stored_type_ = CompressionType::None;
  std::size_t value_start(std::size_t i) const;
  std::size_t entry_end(std::size_t i) const;
};

class BlockBuilder {
 public:
  explicit BlockBuilder(std::size_t block_size) : block_size_(block_size) {}
  // A value this long, added first, makes a large block.
  static bool takes_as_large(std::size_t value_size, std::size_t block_size) {
    return value_size > 65'535 || value_size > block_size;
  }
  // Takes the entry when it fits; the first entry is always taken. Keys strictly increase.
  bool add(ByteSpan key, ByteSpan value);
  bool is_empty() const { return !large_ && offsets_.empty(); }
  std::size_t estimated_size() const { return large_ ? data_.size() : data_.size() + 2 * offsets_.size() + 6; }
  bool is_large() const { return large_; }
  std::shared_ptr<const Block> build();
  // Appends the stored form of the block built so far, as `Block::encode` would, and starts an
  // empty block keeping the buffers.
  CompressionType encode_and_reset(StoredBytes& out, CompressionType requested);

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::uint16_t> offsets_;
  std::vector<std::uint8_t> first_key_;
  std::size_t block_size_;
  bool large_ = false;
};

// A cursor over one block with a front and a back that meet without crossing.
class BlockIter {
 public:
  BlockIter() = default;
  explicit BlockIter(std::shared_ptr<const Block> block);
  static BlockIter seek_to_key(std::shared_ptr<const Block> block, ByteSpan key);
  static BlockIter back_to_key_from_start(std::shared_ptr<const Block> block, ByteSpan key);
  // Moves the back to the last entry ≤ key at or after the front.
  void back_to_key(ByteSpan key);

  bool front_valid() const { return block_ && front_ < count() && front_ <= back_; }
  bool back_valid() const { return block_ && back_ >= 0 && back_ < count() && front_ <= back_; }
  Bytes front_key() const { return block_->key_at(static_cast<std::size_t>(front_)); }
  Bytes front_value() const { return block_->value_at(static_cast<std::size_t>(front_)); }
  Bytes back_key() const { return block_->key_at(static_cast<std::size_t>(back_)); }
  Bytes back_value() const { return block_->value_at(static_cast<std::size_t>(back_)); }
  int compare_front(ByteSpan key) const { return block_->compare_key_at(static_cast<std::size_t>(front_), key); }
  int compare_back(ByteSpan key) const { return block_->compare_key_at(static_cast<std::size_t>(back_), key); }
  void advance_front() { ++front_; }
  void advance_back() { --back_; }
  // The front starts at the block's first entry (a back cursor turned shared).
  void reset_front() { front_ = 0; }
  void reset_back() { back_ = count() - 1; }
  const std::shared_ptr<const Block>& block() const { return block_; }

 private:
  std::int64_t count() const { return static_cast<std::int64_t>(block_->entry_count()); }
  std::shared_ptr<const Block> block_;
  std::int64_t front_ = 0;
  std::int64_t back_ = -1;
};

}  // namespace vorn
