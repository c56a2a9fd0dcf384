// Exporting a document as a blob: a whole snapshot, the changes a version does not cover, or the
// changes inside id spans. The public entry is `VornDoc::export_with_mode`; `export_document`
// is its body, run with the open transaction already committed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class VornDoc;
class OpLog;

struct ExportMode {
  // The whole document: history and current state (`FastSnapshot`).
  struct Snapshot {};
  // Every change `from` does not cover (`FastUpdates`).
  struct Updates {
    VersionVector from;
  };
  // The changes inside the spans (`FastUpdates`).
  struct UpdatesInRange {
    std::vector<IdSpan> spans;
  };
  // History from where `frontiers` and the latest version meet, the states there, and the
  // latest states when many operations follow (`FastSnapshot`).
  struct ShallowSnapshot {
    Frontiers frontiers;
  };
  // The state at `frontiers` (the latest version when none) with as little history as possible
  // (`FastSnapshot`).
  struct StateOnly {
    std::optional<Frontiers> frontiers;
  };
  // The whole history up to `version` and the state there (`FastSnapshot`).
  struct SnapshotAt {
    Frontiers version;
  };
  std::variant<Snapshot, Updates, UpdatesInRange, ShallowSnapshot, StateOnly, SnapshotAt> mode;
};

using ExportResult = std::expected<std::vector<std::uint8_t>, VornEncodeError>;

// The changes inside `spans` as a complete updates blob; a damaged block met on the way fails it.
// The caller holds the op-log lock.
Result<std::vector<std::uint8_t>> export_updates_in_spans(OpLog& log, std::span<const IdSpan> spans);

// Encodes the document by mode. With `check_history` a damaged change block fails the export,
// before or after encoding ("cannot parse change block ..."). The caller holds the transaction
// slot with no transaction open (a detached document's snapshot checks the document out and
// back). Faults are thrown; the caller runs this through `capture_panics`.
ExportResult export_document(VornDoc& doc, const ExportMode& mode, bool check_history);

}  // namespace vorn
