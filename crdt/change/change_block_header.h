// What a change block says about its changes without its operations: the `header` section (peer
// table, change lengths, dependencies, Lamport times) and the `change_meta` section (wall-clock
// times and commit messages). The store places and links blocks from the header alone; the
// messages are read only when a block's changes are decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/change/encoded_block.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/encoding/container_table.h"
#include "crdt/version/frontiers.h"

namespace vorn {

struct Change;

// The part of a change that the two sections carry. `len` is the change's atom length.
struct ChangeSummary {
  ID id;
  Counter len = 0;
  Lamport lamport = 0;
  Frontiers deps;
  std::int64_t timestamp = 0;
  std::optional<std::string> commit_msg;
};

// Immutable once decoded. Change i is (peer, counters[i]) … counters[i + 1] with lamports[i] and
// deps[i]; counters has one more entry than there are changes: the block's end.
struct ChangeBlockHeader {
  PeerID peer = 0;
  Counter counter = 0;
  std::uint32_t change_count = 0;
  std::vector<PeerID> peers;
  std::vector<Counter> counters;
  std::vector<Lamport> lamports;
  std::vector<Frontiers> deps;
};

struct EncodedChangeSections {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> change_meta;
};

// `changes`: at least one, of one peer, in counter order. `peers` already holds the block's own
// peer at index 0 and whatever the body registered; dependency peers are appended here. Fails
// only on timestamps whose differences leave the 64-bit range.
Result<EncodedChangeSections> encode_block_header(std::span<const ChangeSummary> changes, PeerRegister& peers);
// The same bytes, read from whole changes without making their summaries.
Result<EncodedChangeSections> encode_block_header(std::span<const Change> changes, PeerRegister& peers);

// Reads the header section of a decoded envelope. Besides the format's own checks it refuses
// history that decodes but cannot be true: a change of negative length, a negative counter,
// Lamport times that do not rise past the previous change, and a dependency on the change itself
// or on a later counter of its own peer.
Result<ChangeBlockHeader> decode_block_header(const EncodedBlock& block);
// The columns a header's dependencies are read through: a reader of many blocks keeps one room
// for all of them, so that a small block's header takes no allocation once the room has grown.
struct BlockHeaderRoom {
  std::vector<bool> self_flags;
  std::vector<std::uint64_t> dep_counts;
  std::vector<std::uint64_t> dep_peers;
  std::vector<std::uint32_t> dep_counters;
};
// As `decode_block_header`, into `h`, whose lists are cleared first and keep their room; the
// same refusals. After a refusal `h` holds a part of the header and is not to be read.
Status decode_block_header_into(const EncodedBlock& block, ChangeBlockHeader& h, BlockHeaderRoom& room);
// Envelope then header; an envelope failure is DecodeError "Decode block error: " + its text.
Result<ChangeBlockHeader> decode_block_header_bytes(std::span<const std::uint8_t> bytes);

struct ChangeMetaEntry {
  std::int64_t timestamp = 0;
  std::optional<std::string> commit_msg;  // an empty message reads back as none
  friend bool operator==(const ChangeMetaEntry&, const ChangeMetaEntry&) = default;
};
// The change_meta section read in place, every message already checked: message i is the next
// message_lens[i] bytes of `text`, none when that is 0.
struct ChangeMetaColumns {
  std::vector<std::int64_t> timestamps;
  std::vector<std::uint32_t> message_lens;
  std::span<const std::uint8_t> text;

  // Message i, read from offset `at`, which moves past it; empty for none. Call in order.
  std::string_view message(std::size_t i, std::size_t& at) const {
    const std::string_view m(reinterpret_cast<const char*>(text.data()) + at, message_lens[i]);
    at += message_lens[i];
    return m;
  }
};
// Every failure is DecodeDataCorruptionError; a message that is not UTF-8 is also logged.
Result<ChangeMetaColumns> read_change_meta(std::span<const std::uint8_t> change_meta, std::uint32_t n_changes);
// The same into `out`, whose lists are cleared first and keep their room; not to be read after
// a refusal.
Status read_change_meta_into(std::span<const std::uint8_t> change_meta, std::uint32_t n_changes, ChangeMetaColumns& out);
Result<std::vector<ChangeMetaEntry>> decode_change_meta(std::span<const std::uint8_t> change_meta, std::uint32_t n_changes);

}  // namespace vorn
