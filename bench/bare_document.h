// A document reduced to what an import changes, its op log and its state, loaded from a snapshot,
// and an import into it at the level the document's import stands on: the blobs' changes are
// decoded against the op log and put into it in one batch, the diff driver calculates the diff
// between the versions before and after, and the state takes it with `DocState::apply_diff`.
// Benchmarks use it to time an import without the document handle's locks, transaction and
// events, and to reach the calculators the diff used.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/typed_history.h"
#include "crdt/diff/diff_driver.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/import_changes.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/state/snapshot_codec.h"

namespace tw::bench {

inline const vorn::ContainerID kTextContainer = vorn::ContainerID::root("text", {vorn::ContainerKind::Text});

using namespace vorn;

struct BareDocument {
  OpLog log;
  StateCell cell{log.arena(), Configure::new_default(), std::make_shared<std::atomic<PeerID>>(PeerID{1})};

  // How much of the document is in memory before the import. A document just opened from its
  // snapshot holds its text state and its change graph encoded, and decodes each on first use;
  // a document in use has both decoded already.
  enum class Start { just_opened, in_use };

  BareDocument(const std::vector<std::uint8_t>& snapshot, Start start) {
    auto parsed = take(read_export_header(snapshot, true), "snapshot header");
    auto sections = take(read_snapshot_sections(Bytes::copy(parsed.body)), "snapshot sections");
    if (take(load_snapshot(log, cell.state, cell.store, sections, InternalString("")), "snapshot"))
      throw std::runtime_error("the snapshot holds no state");
    if (start == Start::just_opened) return;
    take(cell.store.get_state(take(log.arena().register_container(kTextContainer), "text")), "text state");
    take(log.dag().frontiers_to_vv(log.dag().frontiers()), "version");
  }

  std::string text() {
    const auto idx = log.arena().id_to_idx(kTextContainer);
    if (!idx) return {};
    return take(cell.state.container_value(*idx), "text").as_string();
  }

  // Takes the blobs' changes in as one import; returns the text calculator the diff used.
  const RichtextDiffCalculator* import(const std::vector<std::vector<std::uint8_t>>& blobs, DiffCalculator& calc) {
    const VersionVector from_vv = log.dag().vv();
    const Frontiers from = log.dag().frontiers();
    std::vector<Change> changes;
    for (const auto& blob : blobs) {
      auto parsed = take(read_export_header(blob, true), "updates header");
      for (Change& c : take(decode_changes_by_mode(log, parsed), "decode")) changes.push_back(std::move(c));
    }
    take(import_change_batch(log, std::move(changes)), "import");
    ImportDiff diff = take(compute_import_diff(log, calc, from_vv, from, std::nullopt), "diff");
    StateDiffBatch batch;
    batch.new_version = log.dag().frontiers();
    batch.diffs = std::move(diff.entries);
    must(cell.state.apply_diff(std::move(batch), diff.mode), "apply");
    const auto idx = log.arena().id_to_idx(kTextContainer);
    return idx ? dynamic_cast<const RichtextDiffCalculator*>(calc.calculator(*idx)) : nullptr;
  }
};

}  // namespace tw::bench
