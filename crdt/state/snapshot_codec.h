// A whole document in one snapshot blob: its history (the change store's encoding), its current
// container states (the state store's export) and, for a trimmed history, the states at its
// shallow root. These work on the op log and the state directly; the caller holds the document's
// locks (op log first, then state) and does the checkouts a detached document needs.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/internal_string.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

class OpLog;
class DocState;
class ContainerStore;

// The three sections of an attached document at its latest version: the history, the state
// (written back first) and an empty shallow-root section. A document whose history was trimmed
// is refused here: its snapshot is the trimmed-history export.
std::expected<SnapshotSections, VornEncodeError> encode_snapshot_sections(OpLog& log, ContainerStore& store);

// A complete `FastSnapshot` blob of the sections; a section longer than its 32-bit length field is
// refused with an internal export error ("snapshot length overflow").
std::expected<std::vector<std::uint8_t>, VornEncodeError> write_snapshot_blob(const SnapshotSections& sections);

// Loads a parsed snapshot into an empty document: the history into the op log, the stored states
// (when the snapshot carries them) into the state store, and the state at the op log's latest
// version. Refused, before anything changes, for a document that holds anything. When the state
// section is absent the state is left empty at that version and `true` comes back: the caller
// must compute it from the history by checking the document out. A failure after loading began
// leaves the op log and state unusable: the caller discards them.
Result<bool> load_snapshot(OpLog& log, DocState& state, ContainerStore& store, const SnapshotSections& sections,
                           const InternalString& origin);

}  // namespace vorn
