// Opens arbitrary bytes as a snapshot document and imports them into a document with history.
// An import that is refused must leave that document's version and its updates export as they
// were; a document that opens must export a snapshot that opens again, and its state-only
// snapshot (trimmed history, states at the start and at the latest version) must open at the
// same version. A shallow snapshot of it must load back into an empty document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace {

using namespace vorn;

std::vector<std::uint8_t> all_updates(VornDoc& doc) {
  auto blob = doc.export_with_mode({ExportMode::Updates{}});
  if (!blob) std::abort();
  return *blob;
}

// A snapshot the engine wrote loads into an empty document.
void load_into_empty(const std::vector<std::uint8_t>& blob) {
  auto parsed = read_export_header(blob, true);
  if (!parsed) std::abort();
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  if (!sections) std::abort();
  auto doc = VornDoc::create();
  if (!doc) std::abort();
  auto log = doc->core()->oplog.lock_oplog();
  auto cell = doc->core()->state.lock_state();
  if (!load_snapshot(*log, cell->state, cell->store, *sections, InternalString())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto opened = VornDoc::open_snapshot(bytes)) {
    auto again = opened->export_with_mode({ExportMode::Snapshot{}});
    if (!again) std::abort();
    // A shallow document's snapshot stores no latest states when few operations follow its root:
    // opening it needs a replay from the root, which loading alone does not do.
    const bool shallow = !opened->core()->oplog.lock_oplog()->dag().shallow_root_frontiers().empty();
    if (shallow) {
      load_into_empty(*again);
    } else if (!VornDoc::open_snapshot(*again)) {
      std::abort();
    }
    // Damage met only while moving between versions is reported, not written.
    if (auto state_only = opened->export_with_mode({ExportMode::StateOnly{}})) {
      auto reopened = VornDoc::open_snapshot(*state_only);
      if (!reopened || reopened->oplog_vv() != opened->oplog_vv()) std::abort();
    }
    if (auto shallow = opened->export_with_mode({ExportMode::ShallowSnapshot{opened->oplog_frontiers()}})) {
      load_into_empty(*shallow);
    }
  }

  auto doc = VornDoc::create();
  if (!doc || !doc->set_peer_id(1) || !doc->start_auto_commit()) std::abort();
  if (!TextHandler::root(*doc, "markdown")->insert(0, "ab") || !doc->commit()) std::abort();
  const VersionVector vv = doc->oplog_vv();
  const std::vector<std::uint8_t> before = all_updates(*doc);
  if (!doc->import_update_blob(bytes)) {
    if (doc->oplog_vv() != vv || all_updates(*doc) != before) std::abort();
  }
  return 0;
}
