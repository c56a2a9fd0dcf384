// Where the bytes of a stored document and of an update blob go, for the size rows of the
// benchmarks: the blob's header and section lengths, each sorted table's index and per-block
// checksums, and inside the history table the parts of every change block (the envelope of ranges
// and section lengths, the change header of peers, lengths, dependencies and Lamport times, the
// operations, the deletions' start ids and the inserted values).
//
// Table blocks are compressed as a whole, so a section's share of the stored bytes cannot be cut
// out exactly: the parts are counted as written (plain), and beside them each part's bytes
// gathered from every block and compressed on their own show how much of it the compressor can
// fold away. Only blobs the engine has just written are read here; a blob that does not read
// throws.
#pragma once

#include <lz4frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "crdt/change/encoded_block.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/sstable.h"

namespace tw::bench {

// The parts of a change block, in the order they are written.
inline constexpr std::size_t kBlockParts = 9;
inline constexpr const char* kBlockPartNames[kBlockParts] = {
    "envelope (ranges, count, lengths)", "change header (peers, lengths, deps, lamports)",
    "change meta (times, messages)",     "container ids",
    "keys",                              "tree positions",
    "ops",                               "deletions' start ids",
    "values (inserted text)"};

struct BlockPartBytes {
  std::size_t blocks = 0;
  std::size_t changes = 0;
  std::size_t plain[kBlockParts] = {};
  std::vector<std::uint8_t> gathered[kBlockParts];  // each part of every block, end to end
};

inline void add_change_block(BlockPartBytes& out, vorn::ByteSpan block) {
  auto read = vorn::read_encoded_block(block);
  if (!read) throw std::runtime_error("a change block the engine wrote does not read");
  const vorn::EncodedBlock& b = *read;
  const std::span<const std::uint8_t> sections[] = {b.header, b.change_meta, b.cids,   b.keys,
                                                    b.positions, b.ops,     b.delete_id_starts, b.values};
  std::size_t in_sections = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    out.plain[i + 1] += sections[i].size();
    out.gathered[i + 1].insert(out.gathered[i + 1].end(), sections[i].begin(), sections[i].end());
    in_sections += sections[i].size();
  }
  out.plain[0] += block.size() - in_sections;
  ++out.blocks;
  out.changes += b.n_changes;
}

struct TableBytes {
  std::size_t total = 0;
  std::size_t table_blocks = 0;
  std::size_t stored_blocks = 0;  // payloads and their 4-byte checksums
  std::size_t plain_blocks = 0;   // the blocks' entries as written, before compression
  std::size_t index = 0;          // the block index, its checksum and the meta offset
  std::size_t keys = 0;           // the entries' keys
};

// Reads a sorted table; `history` set, its 12-byte entries are change blocks and go to `parts`.
inline TableBytes table_bytes(vorn::ByteSpan table, BlockPartBytes* parts) {
  TableBytes t;
  t.total = table.size();
  auto imported = vorn::SsTable::import(vorn::Bytes::copy(table), true, true);
  if (!imported) throw std::runtime_error("a table the engine wrote does not read");
  const vorn::SsTable& s = **imported;
  t.table_blocks = s.block_count();
  t.index = table.size() - s.meta_offset();
  for (std::size_t i = 0; i < s.block_count(); ++i) {
    t.stored_blocks += s.stored_block(i).size();
    auto block = s.read_block(i);
    if (!block) throw std::runtime_error("a table block the engine wrote does not read");
    t.plain_blocks += (*block)->data().size();
  }
  vorn::SsTableIter it(*imported, vorn::Bound::unbounded(), vorn::Bound::unbounded());
  while (auto kv = it.next()) {
    t.keys += kv->first.size();
    if (parts && kv->first.size() == 12) add_change_block(*parts, kv->second.span());
  }
  return t;
}

struct SnapshotBytes {
  std::size_t total = 0;
  std::size_t header = vorn::kExportHeaderSize;
  std::size_t section_lengths = 12;
  TableBytes history;
  TableBytes state;
  std::size_t shallow_root = 0;
  BlockPartBytes parts;
};

inline SnapshotBytes snapshot_bytes(const std::vector<std::uint8_t>& blob) {
  SnapshotBytes out;
  out.total = blob.size();
  auto head = vorn::read_export_header(blob, true);
  if (!head) throw std::runtime_error("a snapshot the engine wrote does not read");
  auto sections = vorn::read_snapshot_sections(vorn::Bytes::copy(head->body));
  if (!sections) throw std::runtime_error("a snapshot the engine wrote does not split");
  out.history = table_bytes(sections->history.span(), &out.parts);
  if (sections->state) out.state = table_bytes(sections->state->span(), nullptr);
  out.shallow_root = sections->shallow_root_state.size();
  return out;
}

// An update blob's body: frames of a varint length and one change block each.
struct UpdateBytes {
  std::size_t total = 0;
  std::size_t header = 0;
  std::size_t frame_lengths = 0;
  BlockPartBytes parts;
};

inline void add_update_blob(UpdateBytes& out, const std::vector<std::uint8_t>& blob) {
  auto head = vorn::read_export_header(blob, true);
  if (!head) throw std::runtime_error("an update blob the engine wrote does not read");
  out.total += blob.size();
  out.header += vorn::kExportHeaderSize;
  vorn::ByteSpan body = head->body;
  std::size_t at = 0;
  while (at < body.size()) {
    std::uint64_t n = 0;
    int shift = 0;
    const std::size_t start = at;
    for (;;) {
      if (at >= body.size() || shift > 63) throw std::runtime_error("an update frame the engine wrote does not read");
      const std::uint8_t byte = body[at++];
      n |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) break;
    }
    if (n > body.size() - at) throw std::runtime_error("an update frame the engine wrote runs past its blob");
    out.frame_lengths += at - start;
    add_change_block(out.parts, body.subspan(at, n));
    at += n;
  }
}

// A part's bytes compressed on their own with the stored blocks' settings.
inline std::size_t compressed_alone(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.compressionLevel = 6;
  std::vector<std::uint8_t> out(LZ4F_compressFrameBound(bytes.size(), &prefs));
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &prefs);
  return LZ4F_isError(n) ? bytes.size() : n;
}

// `blobs` above 0: the parts of that many update blobs, with the mean per blob; otherwise the
// parts of one table, each beside its bytes compressed alone.
inline void print_block_parts(const BlockPartBytes& p, std::size_t blobs) {
  std::printf("    %zu change blocks, %zu changes; part: plain bytes, %s\n", p.blocks, p.changes,
              blobs > 0 ? "mean per blob" : "compressed alone");
  for (std::size_t i = 0; i < kBlockParts; ++i) {
    if (p.plain[i] == 0) continue;
    if (blobs > 0) {
      std::printf("      %-48s %10zu %10.1f\n", kBlockPartNames[i], p.plain[i], static_cast<double>(p.plain[i]) / blobs);
    } else {
      std::printf("      %-48s %10zu %10zu\n", kBlockPartNames[i], p.plain[i],
                  i == 0 ? p.plain[i] : compressed_alone(p.gathered[i]));
    }
  }
}

inline void print_snapshot_bytes(const SnapshotBytes& s) {
  std::printf("  snapshot %zu bytes: header %zu, section lengths %zu, history %zu, state %zu, shallow root %zu\n",
              s.total, s.header, s.section_lengths, s.history.total, s.state.total, s.shallow_root);
  const auto table = [](const char* name, const TableBytes& t) {
    std::printf("   %s table: %zu blocks stored in %zu bytes (%zu as written, keys %zu), index and tail %zu, head 5\n", name,
                t.table_blocks, t.stored_blocks, t.plain_blocks, t.keys, t.index);
  };
  table("history", s.history);
  table("state", s.state);
  print_block_parts(s.parts, 0);
}

inline void print_update_bytes(const UpdateBytes& u, std::size_t blobs) {
  if (blobs == 0) return;
  std::printf("  %zu update blobs, %zu bytes (%.1f each): headers %zu, frame lengths %zu\n", blobs, u.total,
              static_cast<double>(u.total) / blobs, u.header, u.frame_lengths);
  print_block_parts(u.parts, blobs);
}

}  // namespace tw::bench
