// A whole change block: its changes with their operations. The writer numbers every peer, key,
// container and tree position once in the block's tables (the positions in byte order, written
// as the position arena of tree snapshots) and refers to them by index; the reader rebuilds the
// operations from those tables and checks that they cover exactly the counters the header gives
// each change, so that decoded history never breaks the invariants later stages assert on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/change/change.h"
#include "crdt/change/change_block_header.h"
#include "crdt/change/encoded_block.h"
#include "crdt/common/error.h"
#include "crdt/encoding/container_table.h"
#include "crdt/encoding/op_rows.h"

namespace vorn {

// `changes`: at least one, of one peer, each starting where the previous one ends, their
// containers registered in `arena`. Anything else is a fault: only the engine's own history
// reaches this.
std::vector<std::uint8_t> encode_block(std::span<const Change> changes, const SharedArena& arena);

// Whether decoding links the containers a block's operations create to the containers of those
// operations: the document's own history does, as its changes did when they entered it; received
// history is linked by the op log when it takes the changes in, so that changes it refuses, or
// holds already, leave every link as it was.
enum class CreatedChildren { Link, Leave };

// Every change of the block with its operations; the block's containers are registered in
// `arena`, and with `Link` those its operations create are linked to their parents there. Envelope and header failures are the header's DecodeErrors, and a damaged positions
// section gives the position arena's; damaged tables, rows and values, and operations that do
// not fill their change exactly, are DecodeDataCorruptionError.
Result<std::vector<Change>> decode_block(std::span<const std::uint8_t> bytes, const SharedArena& arena,
                                         CreatedChildren children = CreatedChildren::Link);

// The same for a block whose envelope and header the caller has read already from those bytes
// (`read_encoded_block`, then `decode_block_header`), so that they are not read twice.
Result<std::vector<Change>> decode_block_with_header(const EncodedBlock& block, ChangeBlockHeader header,
                                                     const SharedArena& arena, CreatedChildren children);

// As `decode_block_with_header`, appending the block's changes to `out` after what it holds, so
// that a reader of many blocks gathers them in one list. A failure leaves `out` as it was.
Status append_block_with_header(const EncodedBlock& block, ChangeBlockHeader header, const SharedArena& arena,
                                CreatedChildren children, std::vector<Change>& out);

// Working room for decoding blocks one after another: the header, tables and rows a block is
// read through. A reader of many small blocks keeps one, so that a block after the first takes
// allocations only for what its changes keep. Each decoding clears what it uses before using it,
// except the container table, which is kept with what each container was read from: a record
// that names the same container as the previous block's at its place takes that one's index
// without being decoded and registered again. Registrations in an arena are never undone, so the
// kept indexes hold for as long as the room decodes into the same arena.
struct BlockDecodeRoom {
  struct Container {
    ContainerIdx idx;
    ContainerKind kind = ContainerKind::Unknown;
  };
  // What container i was read from, kept apart from the table that every operation reads.
  struct ContainerSource {
    EncodedContainer record;
    PeerID peer = 0;      // the record's peer, for a container that is not a root
    InternalString name;  // the record's name, for a root
  };
  ChangeBlockHeader header;
  BlockHeaderRoom header_columns;
  ChangeMetaColumns meta;
  std::vector<InternalString> keys;
  std::vector<EncodedContainer> container_records;
  std::vector<Container> containers;
  std::vector<ContainerSource> container_sources;
  // The arena `containers` are registered in; none before the first block.
  std::optional<SharedArena> containers_arena;
  std::vector<OpRow> change_rows;
};

// As `append_block_with_header`, for the header `room.header` read from `block`
// (`decode_block_header_into`); the header's dependencies move into the changes.
Status append_block_in_room(const EncodedBlock& block, BlockDecodeRoom& room, const SharedArena& arena,
                            CreatedChildren children, std::vector<Change>& out);

// The key table: a length-led UTF-8 text per key until the section ends.
Result<std::vector<InternalString>> decode_keys(std::span<const std::uint8_t> bytes);
// The same into `keys`, which then holds exactly the table; the keys it held that equal the
// table's at their place are kept as they are, without a second UTF-8 check: `keys` is to hold
// only valid UTF-8, as this function leaves it (after a refusal too). Not to be read after a
// refusal.
Status decode_keys_into(std::span<const std::uint8_t> bytes, std::vector<InternalString>& keys);

}  // namespace vorn
