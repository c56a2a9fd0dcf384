// The engine's ordered key-value store: an interface with one implementation, `MemKvStore`,
// whose recent writes sit in an in-memory ordered map over the sorted tables it imported.
// Reads look at the memory table, then at the tables from the newest to the oldest; an empty
// value is a tombstone that hides older entries; no key is empty.
//
// Reading a table can meet a block that does not decode (tables are checked at import but their
// blocks are decoded only when first read); such reads, scans and exports return the error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/kv_store/bytes.h"
#include "crdt/kv_store/mem_table.h"
#include "crdt/kv_store/sstable.h"

namespace vorn {

// An ordered, double-ended walk over (key, value) pairs. A walk that met a damaged block stops
// there and reports it through `error()`.
class KvIterator {
 public:
  virtual ~KvIterator() = default;
  virtual std::optional<KvPair> next() = 0;
  virtual std::optional<KvPair> next_back() = 0;
  virtual std::optional<VornError> error() const = 0;
};

class KvStore {
 public:
  virtual ~KvStore() = default;
  virtual std::string debug_text() const = 0;
  virtual Result<std::optional<Bytes>> get(ByteSpan key) const = 0;
  // As `get`; a large value decoded by this read is shown to `reader` on the way
  // (`LargeValueReader`).
  virtual Result<std::optional<Bytes>> get(ByteSpan key, LargeValueReader& reader) const = 0;
  virtual void set(ByteSpan key, Bytes value) = 0;
  virtual Result<bool> compare_and_swap(ByteSpan key, const std::optional<Bytes>& expected, Bytes value) = 0;
  virtual Result<std::optional<Bytes>> remove(ByteSpan key) = 0;
  virtual Result<bool> contains_key(ByteSpan key) const = 0;
  // The store must not change while the walk lives.
  virtual std::unique_ptr<KvIterator> scan(const Bound& start, const Bound& end) const = 0;
  virtual Result<std::size_t> len() const = 0;
  virtual Result<bool> is_empty() const = 0;
  virtual std::size_t size() const = 0;
  virtual Result<Bytes> export_all() = 0;
  // Adds an exported table, checking its block checksums; a refusal is the error's display text
  // and leaves the store as it was.
  virtual std::expected<void, std::string> import_all(Bytes bytes) = 0;
  // The same, with payload sums already worked out over these bytes (`SsTable::import`).
  virtual std::expected<void, std::string> import_all(Bytes bytes, const TableBlockSums& known) = 0;
  // The same without the block checksum pass: for tests only.
  virtual std::expected<void, std::string> import_all_unchecked(Bytes bytes) = 0;
  virtual std::unique_ptr<KvStore> clone_store() const = 0;
};

class MemKvStore final : public KvStore {
 public:
  MemKvStore() = default;
  MemKvStore(std::size_t block_size, CompressionType compression, bool should_encode_none)
      : block_size_(block_size), compression_(compression), should_encode_none_(should_encode_none) {}

  std::string debug_text() const override;
  Result<std::optional<Bytes>> get(ByteSpan key) const override;
  Result<std::optional<Bytes>> get(ByteSpan key, LargeValueReader& reader) const override;
  void set(ByteSpan key, Bytes value) override;
  Result<bool> compare_and_swap(ByteSpan key, const std::optional<Bytes>& expected, Bytes value) override;
  Result<std::optional<Bytes>> remove(ByteSpan key) override;
  Result<bool> contains_key(ByteSpan key) const override;
  std::unique_ptr<KvIterator> scan(const Bound& start, const Bound& end) const override;
  Result<std::size_t> len() const override;
  Result<bool> is_empty() const override;
  std::size_t size() const override;
  Result<Bytes> export_all() override;
  std::expected<void, std::string> import_all(Bytes bytes) override;
  std::expected<void, std::string> import_all(Bytes bytes, const TableBlockSums& known) override;
  std::expected<void, std::string> import_all_unchecked(Bytes bytes) override;
  std::unique_ptr<KvStore> clone_store() const override;

  std::size_t table_count() const { return tables_.size(); }
  std::size_t mem_entries() const { return mem_.size(); }

 private:
  Result<std::optional<Bytes>> get_reading(ByteSpan key, LargeValueReader* reader) const;
  std::expected<void, std::string> import_table(Bytes bytes, bool check_checksums, const TableBlockSums* known);
  Result<Bytes> export_merged(bool encoded_blocks);
  MemTable mem_;
  std::vector<std::shared_ptr<SsTable>> tables_;  // oldest first
  std::size_t block_size_ = 4096;
  CompressionType compression_ = CompressionType::LZ4;
  bool should_encode_none_ = false;
};

}  // namespace vorn
